#include "data/counter_file.h"

#include "data/number_reading.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kinroll {

namespace {

QString shownName(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

QString toNextIdText(const QString &firstLine)
{
    return firstLine.leftJustified(kNextIdWidth, QLatin1Char(' '), true);
}

CounterReading readCounter(const QString &path)
{
    CounterReading reading;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        reading.status = CounterReading::Status::Missing;
        return reading;
    }
    if (info.isDir()) {
        reading.status = CounterReading::Status::Unreadable;
        reading.error =
            QStringLiteral("The id counter file %1 cannot be read: it is a folder.").arg(shownName(path));
        return reading;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.error() == QFileDevice::OpenError && !QFileInfo::exists(path)) {
            reading.status = CounterReading::Status::Missing;
            return reading;
        }
        reading.status = CounterReading::Status::Unreadable;
        reading.error = QStringLiteral("The id counter file %1 cannot be read: %2.")
                            .arg(shownName(path), file.errorString());
        return reading;
    }
    // Only the first line matters; the file may be anything, so read it in pieces.
    QByteArray line;
    bool ended = false;
    while (!ended) {
        const QByteArray chunk = file.read(4096);
        if (chunk.isEmpty())
            break;
        qsizetype cut = chunk.indexOf('\r');
        const qsizetype lf = chunk.indexOf('\n');
        if (lf >= 0 && (cut < 0 || lf < cut))
            cut = lf;
        if (cut >= 0) {
            line += chunk.left(cut);
            ended = true;
        } else {
            line += chunk;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        reading.status = CounterReading::Status::Unreadable;
        reading.error = QStringLiteral("The id counter file %1 cannot be read: %2.")
                            .arg(shownName(path), file.errorString());
        return reading;
    }
    if (line.isEmpty()) {
        reading.status = CounterReading::Status::Empty;
        return reading;
    }
    reading.status = CounterReading::Status::Ok;
    reading.nextIdText = toNextIdText(QString::fromLatin1(line));
    return reading;
}

std::optional<qint16> advancedValue(QStringView nextIdText)
{
    const std::optional<qint16> id = readId(nextIdText);
    if (!id || *id == 32767)
        return std::nullopt;
    return static_cast<qint16>(*id + 1);
}

CounterWrite writeCounter(qint16 value, const QString &path)
{
    CounterWrite result;
    QSaveFile file(path);
    const QByteArray content = QByteArray::number(value) + "\r\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        result.error = QStringLiteral("The id counter file %1 cannot be written: %2.")
                           .arg(shownName(path), file.errorString());
        file.cancelWriting();
        return result;
    }
    result.ok = true;
    return result;
}

QString nextIdTextFromLargest(std::optional<int> largestStoredId)
{
    if (!largestStoredId)
        return toNextIdText(QStringLiteral("1"));
    const int next = *largestStoredId >= 32767 ? 32767 : *largestStoredId + 1;
    return toNextIdText(QString::number(next));
}

} // namespace kinroll
