// A worker killed with SIGKILL at random moments while it Creates, Modifies and
// Deletes: after every kill the register is sound, holds every acknowledged step
// whole, gives no id twice, and the counter is a whole line. kinroll-tool killed
// while it restores or backs up: the register and the backup hold the old or the new
// content whole, and no temporary file of ours outlives the next run.

#include "tests/reliability/register_check.h"
#include "tests/support/file_bytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sqlite3.h>

using namespace kinroll;
using namespace kinroll::test;

class TestCrash : public QObject
{
    Q_OBJECT

private slots:
    void killedAtRandomMoments();
    void restoreAndBackupKilled();
};

void TestCrash::killedAtRandomMoments()
{
    const quint32 seed = qEnvironmentVariableIsSet("KINROLL_CRASH_SEED")
                             ? quint32(qEnvironmentVariable("KINROLL_CRASH_SEED").toUInt())
                             : QRandomGenerator::system()->generate();
    qInfo("seed %u (KINROLL_CRASH_SEED=%u repeats this run)", seed, seed);
    const int kills = qEnvironmentVariableIntValue("KINROLL_CRASH_KILLS") > 0
                          ? qEnvironmentVariableIntValue("KINROLL_CRASH_KILLS")
                          : 120;
    QRandomGenerator random(seed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath(QStringLiteral("Address.mdb"));
    const QString counter = dir.filePath(QStringLiteral("AccNo.cnt"));

    RegisterModel model;
    int acknowledged = 0;
    int interrupted = 0;
    int rounds = 0;
    QElapsedTimer clock;
    clock.start();
    // On a loaded machine fewer kills land mid-action; go on past `kills` until enough
    // have, within the time bound, rather than judge a run by the machine's load.
    const auto enoughInterrupted = [&] { return interrupted * 4 > kills; };
    for (int round = 0; round < kills || (!enoughInterrupted() && clock.elapsed() < 240 * 1000); ++round) {
        // The bound the kills must fit in; each round's work is short, so this only
        // stops a run that hangs.
        QVERIFY2(clock.elapsed() < 270 * 1000, qPrintable(QStringLiteral("only %1 kills").arg(round)));
        const QString where = QStringLiteral("seed %1, kill %2").arg(seed).arg(round);
        rounds = round + 1;

        QProcess worker;
        worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        worker.setProcessEnvironment(workerEnvironment(dir.path()));
        worker.start(QStringLiteral(KINROLL_REGISTER_WORKER),
                     {dir.path(), QString::number(random.generate()), QStringLiteral("k%1").arg(round),
                      QStringLiteral("0"), QStringLiteral("1")});
        QVERIFY2(worker.waitForStarted(), qPrintable(worker.errorString()));
        QByteArray output;
        while (!output.contains('\n') && worker.waitForReadyRead(20000))
            output += worker.readAllStandardOutput();
        QVERIFY2(output.startsWith("ready"),
                 qPrintable(where + QStringLiteral(": the worker did not start")));

        QThread::usleep(random.bounded(1000, 400000));
        worker.kill(); // SIGKILL
        QVERIFY(worker.waitForFinished(20000));
        output += worker.readAllStandardOutput();
        QCOMPARE(worker.exitStatus(), QProcess::CrashExit);

        const QList<WorkerStep> steps = decodeSteps(output);
        QString why;
        for (const WorkerStep &step : steps) {
            if (step.kind == WorkerStep::Kind::Done) {
                ++acknowledged;
                QVERIFY2(model.apply(step, &why), qPrintable(where + QStringLiteral(": ") + why));
            } else if (step.kind == WorkerStep::Kind::Refused || step.kind == WorkerStep::Kind::Skipped) {
                // Alone, nothing is refused but a taken id, which is offered anew.
                QVERIFY2(step.message.contains(QLatin1String("is already taken")) ||
                             step.message == QLatin1String("Address Deleted or Not Created"),
                         qPrintable(where + QStringLiteral(": refused: ") + step.message));
            }
        }
        const std::optional<WorkerStep> inFlight = stepInFlight(steps);
        interrupted += inFlight.has_value();

        const RegisterState state = readRegister(database);
        QVERIFY2(state.error.isEmpty(), qPrintable(where + QStringLiteral(": ") + state.error));
        if (!state.rows.isEmpty() || QFile::exists(database))
            QCOMPARE(state.integrity, QStringLiteral("ok"));
        QCOMPARE(duplicateIds(state.rows), QStringList());
        QVERIFY2(model.matches(state.rows, inFlight, &why), qPrintable(where + QStringLiteral(": ") + why));

        if (QFile::exists(counter)) {
            const QByteArray line = fileBytes(counter);
            QVERIFY2(isWholeCounterLine(line),
                     qPrintable(where + QStringLiteral(": counter ") + line.toPercentEncoding()));
        }
        // A killed writer may leave its temporary file; the next write removes it.
        QVERIFY2(QDir(dir.path()).entryList({QStringLiteral("AccNo.cnt.tmp-*")}, QDir::Files).size() <= 1,
                 qPrintable(where));
    }
    qInfo("%d kills, %d during an action, %d actions acknowledged, %lld rows at the end, %lld s", rounds,
          interrupted, acknowledged, model.size(), clock.elapsed() / 1000);
    // Many kills must land mid-action, or the test proves little.
    QVERIFY2(enoughInterrupted(), qPrintable(QStringLiteral("%1 of %2").arg(interrupted).arg(rounds)));
}

namespace {

// What a file holds, told by its rows' last names: every row of one content has the
// same letter and the content's count. "sound <letter> <count>", or what is wrong.
QString contentOf(const QString &path)
{
    if (!QFile::exists(path))
        return QStringLiteral("none");
    sqlite3 *db = nullptr;
    QString found;
    // Read as the next Kinroll reads: a journal a killed writer left is rolled back.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *statement = nullptr;
        const char *check = "SELECT (SELECT integrity_check FROM pragma_integrity_check), "
                            "count(*), count(DISTINCT substr(LastName, 1, 1)), min(substr(LastName, 1, 1)) "
                            "FROM Address";
        if (sqlite3_prepare_v2(db, check, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const auto text = [&](int i) {
                return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, i)));
            };
            if (text(0) != QLatin1String("ok"))
                found = QStringLiteral("damaged: ") + text(0);
            else if (sqlite3_column_int(statement, 2) != 1)
                found = QStringLiteral("mixed");
            else
                found = QStringLiteral("sound %1 %2").arg(text(3)).arg(sqlite3_column_int(statement, 1));
        } else {
            found = QStringLiteral("unreadable: ") + QString::fromUtf8(sqlite3_errmsg(db));
        }
        sqlite3_finalize(statement);
    } else {
        found = QStringLiteral("unopenable");
    }
    sqlite3_close(db);
    return found;
}

