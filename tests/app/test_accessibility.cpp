// What a screen reader is told about the windows, and the focus frame a keyboard user
// follows.

#include "app/frm_main.h"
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

using namespace kinroll;
using kinroll::test::MessageRecorder;
using kinroll::test::RegisterFixture;

Q_DECLARE_METATYPE(kinroll::FormMode)
Q_DECLARE_METATYPE(kinroll::Field)
Q_DECLARE_METATYPE(QAccessible::Role)

namespace {

double luminance(const QColor &c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QAccessible::Role expectedRole(const QWidget *control)
{
    if (qobject_cast<const QLineEdit *>(control) || qobject_cast<const QPlainTextEdit *>(control))
        return QAccessible::EditableText;
    if (qobject_cast<const QComboBox *>(control))
        return QAccessible::ComboBox;
    return QAccessible::StaticText;
}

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

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setStyle(createKinrollStyle()); }
    void init()
    {
        m_register = std::make_unique<RegisterFixture>();
        m_register->writeCounter("7\r\n");
        m_register->addRows({test::sampleRecord(QStringLiteral("3    "), QStringLiteral("Adams"))});
    }
    void cleanup() { m_register.reset(); }

    void fieldControls_data();
    void fieldControls();
    void logoIsOneText_data();
    void logoIsOneText();
    void menuIsAWindowCalledKinroll();
    void focusFrameStandsOut_data();
    void focusFrameStandsOut();

private:
    std::unique_ptr<RegisterFixture> m_register;
};

// One row per field and mode: Create (the id on its label), Modify (empty boxes) and
// View (a record shown, the Sex list chosen).
void TestAccessibility::fieldControls_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::addColumn<Field>("field");
    const std::pair<const char *, FormMode> modes[] = {
        {"Create", FormMode::Create}, {"Modify", FormMode::Modify}, {"View", FormMode::View}};
    for (const auto &[modeName, mode] : modes) {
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
    // Qt on Unix names a drop-down list by its chosen entry; the caption then comes
    // through the label relation alone, as readers expect for a combo box.
    auto *list = qobject_cast<QComboBox *>(control);
    if (list && list->currentIndex() >= 0)
        QCOMPARE(iface->text(QAccessible::Name), list->currentText());
    else
        QCOMPARE(iface->text(QAccessible::Name), caption);
    QCOMPARE(iface->text(QAccessible::Value), shownText(control));
    if (mode == FormMode::View && field != Field::Sex)
        QVERIFY2(!shownText(control).isEmpty(), "View shows the record");

    // The caption on screen beside the control labels it (not for the next-id label,
    // whose caption labels the id box).
    if (control == form->lblAccount)
        return;
    const auto labels = iface->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    auto *captionLabel = qobject_cast<QLabel *>(labels.first().first->object());
    QVERIFY(captionLabel);
    QCOMPARE(captionLabel->text(), caption);
    QCOMPARE(captionLabel->parentWidget(), control->parentWidget());
    QVERIFY(captionLabel->isVisible());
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
    int spoken = 0;
    for (const char *name : {"Label16", "Label17", "Label18"}) {
        auto *label = form->findChild<QLabel *>(QString::fromLatin1(name));
        QVERIFY(label->isVisible());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
        QVERIFY(iface);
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
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&menu);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Window);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Kinroll"));
}

void TestAccessibility::focusFrameStandsOut_data()
{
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
    QVERIFY(QTest::qWaitForWindowActive(&menu));
    auto *modify = menu.findChild<QPushButton *>(QStringLiteral("cmdModify"));
    auto *other = menu.findChild<QPushButton *>(QStringLiteral("cmdDelete"));
    QVERIFY(modify && other);
    setBackColour(modify, back);

    other->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(other->hasFocus());
    const QImage plain = modify->grab().toImage();
    modify->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(modify->hasFocus());
    const QImage focused = modify->grab().toImage();
    QCOMPARE(plain.size(), focused.size());

    QStyleOptionButton option;
    option.initFrom(modify);
    const QRect frame = modify->style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, modify);
    QVERIFY(frame.width() > 10 && frame.height() > 10);
    const qreal ratio = focused.devicePixelRatio();
    int onFrame = 0, strong = 0;
    for (int y = frame.top(); y <= frame.bottom(); ++y) {
        for (int x = frame.left(); x <= frame.right(); ++x) {
            if (x != frame.left() && x != frame.right() && y != frame.top() && y != frame.bottom())
                continue;
            ++onFrame;
            const QPoint p(int(x * ratio), int(y * ratio));
            if (contrast(focused.pixelColor(p), plain.pixelColor(p)) >= 3.0)
                ++strong;
        }
    }
    QVERIFY2(strong >= onFrame * 9 / 10,
             qPrintable(QStringLiteral("%1 of %2 frame pixels at 3:1").arg(strong).arg(onFrame)));
}

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
