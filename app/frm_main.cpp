/*
 * Shows the main menu, a framed column of buttons built from a table, and runs what each button
 * opens. The constructor turns each table row into a button and wires its click to the row's
 * function. Record forms run modally while the menu is hidden, whereas the About dialog stays open
 * beside it. Leaving by the Exit button or by closing the window ends in EndProgram(), and
 * m_ending keeps the menu from coming back and the shutdown from running twice.
 */
#include "app/frm_main.h"

#include "forms/about/frm_about.h"
#include "forms/common/accessibility.h"
#include "forms/common/child.h"
#include "forms/common/message_box.h"
#include "forms/common/twips_layout.h"
#include "forms/record/frm_new.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QPushButton>

namespace kinroll {

// The seven options, top to bottom: the layout, the button list, the tab order and
// what each opens all come from this table.
const std::array<frmMain::Option, 7> &frmMain::Options()
{
    // clang-format off
    static const std::array<Option, 7> options{{
        {"cmdNew",     "Create New Address",      360,  0, [](frmMain &m) { m.OpenRecordForm(FormMode::Create); }},
        {"cmdModify",  "Modify Address",          840,  1, [](frmMain &m) { m.OpenRecordForm(FormMode::Modify); }},
        {"cmdDelete",  "Delete Address",          1320, 2, [](frmMain &m) { m.OpenRecordForm(FormMode::Delete); }},
        {"cmdView",    "Find Address",            1800, 3, [](frmMain &m) { m.OpenRecordForm(FormMode::Find); }},
        {"cmdDisplay", "View Address",            2280, 4, [](frmMain &m) { m.OpenRecordForm(FormMode::View); }},
        // Exit comes before About in the tab order, the reverse of their places.
        {"cmdAbout",   "About Author",            2760, 6, [](frmMain &m) { m.cmdAbout_Click(); }},
        {"cmdExit",    "Exiting Program . . . .", 3240, 5, [](frmMain &m) { m.EndProgram(); }},
    }};
    // clang-format on
    return options;
}

frmMain::frmMain(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kApplicationTitle);
    announceAsWindow(this);
    setBackColour(this, kPanelColour);
    placeClientArea(this, 3060, 3345, 3000, 4035);

    buildControls(this, {{"Frame1", ControlKind::Frame, nullptr, 0, 0, 2895, 3975, "Please Select An Option",
                          kSansRegular}});
    // Table order gives the place on screen, tabPosition the keyboard order. cmdExit is row 6 with
    // position 5, so byTab[5] is cmdExit and byTab[6] is cmdAbout. The positions must be 0 to 6
    // without repeats, or a null button reaches setTabOrder().
    std::array<QPushButton *, 7> byTab{};
    for (size_t i = 0; i < Options().size(); ++i) {
        const Option &option = Options()[i];
        buildControls(
            this, {{option.name, ControlKind::Button, "Frame1", 240, option.top, 2415, 375, option.caption}});
        QPushButton *button = child<QPushButton>(this, option.name);
        m_buttons[i] = button;
        byTab[size_t(option.tabPosition)] = button;
        // Without mouse tracking Qt sends move events only while a mouse button is held, and the
        // highlight would not follow the pointer.
        button->setMouseTracking(true);
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [this, open = option.open] { open(*this); });
    }
    for (size_t i = 1; i < byTab.size(); ++i)
        setTabOrder(byTab[i - 1], byTab[i]);
}

frmMain::~frmMain() = default;

void frmMain::showEvent(QShowEvent *event)
{
    // The menu is shown again after each record form. Focus then stays on the button that had it,
    // and the first button gets it only when none has.
    QWidget::showEvent(event);
    if (!focusWidget())
        m_buttons[0]->setFocus(Qt::OtherFocusReason);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove) {
        if (auto *hovered = qobject_cast<QPushButton *>(watched))
            Highlight(hovered);
    }
    return QWidget::eventFilter(watched, event);
}

// The last button passed over stays red: nothing restores it when the pointer leaves.
void frmMain::Highlight(QPushButton *hovered)
{
    for (QPushButton *b : m_buttons)
        setBackColour(b, b == hovered ? kHighlightColour : kPanelColour);
}

void frmMain::OpenRecordForm(FormMode mode)
{
    hide();
    // exec() returns when the form is closed, and the form is destroyed before the menu reappears.
    // A null form leads straight back to the menu.
    if (std::unique_ptr<frmNew> form = frmNew::Prepare(mode))
        form->exec();
    // EndProgram() may have run while the form was open, and the menu must then stay hidden.
    if (!m_ending)
        show();
}

void frmMain::cmdAbout_Click()
{
    // One dialog at a time, beside the menu; a fresh one once it has been closed.
    if (!m_about) {
        m_about = new frmAbout(this);
        // Closing deletes the dialog, and the QPointer m_about then turns null by itself, which
        // the test above relies on.
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void frmMain::EndProgram()
{
    if (m_ending)
        return;
    // Set before the other windows are closed, so that a call arriving meanwhile returns at once.
    m_ending = true;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != this)
            w->close();
    }
    hide();
    QCoreApplication::quit();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    EndProgram();
    event->accept();
}

} // namespace kinroll
