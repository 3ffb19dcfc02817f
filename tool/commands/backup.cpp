// kinroll-tool backup: a consistent copy of the register file.

#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

namespace kinroll {

int runBackup(const CommandLine &line, Output &io)
{
    if (refusedOnServer(line.place, QStringLiteral("back up"), io))
        return kToolFailed;
    const QString target = line.positional.front();
    return io.ended(backUpTo(line.place, target, line.has(kForce)),
                    QStringLiteral("Backed up %1 to %2.").arg(registerPath(line.place), target));
}

} // namespace kinroll
