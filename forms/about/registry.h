#pragma once

// A small registry of machine-wide values, shaped like the Windows one so that the
// About dialog reads it the same way: open a key, query a value with its type into
// a fixed buffer, close the key.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace kinroll {

enum class RegistryRoot { LocalMachine };

using RegistryKey = quintptr;

struct RegistryValue
{
    quint32 type;
    QByteArray data;
};

// The standard read right: query values, enumerate sub-keys, be notified, read the
// security descriptor. Nothing that writes.
inline constexpr quint32 kKeyRead = 0x20019;

// Value types, numbered as the Windows registry numbers them.
inline constexpr quint32 kRegSz = 1;
inline constexpr quint32 kRegExpandSz = 2;
inline constexpr quint32 kRegBinary = 3;
inline constexpr quint32 kRegDword = 4;
inline constexpr quint32 kRegMultiSz = 7;

class Registry
{
public:
    virtual ~Registry() = default;

    // Opens keyName (backslash-separated) under root with the access asked for; nothing
    // when the key is missing or the access is refused.
    virtual std::optional<RegistryKey> openKey(RegistryRoot root, const QString &keyName, quint32 access) = 0;

    // Copies the value's data to the start of buffer and sets its type and length. False,
    // buffer untouched, when the value is missing or its data does not fit in buffer.
    virtual bool queryValue(RegistryKey key, const QString &valueName, quint32 &type, QByteArray &buffer,
                            int &length) = 0;

    virtual void closeKey(RegistryKey key) = 0;
};

// Where the machine's hive lives on Linux.
inline const QString kMachineHivePath = QStringLiteral("/etc/kinroll/registry.reg");

// A read-only registry kept in a text file in the style of a .reg export:
//
//     [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Shared Tools\MSINFO]
//     "PATH"="/usr/bin/hardinfo"
//     "Count"=dword:0000002a
//     "Raw"=hex(2):2f,75,73,72,00
//
// Key and value names compare without regard to case. Strings are stored with their
// terminating zero, as the Windows registry stores them. Lines that are none of these
// (comments, blank lines, a header) are skipped. Asking for any right beyond kKeyRead
// is refused: a standard user may not write machine-wide values.
class HiveRegistry : public Registry
{
public:
    explicit HiveRegistry(QString path = kMachineHivePath);

    std::optional<RegistryKey> openKey(RegistryRoot root, const QString &keyName, quint32 access) override;
    bool queryValue(RegistryKey key, const QString &valueName, quint32 &type, QByteArray &buffer,
                    int &length) override;
    void closeKey(RegistryKey key) override;

private:
    using Values = QHash<QString, RegistryValue>; // by lower-case name

    QString m_path;
    QHash<RegistryKey, Values> m_open;
    RegistryKey m_nextKey = 1;
};

// The machine's hive at kMachineHivePath.
Registry &machineRegistry();

} // namespace kinroll
