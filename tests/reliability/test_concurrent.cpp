// Several Kinrolls on one register at once, each creating, modifying and deleting
// (and in some rows importing through kinroll-tool too) for a bounded while: no id
// stored twice, nothing acknowledged lost, every import stored, and every refusal a
// message that says what happened.

#include "tests/reliability/register_check.h"

#include "data/number_reading.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace kinroll;
using namespace kinroll::test;

namespace {

// What a refusal may say when other Kinrolls work on the same register: the id was
// taken meanwhile (and the next one is offered), or the file was busy past the wait.
bool isClearRefusal(const QString &message)
{
    static const QStringList kKnown = {
        QStringLiteral("is already taken by a stored record, so nothing has been stored"),
        QStringLiteral("The record could not be stored: "),
        QStringLiteral("Your changes could not be saved: "),
        QStringLiteral("The address could not be deleted: "),
        QStringLiteral("deleted since it was looked up, perhaps by another Kinroll"),
    };
    for (const QString &known : kKnown) {
        if (message.contains(known))
            // A reason must follow the colon, not an empty engine text.
            return !message.contains(QLatin1String(": .")) && !message.contains(QLatin1String(":  "));
    }
    return false;
}

// One row's life under one id: from its Create to its Delete, if any.
struct Lifetime
{
    int worker = 0;
    qint64 createBegun = 0;
    qint64 createDone = 0;
    qint64 deleteBegun = 0;
    AddressRecord record; // as last acknowledged
    bool deleted = false;
};

} // namespace

class TestConcurrent : public QObject
{
    Q_OBJECT

private slots:
    void workersOnOneRegister_data();
    void workersOnOneRegister();
};

void TestConcurrent::workersOnOneRegister_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<bool>("importing"); // each worker imports a few records now and then
    QTest::newRow("2") << 2 << false;
    QTest::newRow("4") << 4 << false;
    QTest::newRow("8") << 8 << false;
    // An import plans its ids inside its write: a Create landing in between takes none of them.
    QTest::newRow("4 importing and creating") << 4 << true;
    QTest::newRow("8 importing and creating") << 8 << true;
}

