/*
 * Tests the About dialog as it is built and as it is shown: the place, text, font and colour of
 * its controls, the window's own properties, the pixels it paints, its tab order and its answer to
 * keys. The layout test goes by a table whose rows name a control, which is then looked up by
 * object name in a fresh dialog. The tests that press keys show the dialog and wait until it is
 * active, because the keys go to its focus widget. Where a program would be started, a fake
 * registry and launcher are put in first.
 */
#include "forms/about/frm_about.h"
#include "forms/common/twips_layout.h"
#include "tests/about/fake_system.h"
#include "tests/support/message_recorder.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace kinroll;

class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void window();
    void drawn();
    void centredOnOwner();
    void tabOrderAndFocus();
    void keysPressOK_data();
    void keysPressOK();
    void accessKeyStartsSysInfo();
};

// QRect only carries four numbers here: left, top, width and height in twips. layout() turns them
// into pixels.
void TestAboutDialog::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<double>("points");
    QTest::addColumn<QColor>("colour"); // invalid: the style's own

    const QString sans = QStringLiteral("MS Sans Serif");
    const QColor red(255, 0, 0);
    const QColor blue(0, 0, 192);
    // A default QColor is invalid, and layout() then skips the colour check for that row.
    const QColor none;
    QTest::newRow("Picture1") << "Picture1" << QRect(120, 120, 495, 495) << "" << sans << 8.25 << none;
    QTest::newRow("Label1") << "Label1" << QRect(720, 120, 4095, 495) << "Kinroll"
                            << "Algerian" << 21.75 << none;
    QTest::newRow("Label2") << "Label2" << QRect(120, 720, 1455, 255) << "Programmed By : :" << sans << 8.25
                            << none;
    QTest::newRow("Label3") << "Label3" << QRect(1560, 840, 2895, 255) << "Kinroll Team" << sans << 12.0
                            << red;
    QTest::newRow("Label6") << "Label6" << QRect(1560, 1200, 2295, 255) << "Design and development" << sans
                            << 8.25 << blue;
    QTest::newRow("Label7") << "Label7" << QRect(1560, 1560, 3255, 255) << "The Kinroll contact register"
                            << sans << 8.25 << blue;
    // The expected colour is read from the application's palette, not written as a number, since
    // it depends on the style the test runs under.
    QTest::newRow("Label4") << "Label4" << QRect(600, 1920, 855, 255) << "E-mail :" << sans << 9.75
                            << QApplication::palette().color(QPalette::Shadow);
    QTest::newRow("Label5") << "Label5" << QRect(1560, 1920, 2655, 255) << "team@kinroll.example.org" << sans
                            << 9.75 << red;
    QTest::newRow("Label8") << "Label8" << QRect(360, 2280, 1095, 255) << "Visit Me At :" << sans << 8.25
                            << none;
    QTest::newRow("Label9") << "Label9" << QRect(1560, 2280, 2535, 255) << "https://kinroll.example.org"
                            << sans << 8.25 << blue;
    QTest::newRow("Line1") << "Line1" << QRect(0, 2640, 5432, 15) << "" << sans << 8.25
                           << QColor(128, 128, 128);
    QTest::newRow("cmdSysInfo") << "cmdSysInfo" << QRect(240, 2760, 1452, 345) << "&System Info..." << sans
                                << 8.25 << none;
    QTest::newRow("cmdOK") << "cmdOK" << QRect(2880, 2760, 1467, 345) << "OK" << sans << 8.25 << none;
}

void TestAboutDialog::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(double, points);
    QFETCH(QColor, colour);

    frmAbout about;
    auto *control = about.findChild<QWidget *>(name);
    QVERIFY(control);
    // Geometry is relative to the parent, so the next comparison means a place in the dialog only
    // for a direct child.
    QCOMPARE(control->parentWidget(), &about);
    // At 15 twips to a pixel, Picture1's 120, 120, 495, 495 come to 8, 8, 33, 33. The 1452 of
    // cmdSysInfo is no whole number of pixels, so the expected size has to come from the same
    // rounding helper.
    QCOMPARE(control->geometry(), twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), text);
    if (auto *button = qobject_cast<QPushButton *>(control)) {
        QCOMPARE(button->text(), text);
        QCOMPARE(backColour(button), kPanelColour);
    }
    // QFont::family() gives the family asked for, not the one found, so this holds on a machine
    // without these fonts too.
    QCOMPARE(control->font().family(), family);
    QCOMPARE(control->font().pointSizeF(), points);
    QVERIFY(control->font().bold());
    if (colour.isValid())
        QCOMPARE(control->palette().color(QPalette::WindowText), colour);
    // Only the title has a back of its own.
    QCOMPARE(control->autoFillBackground(),
             name == QLatin1String("Label1") || qobject_cast<QPushButton *>(control));
}

