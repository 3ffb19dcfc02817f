/*
 * Runs an X server of the test's own, with openbox on it if wanted, starts programs there, and
 * drives and observes them through tools such as xdotool, xprop and xwininfo. The server comes
 * first, because its display number goes into the environment of everything started after it. Each
 * look, key press or click is a separate short process made by run(), and most other methods only
 * build its arguments and read its output. Failures are not thrown: sessions and programs keep an
 * error text for the caller to check, and queries return an empty or false value. Two helpers at
 * the end need no display: one copies a program, the other reads rows from an SQLite file.
 */
#include "tests/gui/x_session.h"
#include "tests/support/as_nobody.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace kinroll::test {

namespace {

// The pause between two looks in the waiting loops; the time the tool itself takes comes on top.
constexpr int kPollMs = 50;

QString missingTool(const QString &tool, const QString &package)
{
    return QStringLiteral("%1 is not installed (scripts/setup.sh installs the Debian package %2)")
        .arg(tool, package);
}

// xdotool matches titles as case-blind extended regular expressions; the caller
// compares the exact title afterwards.
QString regexFor(const QString &title)
{
    // Anchored at both ends and escaped, so that a title is matched as plain text: "Sure?" becomes
    // "^Sure\?$". Unescaped, the question mark would make the "e" optional.
    static const QString special = QStringLiteral(".[]{}()\\*+?^$|");
    QString out = QStringLiteral("^");
    for (QChar c : title) {
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('$');
}

// A test that crashes or is killed on a timeout must not leave its server, window
// manager or program behind.
void endWithParent(QProcess &process)
{
    // This runs in the child between fork and exec, so it must be set before start() and may make
    // only async-signal-safe calls, as prctl is. The kernel sends the signal when the thread that
    // started the process ends, so start from a thread that outlives the child's use.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

} // namespace

// The object exists even after a failure, with m_error saying why. Without a server the window
// manager is not tried. If only the window manager fails, m_error is set but m_serverMissing is
// left alone, which lets a test skip in the first case and fail in the second.
XSession::XSession(bool windowManager, const QSize &screenSize) : m_screenSize(screenSize)
{
    if (!m_home.isValid()) {
        m_error = QStringLiteral("no temporary folder for the X session");
        return;
    }
    if (!startServer())
        return;
    if (windowManager)
        startWindowManager();
}

XSession::~XSession()
{
    // The window manager is a client of the server, so it ends first; the other way round it would
    // lose its display while running. Each gets five seconds to end by itself before it is killed.
    for (QProcess *p : {&m_windowManager, &m_server}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

bool XSession::startServer()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        m_serverMissing = true;
        m_error = missingTool(QStringLiteral("Xvfb"), QStringLiteral("xvfb"));
        return false;
    }
    // -displayfd 1: the server takes the first free display and writes its number to
    // standard output once it accepts clients.
    endWithParent(m_server);
    m_server.setProgram(xvfb);
    // Every tool run() starts is a client that connects and leaves; -noreset keeps the server from
    // resetting when the last one goes. The screen is given as width, height and colour depth, so
    // 1280 by 800 becomes "1280x800x24". The fixed dpi keeps font sizes the same on every machine.
    m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                           QStringLiteral("0"),
                           QStringLiteral("%1x%2x24").arg(m_screenSize.width()).arg(m_screenSize.height()),
                           QStringLiteral("-dpi"), QStringLiteral("96"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-noreset")});
    m_server.start();
    QDeadlineTimer deadline(20000);
    QByteArray number;
    // The number may arrive in pieces, and only the newline shows that it is complete: "1" could
    // still become "12". At least 1 ms is passed because the deadline can run out between the
    // loop's check and this call.
    while (!number.contains('\n') && !deadline.hasExpired()) {
        if (!m_server.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        number += m_server.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        // An installed server that does not come up counts as missing too, so callers handle both
        // cases alike.
        m_serverMissing = true;
        m_error = QStringLiteral("Xvfb did not start: %1")
                      .arg(QString::fromLocal8Bit(m_server.readAllStandardError()).trimmed());
        m_server.kill();
        m_server.waitForFinished(5000);
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

bool XSession::startWindowManager()
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty()) {
        m_error = missingTool(QStringLiteral("openbox"), QStringLiteral("openbox"));
        return false;
    }
    endWithParent(m_windowManager);
    // environment() carries m_display, so this works only after startServer() has set it.
    m_windowManager.setProcessEnvironment(environment());
    m_windowManager.setProgram(openbox);
    m_windowManager.setArguments({QStringLiteral("--sm-disable")});
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    m_windowManager.setStandardErrorFile(QProcess::nullDevice());
    m_windowManager.start();
    // The manager is ready once it has named its check window on the root window.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // An answer without "window id" means the property is not set yet, and the loop looks
        // again. A failing xprop or an openbox that has ended stops the wait early, since more
        // waiting would not help.
        const std::optional<QByteArray> out = run(
            QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        if (!out)
            break;
        if (out->contains("window id"))
            return true;
        if (m_windowManager.state() == QProcess::NotRunning)
            break;
        QThread::msleep(kPollMs);
    }
    m_error = QStringLiteral("openbox did not start on display %1").arg(m_display);
    return false;
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These would carry the developer's desktop into the session: its Wayland display, X authority
    // file and session bus, and Qt scaling or style settings that change sizes and looks.
    for (const char *name :
         {"WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "QT_SCALE_FACTOR",
          "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
          "QT_FONT_DPI", "QT_STYLE_OVERRIDE", "QT_QPA_PLATFORMTHEME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString home = m_home.path();
    // Settings, caches and data go under the session's temporary folder, so a program neither
    // reads nor changes those of the user running the tests.
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    const QString runtime = home + QStringLiteral("/runtime");
    // mkpath() also succeeds when the folder exists, so repeated calls are fine. The XDG rules ask
    // for a runtime folder that only its owner can use.
    if (QDir().mkpath(runtime))
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

// Always returns an object, never null; the caller must check its error before using the program.
// The environment is built in layers: the session's, then the changes for nobody, then the
// caller's own.
std::unique_ptr<XProgram> XSession::launch(const LaunchOptions &options)
{
    std::unique_ptr<XProgram> program(new XProgram);
    QProcessEnvironment env = environment();
    QString executable = options.program;
    QStringList arguments = options.arguments;
    if (options.asNobody) {
        QString whyNot;
        const QStringList prefix = permissionsIgnored() ? asNobodyPrefix(&whyNot) : QStringList();
        if (prefix.isEmpty()) {
            program->m_error = QStringLiteral("running as nobody needs root and a user nobody: ") + whyNot;
            return program;
        }
        // A home of its own: the session's folders belong to the test's user.
        const QString home = m_home.path() + QStringLiteral("/nobody");
        QDir().mkpath(home + QStringLiteral("/runtime"));
        for (const QString &dir : {home, home + QStringLiteral("/runtime")}) {
            if (!giveToNobody(dir)) {
                program->m_error = QStringLiteral("cannot hand %1 to nobody").arg(dir);
                return program;
            }
        }
        // Others may pass through the session's folder but not list it. Without this, nobody could
        // not reach its own home below.
        QFile::setPermissions(m_home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                 QFile::ExeGroup | QFile::ExeOther);
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        env = environmentForNobody(env, home);
        // The prefix is a command that runs another one: its first word becomes the executable,
        // and the rest goes before the program and its arguments. A prefix "a b" with program "x"
        // and argument "y" runs "a b x y".
        arguments = prefix.mid(1) + QStringList{executable} + arguments;
        executable = prefix.first();
    }
    // Applied last, so the caller's values win over all set above. An empty value removes the
    // variable instead of setting it to nothing.
    for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QProcess &p = program->m_process;
    endWithParent(p);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(options.workingDirectory);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(executable, arguments);
    // For a run as nobody, this tells only that the prefix command started; whether the program
    // behind it did shows in its output or exit.
    if (!p.waitForStarted(15000))
        program->m_error = QStringLiteral("%1 did not start: %2").arg(options.program, p.errorString());
    return program;
}

// Blocks until the tool ends. The result is empty if the tool did not start, ran out of time,
// crashed or exited with a non-zero code. A tool that succeeds silently gives a present but empty
// array, which is why key(), type() and the like test has_value() and not the content.
std::optional<QByteArray> XSession::run(const QString &tool, const QStringList &arguments,
                                        int timeoutMs) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.remove(QStringLiteral("XAUTHORITY"));
    p.setProcessEnvironment(env);
    p.start(tool, arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

QList<WindowId> XSession::windows(const QString &title, qint64 pid) const
{
    // xdotool by default accepts a window that meets any one condition; --all makes it require
    // both the process and the title.
    QStringList args = {QStringLiteral("search"), QStringLiteral("--onlyvisible")};
    if (pid > 0)
        args << QStringLiteral("--all") << QStringLiteral("--pid") << QString::number(pid);
    args << QStringLiteral("--name") << regexFor(title);
    QList<WindowId> found;
    // xdotool exits 1 when nothing matches.
    const std::optional<QByteArray> out = run(QStringLiteral("xdotool"), args);
    if (!out)
        return found;
    for (const QByteArray &line : out->split('\n')) {
        bool ok = false;
        const WindowId id = line.trimmed().toULongLong(&ok);
        // The search ignores case, so looking for "OK" also finds "ok"; the exact comparison drops
        // it. A window that closed in between has no title any more and drops out too.
        if (ok && windowTitle(id) == title)
            found << id;
    }
    return found;
}

std::optional<WindowId> XSession::waitForWindow(const QString &title, qint64 pid, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Looks at least once, even with a timeout of 0. The deadline is checked only between looks,
    // so a slow look can overrun it.
    do {
        const QList<WindowId> found = windows(title, pid);
        if (!found.isEmpty())
            return found.first();
        QThread::msleep(kPollMs);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

bool XSession::waitForWindowGone(WindowId window, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        const std::optional<QByteArray> out =
            run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
        // xwininfo fails for a destroyed window, and an unmapped one is no longer "IsViewable";
        // both count as gone.
        if (!out || !out->contains("IsViewable"))
            return true;
        QThread::msleep(kPollMs);
    } while (!deadline.hasExpired());
    return false;
}

QString XSession::windowTitle(WindowId window) const
{
    const std::optional<QByteArray> out =
        run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::number(window)});
    if (!out)
        return QString();
    QByteArray name = *out;
    // Cuts only the newline xdotool adds. Trimming would also take blanks that belong to the
    // title, and windows() compares titles exactly.
    if (name.endsWith('\n'))
        name.chop(1);
    return QString::fromUtf8(name);
}

std::optional<WindowId> XSession::focusedWindow() const
{
    const std::optional<QByteArray> out = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    bool ok = false;
    const WindowId id = out ? out->trimmed().toULongLong(&ok) : 0;
    if (!ok)
        return std::nullopt;
    return id;
}

QRect XSession::geometry(WindowId window) const
{
    const std::optional<QByteArray> out =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    if (!out)
        return QRect();
    // Reads the first whole number in the 16 bytes after a label, so "Width: 640" gives 640. The
    // minus sign is allowed because a window can lie partly off the screen's left or top edge. A
    // label that is not found gives 0.
    auto field = [&](const char *name) {
        static const QRegularExpression number(QStringLiteral("(-?\\d+)"));
        const int at = out->indexOf(name);
        if (at < 0)
            return 0;
        const QString rest = QString::fromLatin1(out->mid(at + int(qstrlen(name)), 16));
        return number.match(rest).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                 field("Height:"));
}

QRect XSession::frameGeometry(WindowId window) const
{
    const QRect inside = geometry(window);
    // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
    const std::optional<QByteArray> out =
        run(QStringLiteral("xprop"),
            {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_FRAME_EXTENTS")});
    if (!out || !out->contains('='))
        return inside;
    const QList<QByteArray> parts = out->mid(out->indexOf('=') + 1).split(',');
    if (parts.size() != 4)
        return inside;
    // The property's order is left, right, top, bottom, while adjusted() takes left, top, right,
    // bottom, hence the indexes 0, 2, 1, 3. With extents 1, 1, 20, 5, a window at (100, 100) of
    // 300 by 200 gets a frame at (99, 80) of 302 by 225.
    return inside.adjusted(-parts[0].trimmed().toInt(), -parts[2].trimmed().toInt(),
                           parts[1].trimmed().toInt(), parts[3].trimmed().toInt());
}

bool XSession::activate(WindowId window) const
{
    // --sync waits until the window is really active, so that keys sent next do not go to the one
    // before it.
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)})
        .has_value();
}

bool XSession::key(const QStringList &keys) const
{
    // The keys go to whichever window has the focus, so activate() the right one first. Success
    // means that xdotool has sent them, not that the program has handled them; wait for a visible
    // effect before relying on it.
    return run(QStringLiteral("xdotool"),
               QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} + keys)
        .has_value();
}

bool XSession::type(const QString &text) const
{
    // The "--" ends the options, so a text such as "-5" is typed and not read as one.
    return run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                           QStringLiteral("30"), QStringLiteral("--"), text})
        .has_value();
}

bool XSession::moveMouse(const QPoint &screenPoint) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(screenPoint.x()),
                                           QString::number(screenPoint.y())})
        .has_value();
}

