/*
 * One static table drives both parsing and help: each row points to the shared OptionSpec
 * constants and holds the function to run and the text to show. parseCommandLine finds the row
 * through findCommand, walks allOptions to judge what was given, and asks takes and neededText of
 * the row; helpText prints the same rows, so the two cannot disagree about what a command accepts.
 * Options are told apart by address, not by spelling, because two of them are both called --csv.
 * The table is const, so pointers to its rows stay valid while commands run.
 */
#include "tool/command_table.h"

#include <QLatin1String>

#include <algorithm>

namespace kinroll {

namespace {

using Needs = ToolCommand::Needs;

// A new command is a row here and a file in commands/.
// clang-format off
const std::vector<ToolCommand> kCommands{
    // name     needs         needed                    optional                  argument  run
    {"export",  Needs::OneOf, {&kVCardFile, &kCsvFile}, {&kNoBom, &kSpreadsheet}, nullptr, runExport,
     "write every record, in stored order (FILE \"-\": standard output);\n"
     "--spreadsheet writes a CSV cell a spreadsheet would run as a formula\n"
     "after an apostrophe"},
    {"import",  Needs::OneOf, {&kVCardFile, &kCsvFile}, {&kStrict, &kSkipExisting, &kSpreadsheet, &kVerbose}, nullptr, runImport,
     "add each card or row as a new record (FILE \"-\": standard input);\n"
     "--strict skips what Create's checks refuse; --skip-existing skips\n"
     "a card whose UID, or names and e-mail, are stored already;\n"
     "--spreadsheet takes off the apostrophe export --spreadsheet wrote;\n"
     "--verbose lists what each card holds that no field keeps"},
    {"list",    Needs::Each,  {},                       {&kSearch, &kCsvListing}, nullptr,  runList,
     "one line a record: id, names, city, phone, e-mail; --search keeps\n"
     "records with TEXT in any field, regardless of case and accents"},
    {"backup",  Needs::Each,  {},                       {&kForce},                "FILE",   runBackup,
     "a consistent copy of the register, also while Kinroll runs;\n"
     "an existing FILE is replaced only with --force"},
    {"restore", Needs::Each,  {},                       {},                       "FILE",   runRestore,
     "replace the register's content with FILE, a Kinroll register"},
    {"copy",    Needs::Each,  {&kFrom, &kTo},           {&kAppend},               nullptr,  runCopy,
     "copy every record, ids and texts exactly, in one transaction;\n"
     "STORE is sqlite:PATH or postgresql (the server of the settings);\n"
     "a target that holds records already only with --append"},
    {"sync",    Needs::Each,  {},                       {&kDryRun, &kPrefer, &kAllowEmpty, &kInsecure, &kUrl, &kUser, &kCaFile, &kVerbose}, nullptr, runSync,
     "keep the register and a CardDAV address book in step, both ways\n"
     "(the book of the settings' [CardDAV] Url, else --url); --dry-run\n"
     "says what would be done; --prefer settles contacts changed on\n"
     "both sides; --allow-empty goes on when the book was emptied;\n"
     "the password comes from the settings or ~/.netrc, never from here"},
};
// clang-format on

const char kHelpHead[] = R"(Usage: kinroll-tool [--database PATH] [--counter PATH] COMMAND
Kinroll's register from the command line.

Commands:
)";

// The text begins with a line break: after the line end of the last command, it leaves a blank
// line before "Options:".
const char kHelpTail[] = R"(
Options:
  --database PATH       the register (default: Address.mdb where Kinroll keeps it, or
                        the PostgreSQL server when the settings name it)
  --counter PATH        the id counter file (default: AccNo.cnt where Kinroll keeps it)
  --help, --version

Exit status: 0 the command ran, 1 it could not do its work, 2 a usage error.
)";

// Where a command's description starts in --help.
constexpr int kDescriptionColumn = 24;

// Gives kVCardFile as "--vcard FILE", but kForce, whose placeholder is null, as "--force" alone.
QString spelled(const OptionSpec &option)
{
    QString text = QLatin1String(option.name);
    if (option.placeholder)
        text += QLatin1Char(' ') + QLatin1String(option.placeholder);
    return text;
}

// The separator goes only between options, so a single one stands without it and an empty list
// gives an empty text.
QString joined(const OptionList &options, const char *between)
{
    QStringList parts;
    for (const OptionSpec *option : options)
        parts << spelled(*option);
    return parts.join(QLatin1String(between));
}

} // namespace

// A new option must be added here as well as to its command's row: the parser looks names up in
// this list alone and would call a missing one unknown. kCsvFile has to stay before kCsvListing,
// because the first match is used while no command has been read: in "--csv FILE list", FILE is
// then taken as the value and not as the command.
const std::vector<const OptionSpec *> &allOptions()
{
    static const std::vector<const OptionSpec *> options{
        &kVCardFile, &kCsvFile, &kCsvListing, &kSearch, &kNoBom, &kStrict, &kSkipExisting, &kSpreadsheet, &kVerbose, &kForce, &kFrom, &kTo, &kAppend,
        &kDryRun, &kPrefer, &kAllowEmpty, &kInsecure, &kUrl, &kUser, &kCaFile};
    return options;
}

// Compares addresses, so list takes kCsvListing but not kCsvFile, although both are spelled --csv.
bool ToolCommand::takes(const OptionSpec &option) const
{
    const auto in = [&](const OptionList &list) {
        return std::find(list.begin(), list.end(), &option) != list.end();
    };
    return in(needed) || in(optional);
}

// Puts the argument first, then what is needed, then each optional one in brackets: backup gives
// "backup FILE [--force]".
QString ToolCommand::synopsis() const
{
    QString text = QLatin1String(name);
    if (argument)
        text += QLatin1Char(' ') + QLatin1String(argument);
    if (!needed.empty())
        text += QLatin1Char(' ') + joined(needed, needs == Needs::OneOf ? " | " : " ");
    for (const OptionSpec *option : optional)
        text += QStringLiteral(" [%1]").arg(spelled(*option));
    return text;
}

// Used for the usage error when the needed options are not met. A row of Needs::Each with nothing
// needed cannot get there, since its count of 0 always matches.
QString ToolCommand::neededText() const
{
    return needs == Needs::OneOf ? QStringLiteral("one of ") + joined(needed, " or ")
                                 : joined(needed, " and ");
}

// The match is exact, case included. An empty name matches no row, which lets the parser call this
// for options that stand before the command.
const ToolCommand *findCommand(const QString &name)
{
    for (const ToolCommand &command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

QByteArray helpText()
{
    const QString indent(kDescriptionColumn, QLatin1Char(' '));
    QString text = QLatin1String(kHelpHead);
    for (const ToolCommand &command : kCommands) {
        // "  backup FILE [--force]" has 23 characters and is padded to 24, so its description
        // follows on the same line; list's synopsis has 30 and pushes its description to the next.
        QString line = QStringLiteral("  ") + command.synopsis();
        // A synopsis too long to leave a blank before the column has the description below it.
        if (line.size() < kDescriptionColumn)
            line = line.leftJustified(kDescriptionColumn);
        else
            line += QLatin1Char('\n') + indent;
        // Indenting after each line break keeps the further lines of a description under its
        // first.
        line += QString::fromUtf8(command.description).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
        text += line + QLatin1Char('\n');
    }
    text += QLatin1String(kHelpTail);
    return text.toUtf8();
}

} // namespace kinroll
