// What `cmake --install` lays out, and the installed program in that layout.

#include "tests/support/file_bytes.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using kinroll::test::fileBytes;

namespace {

// Installs the finished build once into a temporary prefix and checks the result from outside: the
// files, the metadata, the manual pages and what the programs print. initTestCase() fills the
// prefix before any test runs, and the tests reach into it through installed(). The data-driven
// tests run once for each row their _data() twins add. Commands go through runProgram(), or
// through a local QProcess where the environment has to change or the two output channels must
// stay apart. The last test builds the sources anew and compares the file list of that staged
// install with the shared prefix.
const QString kAppId = QStringLiteral(KINROLL_APP_ID);

// How one command ended. The exit code means something only when `finished` is true: a program
// that could not start, or was killed at the timeout, leaves a number here too.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString output; // stdout and stderr together
};

// Returns a Run in every case and never fails the test by itself, so judging the result is left to
// the caller, who has the program's output at hand for the message.
Run runProgram(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    // With one channel, a caller that compares the whole output also notices anything written to
    // standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    result.finished = process.waitForFinished(timeoutMs);
    // Also reached when the program could not be started. After kill() the second wait lets the
    // process end, so that the output it left can be read and the QProcess is not destroyed with
    // its program still running.
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

// Every file and link under `root`, relative to it.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    // System makes the iterator report links whose target is missing, and Hidden the names that
    // begin with a dot. Folders are entered but not listed, so an empty folder makes no difference
    // to a comparison.
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order, so two trees can be compared list against list only when
    // both are sorted.
    files.sort();
    return files;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void layout_data();
    void layout();
    void validates_data();
    void validates();
    void oneIdAndOneVersion();
    void manualPageListsWhatHelpLists_data();
    void manualPageListsWhatHelpLists();
    void toolRunsTheSync();
    void packagerBuildInstallsTheSameLayout();

private:
    QString installed(const QString &relative) const { return m_prefix.filePath(relative); }

    // Filled once by initTestCase() and removed with the test object. Its whole file list is the
    // reference for packagerBuildInstallsTheSameLayout(), so a test that wrote a file in here
    // would make that comparison fail.
    QTemporaryDir m_prefix;
};

// QTest runs this before the other slots, and a failed check here keeps them from running, so none
// of them has to ask whether the install worked.
void TestInstall::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    // --prefix overrides the prefix the build was configured with, so the files land in the
    // temporary folder.
    const Run install = runProgram(QStringLiteral(CMAKE_COMMAND),
                                   {QStringLiteral("--install"), QStringLiteral(KINROLL_BUILD_DIR),
                                    QStringLiteral("--prefix"), m_prefix.path()});
    QVERIFY2(install.finished && install.exitCode == 0, qPrintable(install.output));
}

void TestInstall::layout_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");

    QTest::newRow("program") << QStringLiteral("bin/kinroll") << true;
    // A compile-time setting: without the tool its rows are left out instead of failing, both here
    // and in the comparison of help and manual page.
    if (KINROLL_HAS_TOOL)
        QTest::newRow("tool") << QStringLiteral("bin/kinroll-tool") << true;
    QTest::newRow("marker") << QStringLiteral("share/kinroll/installed-layout") << false;
    QTest::newRow("desktop entry") << QStringLiteral("share/applications/%1.desktop").arg(kAppId) << false;
    QTest::newRow("metainfo") << QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId) << false;
    QTest::newRow("icon") << QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId) << false;
    QTest::newRow("licence") << QStringLiteral("share/doc/Kinroll/LICENSE") << false;
    QTest::newRow("manual page") << QStringLiteral("share/man/man1/kinroll.1") << false;
    if (KINROLL_HAS_TOOL)
        QTest::newRow("tool's manual page") << QStringLiteral("share/man/man1/kinroll-tool.1") << false;
}

void TestInstall::layout()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo info(installed(path));
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    // Compared both ways: a program without the executable bit fails, and so does a data file that
    // has it.
    QCOMPARE(info.isExecutable(), executable);
    QVERIFY(info.size() > 0);
}

