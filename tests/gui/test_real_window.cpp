// Kinroll in a real window on an X server of the test's own, driven as a person
// would: real pointer moves and key presses, the screen read back as pixels, the
// register read back with sqlite3.

#include "data/address_record.h"
#include "forms/common/twips_layout.h"
#include "tests/gui/x_session.h"
#include "tests/support/file_bytes.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace kinroll;
using namespace kinroll::test;

namespace {

const QString kMenuTitle = QStringLiteral("Kinroll");

// Share of the pixels inside `rect` (inset past the border) of the hue of `colour`.
// The style shades a button's back colour, so the hue tells it, not the exact value;
// dark text and grey edges count for neither colour.
double shareOfHue(const QImage &image, const QRect &rect, const QColor &colour)
{
    const QRect inner = rect.adjusted(4, 4, -4, -4);
    const int hue = colour.hsvHue();
    int near = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = qAbs(c.hsvHue() - hue);
            if (c.hsvHue() >= 0 && qMin(distance, 360 - distance) <= 15 && c.hsvSaturationF() > 0.15 &&
                c.valueF() > 0.4)
                ++near;
        }
    }
    return double(near) / double(qMax(1, inner.width() * inner.height()));
}

// A menu button's rectangle inside the menu window (its frame lies at the window's corner).
QRect menuButton(int top)
{
    return twipsRect(240, top, 2415, 375);
}

} // namespace

class TestRealWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hoverLeavesLastButtonRed();
    void keyboardOnlyRun();
    void windowsOpenOnScreen_data();
    void windowsOpenOnScreen();
    void styleOptionsChangeNothing();

private:
    // Starts the copied Kinroll and waits for its menu; null after a failed check.
    bool startKinroll(const QStringList &arguments = {}, const QMap<QString, QString> &environment = {});
    // Waits until a window other than those in `except` has the title and the keyboard focus.
    std::optional<WindowId> waitForFocusedWindow(const QString &title, const QList<WindowId> &except = {});
    // Ctrl+A, Ctrl+C in the focused box: what a person would paste from it.
    QString copyFocusedBox();
    // The window once two screenshots in a row agree: a window just shown on a busy
    // machine may still be painting, or drawing the focus it was given.
    QImage settledScreenshot(WindowId window) const;

    std::unique_ptr<XSession> m_x;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_programDir;
    QString m_workDir;
    std::unique_ptr<XProgram> m_kinroll;
    WindowId m_menu = 0;
};

void TestRealWindow::initTestCase()
{
    m_x = std::make_unique<XSession>();
    if (m_x->serverMissing())
        QSKIP(qPrintable(QStringLiteral("no X server could be started: ") + m_x->error()));
    QVERIFY2(m_x->error().isEmpty(), qPrintable(m_x->error()));
}

// Each test runs a fresh copy of the built program in a fresh folder: the register
// lies beside the copy, the counter file in the working directory.
void TestRealWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_programDir = m_dir->filePath(QStringLiteral("bin"));
    m_workDir = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(m_workDir));
    QVERIFY(!copyProgram(QStringLiteral(KINROLL_PROGRAM), m_programDir).isEmpty());
}

void TestRealWindow::cleanup()
{
    if (m_kinroll && m_kinroll->running())
        qWarning().noquote() << "Kinroll still running; its output:\n" << m_kinroll->output();
    m_kinroll.reset();
    m_dir.reset();
    m_menu = 0;
}

bool TestRealWindow::startKinroll(const QStringList &arguments, const QMap<QString, QString> &environment)
{
    m_kinroll = m_x->launch(LaunchOptions{QDir(m_programDir).filePath(QStringLiteral("kinroll")), m_workDir,
                                          arguments, environment, false});
    [&] { QVERIFY2(m_kinroll->error().isEmpty(), qPrintable(m_kinroll->error())); }();
    if (!m_kinroll->error().isEmpty())
        return false;
    const std::optional<WindowId> menu = m_x->waitForWindow(kMenuTitle, m_kinroll->pid());
    [&] { QVERIFY2(menu, m_kinroll->output().constData()); }();
    if (!menu)
        return false;
    m_menu = *menu;
    return m_x->activate(m_menu);
}

QImage TestRealWindow::settledScreenshot(WindowId window) const
{
    QImage last = m_x->screenshot(window);
    for (int tries = 0; tries < 60; ++tries) {
        QTest::qWait(50);
        QImage now = m_x->screenshot(window);
        if (now == last)
            return now;
        last = std::move(now);
    }
    return last;
}

