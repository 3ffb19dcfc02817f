/*
 * Pins how the record form looks and behaves: where its widgets sit, their texts, fonts and
 * colours, what each mode shows, and how focus and keys work. One table in twips drives the
 * placement test on a freshly built form, and a second one drives ApplyMode through five modes.
 * Many widgets are found by object name, so renaming one breaks tests even if nothing visible
 * changes. Tests that ask about visibility or keys show the form and wait for it first; those on
 * geometry and tab order use a form that is never shown.
 */
#include "forms/common/twips_layout.h"
#include "forms/record/frm_new.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace kinroll;

// Lets FormMode travel as a column of modes_data.
Q_DECLARE_METATYPE(kinroll::FormMode)

class TestRecordFormLayout : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void looks();
    void modes_data();
    void modes();
    void tabOrder();
    void escAndEnterCloseNothing();
    void idBoxLiesOverNextIdLabel();
};

// Describes the form widget by widget. Positions and sizes are in twips, 1440 to the inch, and
// count from the container's corner: Label1 at 120, 120 is measured from Picture1, which itself
// lies at 120, 240 in Frame1. QRect serves only to carry the four numbers.
void TestRecordFormLayout::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    struct Row
    {
        const char *name, *container;
        int l, t, w, h;
        // An empty text demands an empty label or box, while nullptr means that the text is not
        // checked in layout(), as for the three logo labels.
        const char *text;
    };
    // clang-format off
    const Row rows[] = {
        {"Frame1", "frmNew", 0, 0, 6615, 6135, ""},
        {"Picture1", "Frame1", 120, 240, 6375, 495, ""},
        {"Label1", "Picture1", 120, 120, 975, 255, "Address Id"},
        {"lblAccount", "Picture1", 1320, 120, 975, 255, ""},
        {"txtAccount", "Picture1", 1320, 120, 1215, 285, ""},
        {"Label2", "Picture1", 2880, 120, 495, 255, "Date"},
        {"lblDate", "Picture1", 3600, 120, 1215, 255, ""},
        {"Label3", "Frame1", 120, 960, 975, 255, "Last Name"},
        {"txtLast", "Frame1", 1080, 960, 2055, 285, ""},
        {"Label6", "Frame1", 3360, 960, 975, 255, "First Name"},
        {"txtFirst", "Frame1", 4440, 960, 2055, 285, ""},
        {"Label7", "Frame1", 120, 1440, 615, 255, "Age"},
        {"txtAge", "Frame1", 1080, 1440, 2055, 285, ""},
        {"Label8", "Frame1", 3360, 1440, 615, 255, "Sex"},
        {"ComboSex", "Frame1", 4440, 1440, 2055, 315, ""},
        {"Label9", "Frame1", 120, 1920, 855, 255, "E-Mail"},
        {"txtMail", "Frame1", 1080, 1920, 2055, 285, ""},
        {"Label12", "Frame1", 3360, 1920, 975, 255, "Homepage"},
        {"txtSite", "Frame1", 4440, 1920, 2055, 285, ""},
        {"Label4", "Frame1", 120, 2400, 735, 255, "Address"},
        {"txtAddress", "Frame1", 1080, 2400, 5415, 285, ""},
        {"Label5", "Frame1", 120, 2880, 615, 255, "City"},
        {"txtCity", "Frame1", 1080, 2880, 2055, 285, ""},
        {"Label13", "Frame1", 3360, 2880, 855, 255, "State"},
        {"txtState", "Frame1", 4440, 2880, 2055, 285, ""},
        {"Label11", "Frame1", 120, 3360, 855, 255, "ZipCode"},
        {"txtZip", "Frame1", 1080, 3360, 2055, 285, ""},
        {"Label10", "Frame1", 3360, 3360, 975, 255, "Phone No"},
        {"txtPhone", "Frame1", 4440, 3360, 2055, 285, ""},
        {"Label15", "Frame1", 120, 3840, 1455, 255, "Comments"},
        {"Label14", "Frame1", 3360, 3840, 855, 255, "Relation"},
        {"txtRelation", "Frame1", 4440, 3840, 2055, 285, ""},
        {"txtComment", "Frame1", 120, 4200, 2535, 1815, ""},
        {"Frame2", "frmNew", 2760, 4080, 3735, 1935, ""},
        {"cmdCreate", "Frame2", 120, 360, 1575, 375, "Create Account"},
        {"cmdCancel", "Frame2", 120, 1080, 1575, 375, "Cancel"},
        {"cmdNext", "Frame2", 2160, 360, 1095, 375, "Next"},
        {"cmdPrevious", "Frame2", 2160, 1080, 1095, 375, "Previous"},
        {"Label17", "Frame2", 1800, 240, 1740, 555, nullptr},
        {"Label16", "Frame2", 1800, 720, 1740, 495, nullptr},
        {"Label18", "Frame2", 1800, 1200, 1740, 375, nullptr},
    };
    // clang-format on
    for (const Row &r : rows) {
        // The difference survives as empty against null: fromLatin1("") gives a QString that is
        // empty but not null, while QString() is null. layout() asks isNull(), so turning "" into
        // a null string would skip wanted checks.
        QTest::newRow(r.name) << r.name << r.container << QRect(r.l, r.t, r.w, r.h)
                              << (r.text ? QString::fromLatin1(r.text) : QString());
    }
}

