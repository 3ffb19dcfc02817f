/*
 * Runs a speech-dispatcher and an Orca of its own inside a test's X session and gives back what
 * Orca says, read from Orca's debug file. The constructor looks for reasons to skip, writes the
 * settings, starts speech-dispatcher, then Orca, and waits for Orca's first announcement; a step
 * that fails leaves a skip reason or an error and ends the setup there. takeSpeech reads on from
 * the offset in m_read, which the constructor's wait has already moved past the start-up speech.
 * The destructor stops Orca before the speech-dispatcher it talks to.
 */
#include "tests/gui/orca_speech.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace kinroll::test {

namespace {

// Orca opens its debug file block-buffered: lines would reach it seconds late, in lumps.
constexpr char kLineBuffered[] = R"(import builtins, os
_wanted = os.environ.get("KINROLL_ORCA_DEBUG_FILE")
_open = builtins.open
def _line_buffered(file, mode="r", buffering=-1, *args, **kwargs):
    if _wanted and buffering == -1 and "w" in mode and "b" not in mode \
            and os.path.abspath(str(file)) == _wanted:
        buffering = 1
    return _open(file, mode, buffering, *args, **kwargs)
builtins.open = _line_buffered
)";

// The dummy module speaks nothing, but opens an audio device first: ALSA's null device.
constexpr char kSpeechConfig[] = "DefaultModule dummy\n"
                                 "AddModule \"dummy\" \"sd_dummy\" \"\"\n"
                                 "AudioOutputMethod \"alsa\"\n";
constexpr char kAlsaConfig[] = "pcm.!default { type null }\n";

QString missing(const QString &tool, const QString &package)
{
    return QStringLiteral("%1 is not installed (scripts/setup.sh installs the Debian package %2)")
        .arg(tool, package);
}

bool write(const QString &path, const QByteArray &content)
{
    // QFile creates no missing folders; if this fails, the open below fails too and reports it.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The Orca already running for this user, as `pgrep -u UID -x orca` finds it.
qint64 runningOrca()
{
    const QString uid = QString::number(::getuid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // /proc also lists folders that are no process, such as sys and net.
        if (!number)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        // A process may end between the listing and this read, so a failed open only passes it
        // over. The kernel ends the name with a line feed, hence the trimming.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "orca")
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            // The line holds several ids parted by tabs, the real one first:
            // "Uid:\t1000\t1000\t1000\t1000" simplifies to "1000 1000 1000 1000", whose first
            // section is 1000.
            if (line.startsWith("Uid:") &&
                QString::fromLatin1(line.mid(4)).simplified().section(' ', 0, 0) == uid)
                return pid;
        }
    }
    // No process in /proc has the number 0, so the caller can test the result as a condition.
    return 0;
}

