// Kinroll in a real window on an X server of the test's own, driven as a person
// would: real pointer moves and key presses, the screen read back as pixels, the
// register read back with sqlite3.

#include "data/address_record.h"
#include "forms/common/twips_layout.h"
#include "tests/gui/x_session.h"
#include "tests/support/file_bytes.h"

#include <QDir>
#include <QHash>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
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

// Each channel's median over `rect`, inset past a button's outline and focus frame: the
// colour of a face, whatever text lies on it.
QColor medianColour(const QImage &image, const QRect &rect)
{
    const QRect inner = rect.adjusted(3, 3, -3, -3);
    std::array<QList<int>, 3> channels;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            channels[0] << c.red();
            channels[1] << c.green();
            channels[2] << c.blue();
        }
    }
    for (QList<int> &channel : channels) {
        if (channel.isEmpty())
            return QColor();
        std::nth_element(channel.begin(), channel.begin() + channel.size() / 2, channel.end());
    }
    return QColor(channels[0][channels[0].size() / 2], channels[1][channels[1].size() / 2],
                  channels[2][channels[2].size() / 2]);
}

// Relative luminance and contrast ratio as WCAG defines them.
double luminance(const QColor &c)
{
    const auto linear = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The contrast of the text inside `rect` with what it lies on: the commonest colour is the
// background, the pixel that stands out most from it the text (a glyph's stem is drawn in
// the text colour itself).
double textContrast(const QImage &image, const QRect &rect)
{
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = qMax(best, contrast(QColor(background), QColor(it.key())));
    return best;
}

bool showsColour(const QImage &image, const QRect &rect, const QColor &colour)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (image.pixelColor(x, y) == colour)
                return true;
        }
    }
    return false;
}

// The pixels that differ between two pictures of the same place, cut to their bounds.
QImage changedPart(const QImage &with, const QImage &without)
{
    QRect bounds;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (with.pixel(x, y) != without.pixel(x, y))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds.isEmpty() ? QImage() : with.copy(bounds);
}

