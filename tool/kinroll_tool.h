#pragma once

// kinroll-tool: the register from the command line, through the same data layer,
// field map and id rules as the windows.

#include <QIODevice>
#include <QStringList>

namespace kinroll {

// Exit statuses.
inline constexpr int kToolOk = 0;     // the command ran (skipped cards are counted, not failures)
inline constexpr int kToolFailed = 1; // it could not do its work
inline constexpr int kToolUsage = 2;  // the command line is wrong

struct ToolStreams
{
    QIODevice *in = nullptr;
    QIODevice *out = nullptr;
    QIODevice *err = nullptr;
    // Progress lines only go to a terminal.
    bool errIsTerminal = false;
    // On a terminal, list's table shows control characters made visible.
    bool outIsTerminal = false;
};

// `arguments` without the program's name.
int runKinrollTool(const QStringList &arguments, const ToolStreams &streams);

} // namespace kinroll
