/*
 * Answers registry reads from a text file of bracketed key names and "name"=data lines. openKey
 * parses the file anew on each call and stores the values of the one wanted key in m_open under a
 * new handle; queryValue copies from that snapshot, and closeKey drops it. A handle therefore does
 * not see later changes to the file, and its values stay in memory until it is closed.
 */
#include "forms/about/registry.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace kinroll {

namespace {

const QString kLocalMachinePrefix = QStringLiteral("HKEY_LOCAL_MACHINE\\");

// Reads a "quoted" text starting at pos, with \\ and \" as escapes; moves pos past it.
std::optional<QByteArray> readQuoted(const QByteArray &line, int &pos)
{
    if (pos >= line.size() || line.at(pos) != '"')
        return std::nullopt;
    QByteArray text;
    for (int i = pos + 1; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '"') {
            // pos moves only on success; without a closing quote the caller's position stays as it
            // was.
            pos = i + 1;
            return text;
        }
        // The character after a backslash is taken as it stands, so C:\\bin is read as C:\bin.
        if (c == '\\' && i + 1 < line.size())
            ++i;
        text.append(line.at(i));
    }
    return std::nullopt;
}

std::optional<QByteArray> readHexBytes(const QByteArray &list)
{
    QByteArray bytes;
    // An empty list is a valid value of no bytes, whereas an empty item between commas fails the
    // number check below.
    if (list.trimmed().isEmpty())
        return bytes;
    for (const QByteArray &item : list.split(',')) {
        bool ok = false;
        const uint byte = item.trimmed().toUInt(&ok, 16);
        if (!ok || byte > 0xff)
            return std::nullopt;
        bytes.append(static_cast<char>(byte));
    }
    return bytes;
}

// The data after "=": a string, dword:, hex: or hex(type):. Nothing when malformed.
std::optional<RegistryValue> readData(const QByteArray &data)
{
    if (data.startsWith('"')) {
        int pos = 0;
        std::optional<QByteArray> text = readQuoted(data, pos);
        if (!text || !data.mid(pos).trimmed().isEmpty())
            return std::nullopt;
        // The terminating zero is part of the data, so "ab" has a length of 3.
        return RegistryValue{kRegSz, *text + '\0'};
    }
    if (data.startsWith("dword:")) {
        bool ok = false;
        const QByteArray digits = data.mid(6).trimmed();
        const uint number = digits.toUInt(&ok, 16);
        // The length test also refuses overlong numbers that leading zeros would let through
        // toUInt.
        if (!ok || digits.size() > 8)
            return std::nullopt;
        QByteArray bytes(4, '\0');
        // Lowest byte first on any host: dword:0000002a is stored as 2a 00 00 00.
        qToLittleEndian<quint32>(number, bytes.data());
        return RegistryValue{kRegDword, bytes};
    }
    if (data.startsWith("hex")) {
        quint32 type = kRegBinary;
        int colon = data.indexOf(':');
        if (colon < 0)
            return std::nullopt;
        const QByteArray kind = data.left(colon);
        if (kind != "hex") {
            if (!kind.startsWith("hex(") || !kind.endsWith(')'))
                return std::nullopt;
            bool ok = false;
            // Takes the hex digits between the brackets: "hex(2)" has 6 characters, so one is read
            // from position 4.
            type = kind.mid(4, kind.size() - 5).toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
        }
        std::optional<QByteArray> bytes = readHexBytes(data.mid(colon + 1));
        if (!bytes)
            return std::nullopt;
        return RegistryValue{type, *bytes};
    }
    return std::nullopt;
}

} // namespace

HiveRegistry::HiveRegistry(QString path) : m_path(std::move(path)) {}

std::optional<RegistryKey> HiveRegistry::openKey(RegistryRoot root, const QString &keyName, quint32 access)
{
    // A single access bit beyond kKeyRead refuses the key.
    if (root != RegistryRoot::LocalMachine || (access & ~kKeyRead) != 0)
        return std::nullopt;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;

    const QString wanted = kLocalMachinePrefix + keyName;
    bool found = false;
    bool inKey = false;
    Values values;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            // The whole name must match, so a subkey's header ends the wanted key's section.
            inKey =
                QString::fromLocal8Bit(line.mid(1, line.size() - 2)).compare(wanted, Qt::CaseInsensitive) ==
                0;
            // Kept apart from the values, so that a key without any still opens.
            found = found || inKey;
            continue;
        }
        if (!inKey)
            continue;
        int pos = 0;
        const std::optional<QByteArray> name = readQuoted(line, pos);
        while (name && pos < line.size() && line.at(pos) == ' ')
            ++pos;
        // Lines without a quoted name and an equals sign are passed over.
        if (!name || pos >= line.size() || line.at(pos) != '=')
            continue;
        // Malformed data drops only its own line. Names are stored in lower case to match
        // queryValue's lookup, and a repeated name keeps the last value.
        if (std::optional<RegistryValue> value = readData(line.mid(pos + 1).trimmed()))
            values.insert(QString::fromLocal8Bit(*name).toLower(), *value);
    }
    if (!found)
        return std::nullopt;
    const RegistryKey key = m_nextKey++;
    m_open.insert(key, values);
    return key;
}

bool HiveRegistry::queryValue(RegistryKey key, const QString &valueName, quint32 &type, QByteArray &buffer,
                              int &length)
{
    const auto open = m_open.constFind(key);
    if (open == m_open.constEnd())
        return false;
    const auto value = open->constFind(valueName.toLower());
    // The caller sizes the buffer beforehand; a value that does not fit fails with type, buffer
    // and length untouched.
    if (value == open->constEnd() || value->data.size() > buffer.size())
        return false;
    std::memcpy(buffer.data(), value->data.constData(), static_cast<size_t>(value->data.size()));
    type = value->type;
    // The buffer is not shortened, so only the first length bytes belong to the value.
    length = static_cast<int>(value->data.size());
    return true;
}

void HiveRegistry::closeKey(RegistryKey key)
{
    m_open.remove(key);
}

Registry &machineRegistry()
{
    // Built on the first call and shared by all callers, along with its open handles.
    static HiveRegistry hive;
    return hive;
}

} // namespace kinroll
