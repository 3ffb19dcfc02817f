// The production sources' #include lines point down only: the windows and the tool
// over exchange/ over data/, and only the engines' own folders see their C interfaces.
// Inside data/: the handles over the opener over the engines over the store's interface
// over the record.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <utility>

namespace {

// Collects the #include lines of the sources once and holds them against a table of forbidden
// directions. initTestCase() walks the folders named here and stores each include with its target,
// either a path from the root or a bare "<name>". arrows_data() adds one row per rule, and
// arrows() filters the shared list by the row's folders and reports the includes that reach a
// forbidden place. Paths are matched by prefix, so the closing slash counts: "data/" does not
// cover a folder named "database/". A folder that is not in this list is not scanned.
const QStringList kProductionPrefixes = {QStringLiteral("app/"), QStringLiteral("data/"),
                                         QStringLiteral("forms/"), QStringLiteral("exchange/"),
                                         QStringLiteral("tool/"), QStringLiteral("carddav/"),
                                         QStringLiteral("sync/")};

const QStringList kEngines = {QStringLiteral("data/sqlite/"), QStringLiteral("data/postgres/")};
// The layers above the engines: the opener, and the form's handles over it.
const QStringList kHandles = {QStringLiteral("data/dao."), QStringLiteral("data/ado."),
                              QStringLiteral("data/module1.")};
// Holds the handles too, so a rule that bars the opener also bars what lies above it. It is built
// from kHandles, which must therefore be defined first.
const QStringList kOpener = QStringList{QStringLiteral("data/open_register.")} + kHandles;

struct Include
{
    QString file; // relative to the root
    int line = 0;
    QString target; // a path relative to the root, or "<name>" for a header from outside the tree
};

// An empty list matches nothing, which is why a row without exceptions can pass an empty
// `exceptFrom`.
bool under(const QString &path, const QStringList &prefixes)
{
    for (const QString &prefix : prefixes) {
        if (path.startsWith(prefix))
            return true;
    }
    return false;
}

class IncludeArrows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void arrows_data();
    void arrows();

private:
    QDir m_root{QStringLiteral(KINROLL_SOURCE_ROOT)};
    // Filled once by initTestCase(); the rows only read it.
    QList<Include> m_includes;
    QStringList m_files;
};

void IncludeArrows::initTestCase()
{
    // Captures the opening mark and the name. Each line is judged alone, without preprocessing: an
    // include inside an #if counts whatever its condition, while one behind // does not match.
    static const QRegularExpression includeLine(QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"));
    static const QStringList suffixes = {QStringLiteral("h"), QStringLiteral("hpp"), QStringLiteral("cpp"),
                                         QStringLiteral("cc"), QStringLiteral("cxx")};
    for (const QString &folder : kProductionPrefixes) {
        QDirIterator it(m_root.filePath(folder), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (!suffixes.contains(info.suffix()))
                continue;
            const QString file = m_root.relativeFilePath(info.filePath());
            m_files << file;
            QFile source(info.filePath());
            QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(file));
            int lineNo = 0;
            while (!source.atEnd()) {
                const QString line = QString::fromUtf8(source.readLine());
                ++lineNo;
                const QRegularExpressionMatch m = includeLine.match(line);
                if (!m.hasMatch())
                    continue;
                const QString name = m.captured(2).trimmed();
                // Quoted names are looked for beside the file first, as the compiler does.
                QString target;
                // Dots in the path must be resolved because prefixes are compared as plain text:
                // "../store/x.h", found from a file in data/sqlite/, becomes "data/store/x.h".
                if (m.captured(1) == QLatin1String("\"") && info.dir().exists(name))
                    target = m_root.relativeFilePath(QDir::cleanPath(info.dir().filePath(name)));
                else if (m_root.exists(name) || under(name, kProductionPrefixes))
                    target = QDir::cleanPath(name); // by its path from the root, even when generated
                else
                    target = QLatin1Char('<') + QFileInfo(name).fileName() + QLatin1Char('>');
                // A header from outside the tree keeps its file name alone, so
                // <postgresql/libpq-fe.h> and <libpq-fe.h> are both stored as "<libpq-fe.h>" and
                // one entry in a rule catches both.
                m_includes.append({file, lineNo, target});
            }
        }
    }
    // A wrong root must not pass for a clean tree.
    QVERIFY2(!m_files.isEmpty(), qPrintable(QStringLiteral("no sources under %1").arg(m_root.path())));
}

