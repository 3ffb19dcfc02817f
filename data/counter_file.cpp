#include "data/counter_file.h"

#include "data/number_reading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kinroll {

namespace {

// A first line is read only this far: enough for the id and its line end.
constexpr qsizetype kPrefixBytes = 64;

QString shownName(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString notRegularReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a pipe (FIFO), not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    return QStringLiteral("it is not a regular file");
}

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// A link is followed only as the kernel's protected-links rule would: when it is the
// user's own or the owner of its folder made it. Anyone may put a link into a folder
// others may write, and the next write would go wherever it leads. The link's owner
// when it may be followed; else the reason it is not.
std::optional<uid_t> trustedLinkOwner(const QString &path, const struct stat &link, QString *refusal)
{
    struct stat folder;
    const QByteArray localFolder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (link.st_uid == ::geteuid())
        return link.st_uid;
    if (::stat(localFolder.constData(), &folder) == 0 && link.st_uid == folder.st_uid)
        return link.st_uid;
    *refusal = QStringLiteral("it is a link that neither you nor the owner of its folder made, so it is not "
                              "followed");
    return std::nullopt;
}

CounterReading unreadable(const QString &path, const QString &reason)
{
    CounterReading reading;
    reading.status = CounterReading::Status::Unreadable;
    reading.error = QStringLiteral("The id counter file %1 cannot be read: %2.").arg(shownName(path), reason);
    return reading;
}

CounterWrite unwritable(const QString &path, const QString &reason)
{
    CounterWrite result;
    result.error =
        QStringLiteral("The id counter file %1 cannot be written: %2.").arg(shownName(path), reason);
    return result;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool writerIsGone(qint64 pid)
{
    if (pid <= 0 || pid == qint64(::getpid()))
        return false;
    // EPERM: alive, only not ours to signal.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Removes temporary files of our own naming whose writer has died between writing
// and renaming. A name alone could be anyone's: the file must also be a regular
// file of ours holding nothing but what a writer puts there.
void removeStaleTempFiles(const QString &folder, const QString &counterName)
{
    const QDir dir(folder);
    // A plain comparison of each name read: a wildcard filter would compile a pattern
    // at every write.
    QStringList names;
    const QByteArray prefix = QFile::encodeName(counterName + QLatin1String(".tmp-"));
    if (DIR *listing = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(listing)) {
            if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) == 0)
                names.append(QFile::decodeName(entry->d_name));
        }
        ::closedir(listing);
    }
    static const QRegularExpression kWritten(QStringLiteral("^-?[0-9]{1,5}\r\n$|^$"));
    for (const QString &name : names) {
        const std::optional<qint64> pid = counterTempWriter(counterName, name);
        if (!pid || !writerIsGone(*pid))
            continue;
        const QByteArray local = QFile::encodeName(dir.filePath(name));
        struct stat st;
        if (::lstat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            st.st_size > 8)
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString content = QString::fromLatin1(file.read(16));
        file.close();
        if (kWritten.match(content).hasMatch())
            ::unlink(local.constData());
    }
}

} // namespace

QString toNextIdText(const QString &firstLine)
{
    return firstLine.leftJustified(kNextIdWidth, QLatin1Char(' '), true);
}

QString counterTempName(const QString &counterName, qint64 pid, quint32 tag)
{
    return QStringLiteral("%1.tmp-%2-%3").arg(counterName).arg(pid).arg(tag, 8, 16, QLatin1Char('0'));
}