void endWithParent(QProcess &process)
{
    // Runs in the child before the program is loaded, so it must be set before start(). If the
    // test dies without running destructors, the kernel ends the child. The signal follows the
    // thread that started the child, so that thread must outlive it.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void stop(QProcess &process)
{
    // Also covers a process that was never started, as after a constructor that returned early.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

// The constructor waits for an English sentence, so Orca must not speak a translation. The empty
// LANGUAGE means that the variable is removed, not set to nothing.
QMap<QString, QString> OrcaSpeech::locale()
{
    return {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
            {QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")},
            {QStringLiteral("LANGUAGE"), QString()}};
}

OrcaSpeech::OrcaSpeech(const XSession &x, const QMap<QString, QString> &busEnvironment)
{
    const QString orca = QStandardPaths::findExecutable(QStringLiteral("orca"));
    if (orca.isEmpty()) {
        m_skipReason = missing(QStringLiteral("orca"), QStringLiteral("orca"));
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("speech-dispatcher")).isEmpty()) {
        m_skipReason = missing(QStringLiteral("speech-dispatcher"), QStringLiteral("speech-dispatcher"));
        return;
    }
    if (const qint64 other = runningOrca()) {
        m_skipReason =
            QStringLiteral("another Orca of this user runs (process %1), and Orca allows one a user")
                .arg(other);
        return;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder for Orca");
        return;
    }

    QProcessEnvironment env = x.environment();
    // An empty value removes the variable. Later calls win, so locale() overrides any language
    // settings in the bus environment.
    auto set = [&](const QMap<QString, QString> &values) {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (it.value().isEmpty())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
    };
    set(busEnvironment);
    set(locale());
    // The session's own home and folders: speech-dispatcher's settings and socket, ALSA's device.
    const QString home = env.value(QStringLiteral("HOME"));
    if (!write(env.value(QStringLiteral("XDG_CONFIG_HOME")) +
                   QStringLiteral("/speech-dispatcher/speechd.conf"),
               kSpeechConfig) ||
        !write(home + QStringLiteral("/.asoundrc"), kAlsaConfig) ||
        !write(m_dir.filePath(QStringLiteral("python/sitecustomize.py")), kLineBuffered)) {
        m_error = QStringLiteral("cannot write Orca's settings into %1").arg(home);
        return;
    }
    if (!startSpeechDispatcher(env))
        return;

    m_log = m_dir.filePath(QStringLiteral("orca-debug.txt"));
    // Python imports sitecustomize from this path at start-up, so the replaced open() is in place
    // before Orca opens its debug file.
    env.insert(QStringLiteral("PYTHONPATH"), m_dir.filePath(QStringLiteral("python")));
    // The replacement compares absolute paths with this value, so it must be the very path given
    // to --debug-file.
    env.insert(QStringLiteral("KINROLL_ORCA_DEBUG_FILE"), m_log);
    // Must name the same socket that startSpeechDispatcher passes to --socket-path.
    env.insert(QStringLiteral("SPEECHD_ADDRESS"), QStringLiteral("unix_socket:") +
                                                      env.value(QStringLiteral("XDG_RUNTIME_DIR")) +
                                                      QStringLiteral("/speech-dispatcher/speechd.sock"));
    endWithParent(m_orca);
    m_orca.setProcessEnvironment(env);
    m_orca.setProcessChannelMode(QProcess::MergedChannels);
    m_orca.start(orca, {QStringLiteral("--debug-file"), m_log, QStringLiteral("--disable"),
                        QStringLiteral("braille"), QStringLiteral("--user-prefs"),
                        m_dir.filePath(QStringLiteral("prefs"))});
    if (!m_orca.waitForStarted(15000)) {
        m_error = QStringLiteral("orca did not start: %1").arg(m_orca.errorString());
        return;
    }
    // Orca is listening once it has said so.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && m_orca.state() == QProcess::Running) {
        const QStringList said = takeSpeech(300);
        // Matches a whole utterance, full stop included, not a part of one.
        if (said.contains(QStringLiteral("Screen reader on.")))
            return;
        QThread::msleep(100);
    }
    m_error = QStringLiteral("Orca did not say it was on; its output:\n%1")
                  .arg(QString::fromLocal8Bit(m_orca.readAll()));
}

bool OrcaSpeech::startSpeechDispatcher(const QProcessEnvironment &env)
{
    const QString socket =
        env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/speech-dispatcher/speechd.sock");
    QDir().mkpath(QFileInfo(socket).path());
    endWithParent(m_speechDispatcher);
    m_speechDispatcher.setProcessEnvironment(env);
    m_speechDispatcher.setProcessChannelMode(QProcess::MergedChannels);
    // In the foreground, for as long as the test; Orca finds it at the socket's usual place.
    m_speechDispatcher.start(QStringLiteral("speech-dispatcher"),
                             {QStringLiteral("--run-single"), QStringLiteral("--timeout"),
                              QStringLiteral("0"), QStringLiteral("--communication-method"),
                              QStringLiteral("unix_socket"), QStringLiteral("--socket-path"), socket});
    QDeadlineTimer deadline(20000);
    // Not compared with Running, because a process that is still starting must not count as
    // failed.
    while (!deadline.hasExpired() && m_speechDispatcher.state() != QProcess::NotRunning) {
        if (QFileInfo::exists(socket))
            return true;
        // Serves as the pause between looks at the socket, and lets QProcess notice an early exit
        // without an event loop.
        m_speechDispatcher.waitForFinished(50);
    }
    m_error = QStringLiteral("speech-dispatcher did not start: %1")
                  .arg(QString::fromLocal8Bit(m_speechDispatcher.readAll()));
    return false;
}

OrcaSpeech::~OrcaSpeech()
{
    stop(m_orca);
    stop(m_speechDispatcher);
}

// Returns once no complete line has arrived for quietMs, or after about 30 seconds if the log
// keeps growing. Lines without speech count as growth too. The pattern is greedy, so an apostrophe
// inside the text, as in 'Don't save', does not cut it short.
QStringList OrcaSpeech::takeSpeech(int quietMs)
{
    // "12:00:00.000000 - SPEECH OUTPUT: 'text'" and then how it is voiced.
    static const QRegularExpression spoken(QStringLiteral("SPEECH OUTPUT: '(.*)'\\s*[\\[{]"));
    QStringList said;
    QFile log(m_log);
    QElapsedTimer sinceGrowth;
    sinceGrowth.start();
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // The log may not exist yet, so opening is tried again on each pass.
        if (log.isOpen() || log.open(QIODevice::ReadOnly)) {
            log.seek(m_read);
            const QByteArray fresh = log.readAll();
            const qsizetype end = fresh.lastIndexOf('\n');
            if (end >= 0) {
                // Only complete lines are consumed: of "ab\ncd", end is 2 and the offset grows by
                // 3, so "cd" is read again together with its rest.
                m_read += end + 1;
                sinceGrowth.restart();
                for (const QByteArray &line : fresh.left(end).split('\n')) {
                    const QRegularExpressionMatch m = spoken.match(QString::fromUtf8(line));
                    if (m.hasMatch())
                        said << m.captured(1);
                }
            }
        }
        if (sinceGrowth.elapsed() >= quietMs)
            break;
        QThread::msleep(50);
    }
    return said;
}

} // namespace kinroll::test
