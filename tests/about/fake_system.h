/*
 * Holds a registry and a program starter in memory, which a test fills beforehand and hands to the
 * dialog, and which keep a record of what was asked of them. Opening a key gives a numbered
 * handle; a query turns the handle back into the key's name and looks the value up there; closing
 * forgets the handle.
 */
#pragma once

#include "forms/about/launcher.h"
#include "forms/about/registry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <cstring>

namespace kinroll::test {

// A registry held in memory that remembers what was asked of it. Like the real one, a
// value whose data does not fit the caller's buffer cannot be read.
class FakeRegistry : public Registry
{
public:
    void setValue(const QString &key, const QString &name, quint32 type, const QByteArray &data)
    {
        m_keys[key].insert(name, RegistryValue{type, data});
    }
    void setString(const QString &key, const QString &name, const QString &text)
    {
        setValue(key, name, kRegSz, text.toLocal8Bit() + '\0');
    }
    // operator[] makes an empty entry for a new key, so the key opens though it holds no value;
    // one already filled keeps its values.
    void addKey(const QString &key) { m_keys[key]; }

    std::optional<RegistryKey> openKey(RegistryRoot root, const QString &keyName, quint32 access) override
    {
        // Noted before the check, so a refused key shows up in the lists too.
        opened.append(keyName);
        accessAsked.append(access);
        if (root != RegistryRoot::LocalMachine || !m_keys.contains(keyName))
            return std::nullopt;
        // Numbers count up from 1, so a closed handle does not come back for another key.
        const RegistryKey key = ++m_lastKey;
        m_handles.insert(key, keyName);
        return key;
    }

    bool queryValue(RegistryKey key, const QString &valueName, quint32 &type, QByteArray &buffer,
                    int &length) override
    {
        if (!m_handles.contains(key) || !m_keys.value(m_handles.value(key)).contains(valueName))
            return false;
        const RegistryValue value = m_keys.value(m_handles.value(key)).value(valueName);
        // Exactly full still fits: 1024 bytes go into a buffer of 1024. With 1025 the call fails
        // and type, buffer and length stay untouched.
        if (value.data.size() > buffer.size())
            return false;
        std::memcpy(buffer.data(), value.data.constData(), static_cast<size_t>(value.data.size()));
        type = value.type;
        length = static_cast<int>(value.data.size());
        return true;
    }

    void closeKey(RegistryKey key) override { m_handles.remove(key); }

    int openHandles() const { return static_cast<int>(m_handles.size()); }

    QStringList opened;
    QList<quint32> accessAsked;

private:
    QHash<QString, QHash<QString, RegistryValue>> m_keys;
    QHash<RegistryKey, QString> m_handles;
    RegistryKey m_lastKey = 0;
};

// Starts nothing; records what it was asked to start.
class FakeLauncher : public Launcher
{
public:
    bool start(const QString &program) override
    {
        started.append(program);
        return startSucceeds;
    }
    QString findInstalled(const QString &name) const override { return installed.value(name); }

    QStringList started;
    bool startSucceeds = true;
    QHash<QString, QString> installed; // name → full path
};

} // namespace kinroll::test
