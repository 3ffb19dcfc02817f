/*
 * Builds the one address dialog that serves creating, modifying, deleting, finding and viewing a
 * record, and turns it into the dialog for a given mode. Prepare sets the shared
 * Module1::ViewMode, constructs the form, loads it with Form_Load and then lets ApplyMode lay a
 * row of kModes over it. The constructor creates the controls from a table in twips and fetches
 * them by objectName, so the names in that table, in kTabOrder and in the lookups must agree. The
 * action button is dispatched by its caption: the text ApplyMode writes on it is compared with the
 * same table's captions when it is clicked. A failed action leaves the dialog open, while a
 * successful one accepts it.
 */
#include "forms/record/frm_new.h"

#include "data/module1.h"
#include "forms/common/child.h"
#include "forms/common/keyboard.h"
#include "forms/common/twips_layout.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace kinroll {

namespace {

const QColor kIdBlue(0, 0, 255);
const QColor kLogoColour(255, 192, 128);
constexpr FontSpec kLogoFont{"Rage Italic", 21.75, true};

// Mode table. Find leaves both id controls as designed.
enum class IdState { AsDesigned, Shown, Hidden, ShownDisabled };

// Both id controls stand at the same spot in Picture1, so a row that sets them shows one and hides
// the other. Find touches neither: the box, created after the label and larger than it (1215 by
// 285 twips against 975 by 255), lies on top.
struct ModeSpec
{
    FormMode mode;
    const char *windowCaption;
    const char *actionCaption;
    IdState txtAccount;
    IdState lblAccount;
    bool logo; // otherwise the navigation buttons
};

// clang-format off
constexpr ModeSpec kModes[] = {
    {FormMode::Create, "Create Account", "Create Address", IdState::Hidden, IdState::Shown, true},
    {FormMode::Modify, "Modify Address", "Modify Address", IdState::Shown, IdState::Hidden, true},
    {FormMode::Delete, "Delete Address", "Delete Address", IdState::Shown, IdState::Hidden, true},
    {FormMode::Find, "View Address", "Main Menu", IdState::AsDesigned, IdState::AsDesigned, true},
    {FormMode::View, "Kinroll", "Main Menu", IdState::ShownDisabled, IdState::Hidden, false},
};
// clang-format on

void applyIdState(QWidget *w, IdState state)
{
    // Each state changes just what it names, on top of what the control already is. Shown does not
    // enable a control again, so one that went through ShownDisabled would stay disabled; the
    // table counts on a freshly built form.
    switch (state) {
    case IdState::AsDesigned:
        break;
    case IdState::Shown:
        w->setVisible(true);
        break;
    case IdState::Hidden:
        w->setVisible(false);
        break;
    case IdState::ShownDisabled:
        w->setVisible(true);
        w->setEnabled(false);
        break;
    }
}

// The reference points into the static table and stays valid for the whole run. Every mode needs
// its own row, because a mode without one ends the program in qFatal instead of returning.
const ModeSpec &modeSpec(FormMode mode)
{
    for (const ModeSpec &spec : kModes) {
        if (spec.mode == mode)
            return spec;
    }
    qFatal("no mode table row for mode %d", int(mode));
}

// Serves twice: the constructor chains these controls for Tab, and showEvent walks the same list
// to find where the focus starts. A name placed earlier therefore also becomes an earlier
// candidate for the first focus.
constexpr const char *kTabOrder[] = {"txtAccount", "txtLast",   "txtFirst",    "txtAge",     "ComboSex",
                                     "txtMail",    "txtSite",   "txtAddress",  "txtCity",    "txtState",
                                     "txtZip",     "txtPhone",  "txtRelation", "txtComment", "cmdPrevious",
                                     "cmdCreate",  "cmdCancel", "cmdNext"};

} // namespace

