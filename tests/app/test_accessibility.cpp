// What a screen reader is told about the windows, and the focus frame a keyboard user
// follows.

#include "app/frm_main.h"
#include "forms/about/frm_about.h"
#include "forms/common/kinroll_style.h"
#include "forms/common/twips_layout.h"
#include "forms/record/frm_new.h"
#include "tests/record/record_fixture.h"
#include "tests/support/message_recorder.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOption>
#include <QtTest>

#include <cmath>
#include <memory>
#include <utility>

using namespace kinroll;
using kinroll::test::MessageRecorder;
using kinroll::test::RegisterFixture;

// Opens the record form, the menu and the about window and asks Qt's accessibility interfaces, or
// images grabbed from the controls, what a user is told and shown. A test with a companion ending
// in _data runs once per row of it, and the metatype declarations let FormMode and Field values
// travel in those rows. Each run gets a fresh register from init, which cleanup drops again, while
// the application's style is set once before them all. The two frame tests grab the same control
// without and with the focus and judge the differing pixels with the contrast helpers.
Q_DECLARE_METATYPE(kinroll::FormMode)
Q_DECLARE_METATYPE(kinroll::Field)
Q_DECLARE_METATYPE(QAccessible::Role)

namespace {

// Relative luminance as the WCAG contrast formula defines it, from 0 for black to 1 for white.
double luminance(const QColor &c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        // Dark channels are scaled linearly and the rest go through the power curve: 10 gives s =
        // 0.0392 and takes the linear branch, 11 gives 0.0431 and takes the curve.
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The order of the colours does not matter, since the lighter one always goes on top of the
// fraction. Equal colours give 1 and black with white gives 1.05 / 0.05 = 21; the added 0.05 also
// keeps black from dividing by zero.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// Whatever is neither a text box nor a list is expected to be a label, which is the case for the
// next-id label that stands in for the id box in Create.
QAccessible::Role expectedRole(const QWidget *control)
{
    if (qobject_cast<const QLineEdit *>(control) || qobject_cast<const QPlainTextEdit *>(control))
        return QAccessible::EditableText;
    if (qobject_cast<const QComboBox *>(control))
        return QAccessible::ComboBox;
    return QAccessible::StaticText;
}

// Reads the text through the widget's own class, so it can be held against what the accessibility
// interface says. A control of another kind yields an empty string, which the View rows of
// fieldControls reject.
QString shownText(const QWidget *control)
{
    if (auto *box = qobject_cast<const QLineEdit *>(control))
        return box->text();
    if (auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    if (auto *multi = qobject_cast<const QPlainTextEdit *>(control))
        return multi->toPlainText();
    if (auto *list = qobject_cast<const QComboBox *>(control))
        return list->currentText();
    return QString();
}

const std::pair<const char *, FormMode> kModes[] = {{"Create", FormMode::Create},
                                                    {"Modify", FormMode::Modify},
                                                    {"Find", FormMode::Find},
                                                    {"View", FormMode::View}};

// Whether each character of the interface's text has a place of its own, left to right,
// inside the control on screen: a reader's review reads a text only where it is drawn.
bool textDrawnInside(QAccessibleInterface *iface, const QWidget *control)
{
    QAccessibleTextInterface *text = iface->textInterface();
    const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
    int lastLeft = -1;
    for (int i = 0; text && i < text->characterCount(); ++i) {
        const QRect drawn = text->characterRect(i);
        if (drawn.isEmpty() || !onScreen.contains(drawn) || drawn.left() <= lastLeft)
            return false;
        lastLeft = drawn.left();
    }
    return text != nullptr;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setStyle(createKinrollStyle()); }
    void init()
    {
        // Qt Test calls init before every data row, not just every test function, so records added
        // in one row are not there in the next.
        m_register = std::make_unique<RegisterFixture>();
        m_register->writeCounter("7\r\n");
        // The id is stored padded to five characters, yet recordShownIsTold looks it up as "3" and
        // expects it to be told without the padding.
        m_register->addRows({test::sampleRecord(QStringLiteral("3    "), QStringLiteral("Adams"))});
    }
    // Dropping the fixture here makes sure the old one is gone before init builds the next; the
    // assignment in init alone would construct the new one first.
    void cleanup() { m_register.reset(); }

    void fieldControls_data();
    void fieldControls();
    void statesAndRoles_data();
    void statesAndRoles();
    void logoIsOneText_data();
    void logoIsOneText();
    void menuIsAWindowCalledKinroll();
    void focusFrameStandsOut_data();
    void focusFrameStandsOut();
    void boxFocusFrameStandsOut_data();
    void boxFocusFrameStandsOut();
    void recordShownIsTold_data();
    void recordShownIsTold();
    void aboutValuesReadWithCaptions_data();
    void aboutValuesReadWithCaptions();
    void aboutLogoIsNamed();

private:
    // Lives from init to cleanup. The forms are locals of the test functions, so they are
    // destroyed while the register still exists.
    std::unique_ptr<RegisterFixture> m_register;
};

// One row per field and mode: Create (the id on its label), Modify (empty boxes) and
// View (a record shown, the Sex list chosen).
void TestAccessibility::fieldControls_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::addColumn<Field>("field");
    for (const auto &[modeName, mode] : kModes) {
        for (const FieldSpec &spec : kFieldMap)
            QTest::addRow("%s %s", modeName, spec.control) << mode << spec.field;
    }
}

void TestAccessibility::fieldControls()
{
    QFETCH(FormMode, mode);
    QFETCH(Field, field);
    MessageRecorder messages;
    auto form = test::openForm(mode);
    QVERIFY(form);
    QWidget *control = form->FieldControl(field);
    // While creating, the next-id label shows the id in the box's stead.
    if (field == Field::AddressId && mode == FormMode::Create)
        control = form->lblAccount;
    QVERIFY(control->isVisible());
    const QString caption = QString::fromUtf8(fieldSpec(field).label);

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
    QVERIFY(iface);
    QCOMPARE(iface->role(), expectedRole(control));
    QVERIFY(!iface->state().invisible);
    // The Sex list keeps its caption as its name once a value is chosen too.
    QCOMPARE(iface->text(QAccessible::Name), caption);
    QCOMPARE(iface->text(QAccessible::Value), shownText(control));
    if (mode == FormMode::View)
        QVERIFY2(!shownText(control).isEmpty(), "View shows the record");
    // Labels and the list offer what they show as a text too: a reader's bus has no other
    // way to a label's or a list's value.
    if (qobject_cast<QLabel *>(control) || qobject_cast<QComboBox *>(control)) {
        QAccessibleTextInterface *text = iface->textInterface();
        QVERIFY(text);
        QCOMPARE(text->text(0, text->characterCount()), shownText(control));
        QVERIFY(textDrawnInside(iface, control));
        QCOMPARE(bool(iface->state().readOnly), qobject_cast<QLabel *>(control) != nullptr);
    }

    // The caption on screen beside the control labels it, and it alone.
    const auto labels = iface->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    auto *captionLabel = qobject_cast<QLabel *>(labels.first().first->object());
    QVERIFY(captionLabel);
    QCOMPARE(captionLabel->text(), caption);
    QCOMPARE(captionLabel->parentWidget(), control->parentWidget());
    QVERIFY(captionLabel->isVisible());
    const auto labelled = labels.first().first->relations(QAccessible::Labelled);
    QCOMPARE(labelled.size(), 1);
    QCOMPARE(labelled.first().first->object(), control);
}

void TestAccessibility::statesAndRoles_data()
{
    QTest::addColumn<QString>("window"); // a mode of the record form, or "About"
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("seen"); // there for a reader
    const auto row = [](const char *window, const char *control, QAccessible::Role role, bool readOnly,
                        bool seen) {
        QTest::addRow("%s %s", window, control)
            << QString::fromLatin1(window) << QString::fromLatin1(control) << role << readOnly << seen;
    };
    // As a frame, the strip and the line would be taken for windows.
    row("Find", "Picture1", QAccessible::Pane, false, true);
    row("About", "Line1", QAccessible::Separator, false, true);
    // In Find the id box lies over the next-id label: the eye sees only the box.
    row("Find", "lblAccount", QAccessible::StaticText, true, false);
    row("Create", "lblAccount", QAccessible::StaticText, true, true);
    row("Create", "Label1", QAccessible::StaticText, true, true);
    row("Create", "lblDate", QAccessible::StaticText, true, true);
    // Boxes that cannot take a key read as read-only: the locked names in Modify, the id in View.
    row("Modify", "txtLast", QAccessible::EditableText, true, true);
    row("Modify", "txtAddress", QAccessible::EditableText, false, true);
    row("View", "txtAccount", QAccessible::EditableText, true, true);
}

void TestAccessibility::statesAndRoles()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(bool, readOnly);
    QFETCH(bool, seen);
    MessageRecorder messages;
    std::unique_ptr<QWidget> shown;
    if (window == QLatin1String("About")) {
        shown = std::make_unique<frmAbout>();
    } else {
        for (const auto &[name, mode] : kModes) {
            if (window == QLatin1String(name))
                shown = test::openForm(mode);
        }
    }
    QVERIFY(shown);
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
    if (auto *form = qobject_cast<frmNew *>(shown.get()); form && window == QLatin1String("Modify"))
        QTest::keyClick(form->txtAccount, Qt::Key_3); // the first key locks the names
    QWidget *widget = shown->findChild<QWidget *>(control);
    QVERIFY(widget && widget->isVisible());
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface);
    QCOMPARE(iface->role(), role);
    QCOMPARE(bool(iface->state().readOnly), readOnly);
    QCOMPARE(!iface->state().invisible, seen);
    if (!seen)
        QCOMPARE(iface->text(QAccessible::Name), QString());
}

