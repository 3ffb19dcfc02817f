#pragma once

// Runs kinroll-tool in the test's own process, its streams in memory.

#include "tool/kinroll_tool.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kinroll::test {

struct ToolRun
{
    int status = -1;
    QByteArray out;
    QString err;
};

inline ToolRun runTool(const QStringList &args, const QByteArray &input = QByteArray(), bool terminal = false)
{
    QByteArray inBytes = input;
    QBuffer in(&inBytes), out, err;
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    ToolRun run;
    run.status = runKinrollTool(args, {&in, &out, &err, terminal});
    run.out = out.data();
    run.err = QString::fromUtf8(err.data());
    return run;
}

} // namespace kinroll::test
