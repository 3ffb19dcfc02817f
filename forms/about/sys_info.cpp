// The System Info button: find the system-information tool through the registry, or
// among the usual Linux ones, and start it.

#include "forms/about/frm_about.h"

#include "forms/common/message_box.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

namespace kinroll {

namespace {

const QString kToolKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString kToolValue = QStringLiteral("PATH");
const QString kToolFolderKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString kToolFolderValue = QStringLiteral("MSINFO");
const QString kToolFile = QStringLiteral("MSINFO32.EXE");

const QString kUnavailable = QStringLiteral("System Information Is Unavailable At This Time");

// Closes the key however GetKeyValue leaves, a throw included.
class KeyCloser
{
public:
    KeyCloser(Registry &registry, RegistryKey key) : m_registry(registry), m_key(key) {}
    ~KeyCloser() { m_registry.closeKey(m_key); }
    KeyCloser(const KeyCloser &) = delete;
    KeyCloser &operator=(const KeyCloser &) = delete;

private:
    Registry &m_registry;
    RegistryKey m_key;
};

QString firstInstalledTool(const Launcher &launcher)
{
    for (const QString &name : systemInfoTools()) {
        const QString path = launcher.findInstalled(name);
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

} // namespace

bool frmAbout::GetKeyValue(RegistryRoot KeyRoot, const QString &KeyName, const QString &SubKeyRef,
                           QString &KeyVal)
{
    // Read rights only: a standard user has no others on machine-wide keys.
    const std::optional<RegistryKey> key = m_registry->openKey(KeyRoot, KeyName, kKeyRead);
    if (!key) {
        KeyVal.clear();
        return false;
    }
    const KeyCloser closer(*m_registry, *key);

    QByteArray buffer(kValueBufferSize, '\0');
    quint32 type = 0;
    int length = 0;
    if (!m_registry->queryValue(*key, SubKeyRef, type, buffer, length)) {
        KeyVal.clear();
        return false;
    }
    const int end = static_cast<int>(buffer.indexOf('\0'));
    if (end < 0)
        throw SysInfoUnavailable{};

    if (type == kRegSz) {
        KeyVal = QString::fromLocal8Bit(buffer.left(end));
    } else if (type == kRegDword && length >= 4) {
        KeyVal = QString::number(qFromLittleEndian<quint32>(buffer.constData()), 16).toUpper();
    }
    return true;
}

void frmAbout::StartSysInfo()
{
    try {
        QString SysInfoPath;
        if (!GetKeyValue(RegistryRoot::LocalMachine, kToolKey, kToolValue, SysInfoPath)) {
            if (GetKeyValue(RegistryRoot::LocalMachine, kToolFolderKey, kToolFolderValue, SysInfoPath)) {
                SysInfoPath = QDir(SysInfoPath).filePath(kToolFile);
                if (!QFileInfo(SysInfoPath).isFile())
                    throw SysInfoUnavailable{};
            } else {
                SysInfoPath = firstInstalledTool(*m_launcher);
            }
        }
        // Only a full path names a tool: anything else would be looked up on PATH or in
        // whatever the working directory happens to be.
        if (!QDir::isAbsolutePath(SysInfoPath) || !m_launcher->start(SysInfoPath))
            throw SysInfoUnavailable{};
    } catch (const SysInfoUnavailable &) {
        showMessage(kUnavailable, QString(), MessageIcon::None, this);
    }
}

} // namespace kinroll
