#include "app/frm_main.h"

#include "forms/about/frm_about.h"
#include "forms/common/accessibility.h"
#include "forms/common/message_box.h"
#include "forms/common/twips_layout.h"
#include "forms/record/frm_new.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QPushButton>

namespace kinroll {

namespace {

constexpr const char *kButtonNames[] = {"cmdNew",     "cmdModify", "cmdDelete", "cmdView",
                                        "cmdDisplay", "cmdAbout",  "cmdExit"};

} // namespace

frmMain::frmMain(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kApplicationTitle);
    announceAsWindow(this);
    setBackColour(this, kPanelColour);
    placeClientArea(this, 3060, 3345, 3000, 4035);

    // clang-format off
    buildControls(this, {
        {"Frame1", ControlKind::Frame, nullptr, 0, 0, 2895, 3975, "Please Select An Option", kSansRegular},
        {"cmdNew", ControlKind::Button, "Frame1", 240, 360, 2415, 375, "Create New Address"},
        {"cmdModify", ControlKind::Button, "Frame1", 240, 840, 2415, 375, "Modify Address"},
        {"cmdDelete", ControlKind::Button, "Frame1", 240, 1320, 2415, 375, "Delete Address"},
        {"cmdView", ControlKind::Button, "Frame1", 240, 1800, 2415, 375, "Find Address"},
        {"cmdDisplay", ControlKind::Button, "Frame1", 240, 2280, 2415, 375, "View Address"},
        {"cmdAbout", ControlKind::Button, "Frame1", 240, 2760, 2415, 375, "About Author"},
        {"cmdExit", ControlKind::Button, "Frame1", 240, 3240, 2415, 375, "Exiting Program . . . ."},
    });
    // clang-format on

    for (size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i] = findChild<QPushButton *>(QString::fromLatin1(kButtonNames[i]));
        m_buttons[i]->setMouseTracking(true);
        m_buttons[i]->installEventFilter(this);
    }
    auto button = [this](const char *name) { return findChild<QPushButton *>(QString::fromLatin1(name)); };

    // Exit comes before About in the tab order, the reverse of their places.
    const char *tabOrder[] = {"cmdNew",     "cmdModify", "cmdDelete", "cmdView",
                              "cmdDisplay", "cmdExit",   "cmdAbout"};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(button(tabOrder[i - 1]), button(tabOrder[i]));

    connect(button("cmdNew"), &QPushButton::clicked, this, [this] { OpenRecordForm(FormMode::Create); });
    connect(button("cmdModify"), &QPushButton::clicked, this, [this] { OpenRecordForm(FormMode::Modify); });
    connect(button("cmdDelete"), &QPushButton::clicked, this, [this] { OpenRecordForm(FormMode::Delete); });
    connect(button("cmdView"), &QPushButton::clicked, this, [this] { OpenRecordForm(FormMode::Find); });
    connect(button("cmdDisplay"), &QPushButton::clicked, this, [this] { OpenRecordForm(FormMode::View); });
    connect(button("cmdAbout"), &QPushButton::clicked, this, &frmMain::cmdAbout_Click);
    connect(button("cmdExit"), &QPushButton::clicked, this, &frmMain::EndProgram);
}

frmMain::~frmMain() = default;

void frmMain::showEvent(QShowEvent *event)
{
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
    if (std::unique_ptr<frmNew> form = frmNew::Prepare(mode))
        form->exec();
    if (!m_ending)
        show();
}

void frmMain::cmdAbout_Click()
{
    // One dialog at a time, beside the menu; a fresh one once it has been closed.
    if (!m_about) {
        m_about = new frmAbout(this);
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