frmNew::frmNew(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmNew"));
    setWindowTitle(QStringLiteral("New Account"));
    setModal(true);
    setBackColour(this, kPanelColour);
    // At 15 twips to the pixel this asks for a client area of 443 by 411 pixels at (204, 90).
    // Frame1, 6615 by 6135 twips, fills all but 2 pixels of it each way.
    placeClientArea(this, 3060, 1350, 6645, 6165);

    const auto R = kSansRegular;
    const auto B = kSansBold;
    // clang-format off
    buildControls(this, {
        {"Frame1", ControlKind::Frame, nullptr, 0, 0, 6615, 6135, "", B},
        {"Picture1", ControlKind::Strip, "Frame1", 120, 240, 6375, 495, "", B},
        {"Label1", ControlKind::Label, "Picture1", 120, 120, 975, 255, "Address Id", B},
        {"lblAccount", ControlKind::Label, "Picture1", 1320, 120, 975, 255, "", B, kIdBlue},
        {"txtAccount", ControlKind::TextBox, "Picture1", 1320, 120, 1215, 285, "", R, {}, {}, TextAlign::Right},
        {"Label2", ControlKind::Label, "Picture1", 2880, 120, 495, 255, "Date", B},
        {"lblDate", ControlKind::Label, "Picture1", 3600, 120, 1215, 255, "", B, kIdBlue},
        {"Label3", ControlKind::Label, "Frame1", 120, 960, 975, 255, "Last Name", B},
        {"txtLast", ControlKind::TextBox, "Frame1", 1080, 960, 2055, 285, "", R},
        {"Label6", ControlKind::Label, "Frame1", 3360, 960, 975, 255, "First Name", B},
        {"txtFirst", ControlKind::TextBox, "Frame1", 4440, 960, 2055, 285, "", R},
        {"Label7", ControlKind::Label, "Frame1", 120, 1440, 615, 255, "Age", B},
        {"txtAge", ControlKind::TextBox, "Frame1", 1080, 1440, 2055, 285, "", R},
        {"Label8", ControlKind::Label, "Frame1", 3360, 1440, 615, 255, "Sex", B},
        {"ComboSex", ControlKind::DropDownList, "Frame1", 4440, 1440, 2055, 315, "", R},
        {"Label9", ControlKind::Label, "Frame1", 120, 1920, 855, 255, "E-Mail", B},
        {"txtMail", ControlKind::TextBox, "Frame1", 1080, 1920, 2055, 285, "", R},
        {"Label12", ControlKind::Label, "Frame1", 3360, 1920, 975, 255, "Homepage", B},
        {"txtSite", ControlKind::TextBox, "Frame1", 4440, 1920, 2055, 285, "", R},
        {"Label4", ControlKind::Label, "Frame1", 120, 2400, 735, 255, "Address", B},
        {"txtAddress", ControlKind::TextBox, "Frame1", 1080, 2400, 5415, 285, "", R},
        {"Label5", ControlKind::Label, "Frame1", 120, 2880, 615, 255, "City", B},
        {"txtCity", ControlKind::TextBox, "Frame1", 1080, 2880, 2055, 285, "", R},
        {"Label13", ControlKind::Label, "Frame1", 3360, 2880, 855, 255, "State", B},
        {"txtState", ControlKind::TextBox, "Frame1", 4440, 2880, 2055, 285, "", R},
        {"Label11", ControlKind::Label, "Frame1", 120, 3360, 855, 255, "ZipCode", B},
        {"txtZip", ControlKind::TextBox, "Frame1", 1080, 3360, 2055, 285, "", R},
        {"Label10", ControlKind::Label, "Frame1", 3360, 3360, 975, 255, "Phone No", B},
        {"txtPhone", ControlKind::TextBox, "Frame1", 4440, 3360, 2055, 285, "", R},
        {"Label15", ControlKind::Label, "Frame1", 120, 3840, 1455, 255, "Comments", B},
        {"Label14", ControlKind::Label, "Frame1", 3360, 3840, 855, 255, "Relation", B},
        {"txtRelation", ControlKind::TextBox, "Frame1", 4440, 3840, 2055, 285, "", R},
        {"txtComment", ControlKind::MultiLineBox, "Frame1", 120, 4200, 2535, 1815, "", R},
        {"Frame2", ControlKind::Frame, nullptr, 2760, 4080, 3735, 1935, "", B},
        {"cmdCreate", ControlKind::Button, "Frame2", 120, 360, 1575, 375, "Create Account", B},
        {"cmdCancel", ControlKind::Button, "Frame2", 120, 1080, 1575, 375, "Cancel", B},
        {"cmdNext", ControlKind::Button, "Frame2", 2160, 360, 1095, 375, "Next", B},
        {"cmdPrevious", ControlKind::Button, "Frame2", 2160, 1080, 1095, 375, "Previous", B},
        {"Label17", ControlKind::Label, "Frame2", 1800, 240, 1740, 555, "Team", kLogoFont, kLogoColour, {},
         TextAlign::Centre},
        {"Label16", ControlKind::Label, "Frame2", 1800, 720, 1740, 495, "Kin", kLogoFont, kLogoColour, {},
         TextAlign::Centre},
        // Centred down as well: at the top its glyphs would run a pixel past the stand-in's box.
        {"Label18", ControlKind::Label, "Frame2", 1800, 1200, 1740, 375, "roll", kLogoFont, kLogoColour, {},
         TextAlign::Middle},
    });
    // clang-format on

    txtAccount = child<QLineEdit>(this, "txtAccount");
    lblAccount = child<QLabel>(this, "lblAccount");
    lblDate = child<QLabel>(this, "lblDate");
    ComboSex = child<QComboBox>(this, "ComboSex");
    txtComment = child<QPlainTextEdit>(this, "txtComment");
    cmdCreate = child<QPushButton>(this, "cmdCreate");
    cmdCancel = child<QPushButton>(this, "cmdCancel");
    cmdNext = child<QPushButton>(this, "cmdNext");
    cmdPrevious = child<QPushButton>(this, "cmdPrevious");

    // Each step links a control to the one before it, hence the start at 1: 18 names give 17
    // links. Every control must exist by now, since the links are made between live widgets.
    for (size_t i = 1; i < std::size(kTabOrder); ++i)
        setTabOrder(child<QWidget>(this, kTabOrder[i - 1]), child<QWidget>(this, kTabOrder[i]));

    FindFieldControls();
    // The filter sees a key before the box does, so txtAccount_KeyPress runs while the box still
    // holds its old text.
    txtAccount->installEventFilter(this);
    connect(cmdCreate, &QPushButton::clicked, this, &frmNew::cmdCreate_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmNew::cmdCancel_Click);
    connect(cmdNext, &QPushButton::clicked, this, &frmNew::cmdNext_Click);
    connect(cmdPrevious, &QPushButton::clicked, this, &frmNew::cmdPrevious_Click);

    NameForScreenReaders();
    // The Relation box runs under the action frame's top edge.
    keepUncovered(FieldControl(Field::Relation), child<QWidget>(this, "Frame2"));
}

