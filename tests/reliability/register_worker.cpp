// A Kinroll that works by itself: Creates, Modifies and Deletes through the record
// form's own code, one after another in a random order, and writes each step on its
// standard output as it finishes, so that a parent may kill it at any moment and
// know what was acknowledged.
//
// register_worker <folder> <seed> <tag> <seconds: 0 until killed> <adopt: 1 works on stored rows too> [import]
//   with "import", it also imports a few records at a time through kinroll-tool's own code.
// register_worker <folder> <seed> <tag> once <Comments length>: one Create, then ends.

#include "data/counter_file.h"
#include "data/store/address_store.h"
#include "data/process_setup.h"
#include "data/settings.h"
#include "data/sqlite/sqlite_address_store.h"
#include "exchange/csv.h"
#include "forms/record/frm_new.h"
#include "tests/record/record_fixture.h"
#include "tests/reliability/worker_protocol.h"
#include "tests/support/message_recorder.h"
#include "tool/kinroll_tool.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>

#include <ctime>
#include <unistd.h>

using namespace kinroll;
using namespace kinroll::test;

namespace {

void emitStep(WorkerStep::Kind kind, Action action, const AddressRecord &record = AddressRecord(),
              const QString &message = QString())
{
    WorkerStep step;
    step.kind = kind;
    step.action = action;
    step.record = record;
    step.message = message;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds on the monotonic clock, which setting the system time does not move: 2 s and 5
    // ns give 2000000005.
    step.at = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    // One write a line: a kill leaves whole lines and at most one part of one.
    const QByteArray line = encodeStep(step);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.constData() + done, size_t(line.size() - done));
        // A worker that can't report must not go on: _exit ends it at once, without destructors,
        // so no unreported step follows.
        if (n <= 0)
            ::_exit(3);
        done += n;
    }
}

// Every message of the step, one a line (mostly there is one or none).
QString lastMessage(const MessageRecorder &messages)
{
    return messages.texts().join(u'\n');
}

// Goes by the words of the form's message; if they change, create stops at the first taken id
// instead of pressing again.
bool isTakenId(const QString &message)
{
    return message.contains(QLatin1String("is already taken by a stored record"));
}

// Changes are announced with Begin before they run and closed with Done or Refused, so a kill in
// between leaves a Begin open. m_ids holds the ids this worker takes to be stored, and modify and
// remove pick from it. Other workers may change the same register, so an id on the list can turn
// out to be gone.
class Worker
{
public:
    Worker(quint32 seed, QString tag, bool importing)
        : m_random(seed), m_tag(std::move(tag)), m_importing(importing)
    {
    }

    void adoptStoredRows(const QString &databasePath)
    {
        // A register that can't be opened leaves the list empty, so the worker starts without rows
        // to modify or delete.
        OpenedStore opened = openSqliteStore(databasePath);
        if (!opened.found())
            return;
        const std::unique_ptr<AddressStore> store = std::move(opened).value();
        for (ReadResult<StoredRow> row = store->first(); row.found(); row = store->next(row->key))
            m_ids.append(row->record.text(Field::AddressId).trimmed());
    }

    void createOnce(int commentLength)
    {
        m_commentLength = commentLength;
        create(0);
    }

    void step(int n)
    {
        // Rolls run from 0 to 99: without importing, 55 in 100 create, 30 modify and 15 delete.
        // With it, rolls below 30 import and only 30 to 54 create, the rest as before. While no id
        // is known, whatever is not an import creates, which also keeps takeId from an empty list.
        const quint32 roll = m_random.bounded(100);
        if (m_importing && roll < 30)
            importSome(n);
        else if (m_ids.isEmpty() || roll < 55)
            create(n);
        else if (roll < 85)
            modify(n, takeId(false));
        else
            remove(takeId(true));
    }

private:
    QString takeId(bool take)
    {
        // The list must not be empty here. The id is copied out, so removing it from the list does
        // not touch the returned one.
        const qsizetype i = m_random.bounded(int(m_ids.size()));
        const QString id = m_ids.at(i);
        if (take)
            m_ids.removeAt(i);
        return id;
    }

