/*
 * Checks that child finds a widget by type and name, and that a name the window lacks ends the
 * process with SIGABRT. The failing lookup runs in a forked process, so the abort does not take
 * the test down. That process sends its stderr into a pipe, which the parent reads to the end
 * before it collects the exit status.
 */
#include "forms/common/child.h"

#include <QLineEdit>
#include <QtTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace kinroll;

class TestControls : public QObject
{
    Q_OBJECT

private slots:
    void missingChildStopsNamingIt();
};

// Stops in release builds too (no assertion that NDEBUG drops): a child process looks
// the name up, and its last words name what was missing.
void TestControls::missingChildStopsNamingIt()
{
    QWidget window;
    window.setObjectName(QStringLiteral("frmTest"));
    auto *box = new QLineEdit(&window);
    box->setObjectName(QStringLiteral("txtLast"));
    QCOMPARE(child<QLineEdit>(&window, "txtLast"), box);

    int pipeEnds[2];
    QVERIFY(pipe(pipeEnds) == 0);
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(pipeEnds[1], STDERR_FILENO);
        // Puts back Qt's default handler in place of QtTest's, so the message goes to stderr.
        qInstallMessageHandler(nullptr);
        child<QLineEdit>(&window, "txtFirst");
        // Reached only if the lookup returned; the parent then sees a normal exit and fails.
        _exit(0);
    }
    // While the parent held this end open, read would never report the end.
    close(pipeEnds[1]);
    QByteArray said;
    char buffer[512];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, n);
    close(pipeEnds[0]);
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT, said.constData());
    QVERIFY2(said.contains("frmTest has no QLineEdit named \"txtFirst\""), said.constData());
}

QTEST_MAIN(TestControls)
#include "test_controls.moc"
