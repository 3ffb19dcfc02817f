#include "tool/kinroll_tool.h"

#include "data/counter_file.h"
#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

namespace kinroll {

namespace {

int runCommand(const QStringList &arguments, Output &io)
{
    CommandLine line;
    try {
        line = parseCommandLine(arguments);
    } catch (const UsageError &e) {
        io.error(e.message);
        io.say(QStringLiteral("Try kinroll-tool --help."));
        return kToolUsage;
    }
    if (line.help) {
        io.out(helpText());
        return kToolOk;
    }
    if (line.version) {
        io.out(QStringLiteral("kinroll-tool %1\n").arg(QLatin1String(KINROLL_VERSION)).toUtf8());
        return kToolOk;
    }
    // Read once a run, and only for a command line that is right.
    line.place.settings = loadStoreSettings();
    if (const QString warning = counterFolderWarning(counterPath(line.place)); !warning.isEmpty())
        io.say(warning);
    return line.command->run(line, io);
}

} // namespace

int runKinrollTool(const QStringList &arguments, const ToolStreams &streams)
{
    Output io(streams);
    const int status = runCommand(arguments, io);
    // Output that never arrived is a failure, whatever the command thought of it.
    const std::optional<QString> failed = io.finishOut();
    if (failed && status == kToolOk) {
        io.error(QStringLiteral("standard output: cannot be written: %1").arg(*failed));
        return kToolFailed;
    }
    return status;
}

} // namespace kinroll
