/*
 * Drives the main menu window through its buttons, first checking its looks, tab order and hover
 * colour, then following clicks into the record form and back. A menu click does not return until
 * the modal record form has closed, so whileRecordFormOpen() has to queue its work before the
 * click; the form's own event loop then runs it. The tests learn through a flag whether that work
 * ran at all. Module1::ViewMode is global and outlives a test, so the test about it sets its own
 * starting value.
 */
#include "app/frm_main.h"
#include "data/module1.h"
#include "forms/common/twips_layout.h"
#include "forms/record/frm_new.h"
#include "tests/record/record_fixture.h"
#include "tests/support/message_recorder.h"

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace kinroll;

namespace {

// Runs `check` on the record form once the menu has shown it modally, then closes it with `close`.
void whileRecordFormOpen(std::function<void(frmNew *)> check, std::function<void(frmNew *)> close)
{
    // The zero timer fires in the next event loop to run, which is the modal form's if the click
    // follows at once. An event loop in between would fire it too early, with no form to find. The
    // functions are captured by copy because this call has returned by then.
    QTimer::singleShot(0, [check, close] {
        auto *form = qobject_cast<frmNew *>(QApplication::activeModalWidget());
        // On failure this leaves just the lambda, and neither check nor close runs. Callers
        // therefore test a flag of their own afterwards.
        QVERIFY(form);
        check(form);
        close(form);
    });
}

} // namespace

class TestMainMenu : public QObject
{
    Q_OBJECT

private slots:
    // Each test gets a register of its own: the record form opens a real one.
    void init() { m_register = std::make_unique<test::RegisterFixture>(); }
    void cleanup() { m_register.reset(); }

    void layout_data();
    void layout();
    void windowLooks();
    void tabOrderAndStartFocus();
    void hoverLeavesLastButtonRed();
    void formHidesMenuUntilClosed_data();
    void formHidesMenuUntilClosed();
    void viewModeIsSetBeforeTheFormStarts_data();
    void viewModeIsSetBeforeTheFormStarts();
    void exitClosesEveryWindow();

private:
    std::unique_ptr<test::RegisterFixture> m_register;
};

void TestMainMenu::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    // x, y, width and height in twips, relative to Frame1. The seven buttons are 375 high and 480
    // apart, from 360 down to 3240, which leaves a gap of 105 between neighbours.
    QTest::addColumn<QRect>("twips");
    QTest::newRow("cmdNew") << "cmdNew"
                            << "Create New Address" << QRect(240, 360, 2415, 375);
    QTest::newRow("cmdModify") << "cmdModify"
                               << "Modify Address" << QRect(240, 840, 2415, 375);
    QTest::newRow("cmdDelete") << "cmdDelete"
                               << "Delete Address" << QRect(240, 1320, 2415, 375);
    // Mind the names: cmdView carries "Find Address", and the button that reads "View Address" is
    // cmdDisplay.
    QTest::newRow("cmdView") << "cmdView"
                             << "Find Address" << QRect(240, 1800, 2415, 375);
    QTest::newRow("cmdDisplay") << "cmdDisplay"
                                << "View Address" << QRect(240, 2280, 2415, 375);
    QTest::newRow("cmdAbout") << "cmdAbout"
                              << "About Author" << QRect(240, 2760, 2415, 375);
    QTest::newRow("cmdExit") << "cmdExit"
                             << "Exiting Program . . . ." << QRect(240, 3240, 2415, 375);
}

