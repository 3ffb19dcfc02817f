// kinroll-tool restore: the register file's content replaced with a checked copy.

#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

namespace kinroll {

int runRestore(const CommandLine &line, Output &io)
{
    if (refusedOnServer(line.place, QStringLiteral("restore"), io) || !prepareDefaultPlaces(line.place, io))
        return kToolFailed;
    const QString source = line.positional.front();
    return io.ended(restoreFrom(line.place, source),
                    QStringLiteral("Restored %1 from %2.").arg(registerPath(line.place), source));
}

} // namespace kinroll
