#include "tool/command_line.h"

#include "tool/command_table.h"

#include <algorithm>

namespace kinroll {

namespace {

QString takeValue(const QStringList &args, int &i)
{
    if (i + 1 >= args.size())
        throw UsageError{QStringLiteral("%1 needs a value").arg(args[i])};
    return args[++i];
}

// The command's own option of that name; else the first of that name any command
// takes, so that its value is read off the line before it is refused.
const OptionSpec *optionNamed(const QString &name, const ToolCommand *command)
{
    const OptionSpec *first = nullptr;
    for (const OptionSpec *option : allOptions()) {
        if (name != QLatin1String(option->name))
            continue;
        if (command && command->takes(*option))
            return option;
        if (!first)
            first = option;
    }
    return first;
}

// An empty value of an option that names something is taken as not given.
bool counts(const OptionSpec &option, const QString &value)
{
    return option.kind != OptionKind::Value || !value.isEmpty();
}

} // namespace

CommandLine parseCommandLine(const QStringList &args)
{
    CommandLine line;
    QString name;
    std::map<const OptionSpec *, QString> given;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            line.help = true;
        } else if (a == QLatin1String("--version")) {
            line.version = true;
        } else if (a == QLatin1String("--database")) {
            line.place.database = takeValue(args, i);
        } else if (a == QLatin1String("--counter")) {
            line.place.counter = takeValue(args, i);
        } else if (a.startsWith(QLatin1String("--"))) {
            const OptionSpec *option = optionNamed(a, findCommand(name));
            if (!option)
                throw UsageError{QStringLiteral("unknown option %1").arg(a)};
            given[option] = option->kind == OptionKind::Flag ? QString() : takeValue(args, i);
        } else if (name.isEmpty()) {
            name = a;
        } else {
            line.positional << a;
        }
    }
    if (line.help || line.version)
        return line;
    if (name.isEmpty())
        throw UsageError{QStringLiteral("no command given")};
    line.command = findCommand(name);
    if (!line.command)
        throw UsageError{QStringLiteral("unknown command %1").arg(name)};
    const ToolCommand &command = *line.command;

    // Options a command does not take are a usage error, not silently ignored.
    for (const OptionSpec *option : allOptions()) {
        const auto found = given.find(option);
        if (found == given.end() || !counts(*option, found->second))
            continue;
        // Refused only when the command takes no option of that name: list lets a
        // --csv FILE given before it pass, and ignores it.
        if (!command.takes(*optionNamed(QLatin1String(option->name), &command)))
            throw UsageError{QStringLiteral("%1 does not take %2").arg(name, QLatin1String(option->name))};
        if (command.takes(*option))
            line.options.insert(*found);
    }
    const size_t needed = std::count_if(command.needed.begin(), command.needed.end(),
                                        [&](const OptionSpec *option) { return line.has(*option); });
    if (needed != (command.needs == ToolCommand::Needs::OneOf ? 1 : command.needed.size()))
        throw UsageError{QStringLiteral("%1 needs %2").arg(name, command.neededText())};
    if (!command.argument && !line.positional.isEmpty())
        throw UsageError{QStringLiteral("unexpected argument %1").arg(line.positional.front())};
    if (command.argument && line.positional.size() != 1)
        throw UsageError{
            QStringLiteral("%1 needs exactly one %2").arg(name, QLatin1String(command.argument))};
    return line;
}

} // namespace kinroll