void TestAccessibility::logoIsOneText_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::newRow("Create") << FormMode::Create;
    QTest::newRow("Find") << FormMode::Find;
}

void TestAccessibility::logoIsOneText()
{
    QFETCH(FormMode, mode);
    MessageRecorder messages;
    auto form = test::openForm(mode);
    QVERIFY(form);
    // The logo is made of three labels that are all visible on screen. Two of them must be hidden
    // from the reader and nameless, and the remaining one speaks for the whole, so this must end
    // at exactly 1.
    int spoken = 0;
    for (const char *name : {"Label16", "Label17", "Label18"}) {
        auto *label = form->findChild<QLabel *>(QString::fromLatin1(name));
        QVERIFY(label->isVisible());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
        QVERIFY(iface);
        // This is the accessible state, not the widget's visibility, which was already required to
        // be true above.
        if (iface->state().invisible) {
            QVERIFY(iface->text(QAccessible::Name).isEmpty());
            continue;
        }
        ++spoken;
        QCOMPARE(iface->role(), QAccessible::StaticText);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Team Kinroll"));
    }
    QCOMPARE(spoken, 1);
}

void TestAccessibility::menuIsAWindowCalledKinroll()
{
    frmMain menu;
    menu.show();
    // Showing a window only asks the platform for it, so the test waits until it is really exposed
    // before querying it.
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&menu);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Window);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Kinroll"));
}

