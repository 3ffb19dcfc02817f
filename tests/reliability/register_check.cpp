/*
 * Reads an address register back through its own connection and checks it against the steps that
 * workers reported. RegisterModel builds the expected contents from acknowledged steps through
 * apply, and matches compares them with the rows from readRegister, allowing for the one step that
 * stepInFlight finds still open. Steps have to be applied in the order they happened, as a later
 * one replaces what an earlier one left. Rows are matched up by their ids as numbers, not as text.
 */
#include "tests/reliability/register_check.h"

#include "data/number_reading.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace kinroll::test {

namespace {

std::optional<int> idOf(const AddressRecord &record)
{
    const std::optional<qint16> id = readId(record.text(Field::AddressId));
    return id ? std::optional<int>(*id) : std::nullopt;
}

QString shown(const AddressRecord &record)
{
    QStringList fields;
    for (const FieldSpec &spec : kFieldMap)
        fields.append(QStringLiteral("%1=%2").arg(QLatin1String(spec.column), record.text(spec.field)));
    return fields.join(QLatin1String(" | "));
}

} // namespace

RegisterState readRegister(const QString &databasePath)
{
    RegisterState state;
    // A fresh name for each call keeps this connection apart from others in the process, since
    // addDatabase replaces one that has the same name.
    const QString name = QUuid::createUuid().toString();
    {
        // The connection and its queries live in this inner block because removeDatabase below
        // must run when no object still uses them.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open()) {
            state.error = db.lastError().text();
        } else {
            QSqlQuery check(db);
            if (check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next())
                state.integrity = check.value(0).toString();
            else
                state.error = check.lastError().text();
            check.finish();

            QStringList columns;
            for (const FieldSpec &spec : kFieldMap)
                columns.append(QStringLiteral("\"%1\"").arg(QLatin1String(spec.column)));
            QSqlQuery rows(db);
            if (!rows.exec(QStringLiteral("SELECT %1 FROM Address").arg(columns.join(u',')))) {
                // A register without the Address table counts as empty, not as an error; the
                // failed query has no rows, so the loop below ends at once.
                if (!rows.lastError().text().contains(QLatin1String("no such table")))
                    state.error = rows.lastError().text();
            }
            while (rows.next()) {
                AddressRecord record;
                for (const FieldSpec &spec : kFieldMap) {
                    // The columns come back in kFieldMap's order but are read by the field's
                    // number, so that table must list the fields in the order of their enum
                    // values.
                    const QVariant v = rows.value(int(spec.field));
                    if (!v.isNull())
                        record.setValue(spec.field, v.toString());
                }
                state.rows.append(record);
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return state;
}

QStringList duplicateIds(const QList<AddressRecord> &rows)
{
    QMap<int, int> seen;
    QStringList wrong;
    for (const AddressRecord &row : rows) {
        const std::optional<int> id = idOf(row);
        // A count of 1 before the increment marks the second row with an id, so 7, 7, 7 lists 7
        // once, while every row with an unreadable id is listed.
        if (!id)
            wrong.append(row.text(Field::AddressId));
        else if (seen[*id]++ == 1)
            wrong.append(QString::number(*id));
    }
    return wrong;
}

bool RegisterModel::apply(const WorkerStep &done, QString *why)
{
    const std::optional<int> id = idOf(done.record);
    if (!id) {
        *why = QStringLiteral("acknowledged with no id: %1").arg(shown(done.record));
        return false;
    }
    switch (done.action) {
    case Action::Create:
    case Action::Import:
        if (m_rows.contains(*id)) {
            *why = QStringLiteral("id %1 acknowledged twice by a Create or an import").arg(*id);
            return false;
        }
        m_rows.insert(*id, done.record);
        break;
    case Action::Modify:
        // Inserting replaces the record, and also takes in a row the model did not hold yet.
        m_rows.insert(*id, done.record);
        break;
    case Action::Delete:
        m_rows.remove(*id);
        break;
    }
    return true;
}

bool RegisterModel::matches(const QList<AddressRecord> &rows, const std::optional<WorkerStep> &inFlight,
                            QString *why)
{
    QMap<int, AddressRecord> stored;
    for (const AddressRecord &row : rows) {
        // Rows with no readable id are left out here, and of several with the same id the last one
        // stays; duplicateIds reports both cases.
        if (const std::optional<int> id = idOf(row))
            stored.insert(*id, row);
    }
    const std::optional<int> open = inFlight ? idOf(inFlight->record) : std::nullopt;
    if (open) {
        const std::optional<AddressRecord> before =
            m_rows.contains(*open) ? std::optional<AddressRecord>(m_rows.value(*open)) : std::nullopt;
        // An open Create of id 12 may be absent or equal to its record, an open Modify old or new,
        // an open Delete old or absent. An empty optional stands for no row.
        std::optional<AddressRecord> after = inFlight->record;
        if (inFlight->action == Action::Delete)
            after.reset();
        const std::optional<AddressRecord> now =
            stored.contains(*open) ? std::optional<AddressRecord>(stored.value(*open)) : std::nullopt;
        if (now != before && now != after) {
            *why = QStringLiteral("id %1, interrupted, is neither as before nor as after: %2")
                       .arg(*open)
                       .arg(now ? shown(*now) : QStringLiteral("(no row)"));
            return false;
        }
        // What is stored becomes the model's record, so the loops below and later calls compare
        // against the outcome that took place.
        if (now)
            m_rows.insert(*open, *now);
        else
            m_rows.remove(*open);
    }
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        if (!stored.contains(it.key())) {
            *why = QStringLiteral("acknowledged id %1 is not stored").arg(it.key());
            return false;
        }
        if (stored.value(it.key()) != it.value()) {
            *why = QStringLiteral("id %1 is stored as %2, acknowledged as %3")
                       .arg(it.key())
                       .arg(shown(stored.value(it.key())), shown(it.value()));
            return false;
        }
    }
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (!m_rows.contains(it.key())) {
            *why = QStringLiteral("id %1 is stored but no step made it").arg(it.key());
            return false;
        }
    }
    return true;
}

std::optional<WorkerStep> stepInFlight(const QList<WorkerStep> &steps)
{
    std::optional<WorkerStep> open;
    for (const WorkerStep &step : steps) {
        // Other kinds of step leave the open one alone: Begin, Refused, Begin returns the second
        // Begin, and Begin, Done returns nothing.
        if (step.kind == WorkerStep::Kind::Begin)
            open = step;
        else if (step.kind == WorkerStep::Kind::Done || step.kind == WorkerStep::Kind::Refused)
            open.reset();
    }
    return open;
}

QProcessEnvironment workerEnvironment(const QString &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

bool isWholeCounterLine(const QByteArray &bytes)
{
    // The pattern allows five digits, so 40000 gets through it; readId then has to accept the
    // number as a 16-bit one.
    static const QRegularExpression kLine(QStringLiteral("^-?[0-9]{1,5}\r\n$"));
    return kLine.match(QString::fromLatin1(bytes)).hasMatch() &&
           readId(QString::fromLatin1(bytes)).has_value();
}

} // namespace kinroll::test
