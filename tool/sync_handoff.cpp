// kinroll-tool sync, in the program every other command runs in: it becomes
// kinroll-tool-sync, the same commands built with the sync, which alone needs the
// network libraries.

#include "tool/command_table.h"
#include "tool/tool_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace kinroll {

namespace {

constexpr char kSyncProgram[] = "kinroll-tool-sync";

// Beside this program in the build tree, under libexec/ once installed; never from the
// search path or the working folder.
QByteArray syncProgram()
{
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                     : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    for (const QString &candidate :
         {QDir(dir).filePath(QStringLiteral(KINROLL_SYNC_FROM_BIN "/") + QLatin1String(kSyncProgram)),
          QDir(dir).filePath(QLatin1String(kSyncProgram))}) {
        const QByteArray path = QFile::encodeName(QDir::cleanPath(candidate));
        if (::access(path.constData(), X_OK) == 0 && QFileInfo(candidate).isFile())
            return path;
    }
    return QByteArray();
}

// The arguments exactly as this program was given them, bytes and all.
std::vector<QByteArray> ownArguments()
{
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    std::vector<QByteArray> arguments;
    if (!cmdline.open(QIODevice::ReadOnly))
        return arguments;
    const QByteArray all = cmdline.readAll();
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf('\0', start);
        if (end < 0)
            end = all.size();
        arguments.push_back(all.mid(start, end - start));
        start = end + 1;
    }
    return arguments;
}

} // namespace

int runSync(const CommandLine &, Output &io)
{
    const QByteArray program = syncProgram();
    if (program.isEmpty()) {
        io.error(QStringLiteral("the sync cannot run: %1 is not installed beside this program.")
                     .arg(QLatin1String(kSyncProgram)));
        return kToolFailed;
    }
    std::vector<QByteArray> arguments = ownArguments();
    if (arguments.empty()) {
        io.error(QStringLiteral("the sync cannot run: this program's arguments cannot be read again."));
        return kToolFailed;
    }
    arguments.front() = program;
    std::vector<char *> argv;
    for (QByteArray &a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(program.constData(), argv.data());
    io.error(QStringLiteral("the sync cannot run: %1 could not be started: %2.")
                 .arg(QFile::decodeName(program), QString::fromLocal8Bit(std::strerror(errno))));
    return kToolFailed;
}

} // namespace kinroll