void TestInstall::validates_data()
{
    QTest::addColumn<QString>("validator");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");

    QTest::newRow("desktop entry") << QStringLiteral("desktop-file-validate") << QStringList()
                                   << QStringLiteral("share/applications/%1.desktop").arg(kAppId);
    // --no-net keeps appstreamcli from trying the URLs in the file, so the result does not depend
    // on a network.
    QTest::newRow("metainfo") << QStringLiteral("appstreamcli") << QStringList{"validate", "--no-net"}
                              << QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId);
}

void TestInstall::validates()
{
    QFETCH(QString, validator);
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);

    const QString program = QStandardPaths::findExecutable(validator);
    // Skips this row only; the other validator still runs where it is installed.
    if (program.isEmpty())
        QSKIP(qPrintable(validator + QStringLiteral(" is not installed (scripts/setup.sh installs it)")));
    const Run result = runProgram(program, arguments << installed(file));
    QVERIFY2(result.finished, qPrintable(validator));
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    // Both tools mark errors with "E:" or "error:"; warnings pass but are worth seeing.
    static const QRegularExpression error(QStringLiteral("(^|\\s)(E:|error:)"),
                                          QRegularExpression::MultilineOption);
    // An exit code of 0 is not enough to pass. The mark must open a line or follow white space, so
    // "NOTE:" does not count although it contains "E:".
    QVERIFY2(!error.match(result.output).hasMatch(), qPrintable(result.output));
    if (!result.output.trimmed().isEmpty())
        qInfo("%s says: %s", qPrintable(validator), qPrintable(result.output.trimmed()));
}

