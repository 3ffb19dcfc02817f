#pragma once

// kinroll-tool's command line, read against the table of commands.

#include "tool/tool_register.h"

#include <QString>
#include <QStringList>

#include <map>

namespace kinroll {

struct OptionSpec;
struct ToolCommand;

struct UsageError
{
    QString message;
};

struct CommandLine
{
    bool help = false;
    bool version = false;
    // Set unless --help or --version was asked for.
    const ToolCommand *command = nullptr;
    RegisterPlace place;
    QStringList positional;
    // The options given, each one the command takes; a flag's value is empty.
    std::map<const OptionSpec *, QString> options;

    bool has(const OptionSpec &option) const { return options.count(&option) != 0; }
    QString value(const OptionSpec &option) const
    {
        const auto found = options.find(&option);
        return found == options.end() ? QString() : found->second;
    }
};

// Throws UsageError with the text the user is shown.
CommandLine parseCommandLine(const QStringList &args);

} // namespace kinroll
