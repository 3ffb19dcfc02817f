#include "forms/about/launcher.h"

#include <QProcess>
#include <QStandardPaths>

namespace kinroll {

bool ProcessLauncher::start(const QString &program)
{
    // The path is the program itself: a path with blanks or shell characters stays whole.
    return QProcess::startDetached(program, {});
}

QString ProcessLauncher::findInstalled(const QString &name) const
{
    return QStandardPaths::findExecutable(name);
}

Launcher &systemLauncher()
{
    static ProcessLauncher launcher;
    return launcher;
}

const QStringList &systemInfoTools()
{
    static const QStringList tools = {
        QStringLiteral("hardinfo"),
        QStringLiteral("gnome-system-monitor"),
        QStringLiteral("plasma-systemmonitor"),
        QStringLiteral("ksysguard"),
        QStringLiteral("mate-system-monitor"),
        QStringLiteral("xfce4-taskmanager"),
        QStringLiteral("lshw-gtk"),
    };
    return tools;
}

} // namespace kinroll
