// The windows by keyboard: Tab leaves every box, Enter and Space press the focused
// button, Enter typed into a box presses none.

#include "app/frm_main.h"
#include "forms/about/frm_about.h"
#include "forms/record/frm_new.h"
#include "tests/about/fake_system.h"
#include "tests/record/record_fixture.h"
#include "tests/support/message_recorder.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace kinroll;
using kinroll::test::MessageRecorder;
using kinroll::test::RegisterFixture;

// Lets Qt's meta-type system hold a FormMode, which the test tables need for their mode column.
// The macro specialises a Qt template, so it stands outside every namespace.
Q_DECLARE_METATYPE(kinroll::FormMode)

namespace {

// Searches the whole tree below the window by object name. A miss is logged with the name and
// returned as null, so callers have to check before using the result.
QWidget *child(QWidget *window, const QString &name)
{
    QWidget *w = window->findChild<QWidget *>(name);
    if (!w)
        qWarning("no control %s", qPrintable(name));
    return w;
}

// A widget gets keyboard focus only in an active window, so showing it is not enough: the caller
// has to check the result before sending keys.
bool showActive(QWidget *window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace

// The tests share one pattern: open a window, wait until it is active, put the focus on a control,
// send real key events and look at focus, text, clicks and recorded messages.
class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    // Each test gets a register of its own with one row, so View opens on a record.
    void init()
    {
        m_register = std::make_unique<RegisterFixture>();
        m_register->addRows({test::sampleRecord(QStringLiteral("1    "), QStringLiteral("Adams"))});
    }
    void cleanup() { m_register.reset(); }

    void tabLeavesComments_data();
    void tabLeavesComments();
    void tabOutOfIdBoxInModify_data();
    void tabOutOfIdBoxInModify();
    void focusedButtonTakesEnterAndSpace_data();
    void focusedButtonTakesEnterAndSpace();
    void enterInABoxPressesNothing_data();
    void enterInABoxPressesNothing();

private:
    // Forms are locals of the test functions, so they are destroyed before cleanup() drops the
    // register they work on.
    std::unique_ptr<RegisterFixture> m_register;
    test::FakeRegistry m_registry;
    test::FakeLauncher m_launcher;
};

void TestKeyboard::tabLeavesComments_data()
{
    QTest::addColumn<FormMode>("mode");
    // Keys and modifiers travel as plain int and are cast back to the Qt types at the keyClick()
    // call.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("comments");
    // Previous, hidden in Create, comes first after the box in the tab order.
    QTest::newRow("Tab, Create") << FormMode::Create << int(Qt::Key_Tab) << int(Qt::NoModifier) << "cmdCreate"
                                 << "ab";
    QTest::newRow("Tab, View") << FormMode::View << int(Qt::Key_Tab) << int(Qt::NoModifier) << "cmdPrevious"
                               << "ab";
    // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift held. This row and the next
    // send one form each and expect the same move backwards.
    QTest::newRow("Shift+Tab") << FormMode::Create << int(Qt::Key_Backtab) << int(Qt::ShiftModifier)
                               << "txtRelation"
                               << "ab";
    QTest::newRow("Shift+Tab as Tab")
        << FormMode::Create << int(Qt::Key_Tab) << int(Qt::ShiftModifier) << "txtRelation"
        << "ab";
    // The one way to type a tab into the box: focus stays and "ab" becomes "ab\t".
    QTest::newRow("Ctrl+Tab") << FormMode::Create << int(Qt::Key_Tab) << int(Qt::ControlModifier)
                              << "txtComment"
                              << "ab\t";
}

void TestKeyboard::tabLeavesComments()
{
    QFETCH(FormMode, mode);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, focus);
    QFETCH(QString, comments);
    // Created before the form, so a message raised while the form opens counts against the test
    // too.
    MessageRecorder messages;
    auto form = test::openForm(mode);
    QVERIFY(form);
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->txtComment->setFocus();
    form->txtComment->setPlainText(QStringLiteral("ab"));
    // setPlainText() leaves the cursor at the start, where Ctrl+Tab would give "\tab" instead of
    // the expected "ab\t".
    form->txtComment->moveCursor(QTextCursor::End);

    QTest::keyClick(form->txtComment, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(form->focusWidget());
    QCOMPARE(form->focusWidget()->objectName(), focus);
    QCOMPARE(form->txtComment->toPlainText(), comments);
    QVERIFY(messages.messages().isEmpty());
}

void TestKeyboard::tabOutOfIdBoxInModify_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // True where the key has to disable the four fields checked in the test. Leaving the box by
    // Tab or Shift+Tab must not do so.
    QTest::addColumn<bool>("locks");
    QTest::addColumn<QString>("focus");
    QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << false << "txtLast";
    // Next and Previous are hidden in Modify: Cancel is the control before the box.
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << false << "cmdCancel";
    // Every other key that produces a character still reaches the key handler.
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier) << true << "txtAccount";
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << int(Qt::ControlModifier) << true << "txtAccount";
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << true << "txtAccount";
}