void TestRealWindow::hoverLeavesLastButtonRed()
{
    QVERIFY(startKinroll());
    const QRect window = m_x->geometry(m_menu);
    QVERIFY(window.isValid());
    const QRect modify = menuButton(840);
    const QRect about = menuButton(2760);
    auto redShare = [&](const QRect &button) {
        return shareOfHue(m_x->screenshot(m_menu), button, kHighlightColour);
    };

    QVERIFY(m_x->moveMouse(window.topLeft() + modify.center()));
    QTRY_VERIFY2(redShare(modify) > 0.5, "the pointer over Modify Address turns it red");
    QVERIFY(redShare(about) < 0.05);

    // Off the buttons, inside the window and then outside it: nothing restores the colour.
    QVERIFY(m_x->moveMouse(window.topLeft() + QPoint(3, window.height() - 3)));
    QVERIFY(m_x->moveMouse(window.bottomRight() + QPoint(200, 200)));
    QTest::qWait(300);
    QVERIFY(redShare(modify) > 0.5);

    QVERIFY(m_x->moveMouse(window.topLeft() + about.center()));
    QTRY_VERIFY(redShare(about) > 0.5);
    const QImage shot = m_x->screenshot(m_menu);
    QVERIFY(shareOfHue(shot, modify, kHighlightColour) < 0.05);
    QVERIFY(shareOfHue(shot, modify, kPanelColour) > 0.5);

    // "Exiting Program . . . ." by a real click ends the process.
    const QRect exitButton = menuButton(3240);
    QVERIFY(m_x->moveMouse(window.topLeft() + exitButton.center()));
    QVERIFY(m_x->click());
    QVERIFY(m_kinroll->waitForExit());
    QCOMPARE(m_kinroll->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_kinroll->exitCode(), 0);
}

