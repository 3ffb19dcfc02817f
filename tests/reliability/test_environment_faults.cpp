// One Create through a whole Kinroll in a broken environment: each fault ends in its
// expected outcome, with no crash and no hang; a refusal names the file and the
// reason, and nothing that was stored, or is not ours, changes. Cases about
// permissions run their Kinroll as nobody, since root passes every permission check.

#include "data/sqlite/sqlite_address_store.h"
#include "tests/reliability/register_check.h"
#include "tests/support/as_nobody.h"
#include "tests/support/damaged_register.h"
#include "tests/support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace kinroll;
using namespace kinroll::test;

namespace {

// Stands in the counterAfter column for "the same bytes as before the run". No row expects this
// text as real counter content, so faults() can tell the two apart by comparing.
const QByteArray kUnchanged = "<unchanged>";

// False when chmod fails, so the set-up calls go through QVERIFY: a mode that did not take would
// leave a healthy register and test nothing.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// Each data row gets its own temporary folder, worker process and checks, so no row sees what
// another one broke.
class TestEnvironmentFaults : public QObject
{
    Q_OBJECT

private slots:
    void faults_data();
    void faults();
};

// The values of a row are streamed in the order of the columns. The fault string must match a
// branch in faults() letter for letter: a misspelt one matches none, and Kinroll would run on an
// undamaged register.
void TestEnvironmentFaults::faults_data()
{
    QTest::addColumn<QString>("fault");
    // Takes effect only when the suite runs as root. An ordinary user is already bound by the
    // permissions, and the row then runs without any change of user.
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<bool>("stores");      // the Create's row is stored
    QTest::addColumn<QStringList>("said"); // what the one message says, beside the file's name
    QTest::addColumn<QString>("named");    // "database", "counter" or "" (no message)
    // The counter's exact bytes after the run, line end included.
    QTest::addColumn<QByteArray>("counterAfter");

    const QStringList none;
    // clang-format off
    // The database.
    QTest::newRow("database of random bytes") << "random" << false << false << QStringList{"not an SQLite database"} << "database" << kUnchanged;
    QTest::newRow("another engine's header") << "jet" << false << false << QStringList{"not an SQLite database"} << "database" << kUnchanged;
    QTest::newRow("truncated") << "truncated" << false << false << QStringList{"malformed"} << "database" << kUnchanged;
    QTest::newRow("damaged data page") << "damaged" << false << false << QStringList{"damaged"} << "database" << kUnchanged;
    QTest::newRow("read-only") << "read-only" << true << false << QStringList{"readonly"} << "database" << kUnchanged;
    QTest::newRow("in a read-only folder") << "read-only folder" << true << false << QStringList{"folder cannot be written"} << "database" << kUnchanged;
    // The lock is released only after Kinroll has ended or been killed, so no wait of its own can
    // outlast it.
    QTest::newRow("locked past the wait") << "locked" << false << false << QStringList{"locked"} << "database" << kUnchanged;
    QTest::newRow("full: file-size limit") << "full" << false << false << QStringList{"File too large"} << "database" << kUnchanged;
    // The counter.
    QTest::newRow("counter a folder") << "counter folder" << false << false << QStringList{"folder"} << "counter" << kUnchanged;
    QTest::newRow("counter unreadable") << "counter unreadable" << true << false << QStringList{"Permission denied"} << "counter" << kUnchanged;
    // The one row that both stores and says something: the address is in the database by the time
    // the counter fails, so the step must be Done and still carry a message.
    QTest::newRow("counter unwritable") << "counter unwritable" << true << true << QStringList{"could not be advanced", "Permission denied"} << "counter" << kUnchanged;
    QTest::newRow("counter a link to a device") << "counter device" << false << false << QStringList{"device"} << "counter" << kUnchanged;
    QTest::newRow("counter a FIFO") << "counter fifo" << false << false << QStringList{"pipe"} << "counter" << kUnchanged;
    // The file starts with 123456, but 12346 is expected: only the first five characters count,
    // 12345, plus one. Reading all six digits would give 123457.
    QTest::newRow("counter huge") << "counter huge" << false << true << none << "" << QByteArray("12346\r\n");
    // Bytes that hold no digit count as 0, so the counter goes on at 1.
    QTest::newRow("counter binary") << "counter binary" << false << true << none << "" << QByteArray("1\r\n");
    // The mark in front of the 7 is not skipped: the content counts as no number and the result is
    // 1, not 8.
    QTest::newRow("counter with byte-order mark") << "counter bom" << false << true << none << "" << QByteArray("1\r\n");
    // In this row and the two after it 7 becomes 8 whatever ended the line, and the file is
    // written back with CR-LF.
    QTest::newRow("counter CR-LF") << "counter crlf" << false << true << none << "" << QByteArray("8\r\n");
    QTest::newRow("counter LF") << "counter lf" << false << true << none << "" << QByteArray("8\r\n");
    QTest::newRow("counter without line end") << "counter bare" << false << true << none << "" << QByteArray("8\r\n");
    // clang-format on
}

// The order matters: build a healthy register, apply the fault, record the bytes, hand the files
// to nobody if needed, run Kinroll, undo lock and modes, and only then check. Bytes recorded
// before the fault would make every damaged file look changed by Kinroll.
void TestEnvironmentFaults::faults()
{
    QFETCH(QString, fault);
    QFETCH(bool, asNobody);
    QFETCH(bool, stores);
    QFETCH(QStringList, said);
    QFETCH(QString, named);
    QFETCH(QByteArray, counterAfter);

    const bool root = permissionsIgnored();
    QStringList nobodyPrefix;
    if (asNobody && root) {
        QString whyNot;
        nobodyPrefix = asNobodyPrefix(&whyNot);
        // As root without a way to become nobody the case fails instead of skipping, since a run
        // as root would pass the permission checks it is about.
        QVERIFY2(!nobodyPrefix.isEmpty(), qPrintable(whyNot));
    }

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString folder = temp.filePath(QStringLiteral("register"));
    const QString runtime = temp.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(runtime));
    QVERIFY(setMode(runtime, 0700));
    const QString database = QDir(folder).filePath(QStringLiteral("Address.mdb"));
    const QString counter = QDir(folder).filePath(QStringLiteral("AccNo.cnt"));