QString describe(const QColor &c)
{
    return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// The record form's controls, in its window (Frame1 lies at its corner, the id strip at
// 120, 240 inside it, Frame2 at 2760, 4080).
QRect inStrip(int left, int top, int width, int height)
{
    return twipsRect(120 + left, 240 + top, width, height);
}
QRect inFrame2(int left, int top, int width, int height)
{
    return twipsRect(2760 + left, 4080 + top, width, height);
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
    void buttonFacesAreFlat();
    void darkPaletteKeepsTextReadable();
    void tooLargeWindowScrolls();
    void messageBoxTitlesShowWhole_data();
    void messageBoxTitlesShowWhole();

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

// Flat faces: every button in the panel colour, the one the pointer last passed over in red.
void TestRealWindow::buttonFacesAreFlat()
{
    QVERIFY(startKinroll());
    const QRect screen = m_x->screenshot().rect();
    QVERIFY(m_x->moveMouse(screen.bottomRight()));
    const auto verifyFaces = [&](WindowId window, const QList<QRect> &buttons, const QRect &red) {
        const QImage shot = settledScreenshot(window);
        for (const QRect &button : buttons) {
            const QColor expected = button == red ? kHighlightColour : kPanelColour;
            QVERIFY2(medianColour(shot, button) == expected,
                     qPrintable(QStringLiteral("the face at %1,%2 is %3, not %4")
                                    .arg(button.x())
                                    .arg(button.y())
                                    .arg(describe(medianColour(shot, button)), describe(expected))));
        }
    };
    QList<QRect> menuButtons;
    for (int top : {360, 840, 1320, 1800, 2280, 2760, 3240})
        menuButtons << menuButton(top);
    verifyFaces(m_menu, menuButtons, QRect());
    const QRect window = m_x->geometry(m_menu);
    QVERIFY(m_x->moveMouse(window.topLeft() + menuButton(840).center()));
    QTRY_COMPARE(medianColour(m_x->screenshot(m_menu), menuButton(840)), kHighlightColour);
    verifyFaces(m_menu, menuButtons, menuButton(840));

    // The record form in View, the menu's focus four Tabs on: all four buttons.
    QVERIFY(m_x->key({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                      QStringLiteral("Tab"), QStringLiteral("Return")}));
    std::optional<WindowId> form = waitForFocusedWindow(kMenuTitle, {m_menu});
    QVERIFY(form);
    QVERIFY(m_x->moveMouse(screen.bottomRight()));
    verifyFaces(*form,
                {inFrame2(120, 360, 1575, 375), inFrame2(120, 1080, 1575, 375),
                 inFrame2(2160, 360, 1095, 375), inFrame2(2160, 1080, 1095, 375)},
                QRect());
    // Cancel: two back from Last Name.
    QVERIFY(m_x->key({QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("Return")}));
    QVERIFY(m_x->waitForWindowGone(*form));

    // The pointer on About Author turns it red, and Modify Address back; then About itself,
    // which lies over the menu.
    QVERIFY(waitForFocusedWindow(kMenuTitle));
    QVERIFY(m_x->moveMouse(window.topLeft() + menuButton(2760).center()));
    QTRY_COMPARE(medianColour(m_x->screenshot(m_menu), menuButton(2760)), kHighlightColour);
    verifyFaces(m_menu, menuButtons, menuButton(2760));
    QVERIFY(m_x->click());
    std::optional<WindowId> about = waitForFocusedWindow(QStringLiteral("About Kinroll"));
    QVERIFY(about);
    QVERIFY(m_x->moveMouse(screen.bottomRight()));
    verifyFaces(*about, {twipsRect(240, 2760, 1452, 345), twipsRect(2880, 2760, 1467, 345)}, QRect());
}

// Under a dark desktop palette the fixed back colours keep their black text: every caption,
// button text, box text and message reads at 4.5:1 or better, and the windows' own coloured
// texts keep their colours.
void TestRealWindow::darkPaletteKeepsTextReadable()
{
    const QString theme =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes/libqgtk3.so");
    if (!QFile::exists(theme))
        QSKIP("Qt's GTK 3 platform theme is not installed (scripts/setup.sh installs the Debian package "
              "qt6-gtk-platformtheme)");
    QVERIFY(startKinroll({}, {{QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3")},
                              {QStringLiteral("GTK_THEME"), QStringLiteral("Adwaita:dark")}}));
    const QRect screen = m_x->screenshot().rect();
    QVERIFY(m_x->moveMouse(screen.bottomRight()));
    // Inside a button past its focus frame, whose black would pass for the text.
    const auto readable = [](const QImage &shot, const QRect &rect, const QString &what) {
        const double ratio = textContrast(shot, rect);
        QVERIFY2(ratio >= 4.5,
                 qPrintable(QStringLiteral("%1 reads at %2:1").arg(what).arg(ratio, 0, 'f', 2)));
    };
    const auto coloured = [](const QImage &shot, const QRect &rect, const QColor &colour, const char *what) {
        QVERIFY2(
            showsColour(shot, rect, colour),
            qPrintable(
                QStringLiteral("%1 is no longer drawn in %2").arg(QLatin1String(what), describe(colour))));
    };

    const QImage menu = settledScreenshot(m_menu);
    readable(menu, QRect(2, 1, 128, 11), QStringLiteral("the menu's frame title"));
    for (int top : {360, 840, 1320, 1800, 2280, 2760, 3240})
        readable(menu, menuButton(top).adjusted(5, 5, -5, -5),
                 QStringLiteral("the menu button at %1").arg(top));

    // Create, three boxes typed into.
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    std::optional<WindowId> form = waitForFocusedWindow(QStringLiteral("Create Account"));
    QVERIFY(form);
    for (const QString &text : {QStringLiteral("Quigley"), QStringLiteral("Peggy"), QStringLiteral("42")}) {
        QVERIFY(m_x->type(text));
        QVERIFY(m_x->key({QStringLiteral("Tab")}));
    }
    const QImage shot = settledScreenshot(*form);
    const QRect lastBox = twipsRect(1080, 960, 2055, 285);
    QVERIFY2(luminance(medianColour(shot, lastBox)) < 0.2,
             "the dark palette is in effect: the boxes are dark");
    const struct
    {
        const char *what;
        QRect rect;
    } captions[] = {
        {"Address Id", inStrip(120, 120, 975, 255)},   {"Date", inStrip(2880, 120, 495, 255)},
        {"Last Name", twipsRect(120, 960, 945, 255)},  {"First Name", twipsRect(3360, 960, 975, 255)},
        {"Age", twipsRect(120, 1440, 615, 255)},       {"Sex", twipsRect(3360, 1440, 615, 255)},
        {"E-Mail", twipsRect(120, 1920, 855, 255)},    {"Homepage", twipsRect(3360, 1920, 975, 255)},
        {"Address", twipsRect(120, 2400, 735, 255)},   {"City", twipsRect(120, 2880, 615, 255)},
        {"State", twipsRect(3360, 2880, 855, 255)},    {"ZipCode", twipsRect(120, 3360, 855, 255)},
        {"Phone No", twipsRect(3360, 3360, 975, 255)}, {"Comments", twipsRect(120, 3840, 1455, 255)},
        {"Relation", twipsRect(3360, 3840, 855, 255)},
    };
    for (const auto &caption : captions)
        readable(shot, caption.rect.adjusted(1, 1, -1, -1),
                 QStringLiteral("the caption %1").arg(caption.what));
    for (const QRect &box : {lastBox, twipsRect(4440, 960, 2055, 285), twipsRect(1080, 1440, 2055, 285)})
        readable(shot, box.adjusted(3, 3, -3, -3),
                 QStringLiteral("the text in the box at %1,%2").arg(box.x()).arg(box.y()));
    readable(shot, inFrame2(120, 360, 1575, 375).adjusted(5, 5, -5, -5), QStringLiteral("Create Address"));
    readable(shot, inFrame2(120, 1080, 1575, 375).adjusted(5, 5, -5, -5), QStringLiteral("Cancel"));
    coloured(shot, inStrip(1320, 120, 975, 255), QColor(0, 0, 255), "the next id");
    coloured(shot, inStrip(3600, 120, 1215, 255), QColor(0, 0, 255), "the date");
    coloured(shot, inFrame2(1800, 720, 1740, 495), QColor(255, 192, 128), "the logo");

    // A check that fails: its message box follows the desktop, and reads as well.
    // From the Sex list back past the boxes and Cancel to Create Address.
    QVERIFY(m_x->key({QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
                      QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("Return")}));
    std::optional<WindowId> box = waitForFocusedWindow(kMenuTitle, {m_menu, *form});
    QVERIFY2(box, "Create Address with the Sex unchosen shows a message");
    const QImage message = settledScreenshot(*box);
    readable(message, QRect(0, 0, message.width(), message.height() / 2), QStringLiteral("the message"));
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    QVERIFY(m_x->waitForWindowGone(*box));
    QVERIFY(waitForFocusedWindow(QStringLiteral("Create Account")));
    QVERIFY(m_x->moveMouse(m_x->geometry(*form).topLeft() + inFrame2(120, 1080, 1575, 375).center()));
    QVERIFY(m_x->click());
    QVERIFY(m_x->waitForWindowGone(*form));

    // About, Shift+Tab from Create New Address.
    QVERIFY(waitForFocusedWindow(kMenuTitle));
    QVERIFY(m_x->key({QStringLiteral("shift+Tab"), QStringLiteral("Return")}));
    std::optional<WindowId> about = waitForFocusedWindow(QStringLiteral("About Kinroll"));
    QVERIFY(about);
    const QImage credits = settledScreenshot(*about);
    readable(credits, twipsRect(720, 120, 4095, 495), QStringLiteral("About's title"));
    readable(credits, twipsRect(120, 720, 1440, 255).adjusted(1, 1, -1, -1), QStringLiteral("Programmed By"));
    readable(credits, twipsRect(600, 1920, 855, 255).adjusted(1, 1, -1, -1), QStringLiteral("E-mail"));
    readable(credits, twipsRect(360, 2280, 1095, 255).adjusted(1, 1, -1, -1), QStringLiteral("Visit Me At"));
    readable(credits, twipsRect(240, 2760, 1452, 345).adjusted(5, 5, -5, -5), QStringLiteral("System Info"));
    readable(credits, twipsRect(2880, 2760, 1467, 345).adjusted(5, 5, -5, -5), QStringLiteral("OK"));
    coloured(credits, twipsRect(1560, 840, 2895, 255), QColor(255, 0, 0), "the team");
    coloured(credits, twipsRect(1560, 1200, 2295, 255), QColor(0, 0, 192), "the first credit");
    coloured(credits, twipsRect(1560, 1920, 2655, 255), QColor(255, 0, 0), "the e-mail address");
    coloured(credits, twipsRect(1560, 2280, 2535, 255), QColor(0, 0, 192), "the web address");
}

// At QT_SCALE_FACTOR=2 the record form is 822 px high: on a 1024 x 768 screen it opens at
// the top left, and scrolled to either end it shows what the whole form shows there.
void TestRealWindow::tooLargeWindowScrolls()
{
    const QMap<QString, QString> scale2{{QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2")}};
    // The whole form, on the large screen; Cancel focused, so that no caret blinks.
    QVERIFY(startKinroll({}, scale2));
    QVERIFY(m_x->moveMouse(QPoint(5, m_x->screenshot().height() - 5)));
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    std::optional<WindowId> form = waitForFocusedWindow(QStringLiteral("Create Account"));
    QVERIFY(form);
    QVERIFY(m_x->key({QStringLiteral("shift+Tab")}));
    const QImage whole = settledScreenshot(*form);
    m_kinroll.reset();

    std::unique_ptr<XSession> small = std::make_unique<XSession>(true, QSize(1024, 768));
    QVERIFY2(small->error().isEmpty(), qPrintable(small->error()));
    std::swap(m_x, small);
    const auto back = qScopeGuard([&] {
        m_kinroll.reset();
        std::swap(m_x, small);
    });
    QVERIFY(startKinroll({}, scale2));
    const QRect screen = m_x->screenshot().rect();
    QCOMPARE(screen.size(), QSize(1024, 768));
    QVERIFY2(screen.contains(m_x->frameGeometry(m_menu)), "the menu fits, moved onto the screen");
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    form = waitForFocusedWindow(QStringLiteral("Create Account"));
    QVERIFY(form);
    QTRY_VERIFY(screen.contains(m_x->frameGeometry(*form)));
    const QRect frame = m_x->frameGeometry(*form);
    // To within the rounding of one scaled pixel.
    QVERIFY2(frame.left() < 2 && frame.top() < 2, "the form opens at the screen's top left");
    const QRect inside = m_x->geometry(*form);
    QVERIFY2(inside.height() < whole.height(), "the form is cut to the screen");
    QVERIFY2(inside.width() >= whole.width(), "the scroll bar lies beside the form, not over it");
    QVERIFY(m_x->key({QStringLiteral("shift+Tab")}));

    // The wheel over the frame's margin, where no box takes it.
    QVERIFY(m_x->moveMouse(inside.topLeft() + QPoint(6, inside.height() / 2)));
    const auto wheel = [&](int button) {
        for (int i = 0; i < 10; ++i)
            QVERIFY(m_x->click(button));
    };
    const QSize shown(whole.width(), inside.height());
    wheel(5);
    QVERIFY2(settledScreenshot(*form).copy(QRect(QPoint(0, 0), shown)) ==
                 whole.copy(QRect(QPoint(0, whole.height() - shown.height()), shown)),
             "scrolled down, the form shows the whole form's bottom: Comments, its scroll bar, the buttons");
    wheel(4);
    QVERIFY2(settledScreenshot(*form).copy(QRect(QPoint(0, 0), shown)) ==
                 whole.copy(QRect(QPoint(0, 0), shown)),
             "scrolled up, the form shows the whole form's top");
}

void TestRealWindow::messageBoxTitlesShowWhole_data()
{
    QTest::addColumn<QStringList>("toForm");
    QTest::addColumn<QString>("formTitle");
    QTest::addColumn<QStringList>("toBox");
    QTest::addColumn<QString>("boxTitle");
    const QString tab = QStringLiteral("Tab");
    const QString back = QStringLiteral("shift+Tab");
    const QString enter = QStringLiteral("Return");
    QTest::newRow("a check that failed") << QStringList{enter} << QStringLiteral("Create Account")
                                         << QStringList{back, back, enter} << QStringLiteral("Kinroll");
    QTest::newRow("no such record") << QStringList{tab, tab, tab, enter} << QStringLiteral("View Address")
                                    << QStringList{QStringLiteral("9"), QStringLiteral("9"), enter}
                                    << QStringLiteral("Address Not Found");
    QTest::newRow("end of the table") << QStringList{tab, tab, tab, tab, enter} << QStringLiteral("Kinroll")
                                      << QStringList{back, enter} << QStringLiteral("  End!");
}

// A message box is wide enough for the window manager to show its title whole: its text in
// the title bar is what the same title shows on the wide record form.
void TestRealWindow::messageBoxTitlesShowWhole()
{
    QFETCH(QStringList, toForm);
    QFETCH(QString, formTitle);
    QFETCH(QStringList, toBox);
    QFETCH(QString, boxTitle);
    QVERIFY(startKinroll());
    QVERIFY(m_x->moveMouse(m_x->screenshot().rect().bottomRight()));
    QVERIFY(m_x->key(toForm));
    std::optional<WindowId> form = waitForFocusedWindow(formTitle, {m_menu});
    QVERIFY(form);
    QVERIFY(m_x->key(toBox));
    std::optional<WindowId> box = waitForFocusedWindow(boxTitle, {m_menu, *form});
    QVERIFY(box);

    // The title's pixels: the bar with the title, against the bar with a blank for a title
    // (with none at all the window manager would show a name of its own).
    const auto titleText = [&](WindowId window) {
        const QRect inside = m_x->geometry(window);
        const QRect outer = m_x->frameGeometry(window);
        const QRect bar(outer.left(), outer.top(), outer.width(), inside.top() - outer.top());
        const QImage titled = m_x->screenshot().copy(bar);
        if (!m_x->setWindowTitle(window, QStringLiteral(" ")))
            return QImage();
        QImage untitled = titled;
        for (int tries = 0; tries < 100 && untitled == titled; ++tries) {
            QTest::qWait(50);
            untitled = m_x->screenshot().copy(bar);
        }
        return changedPart(titled, untitled);
    };
    const QImage onBox = titleText(*box);
    QVERIFY(!onBox.isNull());
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    QVERIFY(m_x->waitForWindowGone(*box));
    QVERIFY(waitForFocusedWindow(formTitle, {m_menu}));
    QVERIFY(m_x->setWindowTitle(*form, boxTitle));
    QTest::qWait(300);
    const QImage onForm = titleText(*form);
    QVERIFY(!onForm.isNull());
    QVERIFY2(onBox == onForm, qPrintable(QStringLiteral("the title shows %1 px wide on the box, %2 px whole")
                                             .arg(onBox.width())
                                             .arg(onForm.width())));
}

QTEST_GUILESS_MAIN(TestRealWindow)
#include "test_real_window.moc"