    void create(int n)
    {
        std::unique_ptr<frmNew> form = frmNew::Prepare(FormMode::Create);
        if (!form) {
            emitStep(WorkerStep::Kind::Refused, Action::Create, AddressRecord(), lastMessage(m_messages));
            return;
        }
        form->show();
        AddressRecord typed = workRecord(QStringLiteral("%1-%2").arg(m_tag).arg(n));
        if (m_commentLength > 0)
            typed.setValue(Field::Comments, QString(m_commentLength, u'c'));
        typeRecord(*form, typed);
        // A taken id is offered the next free one: press again, as the message says.
        for (int attempt = 0; attempt < 50; ++attempt) {
            // Read before the click and anew for each attempt, since the offered id changes. The
            // id comes from the form's label and completes the record that will be acknowledged.
            AddressRecord shown = form->ReadRecord();
            shown.setValue(Field::AddressId, form->lblAccount->text());
            m_messages.clear();
            // Begin has to go out before the click: a kill while the row is being written then
            // leaves an open step that the parent can allow for.
            emitStep(WorkerStep::Kind::Begin, Action::Create, shown);
            form->cmdCreate->click();
            // A form that has closed is the sign of success, and one still visible has refused;
            // modify and remove judge the same way.
            if (!form->isVisible()) {
                emitStep(WorkerStep::Kind::Done, Action::Create, shown, lastMessage(m_messages));
                m_ids.append(shown.text(Field::AddressId).trimmed());
                return;
            }
            emitStep(WorkerStep::Kind::Refused, Action::Create, shown, lastMessage(m_messages));
            // Any other refusal ends the step, as do 50 taken ids in a row, with nothing added to
            // m_ids.
            if (!isTakenId(lastMessage(m_messages)))
                return;
        }
    }

    // Opens `mode` and looks `id` up; null, reported as skipped, when it is not found.
    std::unique_ptr<frmNew> lookedUp(FormMode mode, Action action, const QString &id)
    {
        m_messages.clear();
        std::unique_ptr<frmNew> form = frmNew::Prepare(mode);
        if (!form) {
            emitStep(WorkerStep::Kind::Refused, action, AddressRecord(), lastMessage(m_messages));
            return nullptr;
        }
        form->show();
        lookUp(*form, id);
        // The messages were cleared above, so one found here comes from opening or looking up, and
        // counts as not found. Skipped has no Begin before it, as no change was tried.
        if (!m_messages.messages().isEmpty()) {
            AddressRecord wanted;
            wanted.setValue(Field::AddressId, id);
            emitStep(WorkerStep::Kind::Skipped, action, wanted, lastMessage(m_messages));
            return nullptr;
        }
        return form;
    }

    void modify(int n, const QString &id)
    {
        std::unique_ptr<frmNew> form = lookedUp(FormMode::Modify, Action::Modify, id);
        if (!form) {
            // Another worker may have deleted the row, so the id is dropped and not picked again.
            m_ids.removeAll(id);
            return;
        }
        // Tag and step number go into the City, as in "City of a-m7" for tag a and step 7, so the
        // row before and after the change can be told apart.
        setFieldText(*form, Field::City, QStringLiteral("City of %1-m%2").arg(m_tag).arg(n));
        const AddressRecord shown = form->ReadRecord();
        emitStep(WorkerStep::Kind::Begin, Action::Modify, shown);
        form->cmdCreate->click();
        if (!form->isVisible())
            emitStep(WorkerStep::Kind::Done, Action::Modify, shown, lastMessage(m_messages));
        else
            emitStep(WorkerStep::Kind::Refused, Action::Modify, shown, lastMessage(m_messages));
    }

    void remove(const QString &id)
    {
        std::unique_ptr<frmNew> form = lookedUp(FormMode::Delete, Action::Delete, id);
        if (!form)
            return;
        const AddressRecord shown = form->ReadRecord();
        emitStep(WorkerStep::Kind::Begin, Action::Delete, shown);
        form->cmdCreate->click();
        if (!form->isVisible()) {
            emitStep(WorkerStep::Kind::Done, Action::Delete, shown, lastMessage(m_messages));
        } else {
            emitStep(WorkerStep::Kind::Refused, Action::Delete, shown, lastMessage(m_messages));
            // After a refusal the row is taken to be still stored, so the id that takeId removed
            // goes back on the list.
            m_ids.append(id);
        }
    }

    // One to three records through `kinroll-tool import --csv`, while the others create.
    void importSome(int n)
    {
        std::vector<AddressRecord> records;
        QByteArray csv;
        appendCsvHeader(csv);
        const int count = 1 + int(m_random.bounded(3));
        for (int k = 0; k < count; ++k) {
            records.push_back(workRecord(QStringLiteral("%1-i%2-%3").arg(m_tag).arg(n).arg(k)));
            records.back().setValue(Field::AddressId, QStringLiteral(""));
            appendCsvRecord(csv, records.back());
        }
        const QString file = QDir::current().filePath(QStringLiteral("import-%1-%2.csv").arg(m_tag).arg(n));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size() || !out.flush()) {
            emitStep(WorkerStep::Kind::Refused, Action::Import, AddressRecord(), QStringLiteral("no CSV file"));
            return;
        }
        out.close();