    // A register of three rows and a counter at 7, then the fault.
    {
        // The store lives only in this block, so the database is closed before a fault rewrites
        // the file beneath it.
        OpenedStore opened = openSqliteStore(database);
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        const std::unique_ptr<AddressStore> store = std::move(opened).value();
        for (int i = 1; i <= 3; ++i) {
            AddressRecord row = workRecord(QStringLiteral("stored-%1").arg(i));
            row.setValue(Field::AddressId, QString::number(i));
            QVERIFY(store->insert(row).ok());
        }
    }
    QVERIFY(writeFileBytes(counter, "7\r\n"));
    // Read while the database is still whole. The rows serve only the cases that store; the others
    // compare raw bytes, which also works for a file SQLite cannot open.
    const QList<AddressRecord> storedBefore = readRegister(database).rows;
    QCOMPARE(storedBefore.size(), 3);

    QStringList prefix;
    int commentLength = 0;
    // Declared outside the branches because a QProcess kills its child when destroyed, which would
    // drop the lock before Kinroll starts.
    QProcess locker;
    if (fault == QLatin1String("random")) {
        QByteArray bytes(8192, '\0');
        // Fills whole 32-bit words, 8192 / 4 = 2048 of them, so the size must stay a multiple of
        // four.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QVERIFY(writeFileBytes(database, bytes));
    } else if (fault == QLatin1String("jet")) {
        // The length is given because the text begins with a zero byte, where a plain C string
        // would end: 4 bytes, 15 letters and spaces, and a closing zero make 20.
        QByteArray bytes = QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20);
        bytes.append(QByteArray(4096 - bytes.size(), '\x5a'));
        QVERIFY(writeFileBytes(database, bytes));
    } else if (fault == QLatin1String("truncated")) {
        // With SQLite's default page of 4096 bytes this leaves the header page whole and cuts the
        // second one off after 100 bytes.
        QVERIFY(writeFileBytes(database, fileBytes(database).left(4096 + 100)));
    } else if (fault == QLatin1String("damaged")) {
        // Enough rows for a data page in the middle; the header page stays whole.
        QVERIFY(QFile::remove(database));
        QVERIFY(writeLongRegister(database, 60));
        // Without a page really hit, the case would prove nothing.
        QVERIFY(damageDataPage(database) > 0);
        QVERIFY(writeFileBytes(counter, "61\r\n"));
    } else if (fault == QLatin1String("read-only")) {
        QVERIFY(setMode(database, 0444));
    } else if (fault == QLatin1String("read-only folder")) {
        // Files in the folder can still be opened, but none can be created, and SQLite needs to
        // create its journal beside the database.
        QVERIFY(setMode(folder, 0555));
    } else if (fault == QLatin1String("locked")) {
        // Another program's writer, holding its lock until told otherwise.
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            QSKIP("the sqlite3 shell holds the lock");
        locker.start(QStringLiteral("sqlite3"), {database});
        QVERIFY(locker.waitForStarted());
        // The shell works through its input in order, so "held" comes out only after BEGIN
        // EXCLUSIVE was run. Starting Kinroll straight after write() could be too early.
        locker.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
        while (!locker.readAllStandardOutput().contains("held"))
            QVERIFY(locker.waitForReadyRead(10000));
    } else if (fault == QLatin1String("full")) {
        // No byte more than the file has now; the new row needs pages of its own.
        commentLength = 256 * 1024;
        // A write past this limit raises SIGXFSZ, which ends a process that does not ignore or
        // handle it. The row expects a normal exit and the text of EFBIG instead.
        prefix =
            QStringList{QStringLiteral("prlimit"),
                        QStringLiteral("--fsize=%1").arg(QFileInfo(database).size()), QStringLiteral("--")};
    } else if (fault == QLatin1String("counter folder")) {
        QVERIFY(QFile::remove(counter) && QDir().mkdir(counter));
    } else if (fault == QLatin1String("counter unwritable")) {
        QVERIFY(setMode(counter, 0444));
    } else if (fault == QLatin1String("counter device")) {
        // Reading /dev/zero never reaches an end, so a reader that wants the whole file would hang
        // here.
        QVERIFY(QFile::remove(counter) && QFile::link(QStringLiteral("/dev/zero"), counter));
    } else if (fault == QLatin1String("counter fifo")) {
        QVERIFY(QFile::remove(counter));
        // A plain open of a FIFO for reading blocks until somebody opens it for writing, and
        // nobody does.
        QCOMPARE(::mkfifo(QFile::encodeName(counter).constData(), 0644), 0);
    } else if (fault == QLatin1String("counter huge")) {
        QVERIFY(writeFileBytes(counter, "123456"));
        // 3 GiB does not fit a 32-bit int, hence the qint64 before the shift. The added part reads
        // as zero bytes.
        QVERIFY(QFile::resize(counter, qint64(3) << 30)); // sparse, and no line end
    } else if (fault == QLatin1String("counter binary")) {
        QVERIFY(writeFileBytes(counter, QByteArray("\x01\xfe\xff\x80\x7f\x02\r\n")));
    } else if (fault == QLatin1String("counter bom")) {
        // The literal is split because a hex escape takes in every hex digit that follows:
        // unsplit, the 7 would become part of \xbf.
        QVERIFY(writeFileBytes(counter, QByteArray("\xef\xbb\xbf"
                                                   "7\r\n")));
    } else if (fault == QLatin1String("counter crlf")) {
        QVERIFY(writeFileBytes(counter, "7\r\n"));
    } else if (fault == QLatin1String("counter lf")) {
        QVERIFY(writeFileBytes(counter, "7\n"));
    } else if (fault == QLatin1String("counter bare")) {
        QVERIFY(writeFileBytes(counter, "7"));
    }
    const QByteArray databaseBefore = fileBytes(database);
    // Keeps the 3 GiB counter out of memory. Its row names the expected bytes itself and never
    // uses counterBefore.
    const QByteArray counterBefore = QFileInfo(counter).size() < 1024 ? fileBytes(counter) : QByteArray();

    // Unreadable only now that its bytes are known, also to a test run as an ordinary user.
    if (fault == QLatin1String("counter unreadable"))
        QVERIFY(setMode(counter, 0200));

    // Run by an ordinary user, the permissions bind Kinroll as they are.
    QString worker = QStringLiteral(KINROLL_REGISTER_WORKER);
    QProcessEnvironment environment = workerEnvironment(runtime);
    environment.insert(QStringLiteral("HOME"), runtime);
    if (!nobodyPrefix.isEmpty()) {
        // With nobody as the owner, it is the owner bits of 0444, 0555 and 0200 that decide, as
        // they would for an ordinary user's own files.
        for (const QString &path : {temp.path(), folder, runtime, database, counter})
            QVERIFY2(giveToNobody(path), qPrintable(path));
        QVERIFY(setMode(temp.path(), 0755));
        worker = copyForNobody(worker, temp.path());
        QVERIFY2(!worker.isEmpty(), qPrintable(temp.path()));
        environment = environmentForNobody(environment, temp.path());
        // Replaces the prefix, so a row cannot combine nobody with the prlimit command; "full" has
        // asNobody off.
        prefix = nobodyPrefix;
    }

    QProcess kinroll;
    // Errors go straight to the test's own output, which leaves standard output to the step lines
    // that decodeSteps() reads.
    kinroll.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kinroll.setProcessEnvironment(environment);
    const QStringList workerArgs{folder, QStringLiteral("1"), QStringLiteral("fault"), QStringLiteral("once"),
                                 QString::number(commentLength)};
    if (prefix.isEmpty())
        kinroll.start(worker, workerArgs);
    else
        kinroll.start(prefix.first(), prefix.mid(1) + QStringList{worker} + workerArgs);
    QVERIFY2(kinroll.waitForStarted(), qPrintable(kinroll.errorString()));
    // The result is only kept for now: a failing QVERIFY returns at once and would skip the kill,
    // the release of the lock and the restoring of the modes.
    const bool ended = kinroll.waitForFinished(60 * 1000);
    if (!ended)
        kinroll.kill();
    if (locker.state() == QProcess::Running) {
        locker.write("ROLLBACK;\n.quit\n");
        QVERIFY(locker.waitForFinished(10000));
    }
    // Back to root's reach for the checks and the clean-up.
    setMode(folder, 0755);
    setMode(counter, 0644);

    QVERIFY2(ended, "Kinroll hung");
    QCOMPARE(kinroll.exitStatus(), QProcess::NormalExit);
    // A refusal is a normal end too: the exit code must be 0 in every row, and only the last step
    // tells stored from refused.
    QCOMPARE(kinroll.exitCode(), 0);
    const QList<WorkerStep> steps = decodeSteps(kinroll.readAllStandardOutput());
    QVERIFY(!steps.isEmpty() && steps.first().kind == WorkerStep::Kind::Ready);
    const WorkerStep &last = steps.constLast();
    const bool stored = last.kind == WorkerStep::Kind::Done;
    const QString message = last.message;
    qInfo("%s", qPrintable(message.isEmpty() ? QStringLiteral("(no message)") : message));

    QCOMPARE(stored, stores);
    if (named.isEmpty()) {
        QCOMPARE(message, QString());
    } else {
        QVERIFY2(!message.contains(u'\n'), "one message");
        const QString file = named == QLatin1String("database") ? database : counter;
        QVERIFY2(message.contains(file), qPrintable(message));
        // Every part must occur, in any order and any case.
        for (const QString &part : said)
            QVERIFY2(message.contains(part, Qt::CaseInsensitive),
                     qPrintable(part + QStringLiteral(": ") + message));
    }

    // Nothing lost, nothing not ours changed.
    if (!stored) {
        QCOMPARE(fileBytes(database), databaseBefore);
    } else {
        const RegisterState state = readRegister(database);
        QCOMPARE(state.integrity, QStringLiteral("ok"));
        // The three old rows must come first and unchanged, the new one fourth and equal to the
        // record the worker reported.
        QCOMPARE(state.rows.mid(0, storedBefore.size()), storedBefore);
        QCOMPARE(state.rows.size(), storedBefore.size() + 1);
        QCOMPARE(state.rows.constLast(), last.record);
    }
    if (fault == QLatin1String("counter device"))
        QCOMPARE(QFileInfo(counter).symLinkTarget(), QStringLiteral("/dev/zero"));
    else if (fault == QLatin1String("counter fifo") || fault == QLatin1String("counter folder"))
        QVERIFY(!QFileInfo(counter).isFile());
    else if (counterAfter == kUnchanged)
        QCOMPARE(fileBytes(counter), counterBefore);
    else
        QCOMPARE(fileBytes(counter), counterAfter);
    // No temporary counter file may stay behind, whether the Create was stored or refused.
    QCOMPARE(QDir(folder).entryList({QStringLiteral("AccNo.cnt.tmp-*")}, QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(TestEnvironmentFaults)
#include "test_environment_faults.moc"