bool XSession::click(int button) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("click"), QString::number(button)}).has_value();
}

bool XSession::setWindowTitle(WindowId window, const QString &title) const
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("set_window"), QStringLiteral("--name"), title, QString::number(window)})
        .has_value();
}

QImage XSession::screenshot(std::optional<WindowId> window) const
{
    // Takes the whole screen even when one window is wanted and crops afterwards, so the picture
    // shows what a user sees, including anything lying over the window.
    const std::optional<QByteArray> png =
        run(QStringLiteral("import"), {QStringLiteral("-display"), m_display, QStringLiteral("-window"),
                                       QStringLiteral("root"), QStringLiteral("png:-")});
    if (!png)
        return QImage();
    QImage screen = QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32);
    if (!window)
        return screen;
    return screen.copy(geometry(*window));
}

bool XSession::saveScreenshot(WindowId window, const QString &path, bool withFrame) const
{
    const QImage screen = screenshot();
    if (screen.isNull())
        return false;
    // The title bar and borders are drawn by the window manager outside the program's window;
    // frameGeometry() takes them in. save() picks the file format from the path's suffix.
    const QImage image = screen.copy(withFrame ? frameGeometry(window) : geometry(window));
    return !image.isNull() && image.save(path);
}
QString XSession::clipboard() const
{
    const std::optional<QByteArray> out =
        run(QStringLiteral("xclip"),
            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    return out ? QString::fromUtf8(*out) : QString();
}

XProgram::~XProgram()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Killed at once, without a chance to ask or save. The wait makes sure the program is gone
        // before its owner goes on, for instance to delete the folder it ran in.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool XProgram::waitForExit(int timeoutMs)
{
    // waitForFinished() returns false for a process that has already ended, so that case is
    // answered here.
    if (m_process.state() == QProcess::NotRunning)
        return true;
    return m_process.waitForFinished(timeoutMs);
}

QByteArray XProgram::output()
{
    // readAll() hands out each byte once; collecting them lets every call return all output so
    // far, standard error included, as launch() merges the channels.
    m_output += m_process.readAll();
    return m_output;
}

QString copyProgram(const QString &program, const QString &folder)
{
    if (!QDir().mkpath(folder))
        return QString();
    const QString copy = QDir(folder).filePath(QFileInfo(program).fileName());
    // QFile::copy() does not overwrite, so an earlier copy has to go first.
    QFile::remove(copy);
    if (!QFile::copy(program, copy))
        return QString();
    QFile::setPermissions(copy, QFile::permissions(program));
    return copy;
}

std::optional<QList<QVariantMap>> sqliteRows(const QString &path, const QString &sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), QStringLiteral("-json"), path, sql});
    if (!p.waitForFinished(15000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    const QByteArray out = p.readAllStandardOutput().trimmed();
    QList<QVariantMap> rows;
    // With -json, sqlite3 prints nothing at all for a query without rows. That is an empty list,
    // while a failed query or unreadable output is no value.
    if (out.isEmpty())
        return rows;
    const QJsonDocument doc = QJsonDocument::fromJson(out);
    if (!doc.isArray())
        return std::nullopt;
    for (const QJsonValue &row : doc.array())
        rows << row.toObject().toVariantMap();
    return rows;
}

} // namespace kinroll::test