frmNew::~frmNew() = default;

// Returns a form ready to be shown, owned by the caller, or null when Form_Load reports failure;
// the caller must check for that. ViewMode keeps the new value even then.
std::unique_ptr<frmNew> frmNew::Prepare(FormMode mode)
{
    // The start-up sees the mode only through ViewMode, so it is set before the form exists.
    Module1::ViewMode = (mode == FormMode::View);
    auto form = std::make_unique<frmNew>();
    if (!form->Form_Load())
        return nullptr;
    // Comes after loading, so that the mode has the last word on the captions and on which
    // controls show.
    form->ApplyMode(mode);
    // Create is the one mode that inserts a row. The store is reached through dbAddress, so this
    // has to wait until Form_Load has succeeded.
    if (mode == FormMode::Create)
        form->dbAddress->store().prepareInsert();
    return form;
}

// Reads the same table row that ApplyMode puts on the button, so a caption reworded in kModes
// still matches in cmdCreate_Click.
QString frmNew::ActionCaption(FormMode mode)
{
    return QString::fromLatin1(modeSpec(mode).actionCaption);
}

void frmNew::ApplyMode(FormMode mode)
{
    const ModeSpec &spec = modeSpec(mode);
    setWindowTitle(QString::fromLatin1(spec.windowCaption));
    cmdCreate->setText(QString::fromLatin1(spec.actionCaption));
    applyIdState(txtAccount, spec.txtAccount);
    applyIdState(lblAccount, spec.lblAccount);
    if (spec.logo)
        ShowLogo();
    else
        ShowNavigation();
}

