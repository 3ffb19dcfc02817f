// The counter file's reading: whatever the file holds, the next-id text is the first
// line's first five bytes as characters, filled out with blanks; an empty first line
// is Empty. What advancing it writes reads back as its own digits.

#include "data/counter_file.h"
#include "data/number_reading.h"
#include "fuzz_check.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using namespace kinroll;
using kinroll::fuzz::describe;
using kinroll::fuzz::fail;

namespace {

QString counterPath;

bool putFile(const QByteArray &bytes)
{
    QFile file(counterPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A folder of this run's own, on memory where one may be made (/dev/shm may be there
    // and not writable), else in the temporary folder: every input is written.
    QString folder;
    for (const QString &base : {QStringLiteral("/dev/shm"), QDir::tempPath()}) {
        folder = QStringLiteral("%1/kinroll-fuzz-counter-%2").arg(base).arg(::getpid());
        if (QDir().mkpath(folder) && QFileInfo(folder).isWritable())
            break;
    }
    counterPath = folder + QStringLiteral("/AccNo.cnt");
    std::atexit([] { QDir(QFileInfo(counterPath).absolutePath()).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!putFile(bytes))
        fail("fixture", QStringLiteral("cannot write %1").arg(counterPath));

    qsizetype lineEnd = 0;
    while (lineEnd < bytes.size() && bytes[lineEnd] != '\r' && bytes[lineEnd] != '\n')
        ++lineEnd;
    const CounterReading reading = readCounter(counterPath);
    if (lineEnd == 0) {
        if (reading.status != CounterReading::Status::Empty || !reading.nextIdText.isEmpty())
            fail("empty first line", reading.nextIdText);
        return 0;
    }
    QString want;
    for (qsizetype i = 0; i < kNextIdWidth; ++i)
        want.append(i < lineEnd ? QChar(uchar(bytes[i])) : QChar(u' '));
    if (reading.status != CounterReading::Status::Ok || reading.nextIdText != want)
        fail("five-character text",
             QStringLiteral("read \"%1\", expected \"%2\"").arg(reading.nextIdText, want));

    const std::optional<qint16> id = readId(reading.nextIdText);
    const std::optional<qint16> next = advancedValue(reading.nextIdText);
    const std::optional<qint16> wantNext = id && *id < 32767 ? std::optional<qint16>(*id + 1) : std::nullopt;
    if (next != wantNext)
        fail("advance", QStringLiteral("%1 advances to %2").arg(reading.nextIdText, describe(next)));
    if (!next)
        return 0;
    const CounterWrite written = writeCounter(*next, counterPath);
    const QByteArray digits = QByteArray::number(*next);
    QFile file(counterPath);
    if (!written.ok || !file.open(QIODevice::ReadOnly) || file.readAll() != digits + "\r\n")
        fail("write", written.error);
    if (readCounter(counterPath).nextIdText != toNextIdText(QString::fromLatin1(digits)))
        fail("written value read back", QString::fromLatin1(digits));
    return 0;
}
