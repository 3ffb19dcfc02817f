// Kinroll in a real window on an X server of the test's own, driven as a person
// would: real pointer moves and key presses, the screen read back as pixels, the
// register read back with sqlite3.

#include "forms/common/twips_layout.h"
#include "tests/gui/x_session.h"

#include <QDir>
#include <QFile>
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

private:
    // Starts the copied Kinroll and waits for its menu; null after a failed check.
    bool startKinroll();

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

bool TestRealWindow::startKinroll()
{
    m_kinroll = m_x->launch(
        LaunchOptions{QDir(m_programDir).filePath(QStringLiteral("kinroll")), m_workDir, {}, {}, false});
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

QTEST_GUILESS_MAIN(TestRealWindow)
#include "test_real_window.moc"
