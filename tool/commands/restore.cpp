// kinroll-tool restore: the register's content replaced with a checked copy.

#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

namespace kinroll {

// Opens the register for writing before anything else, then hands the copying to the store and
// turns its result into a message and an exit status.
int runRestore(const CommandLine &line, Output &io)
{
    std::unique_ptr<AddressStore> store = openForWriting(line.place, io);
    if (!store)
        return kToolFailed;
    // front() needs at least one positional argument, so the command line must have been checked
    // for it before this runs.
    const QString source = line.positional.front();
    const FileCopyResult restored = store->restoreFrom(source);
    const int status =
        io.ended(restored.ok ? QString() : restored.error,
                 QStringLiteral("Restored %1 from %2.").arg(registerLocation(line.place).file, source));
    if (restored.ok && !restored.note.isEmpty())
        io.say(restored.note);
    return status;
}

} // namespace kinroll
