#pragma once

// Real windows for tests: an X server of the test's own (Xvfb, which picks a free
// display itself, so parallel tests never share one) with openbox managing focus,
// programs run on it, real input through xdotool (XTEST), screenshots through
// ImageMagick, the clipboard through xclip and databases read back with sqlite3.
// The test links only QtCore and QtGui and drives the program from outside.

#include <QImage>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kinroll::test {

using WindowId = quint64;

struct LaunchOptions
{
    QString program;
    QString workingDirectory;
    QStringList arguments;
    // Set on top of the session's environment; an empty value removes the variable.
    QMap<QString, QString> environment;
    // Runs the program as `nobody` through setpriv; the folders it writes must let it.
    bool asNobody = false;
};

class XProgram;

class XSession
{
public:
    // Starts the server with a screen of `screenSize`, then the window manager. Check
    // error() before use.
    explicit XSession(bool windowManager = true, const QSize &screenSize = QSize(1280, 1024));
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Empty once started. serverMissing() tells "no X server could start" (a reason to
    // skip) from a later failure (a reason to fail).
    QString error() const { return m_error; }
    bool serverMissing() const { return m_serverMissing; }
    QString display() const { return m_display; }

    // The machine's environment with DISPLAY set, Qt on xcb at scale 1, and HOME and
    // the XDG folders in the session's own temporary folder.
    QProcessEnvironment environment() const;

    std::unique_ptr<XProgram> launch(const LaunchOptions &options);

    // Visible windows whose title is exactly `title`, optionally of one process.
    QList<WindowId> windows(const QString &title, qint64 pid = 0) const;
    std::optional<WindowId> waitForWindow(const QString &title, qint64 pid = 0, int timeoutMs = 15000) const;
    bool waitForWindowGone(WindowId window, int timeoutMs = 15000) const;
    QString windowTitle(WindowId window) const;
    std::optional<WindowId> focusedWindow() const;
    // The window's inside (client area) in screen coordinates.
    QRect geometry(WindowId window) const;
    // The same with the window manager's frame around it (title bar included).
    QRect frameGeometry(WindowId window) const;
    bool activate(WindowId window) const;

    // Real input. Keys are xdotool key names ("Tab", "shift+Tab", "Return", "ctrl+a").
    bool key(const QStringList &keys) const;
    bool type(const QString &text) const;
    bool moveMouse(const QPoint &screenPoint) const;
    bool click(int button = 1) const;
    // Sets the title a window manager shows for the window.
    bool setWindowTitle(WindowId window, const QString &title) const;

    // A screenshot of the whole screen, or of one window's inside.
    QImage screenshot(std::optional<WindowId> window = std::nullopt) const;
    // Writes a window's screenshot to `path` (the format from its suffix), with its
    // frame when `withFrame`.
    bool saveScreenshot(WindowId window, const QString &path, bool withFrame = false) const;
    QString clipboard() const;

    // Runs an X tool on this display; its standard output, or nullopt when it failed.
    std::optional<QByteArray> run(const QString &tool, const QStringList &arguments,
                                  int timeoutMs = 15000) const;

private:
    bool startServer();
    bool startWindowManager();

    QTemporaryDir m_home;
    QSize m_screenSize;
    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
    QString m_error;
    bool m_serverMissing = false;
};

// A program started on an XSession; killed when it is destroyed still running.
class XProgram
{
public:
    ~XProgram();
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    bool waitForExit(int timeoutMs = 15000);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    // What the program has written to standard output and error so far.
    QByteArray output();
    QString error() const { return m_error; }

private:
    friend class XSession;
    XProgram() = default;
    QProcess m_process;
    QByteArray m_output;
    QString m_error;
};

// Copies `program` into `folder` (made when missing), executable; the copy's path.
QString copyProgram(const QString &program, const QString &folder);

// Every row `sql` yields from the SQLite database at `path`, read with the sqlite3
// shell; nullopt when sqlite3 failed.
std::optional<QList<QVariantMap>> sqliteRows(const QString &path, const QString &sql);

} // namespace kinroll::test