void TestAccessibility::focusFrameStandsOut_data()
{
    // The frame has to stand out on both backgrounds, so the button is tested once with each of
    // them.
    QTest::addColumn<QColor>("back");
    QTest::newRow("panel colour") << kPanelColour;
    QTest::newRow("red highlight") << kHighlightColour;
}

// The pixels that change when a menu button takes the focus must include a frame
// around its caption, each of its pixels at 3:1 or more against what it replaced.
void TestAccessibility::focusFrameStandsOut()
{
    QFETCH(QColor, back);
    frmMain menu;
    menu.show();
    // Waiting for exposure is not enough here: a widget has the keyboard focus only while its
    // window is the active one.
    QVERIFY(QTest::qWaitForWindowActive(&menu));
    auto *modify = menu.findChild<QPushButton *>(QStringLiteral("cmdModify"));
    auto *other = menu.findChild<QPushButton *>(QStringLiteral("cmdDelete"));
    QVERIFY(modify && other);
    // The colour is set before either image is taken, so the background is the same in both and
    // does not count as a change.
    setBackColour(modify, back);

    // The focus is parked on another button first, so that the first image surely shows this one
    // without its frame. Tab is given as the reason because that is how a keyboard user arrives.
    other->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(other->hasFocus());
    const QImage plain = modify->grab().toImage();
    modify->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(modify->hasFocus());
    const QImage focused = modify->grab().toImage();
    // The images are compared pixel by pixel at the same positions, which needs equal sizes.
    QCOMPARE(plain.size(), focused.size());

    QStyleOptionButton option;
    option.initFrom(modify);
    // The style itself is asked where it puts the focus rectangle, so the test follows the style
    // if the inset changes.
    const QRect frame = modify->style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, modify);
    // An empty rectangle would leave both counters at 0, and the final comparison 0 >= 0 would
    // pass without having looked at a single pixel.
    QVERIFY(frame.width() > 10 && frame.height() > 10);
    const qreal ratio = focused.devicePixelRatio();
    int onFrame = 0, strong = 0;
    for (int y = frame.top(); y <= frame.bottom(); ++y) {
        for (int x = frame.left(); x <= frame.right(); ++x) {
            // Just the outline is counted: a rectangle of 20 by 12 has 2 * 20 + 2 * 12 - 4 = 60
            // such pixels.
            if (x != frame.left() && x != frame.right() && y != frame.top() && y != frame.bottom())
                continue;
            ++onFrame;
            // The rectangle is in logical pixels and the image in device pixels. At a ratio of 2
            // the point (5, 4) is read at (10, 8), one sample for each logical pixel.
            const QPoint p(int(x * ratio), int(y * ratio));
            if (contrast(focused.pixelColor(p), plain.pixelColor(p)) >= 3.0)
                ++strong;
        }
    }
    // Nine tenths of the outline are enough, rounded down: of 60 pixels 54 must reach the ratio.
    QVERIFY2(strong >= onFrame * 9 / 10,
             qPrintable(QStringLiteral("%1 of %2 frame pixels at 3:1").arg(strong).arg(onFrame)));
}

