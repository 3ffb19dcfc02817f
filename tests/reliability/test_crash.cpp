// A worker killed with SIGKILL at random moments while it Creates, Modifies and
// Deletes: after every kill the register is sound, holds every acknowledged step
// whole, gives no id twice, and the counter is a whole line.

#include "tests/reliability/register_check.h"
#include "tests/support/file_bytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace kinroll;
using namespace kinroll::test;

class TestCrash : public QObject
{
    Q_OBJECT

private slots:
    void killedAtRandomMoments();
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
    for (int round = 0; round < kills || (!enoughInterrupted() && clock.elapsed() < 150 * 1000); ++round) {
        // The bound the kills must fit in; each round's work is short, so this only
        // stops a run that hangs.
        QVERIFY2(clock.elapsed() < 170 * 1000, qPrintable(QStringLiteral("only %1 kills").arg(round)));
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

QTEST_GUILESS_MAIN(TestCrash)
#include "test_crash.moc"
