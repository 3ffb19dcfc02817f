// What a screen reader is given, read where Orca reads it: on an AT-SPI bus of the test's
// own, from Kinroll in a real window driven by real key presses; and what Orca itself then
// says.

#include "tests/gui/orca_speech.h"
#include "tests/gui/screen_reader.h"
#include "tests/gui/x_session.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace kinroll::test;

namespace {

const QString kMenuTitle = QStringLiteral("Kinroll");
const QString kShowing = QStringLiteral("object:state-changed:showing");
const QString kFocused = QStringLiteral("object:state-changed:focused");

// Two records, ids 1 and 2 in this order; the next id is 3.
const char kRecords[] =
    "Date,LastName,FirstName,EMail,HomePage,Age,Sex,Address1,city,State,ZipCode,Phone,Relation,Comments\r\n"
    "2 Feb 2026,Adams,Ada,ada@example.org,,36,Female,1 Mill Lane,Cork,Munster,T12,,,\r\n"
    "9 Mar 2026,Byrne,Brian,brian@example.org,,41,Male,2 Quay Street,Galway,Connacht,H91,,,\r\n";

QString told(const QString &id, const QString &last, const QString &first)
{
    return QStringLiteral("Address Id %1, Last Name %2, First Name %3").arg(id, last, first);
}

std::optional<SpokenObject> find(const QList<SpokenObject> &objects,
                                 const std::function<bool(const SpokenObject &)> &wanted)
{
    for (const SpokenObject &o : objects) {
        if (o.showing && wanted(o))
            return o;
    }
    return std::nullopt;
}

// An utterance as heard: Orca's pauses (runs of blanks, a closing full stop) left out.
QString heardAs(const QString &utterance)
{
    QString out = utterance.simplified();
    if (out.endsWith(QLatin1Char('.')) && !out.endsWith(QLatin1String("..")))
        out.chop(1);
    return out;
}

// Each of `wanted` is part of an utterance of `said`, in this order.
bool heardInOrder(const QStringList &said, const QStringList &wanted)
{
    qsizetype at = 0;
    for (const QString &w : wanted) {
        while (at < said.size() && !heardAs(said.at(at)).contains(w))
            ++at;
        if (at == said.size())
            return false;
        ++at;
    }
    return true;
}

QString listed(const QList<SpokenObject> &objects)
{
    QStringList lines;
    for (const SpokenObject &o : objects)
        lines << QStringLiteral("%1 \"%2\" text \"%3\" by [%4]%5")
                     .arg(o.role, o.name, o.text, o.labelledBy.join(QLatin1Char(',')),
                          o.showing ? QString() : QStringLiteral(" hidden"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestScreenReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void createSaysNextIdDateAndSex();
    void lookupSaysWhoseRecord();
    void stepsSayWhoseRecord();
    void aboutReadsEveryValueWithItsCaption();
    // Last: Orca, once started, stays for the rest of the run.
    void orcaSays_data();
    void orcaSays();

private:
    // The copied Kinroll started on the bus, its menu active; false after a failed check.
    bool startKinroll(const QMap<QString, QString> &environment = {});
    // The notifications that appeared since the last look, and whether any control took the focus.
    QList<SpokenEvent> notificationsTold(bool *focusMoved);

    std::unique_ptr<XSession> m_x;
    std::unique_ptr<ScreenReaderBus> m_bus;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_programDir;
    QString m_workDir;
    std::unique_ptr<XProgram> m_kinroll;
    std::unique_ptr<OrcaSpeech> m_orca;
};

void TestScreenReader::initTestCase()
{
    m_x = std::make_unique<XSession>();
    if (m_x->serverMissing())
        QSKIP(qPrintable(QStringLiteral("no X server could be started: ") + m_x->error()));
    QVERIFY2(m_x->error().isEmpty(), qPrintable(m_x->error()));
    m_bus = std::make_unique<ScreenReaderBus>(*m_x);
    if (!m_bus->error().isEmpty())
        QSKIP(qPrintable(QStringLiteral("no AT-SPI bus: ") + m_bus->error()));
}

void TestScreenReader::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_programDir = m_dir->filePath(QStringLiteral("bin"));
    m_workDir = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(m_workDir));
    QVERIFY(!copyProgram(QStringLiteral(KINROLL_PROGRAM), m_programDir).isEmpty());
    QProcess import;
    import.start(QStringLiteral(KINROLL_TOOL),
                 {QStringLiteral("--database"), QDir(m_programDir).filePath(QStringLiteral("Address.mdb")),
                  QStringLiteral("--counter"), QDir(m_workDir).filePath(QStringLiteral("AccNo.cnt")),
                  QStringLiteral("import"), QStringLiteral("--csv"), QStringLiteral("-")});
    QVERIFY(import.waitForStarted());
    import.write(kRecords);
    import.closeWriteChannel();
    QVERIFY(import.waitForFinished(30000));
    QVERIFY2(import.exitCode() == 0, import.readAllStandardError().constData());
}

void TestScreenReader::cleanup()
{
    if (m_kinroll && m_kinroll->running())
        qWarning().noquote() << "Kinroll still running; its output:\n" << m_kinroll->output();
    m_kinroll.reset();
    m_dir.reset();
}

bool TestScreenReader::startKinroll(const QMap<QString, QString> &environment)
{
    QMap<QString, QString> env = m_bus->environment();
    env.insert(environment);
    m_kinroll = m_x->launch(
        LaunchOptions{QDir(m_programDir).filePath(QStringLiteral("kinroll")), m_workDir, {}, env, false});
    [&] { QVERIFY2(m_kinroll->error().isEmpty(), qPrintable(m_kinroll->error())); }();
    if (!m_kinroll->error().isEmpty())
        return false;
    const std::optional<WindowId> menu = m_x->waitForWindow(kMenuTitle, m_kinroll->pid());
    [&] { QVERIFY2(menu, m_kinroll->output().constData()); }();
    if (!menu || !m_x->activate(*menu))
        return false;
    // The menu is on the bus: the program is heard from here on.
    const bool heard = !m_bus->window(m_kinroll->pid(), kMenuTitle).isEmpty();
    [&] { QVERIFY2(heard, "the menu reaches the AT-SPI bus"); }();
    m_bus->takeEvents();
    return heard;
}

QList<SpokenEvent> TestScreenReader::notificationsTold(bool *focusMoved)
{
    QList<SpokenEvent> told;
    *focusMoved = false;
    for (const SpokenEvent &e : m_bus->takeEvents()) {
        if (e.type == kShowing && e.value == QLatin1String("1") &&
            e.source.role == QLatin1String("notification"))
            told << e;
        else if (e.type == kFocused && e.value == QLatin1String("1"))
            *focusMoved = true;
    }
    return told;
}

// The next id and the date are read with their captions; the Sex list keeps its name once chosen.
void TestScreenReader::createSaysNextIdDateAndSex()
{
    QFile counter(QDir(m_workDir).filePath(QStringLiteral("AccNo.cnt")));
    QVERIFY(counter.open(QIODevice::WriteOnly));
    counter.write("7\r\n");
    counter.close();
    QVERIFY(startKinroll());
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    QList<SpokenObject> form = m_bus->window(m_kinroll->pid(), QStringLiteral("Create Account"));
    QVERIFY2(!form.isEmpty(), "Create Account reaches the bus");

    const QString today = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    for (const auto &[caption, value] : {std::pair{QStringLiteral("Address Id"), QStringLiteral("7")},
                                         std::pair{QStringLiteral("Date"), today}}) {
        const QString shown = value; // a structured binding is no lambda capture before C++20
        const auto label = find(form, [&](const SpokenObject &o) {
            return o.role == QLatin1String("label") && o.hasText && o.text.trimmed() == shown;
        });
        QVERIFY2(label, qPrintable(caption + QStringLiteral(" ") + value + QStringLiteral(" missing:\n") +
                                   listed(form)));
        QCOMPARE(label->name, caption);
        QCOMPARE(label->labelledBy, QStringList{caption});
    }

    // Last Name has the focus; three Tabs on, the list, and M chooses Male.
    QVERIFY(m_x->key({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab")}));
    QVERIFY(m_x->type(QStringLiteral("M")));
    m_bus->takeEvents();
    form = m_bus->window(m_kinroll->pid(), QStringLiteral("Create Account"));
    const auto list = find(form, [](const SpokenObject &o) { return o.role == QLatin1String("combo box"); });
    QVERIFY2(list, qPrintable(listed(form)));
    QVERIFY(list->focused);
    QCOMPARE(list->name, QStringLiteral("Sex"));
    QCOMPARE(list->text, QStringLiteral("Male"));
    QCOMPARE(list->labelledBy, QStringList{QStringLiteral("Sex")});
}

// A lookup in Modify or Find fills the form and locks the names: whose record it is, is
// told once by a notification, and the id box keeps the focus.
void TestScreenReader::lookupSaysWhoseRecord()
{
    QVERIFY(startKinroll());
    // Modify Address is the second option.
    QVERIFY(m_x->key({QStringLiteral("Tab"), QStringLiteral("Return")}));
    QVERIFY(!m_bus->window(m_kinroll->pid(), QStringLiteral("Modify Address")).isEmpty());
    m_bus->takeEvents();
    QVERIFY(m_x->type(QStringLiteral("2")));
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    bool focusMoved = true;
    const QList<SpokenEvent> spoken = notificationsTold(&focusMoved);
    QCOMPARE(spoken.size(), 1);
    QCOMPARE(spoken.first().source.name,
             told(QStringLiteral("2"), QStringLiteral("Byrne"), QStringLiteral("Brian")));
    QVERIFY(!spoken.first().source.focused);
    QVERIFY2(!focusMoved, "the lookup leaves the focus in the id box");
    const QList<SpokenObject> looked = m_bus->window(m_kinroll->pid(), QStringLiteral("Modify Address"));
    const auto idBox = find(looked, [](const SpokenObject &o) { return o.focused; });
    QVERIFY2(idBox, qPrintable(listed(looked)));
    QCOMPARE(idBox->name, QStringLiteral("Address Id"));

    // The next control, E-Mail, does not repeat it.
    QVERIFY(m_x->key({QStringLiteral("Tab")}));
    const QList<SpokenEvent> afterTab = notificationsTold(&focusMoved);
    QVERIFY(afterTab.isEmpty());
    const QList<SpokenObject> form = m_bus->window(m_kinroll->pid(), QStringLiteral("Modify Address"));
    const auto mail = find(form, [](const SpokenObject &o) { return o.focused; });
    QVERIFY2(mail, qPrintable(listed(form)));
    QCOMPARE(mail->name, QStringLiteral("E-Mail"));
    QCOMPARE(mail->description, QString());
}

// Next and Previous in View change the whole form: each step is told once, and the button
// keeps the focus.
void TestScreenReader::stepsSayWhoseRecord()
{
    QVERIFY(startKinroll());
    // View Address, four Tabs on; it opens on the first record with Last Name focused.
    QVERIFY(m_x->key({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                      QStringLiteral("Tab"), QStringLiteral("Return")}));
    QTRY_VERIFY_WITH_TIMEOUT(m_x->windows(kMenuTitle, m_kinroll->pid()).size() == 1 &&
                                 !m_bus->window(m_kinroll->pid(), kMenuTitle, 100).isEmpty() &&
                                 find(m_bus->window(m_kinroll->pid(), kMenuTitle, 100),
                                      [](const SpokenObject &o) { return o.name == QLatin1String("Next"); }),
                             15000);
    // Shift+Tab from Last Name wraps round to Next.
    QVERIFY(m_x->key({QStringLiteral("shift+Tab")}));
    m_bus->takeEvents();
    bool focusMoved = true;
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    QList<SpokenEvent> spoken = notificationsTold(&focusMoved);
    QCOMPARE(spoken.size(), 1);
    QCOMPARE(spoken.first().source.name,
             told(QStringLiteral("2"), QStringLiteral("Byrne"), QStringLiteral("Brian")));
    QVERIFY(!focusMoved);

    // Previous: three Shift+Tabs back, past Main Menu and Cancel.
    QVERIFY(
        m_x->key({QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab")}));
    m_bus->takeEvents();
    QVERIFY(m_x->key({QStringLiteral("Return")}));
    spoken = notificationsTold(&focusMoved);
    QCOMPARE(spoken.size(), 1);
    QCOMPARE(spoken.first().source.name,
             told(QStringLiteral("1"), QStringLiteral("Adams"), QStringLiteral("Ada")));
    QVERIFY(!focusMoved);
}

// Every value in About reaches the bus labelled by the caption before it; the logo has a name.
void TestScreenReader::aboutReadsEveryValueWithItsCaption()
{
    QVERIFY(startKinroll());
    // About Author is last in the tab order: Shift+Tab from the first option.
    QVERIFY(m_x->key({QStringLiteral("shift+Tab"), QStringLiteral("Return")}));
    const QList<SpokenObject> about = m_bus->window(m_kinroll->pid(), QStringLiteral("About Kinroll"));
    QVERIFY2(!about.isEmpty(), "About reaches the bus");
    const QString by = QStringLiteral("Programmed By : :");
    const std::pair<QString, QString> values[] = {
        {QStringLiteral("Kinroll Team"), by},
        {QStringLiteral("Design and development"), by},
        {QStringLiteral("The Kinroll contact register"), by},
        {QStringLiteral("team@kinroll.example.org"), QStringLiteral("E-mail :")},
        {QStringLiteral("https://kinroll.example.org"), QStringLiteral("Visit Me At :")},
    };
    for (const auto &[value, caption] : values) {
        const QString shown = value; // a structured binding is no lambda capture before C++20
        const auto label = find(about, [&](const SpokenObject &o) { return o.hasText && o.text == shown; });
        QVERIFY2(label, qPrintable(value + QStringLiteral(" missing:\n") + listed(about)));
        QCOMPARE(label->labelledBy, QStringList{caption});
        QCOMPARE(label->name, caption);
    }
    const auto logo = find(about, [](const SpokenObject &o) { return o.role == QLatin1String("image"); });
    QVERIFY2(logo, qPrintable(listed(about)));
    QCOMPARE(logo->name, QStringLiteral("Kinroll logo"));
}

// Each row opens a window from the menu, waits until Orca has said `opened`, then takes its
// steps one by one (xdotool keys, or "type:" and a text), each until Orca is quiet again;
// `heard` is what Orca said meanwhile, in this order, each part of one utterance.
void TestScreenReader::orcaSays_data()
{
    QTest::addColumn<QStringList>("open");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("heard");
    const QString tab = QStringLiteral("Tab");
    const QString enter = QStringLiteral("Return");
    const QString top = QStringLiteral("Insert+KP_Home"); // flat review: the window's first line
    const QString down = QStringLiteral("KP_Page_Up");    // flat review: the next line
    const QString back = QStringLiteral("shift+Tab");
    const QString today = QLocale::c().toString(QDate::currentDate(), QLocale::ShortFormat);
    const QString byrne = told(QStringLiteral("2"), QStringLiteral("Byrne"), QStringLiteral("Brian"));
    const QString adams = told(QStringLiteral("1"), QStringLiteral("Adams"), QStringLiteral("Ada"));

    QTest::newRow("Create: the next id and the date in flat review")
        << QStringList{enter} << QStringLiteral("Create Account dialog") << QStringList{top, down}
        << QStringList{QStringLiteral("Address Id 3 Date ") + today, QStringLiteral("Last Name Last Name")};
    QTest::newRow("Create: a check's message")
        << QStringList{enter} << QStringLiteral("Create Account dialog")
        << QStringList{back + QLatin1Char(' ') + back, enter}
        << QStringList{QStringLiteral("Create Address push button"), QStringLiteral("Please Enter Name"),
                       QStringLiteral("OK push button")};
    QTest::newRow("Modify: a lookup") << QStringList{tab, enter} << QStringLiteral("Modify Address dialog")
                                      << QStringList{QStringLiteral("type:2"), enter} << QStringList{byrne};
    QTest::newRow("Modify: an id no record has")
        << QStringList{tab, enter} << QStringLiteral("Modify Address dialog")
        << QStringList{QStringLiteral("type:9"), enter}
        << QStringList{QStringLiteral("Address Not Found"), QStringLiteral("Address Deleted or Not Created"),
                       QStringLiteral("OK push button")};
    QTest::newRow("Delete: a lookup")
        << QStringList{tab, tab, enter} << QStringLiteral("Delete Address dialog")
        << QStringList{QStringLiteral("type:1"), enter} << QStringList{adams};
    QTest::newRow("Find: a lookup, Where Am I, flat review")
        << QStringList{tab, tab, tab, enter} << QStringLiteral("View Address dialog")
        << QStringList{QStringLiteral("type:2"), enter, QStringLiteral("KP_Enter"), top, down}
        << QStringList{byrne, QStringLiteral("Address Id text"), QStringLiteral("2"),
                       QStringLiteral("Address Id 2 Date 9 Mar 2026"),
                       QStringLiteral("Last Name Byrne First Name Brian")};
    // From Last Name, Shift+Tab wraps round to Next; Previous is three Shift+Tabs before it.
    QTest::newRow("View: Next, Previous and both ends")
        << QStringList{tab, tab, tab, tab, enter} << QStringLiteral("Kinroll dialog")
        << QStringList{back,  enter, enter, enter, back + QLatin1Char(' ') + back + QLatin1Char(' ') + back,
                       enter, enter}
        << QStringList{QStringLiteral("Next push button"), byrne, QStringLiteral("End!"),
                       QStringLiteral("End of file"),      adams, QStringLiteral("Front of file")};
    QTest::newRow("View: the chosen Sex in flat review")
        << QStringList{tab, tab, tab, tab, enter} << QStringLiteral("Kinroll dialog")
        << QStringList{top, down, down}
        << QStringList{QStringLiteral("Address Id 1 Date 2 Feb 2026"),
                       QStringLiteral("Last Name Adams First Name Ada"), QStringLiteral("Age 36 Sex Female")};
    QTest::newRow("About: every value after its caption in flat review")
        << QStringList{back, enter} << QStringLiteral("About Kinroll dialog")
        << QStringList{top, down, down, down, down, down, down}
        << QStringList{QStringLiteral("Programmed By : :"),
                       QStringLiteral("Kinroll Team"),
                       QStringLiteral("Design and development"),
                       QStringLiteral("The Kinroll contact register"),
                       QStringLiteral("E-mail : team@kinroll.example.org"),
                       QStringLiteral("Visit Me At : https://kinroll.example.org")};
}

void TestScreenReader::orcaSays()
{
    QFETCH(QStringList, open);
    QFETCH(QString, opened);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, heard);
    if (!m_orca)
        m_orca = std::make_unique<OrcaSpeech>(*m_x, m_bus->environment());
    if (!m_orca->skipReason().isEmpty())
        QSKIP(qPrintable(QStringLiteral("Orca cannot run here: ") + m_orca->skipReason()));
    QVERIFY2(m_orca->error().isEmpty(), qPrintable(m_orca->error()));

    QVERIFY(startKinroll(OrcaSpeech::locale()));
    m_orca->takeSpeech();
    QVERIFY(m_x->key(open));
    QStringList said;
    QDeadlineTimer deadline(20000);
    while (!heardInOrder(said, {opened}) && !deadline.hasExpired())
        said << m_orca->takeSpeech();
    QVERIFY2(heardInOrder(said, {opened}), qPrintable(said.join(QLatin1Char('\n'))));

    said.clear();
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("type:")))
            QVERIFY(m_x->type(step.mid(5)));
        else
            QVERIFY(m_x->key(step.split(QLatin1Char(' '))));
        said << m_orca->takeSpeech();
    }
    QVERIFY2(heardInOrder(said, heard),
             qPrintable(QStringLiteral("wanted, in order:\n  %1\nheard:\n  %2")
                            .arg(heard.join(QStringLiteral("\n  ")), said.join(QStringLiteral("\n  ")))));
    m_kinroll.reset();
}

QTEST_GUILESS_MAIN(TestScreenReader)
#include "test_screen_reader.moc"