        emitStep(WorkerStep::Kind::Begin, Action::Import, records.front());
        QBuffer in, said, err;
        in.open(QIODevice::ReadOnly);
        said.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        const int status = runKinrollTool({QStringLiteral("--database"), databasePath(), QStringLiteral("--counter"),
                                           QDir::current().filePath(QLatin1String(kCounterFileName)),
                                           QStringLiteral("import"), QStringLiteral("--csv"), file},
                                          {&in, &said, &err, false});
        QFile::remove(file);
        const QString message = QString::fromUtf8(err.data()).trimmed();
        if (status != kToolOk) {
            emitStep(WorkerStep::Kind::Refused, Action::Import, records.front(), message);
            return;
        }
        // Each record as stored, found by its own texts, with the id the import gave it.
        OpenedStore opened = openSqliteStore(databasePath());
        if (!opened.found()) {
            emitStep(WorkerStep::Kind::Refused, Action::Import, records.front(), opened.error());
            return;
        }
        const std::unique_ptr<AddressStore> store = std::move(opened).value();
        for (const AddressRecord &record : records) {
            std::optional<AddressRecord> stored;
            store->scan([&](const StoredRow &row) {
                if (row.record.text(Field::LastName) != record.text(Field::LastName))
                    return true;
                stored = row.record;
                return false;
            });
            // The stored id is copied in first, so the comparison covers the other fields and does
            // not fail over an id the import chose.
            AddressRecord expected = record;
            if (stored)
                expected.setValue(Field::AddressId, stored->text(Field::AddressId));
            if (!stored || !(*stored == expected)) {
                emitStep(WorkerStep::Kind::Refused, Action::Import, record,
                         QStringLiteral("imported, but not stored as it was: ") + message);
                return;
            }
            // Each record gets a Done of its own with its id, so a batch of three ends in three
            // Done lines when all match.
            emitStep(WorkerStep::Kind::Done, Action::Import, *stored);
            m_ids.append(stored->text(Field::AddressId).trimmed());
        }
    }

    QRandomGenerator m_random;
    QString m_tag;
    bool m_importing = false;
    QStringList m_ids;
    MessageRecorder m_messages;
    int m_commentLength = 0;
};

} // namespace

int main(int argc, char **argv)
{
    reportFileSizeLimitAsWriteError();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6 && !(args.size() == 7 && args.at(6) == QLatin1String("import"))) {
        qCritical("usage: register_worker <folder> <seed> <tag> <seconds> <adopt> [import]");
        return 2;
    }
    const QString folder = args.at(1);
    // importSome builds its CSV and counter paths from the current directory, so this decides
    // where they lie.
    if (!QDir::setCurrent(folder))
        return 2;
    setDatabaseDirectoryForTesting(folder);

    Worker worker(args.at(2).toUInt(), args.at(3), args.size() == 7);
    // Tested before the seconds are read, because "once" would read as 0 there and run without
    // end. In this form the last argument is the Comments length, not the adopt flag.
    if (args.at(4) == QLatin1String("once")) {
        emitStep(WorkerStep::Kind::Ready, Action::Create);
        worker.createOnce(args.at(5).toInt());
        return 0;
    }
    if (args.at(5) == QLatin1String("1"))
        worker.adoptStoredRows(databasePath());
    // Written after the adoption, so a parent that waits for it knows the list is loaded; the time
    // limit starts later still.
    emitStep(WorkerStep::Kind::Ready, Action::Create);

    const int seconds = args.at(4).toInt();
    // Zero, a negative or an unreadable number means no limit, and 5 gives 5000 ms. The count is
    // widened before multiplying so that a large one can't overflow an int.
    const QDeadlineTimer deadline =
        seconds > 0 ? QDeadlineTimer(qint64(seconds) * 1000) : QDeadlineTimer(QDeadlineTimer::Forever);
    // The time is checked only between steps, so a step under way is finished and the run can last
    // longer than asked.
    for (int n = 0; !deadline.hasExpired(); ++n) {
        worker.step(n);
        // No event loop runs in this program, so pending events are handled here, between steps.
        QCoreApplication::processEvents();
    }
    return 0;
}