void TestInstall::oneIdAndOneVersion()
{
    const QString entry =
        QString::fromUtf8(fileBytes(installed(QStringLiteral("share/applications/%1.desktop").arg(kAppId))));
    // The line ends on both sides make this a match of the whole line: "Exec=kinroll %U" would not
    // pass for "Exec=kinroll" in the next check.
    QVERIFY(entry.contains(QStringLiteral("\nIcon=%1\n").arg(kAppId)));
    QVERIFY(entry.contains(QStringLiteral("\nExec=kinroll\n")));

    QXmlStreamReader xml(fileBytes(installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId))));
    QString id, launchable, releaseVersion, releaseDate, screenshot, licence;
    // Elements are matched by name at whatever depth they stand, and a later match overwrites an
    // earlier one, so the values compared below are those of the last match in the file.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("id"))
            id = xml.readElementText();
        else if (name == QLatin1String("launchable"))
            launchable = xml.readElementText();
        else if (name == QLatin1String("project_license"))
            licence = xml.readElementText();
        else if (name == QLatin1String("image"))
            screenshot = xml.readElementText();
        else if (name == QLatin1String("release")) {
            // Version and date are attributes of the start tag; the element's children are left
            // for the loop to walk through.
            releaseVersion = xml.attributes().value(QLatin1String("version")).toString();
            releaseDate = xml.attributes().value(QLatin1String("date")).toString();
        }
    }
    // atEnd() is also true after a parse error, so broken XML ends the loop early and has to be
    // ruled out before the values are compared. readElementText() raises such an error as well
    // when it meets a child element.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(id, kAppId);
    QCOMPARE(launchable, kAppId + QStringLiteral(".desktop"));
    QCOMPARE(licence, QStringLiteral("GPL-3.0-or-later"));
    QCOMPARE(screenshot, QStringLiteral("https://kinroll.example.org/screenshots/main-menu.png"));
    QVERIFY2(QDate::fromString(releaseDate, Qt::ISODate).isValid(), qPrintable(releaseDate));

    // The installed program names the same version as its metadata.
    const Run version = runProgram(installed(QStringLiteral("bin/kinroll")), {QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // Compared whole, line end included: a release version of 1.2.0 demands exactly "Kinroll
    // 1.2.0" and a newline, and an extra warning on either channel fails.
    QCOMPARE(version.output, QStringLiteral("Kinroll %1\n").arg(releaseVersion));

    QVERIFY(fileBytes(QStringLiteral(KINROLL_SOURCE_DIR "/LICENSE")).contains("GNU GENERAL PUBLIC LICENSE"));
}

namespace {

// What a list of commands and options names: each command (a tag's first word when it is
// not an option) and each option (-x, --word) in the tags.
struct Listed
{
    QStringList commands;
    QStringList options;
};

// Takes one tag apart: "sync --prefer SIDE" adds the command "sync" and the option "--prefer",
// while "-h, --help" begins with a dash and so adds two options and no command.
void addTag(Listed &listed, const QString &tag)
{
    // The look-behind refuses a match right after a word character or a dash, so the "-only" in
    // "read-only" is no option and "--help" is not found again from its second dash. Only
    // lower-case letters and dashes belong to a name; a digit or a capital ends it.
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--?[a-z][a-z-]*"));
    const QString first = tag.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    if (!first.isEmpty() && !first.startsWith(QLatin1Char('-')))
        listed.commands << first;
    for (auto it = option.globalMatch(tag); it.hasNext();)
        listed.options << it.next().captured();
}

// Turns both lists into sorted sets, so that help and page compare equal whatever order they use,
// and an option shared by several commands counts once. Call it after the last addTag().
void settle(Listed &listed)
{
    for (QStringList *list : {&listed.commands, &listed.options}) {
        list->sort();
        list->removeDuplicates();
    }
}

// --help lists each command and option on a line indented by two blanks, its description
// after a gap of two blanks or more, or on the lines below, indented further.
Listed listedInHelp(const QString &help)
{
    // The third character must not be blank, which drops the description lines. The lazy capture
    // stops at the first wide gap: "  -h, --help  Shows this" gives "-h, --help". Without a gap it
    // runs to the end of the line.
    static const QRegularExpression line(QStringLiteral("^  (\\S.*?)(?:\\s{2,}|$)"));
    Listed listed;
    for (const QString &text : help.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            addTag(listed, match.captured(1));
    }
    settle(listed);
    return listed;
}

// A page lists them as the tags of .TP paragraphs in its OPTIONS and COMMANDS sections.
Listed listedInPage(const QString &page)
{
    // Font changes must go before addTag() sees the tag: in "\fB--help" the "B" stands right
    // before the dash, and the option pattern refuses a match after a letter.
    static const QRegularExpression font(QStringLiteral("\\\\f[BIRP]"));
    // Left in place, a macro such as ".B" would be the tag's first word and be listed as a
    // command.
    static const QRegularExpression macro(QStringLiteral("^\\.[A-Z]+ ?"));
    Listed listed;
    bool listing = false;
    bool tagNext = false;
    for (const QString &raw : page.split(QLatin1Char('\n'))) {
        if (raw.startsWith(QLatin1String(".SH "))) {
            listing = raw == QLatin1String(".SH OPTIONS") || raw == QLatin1String(".SH COMMANDS");
            continue;
        }
        if (raw == QLatin1String(".TP")) {
            // Only the line right after .TP is a tag; what follows is description and is passed
            // over until the next .TP. Outside the two sections `listing` is false, so tags there
            // are ignored.
            tagNext = listing;
            continue;
        }
        if (!tagNext)
            continue;
        tagNext = false;
        QString tag = raw;
        // For example "\fB\-h\fR, \fB\-\-help\fR" becomes "-h, --help", the same form that the
        // help text has.
        tag.replace(font, QString()).replace(QLatin1String("\\-"), QLatin1String("-")).remove(QLatin1Char('"'));
        addTag(listed, tag.remove(macro));
    }
    settle(listed);
    return listed;
}

} // namespace

void TestInstall::manualPageListsWhatHelpLists_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("kinroll") << QStringLiteral("kinroll");
    if (KINROLL_HAS_TOOL)
        QTest::newRow("kinroll-tool") << QStringLiteral("kinroll-tool");
}