void TestKeyboard::tabOutOfIdBoxInModify()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, locks);
    QFETCH(QString, focus);
    MessageRecorder messages;
    auto form = test::openForm(FormMode::Modify);
    QVERIFY(form);
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The rows take it for granted that Modify starts in the id box.
    QCOMPARE(form->focusWidget(), form->txtAccount);

    QTest::keyClick(form->txtAccount, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // With locks false all four controls have to be enabled, with locks true all four disabled.
    // The control name is passed along to tell which one failed.
    for (Field f : {Field::LastName, Field::FirstName, Field::Age, Field::Sex})
        QVERIFY2(form->FieldControl(f)->isEnabled() == !locks, fieldSpec(f).control);
    QVERIFY(form->focusWidget());
    QCOMPARE(form->focusWidget()->objectName(), focus);
    // None of the keys may leave text in the box, whether it locks the fields or not.
    QVERIFY(form->txtAccount->text().isEmpty());
}

void TestKeyboard::focusedButtonTakesEnterAndSpace_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    struct Row
    {
        const char *window, *button;
    };
    // Seven buttons times three keys give 21 rows, named like "frmMain cmdAbout Return". Windows
    // are given by name, because the table is filled before any window exists.
    const Row rows[] = {{"frmMain", "cmdAbout"},   {"frmNew", "cmdPrevious"}, {"frmNew", "cmdCreate"},
                        {"frmNew", "cmdCancel"},   {"frmNew", "cmdNext"},     {"frmAbout", "cmdOK"},
                        {"frmAbout", "cmdSysInfo"}};
    // Return is the key of the main block and Enter the one on the keypad. Qt reports them as
    // different keys, so both are tried.
    const std::pair<const char *, Qt::Key> keys[] = {
        {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"Space", Qt::Key_Space}};
    for (const Row &r : rows) {
        for (const auto &[keyName, key] : keys) {
            QTest::addRow("%s %s %s", r.window, r.button, keyName)
                << QString::fromLatin1(r.window) << QString::fromLatin1(r.button) << int(key);
        }
    }
}

void TestKeyboard::focusedButtonTakesEnterAndSpace()
{
    QFETCH(QString, window);
    QFETCH(QString, button);
    QFETCH(int, key);
    MessageRecorder messages;
    // Held as QWidget so that three unrelated window types can share the steps below; the concrete
    // type is asked for again where it matters.
    std::unique_ptr<QWidget> owner;
    if (window == QLatin1String("frmMain")) {
        owner = std::make_unique<frmMain>();
    } else if (window == QLatin1String("frmNew")) {
        // View shows all four buttons.
        owner = test::openForm(FormMode::View);
    } else {
        auto about = std::make_unique<frmAbout>();
        // A System Info press must start nothing real.
        about->setSystem(m_registry, m_launcher);
        owner = std::move(about);
    }
    QVERIFY(owner);
    QVERIFY(showActive(owner.get()));
    auto *target = qobject_cast<QPushButton *>(child(owner.get(), button));
    QVERIFY(target);
    target->setFocus(Qt::TabFocusReason);
    // Made after the focus has moved, so it counts just what the key press causes.
    QSignalSpy clicked(target, &QPushButton::clicked);

    // A keypad Enter carries KeypadModifier, as it does from a real keyboard.
    QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    // Exactly one click: zero means the key was ignored, two that it was handled twice.
    QCOMPARE(clicked.count(), 1);
    // The About dialog is still open when keyClick() returns, so it does not block the menu. It is
    // closed here before the menu is destroyed.
    if (auto *menu = qobject_cast<frmMain *>(owner.get())) {
        QVERIFY(menu->aboutDialog() && menu->aboutDialog()->isVisible());
        menu->aboutDialog()->close();
    }
}

void TestKeyboard::enterInABoxPressesNothing_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("messages");
    // In the id box Enter runs the lookup and nothing else, also where the action
    // button would only close the form.
    const QString notFound = QStringLiteral("Address Deleted or Not Created");
    // Two messages, because the test presses Return and then keypad Enter, and each runs its own
    // lookup.
    QTest::newRow("id box, Find") << FormMode::Find << "txtAccount" << QStringList{notFound, notFound};
    QTest::newRow("id box, Modify") << FormMode::Modify << "txtAccount" << QStringList{notFound, notFound};
    QTest::newRow("Last Name") << FormMode::Create << "txtLast" << QStringList{};
    QTest::newRow("Sex") << FormMode::Create << "ComboSex" << QStringList{};
    QTest::newRow("Comments") << FormMode::Create << "txtComment" << QStringList{};
}

void TestKeyboard::enterInABoxPressesNothing()
{
    QFETCH(FormMode, mode);
    QFETCH(QString, box);
    QFETCH(QStringList, messages);
    // Not called messages, since QFETCH has already declared the expected list under that name.
    MessageRecorder recorder;
    auto form = test::openForm(mode);
    QVERIFY(form);
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // QSignalSpy cannot be copied, so the list holds shared pointers to the spies.
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (QPushButton *b : form->findChildren<QPushButton *>())
        spies << std::make_shared<QSignalSpy>(b, &QPushButton::clicked);
    QWidget *target = child(form.get(), box);
    QVERIFY(target);
    target->setFocus(Qt::TabFocusReason);
    // Gives the lookup an id to search for. The register's one row was added with id 1, so 9 is
    // not found.
    if (target == form->txtAccount)
        QTest::keyClick(target, Qt::Key_9);

    QTest::keyClick(target, Qt::Key_Return);
    QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
    // Every button of the form is watched, hidden ones included, so a press passed on to some
    // default button would show up as well.
    for (const auto &spy : spies)
        QCOMPARE(spy->count(), 0);
    // A form closed by the first Enter would otherwise go unnoticed.
    QVERIFY(form->isVisible());
    QCOMPARE(recorder.texts(), messages);
}

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
