// Screenshots of Kinroll as built, for the README and the AppStream metadata: the built
// program run in an X server of its own on a register of its own, driven with real
// input. Usage: kinroll_screenshots PROGRAM OUTPUT_FOLDER. Exits 77 when no X server
// can be started, 1 when a window did not come, 0 with every picture written.

#include "forms/common/twips_layout.h"
#include "tests/gui/x_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <stdexcept>

using namespace kinroll;
using namespace kinroll::test;

namespace {

// Takes the pictures by driving a copy of the program with pointer and keys, one window at a time.
// main checks the arguments, starts the X session and hands both to run, which lays out a
// temporary folder and walks the menu through a single Shooter, the holder of the launched process
// and its menu window. A step that goes wrong throws through fail, and main turns that into exit
// code 1. The order matters: two records are created first, because the later lookups ask for ids
// 1 and 2.
constexpr int kNoServer = 77;

// Throwing rather than exiting lets the stack unwind, so the program and the temporary folder are
// cleaned up before main prints the message.
[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

void settle()
{
    // Let the window paint (and a caret blink on) before it is taken.
    QThread::msleep(400);
}

class Shooter
{
public:
    Shooter(XSession &x, const QString &program, const QString &workDir, const QString &out)
        : m_x(x), m_out(out)
    {
        m_kinroll = m_x.launch(LaunchOptions{program, workDir, {}, {}, false});
        if (!m_kinroll->error().isEmpty())
            fail(m_kinroll->error());
        m_menu = window(QStringLiteral("Kinroll"));
        m_x.activate(m_menu);
    }

    // After a full run the process has already ended and this does nothing. It matters when run
    // throws halfway. It is not called when the constructor itself throws; then only the members
    // are destroyed.
    ~Shooter()
    {
        if (m_kinroll->running())
            m_kinroll->waitForExit(5000);
    }

    // Polls up to 300 times with 50 ms pauses, so roughly 15 seconds, for a window of this process
    // with the title. The menu, the message box and one form mode all share the title "Kinroll",
    // so callers pass the menu in except to avoid getting it back.
    WindowId window(const QString &title, const QList<WindowId> &except = {})
    {
        for (int i = 0; i < 300; ++i) {
            for (WindowId w : m_x.windows(title, m_kinroll->pid())) {
                if (!except.contains(w))
                    return w;
            }
            QThread::msleep(50);
        }
        fail(QStringLiteral("no window \"%1\"").arg(title));
    }

    void gone(WindowId w)
    {
        if (!m_x.waitForWindowGone(w))
            fail(QStringLiteral("a window stayed open"));
    }

    // The control is given relative to the window. The window's position is asked for on each
    // click, so a window that opened elsewhere is still hit.
    void click(WindowId w, const QRect &control)
    {
        m_x.moveMouse(m_x.geometry(w).topLeft() + control.center());
        m_x.click();
    }

    // Fifteen twips make a pixel here: top 360 gives a button at 16,24 of 161 by 25 pixels,
    // clicked at 96,36. The buttons are 480 twips, or 32 pixels, apart.
    void clickMenu(int top) { click(m_menu, twipsRect(240, top, 2415, 375)); }

    // The pointer goes to the screen's corner first, so that it does not rest on the control last
    // clicked while the picture is taken.
    void shoot(WindowId w, const char *name)
    {
        m_x.moveMouse(QPoint(0, 0));
        settle();
        const QString path = QDir(m_out).filePath(QString::fromLatin1(name));
        if (!m_x.saveScreenshot(w, path, true))
            fail(QStringLiteral("cannot write %1").arg(path));
        std::printf("%s\n", qPrintable(path));
    }

    void keys(const QStringList &k) { m_x.key(k); }
    void type(const QString &t) { m_x.type(t); }

    WindowId menu() const { return m_menu; }
    XProgram &kinroll() { return *m_kinroll; }

private:
    // Borrowed from main, so the session must outlive the Shooter.
    XSession &m_x;
    QString m_out;
    std::unique_ptr<XProgram> m_kinroll;
    WindowId m_menu = 0;
};

// The record form's action and Cancel buttons, in the window.
const QRect kCreate = twipsRect(2760 + 120, 4080 + 360, 1575, 375);
// Both sums are a frame's corner plus the button's place inside it. Cancel comes to 192,344 in
// pixels, 48 below the action button, and closes the form in every mode used here.
const QRect kCancel = twipsRect(2760 + 120, 4080 + 1080, 1575, 375);

struct Person
{
    QStringList boxes; // Last Name to Relation in tab order, the Sex list by its initial
    QString comments;
};

// Relies on the focus starting in Last Name. The Tab after the last box lands in Comments, which
// gets no Tab of its own.
void typeRecord(Shooter &s, const Person &p)
{
    for (const QString &text : p.boxes) {
        s.type(text);
        s.keys({QStringLiteral("Tab")});
    }
    s.type(p.comments);
}

void run(XSession &x, const QString &program, const QString &out)
{
    // Declared before the Shooter and so destroyed after it: the folder is removed only once the
    // program is done with.
    QTemporaryDir dir;
    const QString copy = copyProgram(program, dir.filePath(QStringLiteral("bin")));
    const QString work = dir.filePath(QStringLiteral("work"));
    if (copy.isEmpty() || !QDir().mkpath(work))
        fail(QStringLiteral("cannot lay out a register of its own"));
    // Seeds the next id, so the two people below become records 1 and 2, the ids the lookups type.
    QFile counter(QDir(work).filePath(QStringLiteral("AccNo.cnt")));
    if (!counter.open(QIODevice::WriteOnly) || counter.write("1\r\n") != 3)
        fail(QStringLiteral("cannot write the counter file"));
    // Closing flushes the buffered bytes; the program started next has to find them in the file.
    counter.close();

    Shooter s(x, copy, work, out);
    s.shoot(s.menu(), "main-menu.png");

    const QList<Person> people = {
        {{QStringLiteral("Quigley"), QStringLiteral("Peggy"), QStringLiteral("42"), QStringLiteral("F"),
          QStringLiteral("peggy@example.org"), QStringLiteral("peggy.example.org"),
          QStringLiteral("12 Quay Road"), QStringLiteral("Galway"), QStringLiteral("Connacht"),
          QStringLiteral("H91 X2Y3"), QStringLiteral("091 555 0199"), QStringLiteral("Cousin")},
         QStringLiteral("Met at the fair in June.")},
        {{QStringLiteral("Jennings"), QStringLiteral("Gareth"), QStringLiteral("37"), QStringLiteral("M"),
          QStringLiteral("gareth@example.org"), QStringLiteral("gareth.example.org"),
          QStringLiteral("4 Pyle Street"), QStringLiteral("Dunedin"), QStringLiteral("Otago"),
          QStringLiteral("9016"), QStringLiteral("03 555 0147"), QStringLiteral("Neighbour")},
         QStringLiteral("Plays the organ on Sundays.")},
    };
    for (int i = 0; i < people.size(); ++i) {
        s.clickMenu(360);
        const WindowId form = s.window(QStringLiteral("Create Account"));
        typeRecord(s, people[i]);
        // Only the last person's form is pictured, filled in and before Create closes it.
        if (i == people.size() - 1)
            s.shoot(form, "record-create.png");
        s.click(form, kCreate);
        s.gone(form);
    }

    // A Create with every box empty says what is missing first.
    {
        s.clickMenu(360);
        const WindowId form = s.window(QStringLiteral("Create Account"));
        s.click(form, kCreate);
        const WindowId box = s.window(QStringLiteral("Kinroll"), {s.menu()});
        s.shoot(box, "message-box.png");
        s.keys({QStringLiteral("Return")});
        s.gone(box);
        s.click(form, kCancel);
        s.gone(form);
    }

    // The title is what the opened window shows, not the menu button's caption: the button at 1800
    // opens "View Address", the one at 2280 a form titled "Kinroll". A null id marks the form that
    // shows a record without being asked for one.
    const struct
    {
        int menuTop;
        const char *title;
        const char *id;
        const char *picture;
    } lookups[] = {
        {840, "Modify Address", "1", "record-modify.png"},
        {1320, "Delete Address", "2", "record-delete.png"},
        {1800, "View Address", "1", "record-find.png"},
        {2280, "Kinroll", nullptr, "record-view.png"},
    };
    for (const auto &l : lookups) {
        s.clickMenu(l.menuTop);
        const WindowId form = s.window(QString::fromLatin1(l.title), {s.menu()});
        if (l.id) {
            s.type(QString::fromLatin1(l.id));
            s.keys({QStringLiteral("Return")});
        }
        s.shoot(form, l.picture);
        s.click(form, kCancel);
        s.gone(form);
    }

    s.clickMenu(2760);
    const WindowId about = s.window(QStringLiteral("About Kinroll"));
    s.shoot(about, "about.png");
    s.keys({QStringLiteral("Return")});
    s.gone(about);

    s.clickMenu(3240);
    if (!s.kinroll().waitForExit())
        fail(QStringLiteral("Exit did not end the program"));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: kinroll_screenshots PROGRAM OUTPUT_FOLDER\n");
        return 2;
    }
    if (!QDir().mkpath(args.at(2))) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(args.at(2)));
        return 1;
    }
    XSession x;
    // Asked before the plain error check, because error() has text in this case too and would
    // otherwise lead to exit code 1 instead of 77.
    if (x.serverMissing()) {
        std::fprintf(stderr, "no X server could be started: %s\n", qPrintable(x.error()));
        return kNoServer;
    }
    if (!x.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(x.error()));
        return 1;
    }
    try {
        run(x, args.at(1), args.at(2));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "screenshots: %s\n", e.what());
        return 1;
    }
    return 0;
}
