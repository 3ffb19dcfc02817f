#include "tests/record/record_fixture.h"

#include "data/module1.h"
#include "data/postgres/postgres_address_store.h"
#include "data/settings.h"
#include "data/sqlite/sqlite_address_store.h"
#include "forms/common/control_text.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace kinroll::test {

RegisterFixture::RegisterFixture()
{
    Module1::Release();
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    setDatabaseDirectoryForTesting(m_dir.path());
    // The settings of the test's own, so that the user's never count.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    if (qEnvironmentVariable("KINROLL_TEST_ENGINE") != QLatin1String("postgresql"))
        return;
    m_db = std::make_unique<TestDatabase>();
    if (!m_db->ready()) {
        std::fprintf(stderr, "SKIP: %s\n", qPrintable(m_db->why()));
        std::exit(kSkippedExitCode);
    }
    StoreSettings settings;
    settings.engine = StoreEngine::Postgres;
    settings.server = m_db->server();
    settings.credentials = m_db->credentials();
    if (!saveStoreSettings(settings))
        qFatal("fixture: the settings could not be written");
}

RegisterFixture::~RegisterFixture()
{
    m_store.reset();
    Module1::Release();
    setDatabaseDirectoryForTesting(QString());
    QDir::setCurrent(m_previousDir);
}

QString RegisterFixture::databasePath() const
{
    return m_dir.filePath(QStringLiteral("Address.mdb"));
}
QString RegisterFixture::counterPath() const
{
    return m_dir.filePath(QStringLiteral("AccNo.cnt"));
}

void RegisterFixture::writeCounter(const QByteArray &bytes) const
{
    QFile file(counterPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray RegisterFixture::counterBytes() const
{
    QFile file(counterPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool RegisterFixture::counterExists() const
{
    return QFile::exists(counterPath());
}

AddressStore &RegisterFixture::store()
{
    if (!m_store) {
        OpenedStore opened = m_db ? openPostgresStore(m_db->server(), m_db->credentials())
                                  : openSqliteStore(databasePath());
        if (!opened.found())
            qFatal("fixture store: %s", qPrintable(opened.error()));
        m_store = std::move(opened).value();
    }
    return *m_store;
}

void RegisterFixture::addRows(const QList<AddressRecord> &records)
{
    for (const AddressRecord &r : records) {
        const WriteResult result = store().insert(r);
        QVERIFY2(result.ok(), qPrintable(result.error));
    }
}

QList<AddressRecord> RegisterFixture::rows()
{
    QList<AddressRecord> list;
    ReadResult<StoredRow> row = store().first();
    for (; row.found(); row = store().next(row->key))
        list.append(row->record);
    if (row.failed())
        QTest::qFail(qPrintable(QStringLiteral("fixture read: ") + row.error()), __FILE__, __LINE__);
    return list;
}

AddressRecord sampleRecord(const QString &id, const QString &lastName, const QString &sex)
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("%1 of %2").arg(QLatin1String(spec.column), lastName));
    r.setValue(Field::AddressId, id);
    r.setValue(Field::Date, QStringLiteral("1/2/2026"));
    r.setValue(Field::LastName, lastName);
    r.setValue(Field::EMail, lastName.toLower() + QStringLiteral("@example.org"));
    r.setValue(Field::Sex, sex);
    r.setValue(Field::Comments, QStringLiteral("line one\nline two of ") + lastName);
    return r;
}

std::unique_ptr<frmNew> openForm(FormMode mode)
{
    std::unique_ptr<frmNew> form = frmNew::Prepare(mode);
    if (form)
        form->show();
    return form;
}

void lookUp(frmNew &form, const QString &typedId)
{
    form.txtAccount->clear();
    QTest::keyClicks(form.txtAccount, typedId);
    QTest::keyClick(form.txtAccount, Qt::Key_Return);
}

void setFieldText(frmNew &form, Field field, const QString &text)
{
    QWidget *control = form.FieldControl(field);
    // A Sex outside the list chooses nothing.
    clearControlText(control);
    setControlText(control, text);
}

} // namespace kinroll::test
