#pragma once

// kinroll-tool's commands, one row each: what the command line may give them, how
// --help shows them, and the function that runs them (one file each, in commands/).

#include "tool/command_line.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace kinroll {

class Output;

enum class OptionKind {
    Flag,
    Value, // takes a value; an empty one counts as not given
    Text,  // takes a value, the empty text included
};

struct OptionSpec
{
    const char *name;
    OptionKind kind;
    const char *placeholder; // what --help calls the value; nullptr for a flag
};

inline constexpr OptionSpec kVCardFile{"--vcard", OptionKind::Value, "FILE"};
inline constexpr OptionSpec kCsvFile{"--csv", OptionKind::Value, "FILE"};
// list's --csv is another option of the same name.
inline constexpr OptionSpec kCsvListing{"--csv", OptionKind::Flag, nullptr};
inline constexpr OptionSpec kSearch{"--search", OptionKind::Text, "TEXT"};
inline constexpr OptionSpec kNoBom{"--no-bom", OptionKind::Flag, nullptr};
inline constexpr OptionSpec kStrict{"--strict", OptionKind::Flag, nullptr};
inline constexpr OptionSpec kSkipExisting{"--skip-existing", OptionKind::Flag, nullptr};
inline constexpr OptionSpec kSpreadsheet{"--spreadsheet", OptionKind::Flag, nullptr};
inline constexpr OptionSpec kVerbose{"--verbose", OptionKind::Flag, nullptr};
inline constexpr OptionSpec kForce{"--force", OptionKind::Flag, nullptr};
inline constexpr OptionSpec kFrom{"--from", OptionKind::Value, "STORE"};
inline constexpr OptionSpec kTo{"--to", OptionKind::Value, "STORE"};
inline constexpr OptionSpec kAppend{"--append", OptionKind::Flag, nullptr};
inline constexpr OptionSpec kDryRun{"--dry-run", OptionKind::Flag, nullptr};
inline constexpr OptionSpec kPrefer{"--prefer", OptionKind::Value, "kinroll|server"};
inline constexpr OptionSpec kAllowEmpty{"--allow-empty", OptionKind::Flag, nullptr};
inline constexpr OptionSpec kInsecure{"--insecure", OptionKind::Flag, nullptr};
inline constexpr OptionSpec kUrl{"--url", OptionKind::Value, "URL"};
inline constexpr OptionSpec kUser{"--user", OptionKind::Value, "NAME"};
inline constexpr OptionSpec kCaFile{"--ca-file", OptionKind::Value, "FILE"};

// Every option of every command, in the order a usage error names the first one a
// command does not take.
const std::vector<const OptionSpec *> &allOptions();

using OptionList = std::vector<const OptionSpec *>;

struct ToolCommand
{
    enum class Needs { Each, OneOf };

    const char *name;
    // The options it cannot do without: each of them, or exactly one.
    Needs needs;
    OptionList needed;
    // The options it may be given besides.
    OptionList optional;
    // Its one argument, as --help names it; nullptr: it takes none.
    const char *argument;
    int (*run)(const CommandLine &line, Output &io);
    // Beside it in --help; a line a line there.
    const char *description;

    bool takes(const OptionSpec &option) const;
    // "export --vcard FILE | --csv FILE [--no-bom]"
    QString synopsis() const;
    // "--vcard FILE or --csv FILE"
    QString neededText() const;
};

// Null for a name no command has.
const ToolCommand *findCommand(const QString &name);

QByteArray helpText();

int runExport(const CommandLine &line, Output &io);  // commands/export.cpp
int runImport(const CommandLine &line, Output &io);  // commands/import.cpp
int runList(const CommandLine &line, Output &io);    // commands/list.cpp
int runBackup(const CommandLine &line, Output &io);  // commands/backup.cpp
int runRestore(const CommandLine &line, Output &io); // commands/restore.cpp
int runCopy(const CommandLine &line, Output &io);    // commands/copy.cpp
int runSync(const CommandLine &line, Output &io);    // commands/sync.cpp

} // namespace kinroll
