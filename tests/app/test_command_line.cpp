// Kinroll's command line, through the real program with no display at all.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <cerrno>
#include <cstring>

// Each test starts the built program as a child process and judges it by its exit code, its exit
// status and what it wrote to stdout and stderr. A slot whose name ends in _data fills the table
// for the slot of the same name without it.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void qtOptionsReachQt();
    void answerThatCannotBeWrittenFails_data();
    void answerThatCannotBeWrittenFails();

private:
    // The initial values describe a failed run, so a Run returned before they are overwritten does
    // not pass the NormalExit check in answers().
    struct Run
    {
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::CrashExit;
        QString out;
        QString err;
    };
    static Run run(const QStringList &arguments);
};

TestCommandLine::Run TestCommandLine::run(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child would otherwise inherit these from the desktop or build machine running the tests,
    // and the "no arguments, no display" row would find a display or a platform already chosen.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KINROLL_PROGRAM), arguments);
    Run result;
    // False means the program did not start or was still running after 30 seconds. It is killed
    // and waited for, so no child outlives its QProcess, and the untouched defaults go back with
    // both texts empty.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.status = process.exitStatus();
    // QProcess buffers both streams while the child runs, so reading them after the end loses
    // nothing.
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

void TestCommandLine::answers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // the whole of stdout, or a line it begins with
    QTest::addColumn<QString>("errFirstLine");

    // There is no newline at the end, and that matters: answers() then compares just the first
    // line of stdout. The version text ends in "\n" and has to match the whole output.
    const QString usage = QStringLiteral("Usage: kinroll [options]");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringLiteral("Kinroll " KINROLL_VERSION "\n") << QString();
    QTest::newRow("-v") << QStringList{"-v"} << 0 << QStringLiteral("Kinroll " KINROLL_VERSION "\n")
                        << QString();
    // A session manager restarts the program with its own options; they are Qt's, not errors.
    QTest::newRow("Qt's options beside --version")
        << QStringList{"-platform", "offscreen", "-style=Fusion", "-session",
                       "1234_5",    "--reverse", "--version"}
        << 0 << QStringLiteral("Kinroll " KINROLL_VERSION "\n") << QString();
    // Exit code 2 marks a command line that was refused, and stdout then has to begin with an
    // empty line or hold nothing.
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << QString()
                                    << QStringLiteral("kinroll: Unknown option 'frobnicate'.");
    // The bad option wins even though --help comes first, so all arguments are judged before the
    // help is printed.
    QTest::newRow("unknown after --help")
        << QStringList{"--help", "-x"} << 2 << QString() << QStringLiteral("kinroll: Unknown option 'x'.");
    QTest::newRow("an argument") << QStringList{"Address.mdb"} << 2 << QString()
                                 << QStringLiteral("kinroll: Unexpected argument 'Address.mdb'.");
    QTest::newRow("a Qt option without its value")
        << QStringList{"-platform"} << 2 << QString()
        << QStringLiteral("kinroll: Missing value after '-platform'.");
    // The one row with exit code 1: the command line is valid, but the program cannot run. It
    // depends on run() having removed the display variables.
    QTest::newRow("no arguments, no display")
        << QStringList{} << 1 << QString()
        << QStringLiteral("Kinroll needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.");
}

void TestCommandLine::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, errFirstLine);

    const Run result = run(arguments);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, exitCode);
    if (out.endsWith(QLatin1Char('\n')))
        QCOMPARE(result.out, out);
    else
        QCOMPARE(result.out.section(QLatin1Char('\n'), 0, 0), out);
    // A successful answer leaves stderr empty. The early return keeps these rows away from the
    // error checks below.
    if (exitCode == 0) {
        QCOMPARE(result.err, QString());
        if (!out.endsWith(QLatin1Char('\n'))) {
            QVERIFY2(result.out.contains(QStringLiteral("--help")), qPrintable(result.out));
            QVERIFY2(result.out.contains(QStringLiteral("--version")), qPrintable(result.out));
            // Qt's options are let through, not offered; the style is said to be ignored.
            QVERIFY2(!result.out.contains(QStringLiteral("platform")), qPrintable(result.out));
            QVERIFY2(
                result.out.contains(QStringLiteral("\nQt's -style option and QT_STYLE_OVERRIDE are ignored: "
                                                   "the windows keep their own look.\n")),
                qPrintable(result.out));
        }
        return;
    }
    // split() gives at least one element even for empty text, so first() is valid when nothing was
    // written.
    const QStringList lines = result.err.split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), errFirstLine);
    // A refused command line is followed by the usage line; the missing display is not. value(1)
    // yields an empty string if there is no second line.
    if (exitCode == 2)
        QCOMPARE(lines.value(1), QStringLiteral("Usage: kinroll [options]"));
}

void TestCommandLine::qtOptionsReachQt()
{
    // -platform alone, no display variables: Qt gets the option and reports the platform it
    // cannot load, so Kinroll neither refused the option nor asked for a display.
    const Run result = run({QStringLiteral("-platform"), QStringLiteral("nosuchplatform")});
    QVERIFY2(result.err.contains(QStringLiteral("\"nosuchplatform\"")), qPrintable(result.err));
    // Qt may abort when it cannot load a platform, so a crash is accepted here. A timeout also
    // leaves CrashExit, but its empty err has already failed the check above.
    QVERIFY(result.status == QProcess::CrashExit || result.exitCode != 2);
    QVERIFY2(!result.err.contains(QStringLiteral("Kinroll needs a graphical display")),
             qPrintable(result.err));
}

void TestCommandLine::answerThatCannotBeWrittenFails_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--help") << QStringLiteral("--help");
    QTest::newRow("--version") << QStringLiteral("--version");
}

// An answer lost to a full disk is a failure, said on standard error.
void TestCommandLine::answerThatCannotBeWrittenFails()
{
    QFETCH(QString, option);
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    QProcess process;
    // Writes to /dev/full fail with ENOSPC. The redirection has to be set before start(), which is
    // why this test does not go through run().
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(QStringLiteral(KINROLL_PROGRAM), {option});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    // The whole of stderr is compared, so the message may appear just once and with nothing beside
    // it.
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
             QStringLiteral("kinroll: write error: %1\n").arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));
}

// The test itself needs no display either: this main creates a QCoreApplication.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