void TestAccessibility::boxFocusFrameStandsOut_data()
{
    // The rows carry object names, which the test hands to findChild.
    QTest::addColumn<QString>("control");
    for (const char *name : {"txtLast", "txtComment", "ComboSex"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// A focused box or list is framed at its edge, each pixel of the frame at 3:1 or more
// against the panel around it and against what the edge showed unfocused; nothing
// inside the edge moves.
void TestAccessibility::boxFocusFrameStandsOut()
{
    QFETCH(QString, control);
    MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    auto *box = form->findChild<QWidget *>(control);
    auto *other = form->findChild<QWidget *>(QStringLiteral("txtCity"));
    QVERIFY(box && other);
    // Taken before any focus change, so that a box which grows or shifts to make room for its
    // frame is caught below.
    const QRect before = box->geometry();

    other->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(other->hasFocus());
    const QImage plain = box->grab().toImage();
    box->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(box->hasFocus());
    const QImage focused = box->grab().toImage();
    QCOMPARE(box->geometry(), before);
    QCOMPARE(plain.size(), focused.size());

    // Here the frame is looked for on the outermost pixels of the widget. QRect's right and bottom
    // are inclusive, hence the <= in the loops.
    const QRect edge = box->rect();
    const qreal ratio = focused.devicePixelRatio();
    int onFrame = 0, strong = 0;
    for (int y = edge.top(); y <= edge.bottom(); ++y) {
        for (int x = edge.left(); x <= edge.right(); ++x) {
            if (x != edge.left() && x != edge.right() && y != edge.top() && y != edge.bottom())
                continue;
            ++onFrame;
            const QPoint p(int(x * ratio), int(y * ratio));
            const QColor c = focused.pixelColor(p);
            // Both comparisons are needed: a frame close to the panel colour would melt into its
            // surroundings, and one close to the old edge would not show that the focus had
            // arrived.
            if (contrast(c, kPanelColour) >= 3.0 && contrast(c, plain.pixelColor(p)) >= 3.0)
                ++strong;
        }
    }
    QVERIFY2(strong >= onFrame * 9 / 10,
             qPrintable(QStringLiteral("%1 of %2 frame pixels at 3:1").arg(strong).arg(onFrame)));
    // Inside the frame the box looks as it did, but for the caret.
    const QRect inner = QRect(QPoint(int(3 * ratio), int(3 * ratio)),
                              QPoint(int((edge.right() - 3) * ratio), int((edge.bottom() - 3) * ratio)));
    int changed = 0;
    // Unlike the outline, the inside is compared at every device pixel, starting three logical
    // pixels in from each edge so that the frame itself is left out.
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x)
            changed += focused.pixel(x, y) != plain.pixel(x, y);
    }
    // The allowance for the caret grows with the height and the scale. At a ratio of 1 it is 4
    // pixels a row, so 80 for 20 rows; at a ratio of 2 it is 6 a row.
    QVERIFY2(changed <= inner.height() * 2 * int(ratio + 1), qPrintable(QString::number(changed)));
}

void TestAccessibility::recordShownIsTold_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::addColumn<QString>("press"); // a button, or empty for a lookup of id 3 in the id box
    QTest::addColumn<QString>("told");
    QTest::newRow("lookup in Modify")
        << FormMode::Modify << QString()
        << QStringLiteral("Address Id 3, Last Name Adams, First Name FirstName of Adams");
    QTest::newRow("lookup in Find") << FormMode::Find << QString()
                                    << QStringLiteral(
                                           "Address Id 3, Last Name Adams, First Name FirstName of Adams");
    QTest::newRow("Next in View") << FormMode::View << QStringLiteral("cmdNext")
                                  << QStringLiteral(
                                         "Address Id 5, Last Name Baker, First Name FirstName of Baker");
}