std::optional<WindowId> TestRealWindow::waitForFocusedWindow(const QString &title,
                                                             const QList<WindowId> &except)
{
    QDeadlineTimer deadline(15000);
    do {
        for (WindowId w : m_x->windows(title, m_kinroll->pid())) {
            if (!except.contains(w) && m_x->focusedWindow() == w)
                return w;
        }
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

QString TestRealWindow::copyFocusedBox()
{
    if (!m_x->key({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")}))
        return QStringLiteral("<no key>");
    return m_x->clipboard();
}

// A new user's round by keyboard alone: create a record, see it in View and in Find,
// leave the program.
void TestRealWindow::keyboardOnlyRun()
{
    QVERIFY(writeFileBytes(QDir(m_workDir).filePath(QStringLiteral("AccNo.cnt")), "7\r\n"));
    QVERIFY(startKinroll());
    const QList<WindowId> menu{m_menu};

    // "Create New Address" has the focus at start.
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    std::optional<WindowId> form = waitForFocusedWindow(QStringLiteral("Create Account"));
    QVERIFY2(form, "Enter on Create New Address opens the form, focused");

    // The boxes in tab order from Last Name, the Sex list chosen by its initial.
    const QList<std::pair<Field, QString>> typed = {
        {Field::LastName, QStringLiteral("Quigley")},
        {Field::FirstName, QStringLiteral("Peggy")},
        {Field::Age, QStringLiteral("42")},
        {Field::Sex, QStringLiteral("F")},
        {Field::EMail, QStringLiteral("peggy@example.org")},
        {Field::HomePage, QStringLiteral("https://peggy.example.org/")},
        {Field::Address1, QStringLiteral("12 Quay Road")},
        {Field::City, QStringLiteral("Galway")},
        {Field::State, QStringLiteral("Connacht")},
        {Field::ZipCode, QStringLiteral("H91 X2Y3")},
        {Field::Phone, QStringLiteral("091 555 0199")},
        {Field::Relation, QStringLiteral("Cousin, by marriage")},
        {Field::Comments, QStringLiteral("Met at the fair")},
    };
    for (const auto &[field, text] : typed) {
        QVERIFY(m_x->type(text));
        if (field == Field::Comments) {
            // Ctrl+Tab types a tab and Enter a new line in the Comments box.
            QVERIFY(m_x->key({QStringLiteral("ctrl+Tab")}));
            QVERIFY(m_x->type(QStringLiteral("in June")));
            QVERIFY(m_x->key({QStringLiteral("Return")}));
            QVERIFY(m_x->type(QStringLiteral("bring photos")));
        }
        // From Comments, Tab reaches Create Address (Previous is hidden here).
        QVERIFY(m_x->key({QStringLiteral("Tab")}));
    }
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    QVERIFY2(m_x->waitForWindowGone(*form), "Create Address pressed with Enter closes the form");
    QVERIFY2(waitForFocusedWindow(kMenuTitle), "the menu comes back");

    const std::optional<QList<QVariantMap>> rows = sqliteRows(
        QDir(m_programDir).filePath(QStringLiteral("Address.mdb")), QStringLiteral("SELECT * FROM Address"));
    QVERIFY(rows);
    QCOMPARE(rows->size(), 1);
    const QVariantMap row = rows->first();
    QCOMPARE(row.value(QStringLiteral("AddressId")).toString(), QStringLiteral("7    "));
    QVERIFY(!row.value(QStringLiteral("Date")).toString().isEmpty());
    QMap<Field, QString> expected;
    for (const auto &[field, text] : typed)
        expected[field] = text;
    expected[Field::Sex] = QStringLiteral("Female");
    expected[Field::Comments] = QStringLiteral("Met at the fair\tin June\nbring photos");
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(row.value(QString::fromLatin1(fieldSpec(it.key()).column)).toString(), it.value());
    QCOMPARE(fileBytes(QDir(m_workDir).filePath(QStringLiteral("AccNo.cnt"))), QByteArray("8\r\n"));

    // View Address, four Tabs on, opens on the record; every box reads back as typed.
    QVERIFY(m_x->key({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                      QStringLiteral("Tab"), QStringLiteral("Return")}));
    form = waitForFocusedWindow(QStringLiteral("Kinroll"), menu);
    QVERIFY2(form, "Enter on View Address opens the form in View mode");
    for (const auto &[field, text] : typed) {
        if (field != Field::Sex)
            QCOMPARE(copyFocusedBox(), expected.value(field));
        QVERIFY(m_x->key({QStringLiteral("Tab")}));
    }
    // Past Comments: Previous, then Main Menu.
    QVERIFY(m_x->key({QStringLiteral("Tab"), QStringLiteral("Return")}));
    QVERIFY(m_x->waitForWindowGone(*form));
    QVERIFY(waitForFocusedWindow(kMenuTitle));

    // Find Address is the option before View Address; the id and Enter show the record.
    QVERIFY(m_x->key({QStringLiteral("shift+Tab"), QStringLiteral("Return")}));
    form = waitForFocusedWindow(QStringLiteral("View Address"));
    QVERIFY2(form, "Enter on Find Address opens the form in Find mode");
    QVERIFY(m_x->type(QStringLiteral("7")));
    QVERIFY(m_x->key({QStringLiteral("Return"), QStringLiteral("Tab")}));
    QCOMPARE(copyFocusedBox(), expected.value(Field::LastName));
    QVERIFY(m_x->key({QStringLiteral("Tab")}));
    QCOMPARE(copyFocusedBox(), expected.value(Field::FirstName));
    // Back through the id box to Cancel.
    QVERIFY(m_x->key({QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
                      QStringLiteral("Return")}));
    QVERIFY(m_x->waitForWindowGone(*form));
    QVERIFY(waitForFocusedWindow(kMenuTitle));

    // From Find Address: View Address, then "Exiting Program . . . .".
    QVERIFY(m_x->key({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return")}));
    QVERIFY2(m_kinroll->waitForExit(), "Exit by keyboard ends the process");
    QCOMPARE(m_kinroll->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_kinroll->exitCode(), 0);
}

void TestRealWindow::windowsOpenOnScreen_data()
{
    QTest::addColumn<int>("scale");
    QTest::newRow("scale 1") << 1;
    QTest::newRow("scale 2") << 2;
}

// Every window opens wholly on the screen, frame and title bar included: where it was
// drawn when it fits there, else moved no further than onto the screen.
void TestRealWindow::windowsOpenOnScreen()
{
    QFETCH(int, scale);
    QVERIFY(startKinroll({}, {{QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale)}}));
    const QRect screen = m_x->screenshot().rect();
    QVERIFY(!screen.isEmpty());
    const auto onScreen = [&](WindowId window, const char *what) {
        const QRect frame = m_x->frameGeometry(window);
        QVERIFY2(frame != m_x->geometry(window), "the window manager framed it");
        QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                                        .arg(QLatin1String(what))
                                                        .arg(frame.x())
                                                        .arg(frame.y())
                                                        .arg(frame.width())
                                                        .arg(frame.height())));
    };
    const QRect menuAt = m_x->geometry(m_menu);
    onScreen(m_menu, "the menu");
    QCOMPARE(menuAt.topLeft(), twipsRect(3060, 3345, 0, 0).topLeft() * scale);

    // The record form: drawn at 204,90, 443 wide; at scale 2 its right edge would lie off
    // the screen, so it moves left only.
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    std::optional<WindowId> form = waitForFocusedWindow(QStringLiteral("Create Account"));
    QVERIFY(form);
    const QRect designed = twipsRect(3060, 1350, 6645, 6165);
    QTRY_VERIFY(screen.contains(m_x->frameGeometry(*form)));
    onScreen(*form, "the record form");
    const QRect formAt = m_x->geometry(*form);
    QCOMPARE(formAt.size(), designed.size() * scale);
    QCOMPARE(formAt.y(), designed.y() * scale);
    if (scale == 1)
        QCOMPARE(formAt.x(), designed.x());
    else // against the screen's right edge, to within the rounding of one scaled pixel
        QVERIFY(screen.right() - m_x->frameGeometry(*form).right() < scale);
    // Cancel, the last control in Create's tab order.
    QVERIFY(m_x->key({QStringLiteral("shift+Tab"), QStringLiteral("Return")}));
    QVERIFY(m_x->waitForWindowGone(*form));
    QVERIFY(waitForFocusedWindow(kMenuTitle));
    QCOMPARE(m_x->geometry(m_menu), menuAt);

    // About, beside the menu: Shift+Tab from Create New Address.
    QVERIFY(m_x->key({QStringLiteral("shift+Tab"), QStringLiteral("Return")}));
    std::optional<WindowId> about = waitForFocusedWindow(QStringLiteral("About Kinroll"));
    QVERIFY(about);
    onScreen(*about, "About");
    QVERIFY(m_x->key({QStringLiteral("Escape")}));
    QVERIFY(m_x->waitForWindowGone(*about));
    QVERIFY(waitForFocusedWindow(kMenuTitle));

    // A message box over the form: Find Address, an id that is not there.
    QVERIFY(m_x->key({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                      QStringLiteral("Tab"), QStringLiteral("Return")}));
    form = waitForFocusedWindow(QStringLiteral("View Address"));
    QVERIFY(form);
    onScreen(*form, "the record form in Find");
    QVERIFY(m_x->type(QStringLiteral("99")));
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    std::optional<WindowId> box = waitForFocusedWindow(QStringLiteral("Address Not Found"));
    QVERIFY(box);
    onScreen(*box, "the message box");
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    QVERIFY(m_x->waitForWindowGone(*box));
}

// Qt's -style and QT_STYLE_OVERRIDE leave the windows as drawn; the window's class is
// the one the desktop entry names.
void TestRealWindow::styleOptionsChangeNothing()
{
    QVERIFY(startKinroll());
    const QImage asDrawn = settledScreenshot(m_menu);
    QVERIFY(!asDrawn.isNull());
    const std::optional<QByteArray> wmClass =
        m_x->run(QStringLiteral("xprop"),
                 {QStringLiteral("-id"), QString::number(m_menu), QStringLiteral("WM_CLASS")});
    QVERIFY(wmClass);
    QFile entry(QStringLiteral(KINROLL_DESKTOP_ENTRY));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString wmClassLine = QStringLiteral("StartupWMClass=");
    QString startupClass;
    for (const QString &line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(wmClassLine))
            startupClass = line.mid(wmClassLine.size());
    }
    QVERIFY(!startupClass.isEmpty());
    QVERIFY2(wmClass->contains(QStringLiteral("\"%1\"").arg(startupClass).toUtf8()), wmClass->constData());
    m_kinroll.reset();
    QVERIFY(m_x->waitForWindowGone(m_menu));

    const std::pair<QStringList, QMap<QString, QString>> starts[] = {
        {{QStringLiteral("-style"), QStringLiteral("Windows")}, {}},
        {{}, {{QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("Windows")}}},
    };
    for (const auto &[arguments, environment] : starts) {
        QVERIFY(startKinroll(arguments, environment));
        QCOMPARE(settledScreenshot(m_menu), asDrawn);
        m_kinroll.reset();
        QVERIFY(m_x->waitForWindowGone(m_menu));
    }
}

QTEST_GUILESS_MAIN(TestRealWindow)
#include "test_real_window.moc"