// A register of `rows` rows whose last names begin with `letter`, long enough that a
// restore or backup of it takes a while.
bool writeContent(const QString &path, char letter, int rows)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    QStringList columns;
    for (const FieldSpec &spec : kFieldMap)
        columns << QStringLiteral("\"%1\" TEXT").arg(QLatin1String(spec.column));
    const QString script =
        QStringLiteral("CREATE TABLE Address (RowNo INTEGER PRIMARY KEY AUTOINCREMENT, %1, IdKey INTEGER);"
                       "CREATE INDEX Address_IdKey ON Address (IdKey); PRAGMA user_version = 1;"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                       "INSERT INTO Address (AddressId, IdKey, LastName, Comments) "
                       "SELECT i, i, '%3' || i, printf('%.*c', 400, 'z') FROM n;")
            .arg(columns.join(QLatin1String(", ")))
            .arg(rows)
            .arg(QLatin1Char(letter));
    const bool ok = sqlite3_exec(db, script.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Whatever lies in the folder beside the files the test made: a temporary file or a
// journal of ours, whatever its name.
QStringList ourTemporaries(const QString &folder)
{
    QStringList left =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const char *known : {"Address.mdb", "a.db", "b.db", "backup.db"})
        left.removeAll(QLatin1String(known));
    return left;
}

} // namespace