namespace {

// The names of the notifications that appear while it lives, as a reader is told of them.
class NotificationsShown : public QObject
{
public:
    NotificationsShown() { qApp->installEventFilter(this); }
    QStringList take() { return std::exchange(m_shown, {}); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(watched);
            if (iface && iface->role() == QAccessible::Notification)
                m_shown << iface->text(QAccessible::Name);
        }
        return false;
    }

private:
    QStringList m_shown;
};

} // namespace

// The form tells whose record it now shows by a notification that appears, each time it
// shows one, the same again too; the focus stays where it was and nothing on screen changes.
void TestAccessibility::recordShownIsTold()
{
    QFETCH(FormMode, mode);
    QFETCH(QString, press);
    QFETCH(QString, told);
    m_register->addRows({test::sampleRecord(QStringLiteral("5"), QStringLiteral("Baker"))});
    MessageRecorder messages;
    auto form = test::openForm(mode);
    QVERIFY(form);
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QWidget *focused =
        press.isEmpty() ? static_cast<QWidget *>(form->txtAccount) : form->findChild<QPushButton *>(press);
    QVERIFY(focused);
    focused->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(focused->hasFocus());
    NotificationsShown shown;
    const auto showRecord = [&] {
        if (press.isEmpty())
            test::lookUp(*form, QStringLiteral("3"));
        else
            QTest::keyClick(focused, Qt::Key_Space);
    };
    showRecord();
    QVERIFY(messages.messages().isEmpty());
    QVERIFY(focused->hasFocus());
    QCOMPARE(shown.take(), QStringList{told});

    // It takes no room on screen and never the focus.
    QWidget *note = nullptr;
    for (QWidget *w : form->findChildren<QWidget *>()) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        if (iface && iface->role() == QAccessible::Notification)
            note = w;
    }
    QVERIFY(note);
    QVERIFY(note->size().isEmpty());
    QCOMPARE(note->focusPolicy(), Qt::NoFocus);

    if (press.isEmpty()) {
        showRecord();
        QCOMPARE(shown.take(), QStringList{told});
    }
}

void TestAccessibility::aboutValuesReadWithCaptions_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("caption");
    // Three values are expected under this one caption, so its text is kept in one place.
    const QString by = QStringLiteral("Programmed By : :");
    QTest::newRow("team") << QStringLiteral("Kinroll Team") << by;
    QTest::newRow("first credit") << QStringLiteral("Design and development") << by;
    QTest::newRow("second credit") << QStringLiteral("The Kinroll contact register") << by;
    QTest::newRow("e-mail") << QStringLiteral("team@kinroll.example.org") << QStringLiteral("E-mail :");
    QTest::newRow("web") << QStringLiteral("https://kinroll.example.org") << QStringLiteral("Visit Me At :");
}

// Each value label is labelled by the caption before it, which labels it back, and reads
// its value as its text.
void TestAccessibility::aboutValuesReadWithCaptions()
{
    QFETCH(QString, value);
    QFETCH(QString, caption);
    frmAbout about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QLabel *valueLabel = nullptr;
    for (QLabel *label : about.findChildren<QLabel *>()) {
        if (label->text() == value)
            valueLabel = label;
    }
    QVERIFY(valueLabel);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(valueLabel);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::StaticText);
    QCOMPARE(iface->text(QAccessible::Name), caption);
    QVERIFY(iface->textInterface());
    QCOMPARE(iface->textInterface()->text(0, -1), value);
    QVERIFY(textDrawnInside(iface, valueLabel));
    const auto labels = iface->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QAccessibleInterface *captionIface = labels.first().first;
    QCOMPARE(captionIface->text(QAccessible::Name), caption);
    bool labelsBack = false;
    for (const auto &[other, relation] : captionIface->relations(QAccessible::Labelled))
        labelsBack = labelsBack || other->object() == valueLabel;
    QVERIFY(labelsBack);
}

void TestAccessibility::aboutLogoIsNamed()
{
    frmAbout about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QAccessibleInterface *logo =
        QAccessible::queryAccessibleInterface(about.findChild<QLabel *>(QStringLiteral("Picture1")));
    // Catches a missing label as well, because Qt answers a query for a null object with a null
    // interface.
    QVERIFY(logo);
    // The picture sits in a QLabel, but it must be announced as a graphic and not as static text.
    QCOMPARE(logo->role(), QAccessible::Graphic);
    QCOMPARE(logo->text(QAccessible::Name), QStringLiteral("Kinroll logo"));
}

// The test class is declared in this source file, so the moc output has to be included after it.
QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
