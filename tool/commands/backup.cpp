// kinroll-tool backup: a consistent copy of the register.

#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

namespace kinroll {

int runBackup(const CommandLine &line, Output &io)
{
    std::unique_ptr<AddressStore> store = openForReading(registerLocation(line.place), io);
    if (!store)
        return kToolFailed;
    const QString target = line.positional.front();
    const FileCopyResult copied = store->backupTo(target, line.has(kForce));
    const int status =
        io.ended(copied.ok ? QString() : copied.error,
                 QStringLiteral("Backed up %1 to %2.").arg(registerLocation(line.place).file, target));
    // A copy of a damaged register is written, but it is not the backup that was asked for.
    if (copied.ok && !copied.note.isEmpty()) {
        io.error(copied.note);
        return kToolFailed;
    }
    return status;
}

} // namespace kinroll