// The pages are written by hand: each must list the commands and options its program's
// --help lists, no more and no fewer, and show with man -l.
void TestInstall::manualPageListsWhatHelpLists()
{
    QFETCH(QString, program);
    const QString pagePath = installed(QStringLiteral("share/man/man1/%1.1").arg(program));
    const Run help = runProgram(installed(QStringLiteral("bin/") + program), {QStringLiteral("--help")});
    QVERIFY2(help.finished && help.exitCode == 0, qPrintable(help.output));
    const Listed inHelp = listedInHelp(help.output);
    const Listed inPage = listedInPage(QString::fromUtf8(fileBytes(pagePath)));
    // Had the pattern found nothing in the help, an empty page list would compare equal to it;
    // this keeps such a run from passing.
    QVERIFY2(!inHelp.options.isEmpty(), qPrintable(help.output));
    QCOMPARE(inPage.commands, inHelp.commands);
    QCOMPARE(inPage.options, inHelp.options);

    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    // Stands after the comparisons, so the lists are checked even where man is missing.
    if (man.isEmpty())
        QSKIP("man is not installed (Debian packages man-db and groff-base; scripts/setup.sh installs them)");
    QProcess shown;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fixed width and cat as the pager make the output independent of the user's settings and
    // keep man from waiting in a pager.
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    env.insert(QStringLiteral("MANPAGER"), QStringLiteral("cat"));
    shown.setProcessEnvironment(env);
    shown.start(man, {QStringLiteral("--warnings"), QStringLiteral("-l"), pagePath});
    QVERIFY(shown.waitForFinished(60000));
    // The channels stay apart here, unlike in runProgram(): warnings arrive on standard error, and
    // any text there fails the page even when man exits with 0.
    const QString errors = QString::fromLocal8Bit(shown.readAllStandardError());
    QVERIFY2(shown.exitCode() == 0 && errors.isEmpty(), qPrintable(errors));
    const QString text = QString::fromLocal8Bit(shown.readAllStandardOutput());
    QVERIFY2(text.contains(QStringLiteral("%1 - ").arg(program)), qPrintable(text));
}

void TestInstall::toolRunsTheSync()
{
    if (!KINROLL_HAS_TOOL)
        QSKIP("kinroll-tool is not built");
    // Only the sync's own code answers this: the installed tool has it, copied anywhere.
    QTemporaryDir alone;
    QVERIFY(alone.isValid());
    const QString tool = alone.filePath(QStringLiteral("kinroll-tool"));
    // QFile::copy() takes the permissions along, so the copy can be executed.
    QVERIFY(QFile::copy(installed(QStringLiteral("bin/kinroll-tool")), tool));
    const Run run =
        runProgram(tool, {QStringLiteral("sync"), QStringLiteral("--prefer"), QStringLiteral("neither")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.output, QStringLiteral("kinroll-tool: --prefer takes kinroll or server, not \"neither\".\n"));
}

void TestInstall::packagerBuildInstallsTheSameLayout()
{
    // A distribution builds without tests or benchmarks, for /usr, and installs into a staging folder.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString build = work.filePath(QStringLiteral("build"));
    const QString cmake = QStringLiteral(CMAKE_COMMAND);
    // Configures into a new folder, so no setting cached by the build under test is carried over.
    const Run configure = runProgram(
        cmake, {QStringLiteral("-S"), QStringLiteral(KINROLL_SOURCE_DIR), QStringLiteral("-B"), build,
                QStringLiteral("-DCMAKE_BUILD_TYPE=Release"), QStringLiteral("-DCMAKE_INSTALL_PREFIX=/usr"),
                QStringLiteral("-DBUILD_TESTING=OFF"), QStringLiteral("-DKINROLL_BUILD_BENCH=OFF")});
    QVERIFY2(configure.finished && configure.exitCode == 0, qPrintable(configure.output));
    // The whole default build, as a packager runs it: without tests it is the programs alone.
    const QStringList buildArguments{QStringLiteral("--build"), build, QStringLiteral("--parallel"),
                                     QStringLiteral("4")};
    // A whole build: on a machine shared with other builds it takes many minutes.
    const Run compile = runProgram(cmake, buildArguments, 20 * 60 * 1000);
    // The log of a whole build can be long; its last 4000 characters show where it stopped.
    QVERIFY2(compile.finished && compile.exitCode == 0, qPrintable(compile.output.right(4000)));

    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // DESTDIR is put in front of the install prefix, so /usr becomes stage/usr in the work folder
    // and the machine's own /usr is left alone.
    env.insert(QStringLiteral("DESTDIR"), work.filePath(QStringLiteral("stage")));
    install.setProcessEnvironment(env);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(cmake, {QStringLiteral("--install"), build});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());

    // Compares relative paths, not contents. A file that only one of the two builds installs fails
    // the test, whichever side it is on.
    QCOMPARE(filesUnder(work.filePath(QStringLiteral("stage/usr"))), filesUnder(m_prefix.path()));
}

QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