void TestCrash::restoreAndBackupKilled()
{
    const quint32 seed = qEnvironmentVariableIsSet("KINROLL_CRASH_SEED")
                             ? quint32(qEnvironmentVariable("KINROLL_CRASH_SEED").toUInt())
                             : QRandomGenerator::system()->generate();
    qInfo("seed %u (KINROLL_CRASH_SEED=%u repeats this run)", seed, seed);
    QRandomGenerator random(seed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath(QStringLiteral("Address.mdb"));
    const QString target = dir.filePath(QStringLiteral("backup.db"));
    const QStringList copies{dir.filePath(QStringLiteral("a.db")), dir.filePath(QStringLiteral("b.db"))};
    QVERIFY(writeContent(database, 'O', 6000));
    QVERIFY(writeContent(copies[0], 'A', 5000));
    QVERIFY(writeContent(copies[1], 'B', 7000));
    const QStringList contents{contentOf(copies[0]), contentOf(copies[1])};
    QString registerHolds = contentOf(database);
    QString backupHolds = QStringLiteral("none");
    QCOMPARE(registerHolds, QStringLiteral("sound O 6000"));

    QProcessEnvironment environment = workerEnvironment(dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    const auto tool = [&](const QStringList &command) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(KINROLL_TOOL),
                       QStringList{QStringLiteral("--database"), database, QStringLiteral("--counter"),
                                   dir.filePath(QStringLiteral("AccNo.cnt"))} +
                           command);
        return process;
    };
    // How long a whole run takes here, so that the kills spread over it.
    QElapsedTimer timing;
    timing.start();
    {
        auto run = tool({QStringLiteral("backup"), target});
        QVERIFY(run->waitForFinished(60000));
        QCOMPARE(run->exitCode(), 0);
        backupHolds = registerHolds;
    }
    const int wholeMs = int(qMax<qint64>(timing.elapsed(), 20));

    const int kills = 40;
    int interrupted = 0;
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < kills || (interrupted * 3 < kills && clock.elapsed() < 120 * 1000); ++round) {
        QVERIFY2(clock.elapsed() < 150 * 1000, qPrintable(QStringLiteral("only %1 kills").arg(round)));
        const QString where = QStringLiteral("seed %1, kill %2").arg(seed).arg(round);
        const bool restore = random.bounded(2) == 0;
        const int which = int(random.bounded(2));
        auto run = restore ? tool({QStringLiteral("restore"), copies[which]})
                           : tool({QStringLiteral("backup"), target, QStringLiteral("--force")});
        QVERIFY2(run->waitForStarted(), qPrintable(run->errorString()));
        QThread::usleep(random.bounded(1000, 1000 * (wholeMs * 3 / 2 + 1)));
        run->kill(); // SIGKILL
        QVERIFY(run->waitForFinished(20000));
        interrupted += run->exitStatus() == QProcess::CrashExit;

        // Whole, old or new: a restore's copy or what the register held; a backup's
        // target what it held or the register's content.
        const QString nowRegister = contentOf(database);
        if (restore)
            QVERIFY2(nowRegister == registerHolds || nowRegister == contents[which],
                     qPrintable(where + QStringLiteral(": the register holds ") + nowRegister));
        else
            QVERIFY2(nowRegister == registerHolds, qPrintable(where + QStringLiteral(": ") + nowRegister));
        registerHolds = nowRegister;
        const QString nowBackup = contentOf(target);
        QVERIFY2(nowBackup == backupHolds || nowBackup == registerHolds,
                 qPrintable(where + QStringLiteral(": the backup holds ") + nowBackup));
        backupHolds = nowBackup;

        // The next run of the same clears what the killed one left (a journal SQLite
        // never began to use stays until the next write).
        auto next = restore ? tool({QStringLiteral("restore"), copies[which]})
                            : tool({QStringLiteral("backup"), target, QStringLiteral("--force")});
        QVERIFY(next->waitForFinished(60000));
        QCOMPARE(next->exitCode(), 0);
        if (restore)
            registerHolds = contents[which];
        else
            backupHolds = registerHolds;
        QCOMPARE(contentOf(database), registerHolds);
        QCOMPARE(contentOf(target), backupHolds);
        const QStringList left = ourTemporaries(dir.path());
        QVERIFY2(left.isEmpty(), qPrintable(where + QStringLiteral(": left: ") + left.join(QLatin1Char(' '))));
    }
    qInfo("%d kills of restore and backup, %d during the run, %lld s", kills, interrupted,
          clock.elapsed() / 1000);
    QVERIFY2(interrupted * 3 >= kills, qPrintable(QStringLiteral("%1 interrupted").arg(interrupted)));
}

QTEST_GUILESS_MAIN(TestCrash)
#include "test_crash.moc"
