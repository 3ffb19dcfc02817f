#pragma once

#include "forms/about/frm_about.h"

#include <QPointer>
#include <QWidget>

#include <array>

class QPushButton;

namespace kinroll {

enum class FormMode;

// The main menu: the window the program starts with and returns to.
class frmMain : public QWidget
{
    Q_OBJECT

public:
    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    // The seven option buttons, top to bottom.
    const std::array<QPushButton *, 7> &buttons() const { return m_buttons; }
    frmAbout *aboutDialog() const { return m_about; }

    void cmdAbout_Click();
    // Closes every window and ends the event loop.
    void EndProgram();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Option
    {
        const char *name;
        const char *caption;
        int top; // twips in Frame1; every option has the same left, width and height
        int tabPosition;
        void (*open)(frmMain &menu);
    };
    static const std::array<Option, 7> &Options();

    void OpenRecordForm(FormMode mode);
    void Highlight(QPushButton *hovered);

    std::array<QPushButton *, 7> m_buttons{};
    QPointer<frmAbout> m_about;
    bool m_ending = false;
};

} // namespace kinroll