// A row bars only what it lists, and an include that no row names is allowed. The bans on one
// folder can be spread over several rows: data/ is kept from the windows in the first and from
// sync/ and carddav/ in a later one.
void IncludeArrows::arrows_data()
{
    QTest::addColumn<QStringList>("from");           // files under these folders...
    QTest::addColumn<QStringList>("exceptFrom");     // ...but not under these...
    QTest::addColumn<QStringList>("mustNotInclude"); // ...include nothing under these, nor these headers

    QTest::newRow("data/ sees only itself")
        << QStringList{QStringLiteral("data/")} << QStringList()
        << QStringList{QStringLiteral("forms/"), QStringLiteral("app/"), QStringLiteral("exchange/"),
                       QStringLiteral("tool/")};
    QTest::newRow("exchange/ sees no window and no tool")
        << QStringList{QStringLiteral("exchange/")} << QStringList()
        << QStringList{QStringLiteral("forms/"), QStringLiteral("app/"), QStringLiteral("tool/")};
    QTest::newRow("carddav/ sees no register, no cards' contents, no sync, no window, no tool")
        << QStringList{QStringLiteral("carddav/")} << QStringList()
        << QStringList{QStringLiteral("data/"), QStringLiteral("exchange/"), QStringLiteral("sync/"),
                       QStringLiteral("forms/"), QStringLiteral("app/"), QStringLiteral("tool/")};
    QTest::newRow("windows and tool see no engine")
        << QStringList{QStringLiteral("forms/"), QStringLiteral("app/"), QStringLiteral("tool/")}
        << QStringList() << QStringList{QStringLiteral("data/sqlite/"), QStringLiteral("data/postgres/")};
    QTest::newRow("sync/ sees no window, no tool and no engine")
        << QStringList{QStringLiteral("sync/")} << QStringList()
        << QStringList{QStringLiteral("forms/"), QStringLiteral("app/"), QStringLiteral("tool/"),
                       QStringLiteral("data/sqlite/"), QStringLiteral("data/postgres/")};
    QTest::newRow("the register and the cards see no sync")
        << QStringList{QStringLiteral("data/"), QStringLiteral("exchange/")} << QStringList()
        << QStringList{QStringLiteral("sync/"), QStringLiteral("carddav/")};
    // The record has no folder of its own: it is what remains of data/ without the store, the
    // engines, the opener and the handles. The same list therefore serves as exception and as ban,
    // and a new file placed directly in data/ falls under this rule unless its name is added to
    // kOpener or kHandles.
    QTest::newRow("the record sees no store, no engine, no opener")
        << QStringList{QStringLiteral("data/")}
        << QStringList{QStringLiteral("data/store/")} + kEngines + kOpener
        << QStringList{QStringLiteral("data/store/")} + kEngines + kOpener;
    QTest::newRow("the store's interface sees no engine and no opener")
        << QStringList{QStringLiteral("data/store/")} << QStringList() << kEngines + kOpener;
    QTest::newRow("the SQLite engine sees neither the other engine nor the opener")
        << QStringList{QStringLiteral("data/sqlite/")} << QStringList()
        << QStringList{QStringLiteral("data/postgres/")} + kOpener;
    QTest::newRow("the PostgreSQL engine sees neither the other engine nor the opener")
        << QStringList{QStringLiteral("data/postgres/")} << QStringList()
        << QStringList{QStringLiteral("data/sqlite/")} + kOpener;
    QTest::newRow("the opener sees no handles")
        << QStringList{QStringLiteral("data/open_register.")} << QStringList() << kHandles;
    // Starts from all the production folders and exempts one, so the other engine is barred as
    // well. The angle brackets belong to the target as initTestCase() stores it; without them the
    // entry would match nothing.
    QTest::newRow("sqlite3.h only in the SQLite engine")
        << kProductionPrefixes << QStringList{QStringLiteral("data/sqlite/")}
        << QStringList{QStringLiteral("<sqlite3.h>")};
    QTest::newRow("libpq-fe.h only in the PostgreSQL engine")
        << kProductionPrefixes << QStringList{QStringLiteral("data/postgres/")}
        << QStringList{QStringLiteral("<libpq-fe.h>")};
}

void IncludeArrows::arrows()
{
    QFETCH(QStringList, from);
    QFETCH(QStringList, exceptFrom);
    QFETCH(QStringList, mustNotInclude);

    // Counts the includes the row applies to; those from excepted files are left out.
    int checked = 0;
    // Offences are gathered and reported together after the loop, so one run shows all that break
    // the rule.
    QStringList wrong;
    for (const Include &include : std::as_const(m_includes)) {
        if (!under(include.file, from) || under(include.file, exceptFrom))
            continue;
        ++checked;
        const QString place = include.target;
        if (mustNotInclude.contains(include.target) || under(place, mustNotInclude)) {
            QString what = include.target;
            if (place != include.target)
                what += QStringLiteral(" (an engine header, whose place is %1)").arg(place);
            wrong << QStringLiteral("%1:%2: includes %3").arg(include.file).arg(include.line).arg(what);
        }
    }
    // A rule over folders that hold no includes checks nothing.
    QVERIFY2(checked > 0,
             qPrintable(QStringLiteral("no #include lines under %1").arg(from.join(QLatin1String(", ")))));
    QVERIFY2(wrong.isEmpty(), qPrintable(QLatin1Char('\n') + wrong.join(QLatin1Char('\n'))));
}

} // namespace

QTEST_GUILESS_MAIN(IncludeArrows)
#include "test_include_arrows.moc"
