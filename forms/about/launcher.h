#pragma once

// Starting another program, kept behind an interface so that the About dialog can be
// tested without starting anything.

#include <QString>
#include <QStringList>

namespace kinroll {

class Launcher
{
public:
    virtual ~Launcher() = default;

    // Starts program on its own, with no arguments and no shell, and returns at once;
    // false when it could not be started.
    virtual bool start(const QString &program) = 0;

    // The full path of the program called name in an absolute folder of PATH, or
    // empty when none is.
    virtual QString findInstalled(const QString &name) const = 0;
};

class ProcessLauncher : public Launcher
{
public:
    bool start(const QString &program) override;
    QString findInstalled(const QString &name) const override;
};

Launcher &systemLauncher();

// Linux system-information programs, in the order they are tried when the registry
// names none.
const QStringList &systemInfoTools();

} // namespace kinroll
