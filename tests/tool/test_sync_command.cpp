// kinroll-tool sync end to end: the settings and ~/.netrc as the user keeps them, a
// register on disk, and the test Radicale as the phone's book.

#include "exchange/vcard.h"
#include "tests/support/dav_test_server.h"
#include "tests/tool/tool_run.h"

#include <QFile>
#include <QSettings>
#include <QTest>

using namespace kinroll;
using kinroll::test::runTool;

namespace {

QByteArray card(const char *uid, const char *last, const char *first, const char *email)
{
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%3 %2\r\nN:%2;%3;;;\r\nEMAIL:%4\r\n"
                          "PHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\nEND:VCARD\r\n")
        .arg(QLatin1String(uid), QLatin1String(last), QLatin1String(first), QLatin1String(email))
        .toUtf8();
}

} // namespace

class SyncCommand : public QObject, private test::ToolFolder
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(newFolder()); }
    void refusals_data();
    void refusals();
    void bothWays();

private:
    void setSettings(const QString &url, const QString &user, const QString &password, bool ownerOnly = true)
    {
        {
            QSettings settings(QStringLiteral("Kinroll"), QStringLiteral("Kinroll"));
            settings.setValue(QStringLiteral("CardDAV/Url"), url);
            settings.setValue(QStringLiteral("CardDAV/UserName"), user);
            settings.setValue(QStringLiteral("CardDAV/Password"), password);
            m_settingsFile = settings.fileName();
        }
        QFile::setPermissions(m_settingsFile, ownerOnly ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ReadOther);
    }

    QString m_settingsFile;
};

void SyncCommand::refusals_data()
{
    QTest::addColumn<QString>("settingsUrl");
    QTest::addColumn<bool>("ownerOnly");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");

    QTest::newRow("no book named") << QString() << true << QStringList() << 1
                                   << QStringLiteral("No CardDAV address book is named");
    QTest::newRow("--prefer of neither side")
        << QStringLiteral("https://dav.example/book/") << true << QStringList{"--prefer", "phone"} << 2
        << QStringLiteral("--prefer takes kinroll or server, not \"phone\".");
    QTest::newRow("a password in --url")
        << QString() << true << QStringList{"--url", "https://me:secret@dav.example/book/"} << 1
        << QStringLiteral("A password in the book's address is not taken");
    QTest::newRow("plain HTTP to another machine")
        << QStringLiteral("http://dav.example/book/") << true << QStringList() << 1
        << QStringLiteral("is addressed by plain HTTP, which would send the password unprotected");
    QTest::newRow("a password others may read")
        << QStringLiteral("http://127.0.0.1:9/book/") << false << QStringList() << 1
        << QStringLiteral("The CardDAV password in %1 is not used");
    QTest::newRow("the server not there, over loopback HTTP")
        << QStringLiteral("http://127.0.0.1:9/book/") << true << QStringList() << 1
        << QStringLiteral("Nothing has been synced: the CardDAV server 127.0.0.1:9");
}

void SyncCommand::refusals()
{
    QFETCH(QString, settingsUrl);
    QFETCH(bool, ownerOnly);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, said);
    qputenv("HOME", m_dir->path().toUtf8());
    setSettings(settingsUrl, QStringLiteral("me"), QStringLiteral("secret"), ownerOnly);
    const test::ToolRun run = runTool(on("Address.mdb", QStringList{"sync"} + args));
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(said.contains(QLatin1String("%1")) ? said.arg(m_settingsFile) : said),
             qPrintable(run.err));
    if (settingsUrl.startsWith(QLatin1String("http://127.")))
        QVERIFY2(run.err.contains(
                     QLatin1String("warning: the CardDAV server 127.0.0.1:9 is addressed by plain HTTP")),
                 qPrintable(run.err));
}

// Records imported into Kinroll reach the book, a card put there by a phone reaches
// Kinroll, and a dry run says what it would do and does nothing. The password comes
// from ~/.netrc.
void SyncCommand::bothWays()
{
    test::TestBook book;
    if (!book.ready())
        QSKIP(qPrintable(book.why()));
    qputenv("HOME", m_dir->path().toUtf8());
    setSettings(book.url().toString(), QString(), QString());
    {
        QFile netrc(m_dir->filePath(QStringLiteral(".netrc")));
        QVERIFY(netrc.open(QIODevice::WriteOnly));
        netrc.write(QStringLiteral("machine %1 login %2 password %3\n")
                        .arg(book.url().host(), qEnvironmentVariable("KINROLL_TEST_DAV_USER"),
                             qEnvironmentVariable("KINROLL_TEST_DAV_PASSWORD"))
                        .toUtf8());
        netrc.close();
        QVERIFY(netrc.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const QByteArray twoCards =
        card("k-1", "Adams", "Ann", "ann@example.org") + card("k-2", "Baker", "Bo", "bo@example.org");
    QCOMPARE(runTool(on("Address.mdb", {"import", "--vcard", "-"}), twoCards).status, 0);

    const test::ToolRun dry = runTool(on("Address.mdb", {"sync", "--dry-run"}));
    QVERIFY2(dry.status == 0, qPrintable(dry.err));
    QCOMPARE(dry.out.count("would write a new card for"), 2);
    QVERIFY2(dry.err.contains(QLatin1String("Would sync with")), qPrintable(dry.err));

    const test::ToolRun first = runTool(on("Address.mdb", {"sync"}));
    QVERIFY2(first.status == 0, qPrintable(first.err));
    QVERIFY2(first.err.contains(QLatin1String("to the server 2 new, 0 updated, 0 deleted; in Kinroll 0 new")),
             qPrintable(first.err));
    QVERIFY2(first.err.contains(QLatin1String("warning: ")),
             "a loopback book by plain HTTP is said on every run");

    // A phone adds a card.
    const QUrl phoneCard = book.url().resolved(QUrl(QStringLiteral("phone-1.vcf")));
    QCOMPARE(test::davRequest("PUT", phoneCard, card("p-1", "Clark", "Cy", "cy@example.org"),
                              {{"Content-Type", "text/vcard"}})
                 .status,
             201);
    const test::ToolRun second = runTool(on("Address.mdb", {"sync"}));
    QVERIFY2(second.status == 0, qPrintable(second.err));
    QVERIFY2(second.err.contains(QLatin1String("in Kinroll 1 new, 0 changed, 0 deleted. New ids 3 to 3.")),
             qPrintable(second.err));
    const test::ToolRun listed = runTool(on("Address.mdb", {"list"}));
    QVERIFY(listed.out.contains("Clark"));
    QCOMPARE(listed.out.count("\n"), 3);

    const test::ToolRun third = runTool(on("Address.mdb", {"sync"}));
    QVERIFY2(
        third.err.contains(QLatin1String("to the server 0 new, 0 updated, 0 deleted; in Kinroll 0 new, 0 "
                                         "changed, 0 deleted.")),
        qPrintable(third.err));
}

QTEST_GUILESS_MAIN(SyncCommand)
#include "test_sync_command.moc"
