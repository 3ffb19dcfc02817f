#pragma once

// A file's bytes for a test to compare or to put in place (Qt Core only).

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace kinroll::test {

// What fileBytes gives where there is no regular file it can read: missing, a folder,
// a pipe or an unreadable file. No file of a test holds these bytes.
inline const QByteArray kNoFile = QByteArrayLiteral("<no file>");

// Looking never creates the file, nor waits on a pipe.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return kNoFile;
    return file.readAll();
}

// Replaces the file's content with `bytes` (an empty `bytes` still leaves a file);
// false unless every byte reached the file.
[[nodiscard]] inline bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           file.flush();
}

} // namespace kinroll::test