std::optional<qint64> counterTempWriter(const QString &counterName, const QString &fileName)
{
    static const QRegularExpression kSuffix(QStringLiteral("^\\.tmp-([1-9][0-9]{0,9})-[0-9a-f]{8}$"));
    if (!fileName.startsWith(counterName))
        return std::nullopt;
    const QRegularExpressionMatch match = kSuffix.match(QStringView(fileName).mid(counterName.size()));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

CounterReading readCounter(const QString &path)
{
    const QByteArray local = QFile::encodeName(path);
    struct stat named;
    int follow = O_NOFOLLOW;
    if (::lstat(local.constData(), &named) == 0 && S_ISLNK(named.st_mode)) {
        QString refusal;
        if (!trustedLinkOwner(path, named, &refusal))
            return unreadable(path, refusal);
        follow = 0;
    }
    // Non-blocking, so that a FIFO with no writer or a device cannot hold the form up;
    // what the handle is gets checked before a byte is read. A link put in place since
    // the look above is not followed.
    const Fd fd(::open(local.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ELOOP && follow)
            return unreadable(path,
                              QStringLiteral("it became a link while it was read, so it is not followed"));
        if (error == ENOENT)
            return CounterReading{}; // missing, or a link to nothing
        if (error == ENXIO)
            return unreadable(path, QStringLiteral("it is a socket or a device, not a regular file"));
        return unreadable(path, systemReason(error));
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return unreadable(path, systemReason(errno));
    if (!S_ISREG(st.st_mode))
        return unreadable(path, notRegularReason(st.st_mode));

    char buffer[kPrefixBytes];
    qsizetype got = 0;
    while (got < kPrefixBytes) {
        const ssize_t n = ::read(fd.get(), buffer + got, size_t(kPrefixBytes - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unreadable(path, systemReason(errno));
        if (n == 0)
            break;
        got += n;
    }
    QByteArray line(buffer, got);
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' || line[i] == '\n') {
            line.truncate(i);
            break;
        }
    }
    CounterReading reading;
    if (line.isEmpty()) {
        reading.status = CounterReading::Status::Empty;
        return reading;
    }
    reading.status = CounterReading::Status::Ok;
    reading.nextIdText = toNextIdText(QString::fromLatin1(line.left(kNextIdWidth)));
    return reading;
}

QString counterFolderWarning(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !(st.st_mode & (S_IWGRP | S_IWOTH)))
        return QString();
    return QStringLiteral(
               "Warning: the folder %1, which holds the id counter file, may be written by others than "
               "its owner. A link someone else put there is not followed; to keep the files in it "
               "yours, let only you write to it (chmod go-w).")
        .arg(QDir::toNativeSeparators(folder));
}

std::optional<qint16> advancedValue(QStringView nextIdText)
{
    const std::optional<qint16> id = readId(nextIdText);
    if (!id || *id == kLastId)
        return std::nullopt;
    return static_cast<qint16>(*id + 1);
}

CounterWrite writeCounter(qint16 value, const QString &path)
{
    // Decide what gets replaced: the file itself, or the regular file a link leads to.
    QString target = path;
    mode_t keepMode = 0;
    bool exists = false;
    struct stat st;
    const QByteArray local = QFile::encodeName(path);
    if (::lstat(local.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            QString refusal;
            const std::optional<uid_t> linkOwner = trustedLinkOwner(path, st, &refusal);
            if (!linkOwner)
                return unwritable(path, refusal);
            if (::stat(local.constData(), &st) != 0) {
                const int error = errno;
                if (error == ENOENT)
                    return unwritable(path, QStringLiteral("it is a link to %1, which does not exist")
                                                .arg(QFileInfo(path).symLinkTarget()));
                return unwritable(path, systemReason(error));
            }
            if (!S_ISREG(st.st_mode))
                return unwritable(path, notRegularReason(st.st_mode));
            target = QFileInfo(path).canonicalFilePath();
            if (target.isEmpty())
                return unwritable(path, QStringLiteral("the link cannot be followed"));
            // Through a link, only a file of the link's own maker is replaced.
            if (st.st_uid != *linkOwner)
                return unwritable(path,
                                  QStringLiteral("it is a link to %1, which belongs to another user, so it "
                                                 "is not written through")
                                      .arg(target));
        } else if (!S_ISREG(st.st_mode)) {
            return unwritable(path, notRegularReason(st.st_mode));
        }
        exists = true;
        keepMode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return unwritable(path, systemReason(errno));
    }

    // Replacing by rename needs only the folder's permission; a counter its owner made
    // read-only stays as it is.
    if (exists && ::access(QFile::encodeName(target).constData(), W_OK) != 0)
        return unwritable(path, systemReason(errno));

    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.absolutePath();
    const QString name = targetInfo.fileName();
    removeStaleTempFiles(folder, name);

    const QString temp =
        QDir(folder).filePath(counterTempName(name, ::getpid(), QRandomGenerator::global()->generate()));
    const QByteArray localTemp = QFile::encodeName(temp);
    Fd fd(::open(localTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return unwritable(path, systemReason(errno));

    const QByteArray content = QByteArray::number(value) + "\r\n";
    int error = 0;
    if (exists && ::fchmod(fd.get(), keepMode) != 0)
        error = errno;
    if (!error && !writeAll(fd.get(), content))
        error = errno ? errno : EIO;
    if (!error && ::fsync(fd.get()) != 0)
        error = errno;
    if (::close(fd.release()) != 0 && !error)
        error = errno;
    if (!error && ::rename(localTemp.constData(), QFile::encodeName(target).constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(localTemp.constData());
        return unwritable(path, systemReason(error));
    }
    CounterWrite result;
    result.ok = true;
    return result;
}

CounterAdvance advanceCounterPast(int lastId, const QString &path)
{
    CounterAdvance advance;
    // The id as Create stores it, read back as Create reads its next-id text.
    const std::optional<qint16> value = advancedValue(toNextIdText(QString::number(lastId)));
    if (!value) {
        advance.status = CounterAdvance::Status::NoNextId;
        return advance;
    }
    advance.value = *value;
    const CounterWrite written = writeCounter(*value, path);
    advance.status = written.ok ? CounterAdvance::Status::Advanced : CounterAdvance::Status::Failed;
    advance.error = written.error;
    return advance;
}

} // namespace kinroll