void frmNew::ShowLogo()
{
    SetLogoShown(true);
}

void frmNew::ShowNavigation()
{
    SetLogoShown(false);
}

// The logo labels and the two navigation buttons overlap in the right half of Frame2 (labels from
// 1800 to 3540 twips across, buttons from 2160 to 3255), so showing one set must hide the other.
void frmNew::SetLogoShown(bool shown)
{
    for (const char *name : kLogoLabels)
        child<QWidget>(this, name)->setVisible(shown);
    cmdNext->setVisible(!shown);
    cmdPrevious->setVisible(!shown);
}

// Runs at every show event, not just the first, so showing the form again moves the focus back to
// the start of the tab order.
void frmNew::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Focus the first control of the tab order that can take it.
    for (const char *name : kTabOrder) {
        QWidget *w = child<QWidget>(this, name);
        // Hidden and disabled controls are passed over. In Create mode txtAccount is hidden and in
        // View mode it is disabled, so the search goes on to txtLast. isVisibleTo asks whether the
        // control would show with the form, whatever the form's own state on screen.
        if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            break;
        }
    }
}

void frmNew::cmdCreate_Click()
{
    // The button's caption says what it does; Find and View's caption only closes.
    const QString caption = cmdCreate->text();
    // The caption must equal a table entry exactly. The text the button is built with, "Create
    // Account", matches no action, because Create's caption is "Create Address"; until ApplyMode
    // has run, a click would merely close the form.
    if (caption == ActionCaption(FormMode::Create)) {
        // False means the action was not completed. Returning here skips accept(), so the dialog
        // stays open with what was typed.
        if (!CreateAddress())
            return;
    } else if (caption == ActionCaption(FormMode::Modify)) {
        if (!ModifyAddress())
            return;
    } else if (caption == ActionCaption(FormMode::Delete)) {
        if (!DeleteAddress())
            return;
    }
    // Reached after an action that succeeded, or straight away for "Main Menu", which matches none
    // of the branches.
    accept();
}

void frmNew::cmdCancel_Click()
{
    reject();
}

// No default and no cancel button: Esc closes nothing, and Enter typed into a box presses
// nothing. A focused button takes Enter before it gets here.
void frmNew::keyPressEvent(QKeyEvent *event)
{
    // QDialog's own handler would reject the dialog on Esc and click a default button on Enter, so
    // these keys must not fall through to it. Accepting the event also keeps it from travelling on
    // to a parent.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// Watches the keys without consuming them: the base class's answer is returned whether or not
// txtAccount_KeyPress was called. The test for empty text has to come before at(0), which needs at
// least one character; Shift or an arrow key carries none. Backspace does carry a control
// character, so it is reported as well.
bool frmNew::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == txtAccount && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Every key that produces a character; the key still reaches the box. Tab moves
        // the focus and types nothing, so it is no key press of the box's.
        if (!key->text().isEmpty() && !movesFocus(*key))
            txtAccount_KeyPress(key->text().at(0));
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace kinroll
