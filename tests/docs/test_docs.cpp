// The pages a newcomer reads against the files they describe: the package lists of
// docs/testing.md are those scripts/setup.sh installs, and the README leads to every page.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// A file that can't be opened comes back as an empty string, just like an empty file, so the tests
// have to check that they found something before they compare.
QString sourceFile(const QString &relative)
{
    QFile file(QStringLiteral(KINROLL_SOURCE_ROOT "/") + relative);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList sorted(QStringList list)
{
    list.sort();
    list.removeDuplicates();
    return list;
}

// Every package the script's lists name, and the ones it installs by name.
QStringList setupPackages(const QString &script)
{
    // The class [^)]* also matches line ends, so a list may run over several lines; it stops at
    // the first closing parenthesis, even one inside a shell comment.
    static const QRegularExpression list(QStringLiteral("^KINROLL_[A-Z0-9_]+_PACKAGES=\\(([^)]*)\\)"),
                                         QRegularExpression::MultilineOption);
    // Matches calls with literal lower-case names only. An argument such as a quoted array
    // expansion has characters outside the class, so that call is passed over.
    static const QRegularExpression byName(QStringLiteral("^\\s*kinroll_install_missing ([a-z0-9 .+-]+)$"),
                                           QRegularExpression::MultilineOption);
    static const QRegularExpression comment(QStringLiteral("#[^\\n]*"));
    QStringList packages;
    for (const QRegularExpression *expression : {&list, &byName}) {
        for (auto it = expression->globalMatch(script); it.hasNext();) {
            QString names = it.next().captured(1);
            // Comments go before the split, or their words would count as packages.
            packages << names.remove(comment).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        }
    }
    return sorted(packages);
}

// The names in backquotes of the page's section on Debian packages.
QStringList pagePackages(const QString &page)
{
    // The newline in front ties the match to the start of a line.
    const qsizetype start = page.indexOf(QLatin1String("\n## Debian packages"));
    if (start < 0)
        return {};
    // Starting at start + 1 steps over the newline of the heading just found, which would
    // otherwise match itself. A "### " subheading does not end the section, as a space must follow
    // the second #.
    const qsizetype end = page.indexOf(QLatin1String("\n## "), start + 1);
    const QString section = page.mid(start, end < 0 ? -1 : end - start);
    // Every backquoted lower-case word of two or more characters counts as a package, so the
    // section can't quote other such words; text with a slash, space or capital doesn't match.
    static const QRegularExpression quoted(QStringLiteral("`([a-z0-9][a-z0-9.+-]+)`"));
    QStringList packages;
    for (auto it = quoted.globalMatch(section); it.hasNext();)
        packages << it.next().captured(1);
    return sorted(packages);
}

} // namespace

class TestDocs : public QObject
{
    Q_OBJECT

private slots:
    void packageListsAreTheScriptsOwn();
    void readmeLeadsToEveryPage_data();
    void readmeLeadsToEveryPage();
};

void TestDocs::packageListsAreTheScriptsOwn()
{
    const QStringList installed = setupPackages(sourceFile(QStringLiteral("scripts/setup.sh")));
    // Without this, an unreadable script and an unreadable page would give two empty lists, which
    // compare equal.
    QVERIFY2(installed.contains(QStringLiteral("qt6-base-dev")), qPrintable(installed.join(u' ')));
    const QStringList shown = pagePackages(sourceFile(QStringLiteral("docs/testing.md")));
    QCOMPARE(shown, installed);
}

void TestDocs::readmeLeadsToEveryPage_data()
{
    QTest::addColumn<QString>("page");
    const QStringList pages = QDir(QStringLiteral(KINROLL_SOURCE_ROOT "/docs")).entryList({QStringLiteral("*.md")});
    // An empty or wrong directory fails here instead of leaving no page to check.
    QVERIFY(!pages.isEmpty());
    for (const QString &page : pages)
        QTest::newRow(qPrintable(page)) << QStringLiteral("docs/") + page;
}

void TestDocs::readmeLeadsToEveryPage()
{
    QFETCH(QString, page);
    // Looks for the exact link target, as in "](docs/testing.md)"; a link with an anchor after the
    // name would not count.
    QVERIFY2(sourceFile(QStringLiteral("README.md")).contains(QStringLiteral("](%1)").arg(page)), qPrintable(page));
}

QTEST_GUILESS_MAIN(TestDocs)
#include "test_docs.moc"