void TestAboutDialog::window()
{
    frmAbout about;
    QCOMPARE(about.objectName(), QStringLiteral("frmAbout"));
    QCOMPARE(about.windowTitle(), QStringLiteral("About Kinroll"));
    QCOMPARE(about.size(), QSize(327, 212)); // 4905 x 3180 twips
    // Equal limits mean the user cannot resize the window.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QCOMPARE(about.windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(!(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(backColour(&about), kPanelColour);
    QVERIFY(!about.isModal());

    auto *title = about.findChild<QLabel *>(QStringLiteral("Label1"));
    QCOMPARE(backColour(title), QColor(192, 192, 255));
    QCOMPARE(title->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    QVERIFY(about.cmdOK->isDefault());
}

// What reaches the screen: the grey line across the whole width, the title's own back, the icon.
void TestAboutDialog::drawn()
{
    frmAbout about;
    // grab() paints the dialog without showing it. The samples below take widget pixels for image
    // pixels, which holds at a device pixel ratio of 1.
    const QImage image = about.grab().toImage();
    const int lineY = twipsToPixels(2640);
    QCOMPARE(image.pixelColor(2, lineY), QColor(128, 128, 128));
    QCOMPARE(image.pixelColor(image.width() - 1, lineY), QColor(128, 128, 128));
    QCOMPARE(image.pixelColor(2, lineY - 2), kPanelColour);
    QCOMPARE(image.pixelColor(twipsToPixels(720) + 1, twipsToPixels(120) + 1), QColor(192, 192, 255));

    auto *picture = about.findChild<QLabel *>(QStringLiteral("Picture1"));
    QCOMPARE(picture->pixmap().size(), picture->size());
    const QImage icon = picture->pixmap().toImage();
    // The centre must be opaque: a see-through one would mix with the panel colour and the
    // comparison on the next line would fail.
    QCOMPARE(icon.pixelColor(icon.width() / 2, icon.height() / 2).alpha(), 255);
    // Both centres name one pixel: 24, 24 in the window is 16, 16 in a 33-pixel icon placed at 8,
    // 8.
    QCOMPARE(image.pixelColor(picture->geometry().center()), icon.pixelColor(icon.rect().center()));
}

void TestAboutDialog::centredOnOwner()
{
    QWidget owner;
    owner.setGeometry(100, 120, 400, 300);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    frmAbout about(&owner);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    const QPoint offset = about.frameGeometry().center() - owner.frameGeometry().center();
    // The sum of both offsets counts: 1 and 1 pass, 2 and 1 do not. Odd sizes make an exact match
    // impossible to ask for.
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("off centre by %1, %2").arg(offset.x()).arg(offset.y())));
}

void TestAboutDialog::tabOrderAndFocus()
{
    frmAbout about;
    about.show();
    QVERIFY(QTest::qWaitForWindowActive(&about));
    QCOMPARE(about.focusWidget(), about.cmdOK);
    QWidget *w = about.cmdOK;
    // Coming back to OK after one other stop shows that the dialog has no third control in its tab
    // order.
    for (QWidget *expected :
         {static_cast<QWidget *>(about.cmdSysInfo), static_cast<QWidget *>(about.cmdOK)}) {
        // The focus chain also holds widgets that Tab passes over, such as labels, so step on
        // until one accepts it.
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        QCOMPARE(w, expected);
    }
}

void TestAboutDialog::keysPressOK_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void TestAboutDialog::keysPressOK()
{
    QFETCH(int, key);
    frmAbout about;
    about.show();
    QVERIFY(QTest::qWaitForWindowActive(&about));
    QSignalSpy pressed(about.cmdOK, &QPushButton::clicked);
    QTest::keyClick(about.focusWidget(), Qt::Key(key));
    // Esc must count as a click too: closing the dialog alone, as QDialog does by default, would
    // leave the spy at 0.
    QCOMPARE(pressed.count(), 1);
    QVERIFY(!about.isVisible());
}

void TestAboutDialog::accessKeyStartsSysInfo()
{
    test::FakeRegistry registry;
    test::FakeLauncher launcher;
    launcher.installed.insert(QStringLiteral("hardinfo"), QStringLiteral("/usr/bin/hardinfo"));
    test::MessageRecorder messages;
    frmAbout about;
    // The registry is empty, so neither value is found and the path can only come from the
    // launcher's installed programs.
    about.setSystem(registry, launcher);
    about.show();
    QVERIFY(QTest::qWaitForWindowActive(&about));
    QTest::keyClick(about.focusWidget(), Qt::Key_S, Qt::AltModifier);
    // An access key presses its button the way a click does, with a short animation.
    QTRY_COMPARE(launcher.started, QStringList{QStringLiteral("/usr/bin/hardinfo")});
    QVERIFY(messages.texts().isEmpty());
    QVERIFY(about.isVisible());
}

QTEST_MAIN(TestAboutDialog)
#include "test_about_dialog.moc"