void TestMainMenu::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    frmMain menu;
    auto *button = menu.findChild<QPushButton *>(name);
    QVERIFY(button);
    QCOMPARE(button->text(), caption);
    // A widget's geometry is relative to its parent, so the position checked next holds only
    // inside Frame1.
    QCOMPARE(button->parentWidget()->objectName(), QStringLiteral("Frame1"));
    QCOMPARE(button->geometry(), twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    QVERIFY(button->font().bold());
    QCOMPARE(button->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(backColour(button), kPanelColour);
    // With both flags off, Qt does not choose one of these buttons as the default that takes
    // Enter.
    QVERIFY(!button->isDefault());
    QVERIFY(!button->autoDefault());
}

void TestMainMenu::windowLooks()
{
    frmMain menu;
    QCOMPARE(menu.windowTitle(), QStringLiteral("Kinroll"));
    // Pixels here, not twips: the window sits at 204, 223 and is 200 wide and 269 high, even
    // before it is shown.
    QCOMPARE(menu.geometry(), QRect(204, 223, 200, 269));
    QCOMPARE(backColour(&menu), QColor(129, 155, 226));
    QVERIFY(menu.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(menu.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(menu.windowFlags() & Qt::WindowMaximizeButtonHint));
    auto *frame = menu.findChild<QGroupBox *>(QStringLiteral("Frame1"));
    QVERIFY(frame);
    QCOMPARE(frame->title(), QStringLiteral("Please Select An Option"));
    QCOMPARE(frame->geometry(), twipsRect(0, 0, 2895, 3975));
    // The buttons inside are bold, so their font must not come from a bold frame.
    QVERIFY(!frame->font().bold());
}

void TestMainMenu::tabOrderAndStartFocus()
{
    frmMain menu;
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QCOMPARE(menu.focusWidget()->objectName(), QStringLiteral("cmdNew"));
    // Starts with the button after cmdNew and ends at cmdNew, which proves that the order is a
    // closed ring. cmdExit comes before cmdAbout, although it stands below it in the window.
    const QStringList expected = {"cmdModify", "cmdDelete", "cmdView", "cmdDisplay",
                                  "cmdExit",   "cmdAbout",  "cmdNew"};
    QWidget *w = menu.findChild<QWidget *>(QStringLiteral("cmdNew"));
    for (const QString &name : expected) {
        w = w->nextInFocusChain();
        // The focus chain also holds widgets that Tab does not stop at; these are passed over.
        while (!(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
        QCOMPARE(w->objectName(), name);
    }
}

void TestMainMenu::hoverLeavesLastButtonRed()
{
    frmMain menu;
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    auto *modify = menu.findChild<QPushButton *>(QStringLiteral("cmdModify"));
    auto *about = menu.findChild<QPushButton *>(QStringLiteral("cmdAbout"));
    auto *frame = menu.findChild<QWidget *>(QStringLiteral("Frame1"));

    QTest::mouseMove(modify, QPoint(5, 5));
    // The move reaches the button through the event loop, so the colour is polled until it
    // changes.
    QTRY_COMPARE(backColour(modify), QColor(255, 0, 0));
    // Leaving the button for the frame, and then for the window's last pixel at 199, 268, must not
    // clear the red.
    QTest::mouseMove(frame, QPoint(2, 2));
    QTest::mouseMove(&menu, QPoint(menu.width() - 1, menu.height() - 1));
    QCOMPARE(backColour(modify), QColor(255, 0, 0));

    QTest::mouseMove(about, QPoint(5, 5));
    QTRY_COMPARE(backColour(about), QColor(255, 0, 0));
    // Only entering another button takes the red away, so no more than one button is red at a
    // time.
    for (QPushButton *b : menu.buttons()) {
        if (b != about)
            QCOMPARE(backColour(b), kPanelColour);
    }
}

void TestMainMenu::formHidesMenuUntilClosed_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("closeBy");
    // The enum is local, so the test compares the bare numbers: 0 is Cancel, 1 is CloseBox and
    // anything else ActionButton. A change of order has to be made in both places.
    enum { Cancel, CloseBox, ActionButton };
    QTest::newRow("create, Cancel") << "cmdNew" << int(Cancel);
    QTest::newRow("modify, close box") << "cmdModify" << int(CloseBox);
    QTest::newRow("delete, Cancel") << "cmdDelete" << int(Cancel);
    QTest::newRow("find, Main Menu") << "cmdView" << int(ActionButton);
    QTest::newRow("view, Main Menu") << "cmdDisplay" << int(ActionButton);
    QTest::newRow("view, close box") << "cmdDisplay" << int(CloseBox);
}

void TestMainMenu::formHidesMenuUntilClosed()
{
    QFETCH(QString, button);
    QFETCH(int, closeBy);
    test::MessageRecorder messages;
    frmMain menu;
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    auto *modify = menu.findChild<QPushButton *>(QStringLiteral("cmdModify"));
    // Qt drops a move to where the pointer already is, as after an earlier row.
    QTest::mouseMove(menu.findChild<QWidget *>(QStringLiteral("Frame1")), QPoint(1, 1));
    QTest::mouseMove(modify, QPoint(5, 5));
    QTRY_COMPARE(backColour(modify), QColor(255, 0, 0));

    // Set from inside the callback. The lambda may refer to locals because click() returns only
    // after the form has closed.
    bool seen = false;
    whileRecordFormOpen(
        [&](frmNew *) {
            seen = true;
            // A failure here leaves only the lambda, so the form is still closed and the click can
            // return.
            QVERIFY(!menu.isVisible());
        },
        [closeBy](frmNew *form) {
            if (closeBy == 0)
                form->cmdCancel->click();
            else if (closeBy == 1)
                form->close();
            else
                form->cmdCreate->click();
        });
    // Blocks until the callback has closed the form; the checks below see the menu after its
    // return.
    menu.findChild<QPushButton *>(button)->click();
    QVERIFY(seen);
    QVERIFY(menu.isVisible());
    // Hiding and showing again must neither move nor resize the window, nor clear the hover
    // colour.
    QCOMPARE(menu.geometry(), QRect(204, 223, 200, 269));
    QCOMPARE(backColour(modify), QColor(255, 0, 0));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TestMainMenu::viewModeIsSetBeforeTheFormStarts_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("viewMode");
    QTest::newRow("create") << "cmdNew" << false;
    QTest::newRow("find") << "cmdView" << false;
    QTest::newRow("view") << "cmdDisplay" << true;
}

void TestMainMenu::viewModeIsSetBeforeTheFormStarts()
{
    QFETCH(QString, button);
    QFETCH(bool, viewMode);
    test::MessageRecorder messages;
    // Starts from the opposite value, so a value that nobody set cannot pass: the "view" row
    // begins with false and has to find true once the form is open.
    Module1::ViewMode = !viewMode;
    frmMain menu;
    menu.show();
    bool seen = false;
    whileRecordFormOpen(
        [&](frmNew *) {
            seen = true;
            QCOMPARE(Module1::ViewMode, viewMode);
        },
        [](frmNew *form) { form->cmdCancel->click(); });
    menu.findChild<QPushButton *>(button)->click();
    // A form that never opened would check nothing.
    QVERIFY(seen);
}

void TestMainMenu::exitClosesEveryWindow()
{
    frmMain menu;
    menu.show();
    // A second top-level window with no tie to the menu: cmdExit has to close this one too, not
    // just its own window.
    QWidget other;
    other.show();
    menu.findChild<QPushButton *>(QStringLiteral("cmdExit"))->click();
    QVERIFY(!menu.isVisible());
    QVERIFY(!other.isVisible());
}

QTEST_MAIN(TestMainMenu)
#include "test_main_menu.moc"