void TestConcurrent::workersOnOneRegister()
{
    QFETCH(int, workers);
    QFETCH(bool, importing);
    const int seconds = 8;
    const quint32 seed = qEnvironmentVariableIsSet("KINROLL_CRASH_SEED")
                             ? quint32(qEnvironmentVariable("KINROLL_CRASH_SEED").toUInt())
                             : QRandomGenerator::system()->generate();
    qInfo("seed %u (KINROLL_CRASH_SEED=%u repeats the workers' choices)", seed, seed);
    QRandomGenerator random(seed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < workers; ++i) {
        auto worker = std::make_unique<QProcess>();
        worker->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        worker->setProcessEnvironment(workerEnvironment(dir.path()));
        QStringList arguments{dir.path(), QString::number(random.generate()), QStringLiteral("w%1").arg(i),
                              QString::number(seconds), QStringLiteral("0")};
        if (importing)
            arguments << QStringLiteral("import");
        worker->start(QStringLiteral(KINROLL_REGISTER_WORKER), arguments);
        QVERIFY2(worker->waitForStarted(), qPrintable(worker->errorString()));
        processes.push_back(std::move(worker));
    }

    QMap<int, QList<Lifetime>> lifetimes;
    int acknowledged = 0;
    int imported = 0;
    QStringList refusals;
    for (int i = 0; i < workers; ++i) {
        QProcess &worker = *processes[size_t(i)];
        QVERIFY2(worker.waitForFinished((seconds + 60) * 1000), "a worker hung");
        QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(worker.exitCode(), 0);
        const QList<WorkerStep> steps = decodeSteps(worker.readAllStandardOutput());
        QVERIFY(!stepInFlight(steps));
        qint64 begun = 0;
        for (const WorkerStep &step : steps) {
            if (step.kind == WorkerStep::Kind::Begin) {
                begun = step.at;
            } else if (step.kind == WorkerStep::Kind::Done) {
                ++acknowledged;
                // Stored with a message: only a counter that could not be advanced.
                QVERIFY2(step.message.isEmpty(), qPrintable(step.message));
                const std::optional<qint16> id = readId(step.record.text(Field::AddressId));
                QVERIFY(id);
                QList<Lifetime> &ofId = lifetimes[*id];
                if (step.action == Action::Import)
                    ++imported;
                if (step.action == Action::Create || step.action == Action::Import) {
                    ofId.append(Lifetime{i, begun, step.at, 0, step.record, false});
                    continue;
                }
                // Only its maker changes or deletes a row: its latest life of this id.
                QVERIFY(!ofId.isEmpty() && ofId.constLast().worker == i && !ofId.constLast().deleted);
                if (step.action == Action::Modify) {
                    ofId.last().record = step.record;
                } else {
                    ofId.last().deleted = true;
                    ofId.last().deleteBegun = begun;
                }
            } else if (step.kind == WorkerStep::Kind::Refused) {
                // Nothing another Kinroll does may make an import fail.
                QVERIFY2(
                    step.action != Action::Import,
                    qPrintable(QStringLiteral("worker %1's import failed: %2").arg(i).arg(step.message)));
                refusals.append(step.message);
                QVERIFY2(isClearRefusal(step.message), qPrintable(step.message));
            } else if (step.kind == WorkerStep::Kind::Skipped) {
                // Each worker looks up only rows it made itself: none may be gone.
                QFAIL(qPrintable(QStringLiteral("worker %1 lost a row: %2").arg(i).arg(step.message)));
            }
        }
    }

    // An id is given again only after its row was deleted: its lives follow one another.
    QList<AddressRecord> expected;
    for (auto it = lifetimes.begin(); it != lifetimes.end(); ++it) {
        QList<Lifetime> &ofId = it.value();
        // In a sound history each life's Create finished before the next one's did: the
        // earlier row was deleted, after its Create, before the next Create could store.
        std::sort(ofId.begin(), ofId.end(),
                  [](const Lifetime &a, const Lifetime &b) { return a.createDone < b.createDone; });
        for (qsizetype n = 1; n < ofId.size(); ++n) {
            const Lifetime &before = ofId.at(n - 1);
            const bool overlap = !before.deleted || ofId.at(n).createDone < before.deleteBegun;
            QVERIFY2(!overlap, qPrintable(QStringLiteral("id %1 was given to workers %2 and %3 at once "
                                                         "(created %4-%5 ns, deleted from %6; created %7-%8)")
                                              .arg(it.key())
                                              .arg(before.worker)
                                              .arg(ofId.at(n).worker)
                                              .arg(before.createBegun)
                                              .arg(before.createDone)
                                              .arg(before.deleted ? before.deleteBegun : -1)
                                              .arg(ofId.at(n).createBegun)
                                              .arg(ofId.at(n).createDone)));
        }
        if (!ofId.constLast().deleted)
            expected.append(ofId.constLast().record);
    }

    const RegisterState state = readRegister(dir.filePath(QStringLiteral("Address.mdb")));
    QVERIFY2(state.error.isEmpty(), qPrintable(state.error));
    QCOMPARE(state.integrity, QStringLiteral("ok"));
    QCOMPARE(duplicateIds(state.rows), QStringList());
    RegisterModel model;
    QString why;
    for (const AddressRecord &record : expected) {
        WorkerStep created;
        created.record = record;
        QVERIFY2(model.apply(created, &why), qPrintable(why));
    }
    QVERIFY2(model.matches(state.rows, std::nullopt, &why), qPrintable(why));
    qInfo("%d workers: %d actions acknowledged (%d records imported), %lld refusals, %lld rows", workers,
          acknowledged, imported, refusals.size(), state.rows.size());
    QVERIFY(acknowledged >= workers);
    if (importing)
        QVERIFY(imported >= workers);
}

QTEST_GUILESS_MAIN(TestConcurrent)
#include "test_concurrent.moc"
