/*
 * Tests how the main menu opens the About dialog and how both go away. The dialog is a child of
 * the menu that does not block it, a second click reuses the one already open, and ending the
 * program leaves neither window visible. Each test builds its own menu, presses its buttons by
 * object name and looks at the outcome through aboutDialog().
 */
#include "app/frm_main.h"
#include "forms/about/frm_about.h"

#include <QApplication>
#include <QPushButton>
#include <QtTest>

using namespace kinroll;

class TestAboutMenu : public QObject
{
    Q_OBJECT

private slots:
    void showsBesideTheMenu();
    void secondClickBringsTheSameDialogToFront();
    void opensAgainAfterOK();
    void endingTheProgramClosesIt_data();
    void endingTheProgramClosesIt();
};

namespace {

// Gives null when no button has that name; callers use the result unchecked, so the names must
// match the menu's.
QPushButton *button(frmMain &menu, const char *name)
{
    return menu.findChild<QPushButton *>(QString::fromLatin1(name));
}

} // namespace

void TestAboutMenu::showsBesideTheMenu()
{
    frmMain menu;
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    button(menu, "cmdAbout")->click(); // returns: the dialog does not block
    frmAbout *about = menu.aboutDialog();
    QVERIFY(about);
    QVERIFY(about->isVisible());
    QVERIFY(!about->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(menu.isVisible());
    QCOMPARE(about->parentWidget(), &menu);
}

void TestAboutMenu::secondClickBringsTheSameDialogToFront()
{
    frmMain menu;
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    button(menu, "cmdAbout")->click();
    QPointer<frmAbout> first = menu.aboutDialog();
    QVERIFY(QTest::qWaitForWindowActive(first));

    // The menu has to be in front first, or the second click would have nothing to change.
    menu.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &menu);
    button(menu, "cmdAbout")->click();
    QCOMPARE(menu.aboutDialog(), first.data());
    // Catches a second dialog left beside the first, which the comparison of pointers alone would
    // miss.
    QCOMPARE(menu.findChildren<frmAbout *>().size(), 1);
    QTRY_COMPARE(QApplication::activeWindow(), first.data());
}

void TestAboutMenu::opensAgainAfterOK()
{
    frmMain menu;
    menu.show();
    button(menu, "cmdAbout")->click();
    menu.aboutDialog()->cmdOK->click();
    // Either outcome will do: the closed dialog may be deleted or only hidden.
    QTRY_VERIFY(!menu.aboutDialog() || !menu.aboutDialog()->isVisible());
    button(menu, "cmdAbout")->click();
    QVERIFY(menu.aboutDialog());
    QVERIFY(menu.aboutDialog()->isVisible());
    // Retried, since a dialog deleted through the event loop may still be a child for a moment.
    QTRY_COMPARE(menu.findChildren<frmAbout *>().size(), 1);
}

void TestAboutMenu::endingTheProgramClosesIt_data()
{
    QTest::addColumn<bool>("byCloseBox");
    QTest::newRow("Exit") << false;
    QTest::newRow("close box") << true;
}

void TestAboutMenu::endingTheProgramClosesIt()
{
    QFETCH(bool, byCloseBox);
    frmMain menu;
    menu.show();
    button(menu, "cmdAbout")->click();
    QPointer<frmAbout> about = menu.aboutDialog();
    QVERIFY(about && about->isVisible());
    if (byCloseBox)
        menu.close();
    else
        button(menu, "cmdExit")->click();
    QVERIFY(!menu.isVisible());
    // The QPointer turns null if the dialog is destroyed with the ending, so a dead object is not
    // touched.
    QVERIFY(!about || !about->isVisible());
}

QTEST_MAIN(TestAboutMenu)
#include "test_about_menu.moc"
