#pragma once

// Runs kinroll-tool in the test's own process, its streams in memory.

#include "tool/kinroll_tool.h"

#include <QBuffer>
#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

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

// A folder of a test's own for a register, its counter and the settings, made afresh
// for each case: the user's own settings might name a server.
class ToolFolder
{
protected:
    bool newFolder()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->path());
        return m_dir->isValid();
    }
    QString path(const char *name) const { return m_dir->filePath(QLatin1String(name)); }
    // `args` on the register `db` of the folder, with the folder's counter.
    QStringList on(const char *db, QStringList args) const
    {
        return QStringList{QStringLiteral("--database"), path(db), QStringLiteral("--counter"), path("AccNo.cnt")} +
               args;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

} // namespace kinroll::test
