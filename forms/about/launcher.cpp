#include "forms/about/launcher.h"

#include <QDir>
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
    // A relative entry (".", an empty one, "bin") names whatever folder we were
    // started in: a program planted there must not run as the system's tool.
    QStringList folders;
    const QString path = qEnvironmentVariable("PATH");
    for (const QString &folder : path.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    if (folders.isEmpty())
        return QString();
    return QStandardPaths::findExecutable(name, folders);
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
