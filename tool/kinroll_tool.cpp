#include "tool/kinroll_tool.h"

#include "data/counter_file.h"
#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

namespace kinroll {

int runKinrollTool(const QStringList &arguments, const ToolStreams &streams)
{
    Output io(streams);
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

} // namespace kinroll