// Checks the form as built, before ApplyMode. That is why cmdCreate reads Create Account here,
// while modes() expects Create Address on it in Create mode.
void TestRecordFormLayout::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    frmNew form;
    QWidget *w = form.findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    // geometry() is relative to the parent, so the numbers below mean something only once the
    // parent is the right one.
    QCOMPARE(w->parentWidget()->objectName(), container);
    QCOMPARE(w->geometry(), twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    if (text.isNull())
        return;
    // Other widget types have no text check here; Frame1's title is checked in looks().
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QPushButton *>(w))
        QCOMPARE(button->text(), text);
    else if (auto *box = qobject_cast<QLineEdit *>(w))
        QCOMPARE(box->text(), text);
}

void TestRecordFormLayout::looks()
{
    frmNew form;
    QCOMPARE(form.windowTitle(), QStringLiteral("New Account"));
    QCOMPARE(form.geometry(), QRect(204, 90, 443, 411));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(backColour(&form), kPanelColour);
    for (const char *name :
         {"Frame1", "Frame2", "Picture1", "cmdCreate", "cmdCancel", "cmdNext", "cmdPrevious"})
        QCOMPARE(backColour(form.findChild<QWidget *>(QString::fromLatin1(name))), kPanelColour);

    QVERIFY(form.findChild<QGroupBox *>(QStringLiteral("Frame1"))->title().isEmpty());
    QCOMPARE(form.lblAccount->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(form.lblDate->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QVERIFY(form.txtAccount->alignment() & Qt::AlignRight);
    QCOMPARE(form.txtComment->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!form.ComboSex->isEditable());
    // Fonts pass from parent to child in Qt, so bold set on a container would reach the boxes too.
    // Testing a label and a box together catches that.
    QVERIFY(form.findChild<QLabel *>(QStringLiteral("Label3"))->font().bold());
    QVERIFY(!form.findChild<QLineEdit *>(QStringLiteral("txtLast"))->font().bold());
    // pointSizeF because 8.25 is not a whole number. It returns -1 for a font sized in pixels, so
    // the form has to set the size in points.
    QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("txtLast"))->font().pointSizeF(), 8.25);

    // The product name over the two lower logo lines; no one's name in the signature.
    auto logo = [&](const char *n) { return form.findChild<QLabel *>(QString::fromLatin1(n)); };
    // Label16 lies above Label18, with tops at 720 and 1200, and the texts are joined without a
    // space. Where the word is split is left open.
    QCOMPARE(logo("Label16")->text() + logo("Label18")->text(), QStringLiteral("Kinroll"));
    for (const char *n : {"Label16", "Label17", "Label18"}) {
        // font() reports the family asked for, so this holds even where Rage Italic is not
        // installed.
        QCOMPARE(logo(n)->font().family(), QStringLiteral("Rage Italic"));
        QCOMPARE(logo(n)->font().pointSizeF(), 21.75);
        QCOMPARE(logo(n)->palette().color(QPalette::WindowText), QColor(255, 192, 128));
        QVERIFY(logo(n)->alignment() & Qt::AlignHCenter);
    }
}

void TestRecordFormLayout::modes_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::addColumn<QString>("windowCaption");
    QTest::addColumn<QString>("actionCaption");
    QTest::addColumn<bool>("idBoxShown");
    QTest::addColumn<bool>("idBoxEnabled");
    QTest::addColumn<bool>("nextIdShown");
    // Also decides cmdNext and cmdPrevious, which must show exactly when the logo does not, as
    // they share its area. cmdNext spans 2160 to 3255 across and 360 to 735 down, inside Label17's
    // 1800 to 3540 and 240 to 795.
    QTest::addColumn<bool>("logo");
    // txtAccount has the focus where it can be typed in. In Create it is hidden and in View
    // disabled, and such a widget cannot take focus, so txtLast has it.
    QTest::addColumn<QString>("focus");
    QTest::newRow("Create") << FormMode::Create << "Create Account"
                            << "Create Address" << false << true << true << true << "txtLast";
    QTest::newRow("Modify") << FormMode::Modify << "Modify Address"
                            << "Modify Address" << true << true << false << true << "txtAccount";
    QTest::newRow("Delete") << FormMode::Delete << "Delete Address"
                            << "Delete Address" << true << true << false << true << "txtAccount";
    QTest::newRow("Find") << FormMode::Find << "View Address"
                          << "Main Menu" << true << true << true << true << "txtAccount";
    QTest::newRow("View") << FormMode::View << "Kinroll"
                          << "Main Menu" << true << false << false << false << "txtLast";
}

