// Several machines on one server register at once, importing and creating for a
// bounded while: every import goes in whole, every Create goes in (after the taken-id
// message where an import took its id), and no id is stored twice.

#include "tests/support/pg_test_server.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace kinroll;
using namespace kinroll::test;

// One data-driven case holds the whole check: worker processes report on standard output the ids
// they stored, and the case compares those reports with the Address table.
class TestServerConcurrent : public QObject
{
    Q_OBJECT

private slots:
    void importingAndCreatingAtOnce_data();
    void importingAndCreatingAtOnce();
};

// The two numbers add up to the processes started, so the row with 3 and 3 runs six workers
// against one database.
void TestServerConcurrent::importingAndCreatingAtOnce_data()
{
    QTest::addColumn<int>("importers");
    QTest::addColumn<int>("creators");
    QTest::newRow("2 importing") << 2 << 0;
    QTest::newRow("1 importing, 1 creating") << 1 << 1;
    QTest::newRow("3 importing, 3 creating") << 3 << 3;
    QTest::newRow("8 importing") << 8 << 0;
    QTest::newRow("4 importing, 4 creating") << 4 << 4;
}

// All workers are started before any is waited for, so that their work on the server overlaps.
// Afterwards the reports are collected, and only then is the table read.
void TestServerConcurrent::importingAndCreatingAtOnce()
{
    QFETCH(int, importers);
    QFETCH(int, creators);
    TestDatabase db;
    if (!db.ready())
        QSKIP(qPrintable(db.why()));
    const int seconds = 4;
    // Bounded in count too, so that no run can use up the ids.
    const int most = 120;
    // Declared before the workers and so destroyed after them: on an early return each QProcess
    // ends its process before the folders are removed.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < importers + creators; ++i) {
        const QString folder = root.filePath(QStringLiteral("machine%1").arg(i));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        auto worker = std::make_unique<QProcess>();
        // Standard error passes through to the test's own; standard output stays captured, since
        // it carries the lines parsed below.
        worker->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
        worker->setProcessEnvironment(environment);
        // The first workers import and the rest create: with 1 and 1, m0 imports and m1 creates.
        worker->start(QStringLiteral(KINROLL_SERVER_WORKER),
                      {folder, db.server().host, db.server().port, db.server().database,
                       i < importers ? QStringLiteral("import") : QStringLiteral("create"),
                       QStringLiteral("m%1").arg(i), QString::number(seconds), QString::number(most)});
        QVERIFY2(worker->waitForStarted(), qPrintable(worker->errorString()));
        workers.push_back(std::move(worker));
    }
    QStringList failures;
    QStringList storedIds;
    int actions = 0;
    for (const std::unique_ptr<QProcess> &worker : workers) {
        // The limit is 64 s for each wait, the 4 s of work plus a minute to finish.
        QVERIFY2(worker->waitForFinished((seconds + 60) * 1000), "a machine hung");
        QCOMPARE(worker->exitStatus(), QProcess::NormalExit);
        QCOMPARE(worker->exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(worker->readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            ++actions;
            // One line is one action but may name several ids: "stored 12 13" adds 12 and 13. A
            // line of another form counts as a failure and is shown by the check below.
            if (line.startsWith(QLatin1String("stored ")))
                storedIds << line.mid(7).split(u' ');
            else
                failures << line;
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 5).join(u'\n')));
    QVERIFY(actions >= importers + creators);

    // What each machine was told is what the server holds, each id once.
    const QSet<QString> told(storedIds.begin(), storedIds.end());
    // A set drops repeats, so ids 5, 6, 6 give 2 against 3 and fail here.
    QCOMPARE(told.size(), storedIds.size());
    PgSession s(db.server(), db.server().database);
    QStringList held =
        s.column(QStringLiteral("SELECT trim(\"AddressId\") FROM \"Address\" ORDER BY \"RowNo\""));
    const QSet<QString> heldSet(held.begin(), held.end());
    // Repeats in the table need their own check, because comparing two sets would hide them.
    QCOMPARE(heldSet.size(), held.size());
    // Fails both for an id reported but not held and for a row that no worker reported.
    QCOMPARE(heldSet, told);
    qInfo("%d importing, %d creating: %d actions, %lld ids", importers, creators, actions, storedIds.size());
}

QTEST_GUILESS_MAIN(TestServerConcurrent)
#include "test_server_concurrent.moc"
