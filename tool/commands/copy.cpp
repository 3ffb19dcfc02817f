// kinroll-tool copy: every record from one store to another, in one transaction.

#include "data/store/register_copy.h"
#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

namespace kinroll {

int runCopy(const CommandLine &line, Output &io)
{
    const QString fromName = line.value(kFrom), toName = line.value(kTo);
    if (fromName == toName) {
        io.error(QStringLiteral("--from and --to name the same store"));
        return kToolUsage;
    }
    RegisterLocation fromPlace;
    RegisterLocation toPlace;
    QString error;
    if (!namedRegister(fromName, line.place.settings, &fromPlace, &error) ||
        !namedRegister(toName, line.place.settings, &toPlace, &error)) {
        io.error(error);
        return kToolFailed;
    }
    // The register copied from must be there; the one copied to is made where missing.
    std::unique_ptr<AddressStore> from = openForReading(fromPlace, io);
    if (!from)
        return kToolFailed;
    std::unique_ptr<AddressStore> to = openAt(toPlace, false, io);
    if (!to)
        return kToolFailed;
    const CopyResult copied = copyRegister(*from, *to, line.has(kAppend));
    return io.ended(
        copied.ok ? QString() : copied.error,
        QStringLiteral("Copied %1 record(s) from %2 to %3.").arg(copied.copied).arg(fromName, toName));
}

} // namespace kinroll