void TestRecordFormLayout::modes()
{
    QFETCH(FormMode, mode);
    QFETCH(QString, windowCaption);
    QFETCH(QString, actionCaption);
    QFETCH(bool, idBoxShown);
    QFETCH(bool, idBoxEnabled);
    QFETCH(bool, nextIdShown);
    QFETCH(bool, logo);
    QFETCH(QString, focus);

    frmNew form;
    form.ApplyMode(mode);
    form.show();
    // isVisible() is false for a child until its window is shown, so the form has to be up before
    // the checks below.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), windowCaption);
    QCOMPARE(form.cmdCreate->text(), actionCaption);
    QVERIFY(form.cmdCreate->isEnabled());
    QCOMPARE(form.txtAccount->isVisible(), idBoxShown);
    QCOMPARE(form.txtAccount->isEnabled(), idBoxEnabled);
    QCOMPARE(form.lblAccount->isVisible(), nextIdShown);
    for (const char *n : {"Label16", "Label17", "Label18"})
        QCOMPARE(form.findChild<QWidget *>(QString::fromLatin1(n))->isVisible(), logo);
    QCOMPARE(form.cmdNext->isVisible(), !logo);
    QCOMPARE(form.cmdPrevious->isVisible(), !logo);
    // The form's own focusWidget() gives its chosen focus child even if the window system has not
    // made the window active.
    QVERIFY(form.focusWidget());
    QCOMPARE(form.focusWidget()->objectName(), focus);
}

// Walks Qt's focus chain instead of pressing Tab, so a disabled widget still counts: txtAccount
// starts the list although View disables it.
void TestRecordFormLayout::tabOrder()
{
    frmNew form;
    form.ApplyMode(FormMode::View);
    const QStringList order = {"txtAccount", "txtLast",   "txtFirst",    "txtAge",     "ComboSex",
                               "txtMail",    "txtSite",   "txtAddress",  "txtCity",    "txtState",
                               "txtZip",     "txtPhone",  "txtRelation", "txtComment", "cmdPrevious",
                               "cmdCreate",  "cmdCancel", "cmdNext"};
    QWidget *w = form.findChild<QWidget *>(order.first());
    for (int i = 1; i < order.size(); ++i) {
        // The chain also holds labels, frames and unnamed inner widgets. Those without Tab focus
        // or a name are skipped, and do-while moves on at least once per round.
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus) || w->objectName().isEmpty());
        QCOMPARE(w->objectName(), order.at(i));
    }
}

// By default a QDialog rejects on Escape and lets Enter press its default button; neither may
// happen here.
void TestRecordFormLayout::escAndEnterCloseNothing()
{
    frmNew form;
    form.ApplyMode(FormMode::Create);
    int clicks = 0;
    connect(form.cmdCreate, &QPushButton::clicked, [&] { ++clicks; });
    connect(form.cmdCancel, &QPushButton::clicked, [&] { ++clicks; });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Enter on a focused button presses it, as Space does (test_keyboard); typed into a
    // box it presses nothing.
    for (const char *focus : {"txtLast", "cmdCancel"}) {
        form.findChild<QWidget *>(QString::fromLatin1(focus))->setFocus();
        QTest::keyClick(&form, Qt::Key_Escape);
        // The visibility check after the loop covers this pass, which skips the one inside.
        if (form.focusWidget() == form.cmdCancel)
            continue;
        QTest::keyClick(form.focusWidget(), Qt::Key_Return);
        QTest::keyClick(form.focusWidget(), Qt::Key_Enter);
        QVERIFY(form.isVisible());
    }
    QVERIFY(form.isVisible());
    QCOMPARE(clicks, 0);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a box could
    // then press one. This covers all the form's buttons, not just the two counted.
    for (QPushButton *b : form.findChildren<QPushButton *>())
        QVERIFY(!b->isDefault() && !b->autoDefault());
}

// Both widgets start at 1320, 120 in Picture1 and the box is larger, 1215 by 285 twips against 975
// by 255. With both visible, as in Find, the stacking order decides which is seen.
void TestRecordFormLayout::idBoxLiesOverNextIdLabel()
{
    frmNew form;
    form.ApplyMode(FormMode::Find);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // childAt() passes over hidden widgets, so with the label hidden the last check would prove
    // nothing about stacking.
    QVERIFY(form.lblAccount->isVisible());
    QVERIFY(form.txtAccount->geometry().contains(form.lblAccount->geometry().topLeft()));
    // childAt() returns the topmost child at a point in the parent's coordinates, the same ones
    // geometry() uses. With the label raised above the box it would return lblAccount.
    QCOMPARE(form.txtAccount->parentWidget()->childAt(form.lblAccount->geometry().center()), form.txtAccount);
}

QTEST_MAIN(TestRecordFormLayout)
#include "test_record_form_layout.moc"
