#pragma once

#include "forms/about/launcher.h"
#include "forms/about/registry.h"

#include <QDialog>

class QIcon;
class QKeyEvent;
class QPushButton;

namespace kinroll {

// Kinroll's own icon, the one the About dialog shows, for every window's title bar.
QIcon kinrollWindowIcon();

// Thrown inside StartSysInfo by every step that fails; StartSysInfo catches it and
// says the tool is unavailable.
struct SysInfoUnavailable
{
};

// The About dialog: the credits, and a button that starts a system-information tool.
class frmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit frmAbout(QWidget *parent = nullptr);
    ~frmAbout() override;

    // The registry and launcher System Info uses: the machine's own unless replaced
    // here. Neither is owned; both must outlive the dialog.
    void setSystem(Registry &registry, Launcher &launcher);

    void cmdOK_Click();
    void cmdSysInfo_Click();

    // Starts the tool the registry names, or the first installed one of
    // systemInfoTools() when it names none; otherwise says it is unavailable.
    void StartSysInfo();

    // Reads value SubKeyRef of key KeyName under KeyRoot into KeyVal. False, KeyVal
    // emptied, when the key or value cannot be read. A plain string becomes KeyVal,
    // cut at its first zero; a number becomes its hex digits; other types leave KeyVal
    // as it was, and still return true. Throws SysInfoUnavailable when the value fills
    // the whole buffer without a zero.
    bool GetKeyValue(RegistryRoot KeyRoot, const QString &KeyName, const QString &SubKeyRef, QString &KeyVal);

    // The room GetKeyValue gives a value, in 8-bit characters.
    static constexpr int kValueBufferSize = 1024;

    QPushButton *cmdOK = nullptr;
    QPushButton *cmdSysInfo = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Registry *m_registry;
    Launcher *m_launcher;
};

} // namespace kinroll
