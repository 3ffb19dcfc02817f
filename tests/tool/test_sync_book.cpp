// Which book kinroll-tool sync keeps in step and the login it takes there, from the
// command line, the settings and a .netrc.

#include "tool/command_line.h"
#include "tool/sync_book.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kinroll;

namespace {

constexpr char kSettingsFile[] = "/home/me/.config/Kinroll/Kinroll.conf";

// The settings of one case: a password the settings refuse stays empty, with its refusal.
CardDavSettings settingsOf(const QString &url, const QString &user, bool passwordRefused, const QString &error)
{
    CardDavSettings settings;
    settings.url = url;
    settings.userName = user;
    if (passwordRefused)
        settings.passwordRefusal = QStringLiteral("The CardDAV password in the settings is not used.");
    else
        settings.password = QStringLiteral("secret");
    settings.caFile = QStringLiteral("/etc/settings-ca.pem");
    settings.fileName = QLatin1String(kSettingsFile);
    settings.error = error;
    return settings;
}

} // namespace

class TestSyncBook : public QObject
{
    Q_OBJECT

private slots:
    void readsTheBook_data();
    void readsTheBook();
};

void TestSyncBook::readsTheBook_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("settingsUrl");
    QTest::addColumn<QString>("settingsUser");
    QTest::addColumn<bool>("passwordRefused");
    QTest::addColumn<QString>("settingsError");
    QTest::addColumn<QByteArray>("netrc"); // empty: no file
    QTest::addColumn<bool>("netrcShared");
    // "user password key ca-file [insecure]" of the book taken, or "-" when none is.
    QTest::addColumn<QString>("book");
    // What is said, in order; %1 is the .netrc's path.
    QTest::addColumn<QStringList>("said");

    const QString settingsBook = QStringLiteral("https://dav.example/book");
    const QByteArray netrc = "machine dav.example login me password fromnetrc\n"
                             "machine other.example login ann password annsown\n";
    const QString refusal = QStringLiteral("The CardDAV password in the settings is not used.");

    QTest::newRow("the settings' book and password")
        << QStringList() << settingsBook << "me" << false << QString() << netrc << false
        << "me secret https://dav.example/book/ /etc/settings-ca.pem" << QStringList();
    QTest::newRow("--url, --user and --ca-file over the settings")
        << QStringList{"--url", "https://dav.example/other/", "--user", "bo", "--ca-file", "/tmp/ca.pem",
                       "--insecure"}
        << settingsBook << "me" << false << QString() << netrc << false
        << "bo secret https://dav.example/other/ /tmp/ca.pem insecure" << QStringList();
    QTest::newRow("another host: its .netrc login, never the settings' password")
        << QStringList{"--url", "https://other.example/cards"} << settingsBook << "me" << false << QString() << netrc
        << false << "me  https://other.example/cards/ /etc/settings-ca.pem" << QStringList();
    QTest::newRow("another host, its .netrc login asked for")
        << QStringList{"--url", "https://other.example/cards", "--user", "ann"} << settingsBook << "me" << false
        << QString() << netrc << false << "ann annsown https://other.example/cards/ /etc/settings-ca.pem"
        << QStringList();
    QTest::newRow("no user anywhere: the .netrc's")
        << QStringList{"--url", "https://other.example/cards", "--user", ""} << settingsBook << "" << false
        << QString() << netrc << false << "ann annsown https://other.example/cards/ /etc/settings-ca.pem"
        << QStringList();
    QTest::newRow("the settings' password refused: said, and .netrc's taken")
        << QStringList() << settingsBook << "me" << true << QString() << netrc << false
        << "me fromnetrc https://dav.example/book/ /etc/settings-ca.pem" << QStringList{refusal};
    QTest::newRow("the refusal not said for another host")
        << QStringList{"--url", "https://nowhere.example/"} << settingsBook << "me" << true << QString() << QByteArray()
        << false << "me  https://nowhere.example/ /etc/settings-ca.pem" << QStringList();
    QTest::newRow("the login in the address is not the book's name")
        << QStringList{"--url", "https://bo@dav.example/book?x=1"} << settingsBook << "me" << false << QString() << netrc
        << false << "me secret https://dav.example/book/?x=1 /etc/settings-ca.pem" << QStringList();

    QTest::newRow("settings that cannot be read")
        << QStringList() << settingsBook << "me" << false << QStringLiteral("The settings cannot be read.") << netrc
        << false << "-" << QStringList{"The settings cannot be read."};
    QTest::newRow("no book named")
        << QStringList() << QString() << "me" << false << QString() << netrc << false << "-"
        << QStringList{QStringLiteral("No CardDAV address book is named: set Url in the [CardDAV] section of "
                                      "%1, or give --url.")
                           .arg(QLatin1String(kSettingsFile))};
    QTest::newRow("a password in the address")
        << QStringList{"--url", "https://me:pw@dav.example/book/"} << settingsBook << "me" << false << QString() << netrc
        << false << "-"
        << QStringList{QStringLiteral("A password in the book's address is not taken: others can read a "
                                      "command line. Put it in the [CardDAV] section of %1 or in ~/.netrc.")
                           .arg(QLatin1String(kSettingsFile))};
    QTest::newRow("a .netrc others may read, after the settings' refusal")
        << QStringList() << settingsBook << "me" << true << QString() << netrc << true << "-"
        << QStringList{refusal, QStringLiteral("%1 may be read by other users, so its passwords are not used "
                                               "(chmod 600 %1 makes it the owner's alone)")};
}

void TestSyncBook::readsTheBook()
{
    QFETCH(QStringList, args);
    QFETCH(QString, settingsUrl);
    QFETCH(QString, settingsUser);
    QFETCH(bool, passwordRefused);
    QFETCH(QString, settingsError);
    QFETCH(QByteArray, netrc);
    QFETCH(bool, netrcShared);
    QFETCH(QString, book);
    QFETCH(QStringList, said);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString netrcPath = dir.filePath(QStringLiteral("netrc"));
    if (!netrc.isEmpty()) {
        QFile file(netrcPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(netrc), netrc.size());
        file.close();
        QVERIFY(file.setPermissions(netrcShared ? QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ReadOther
                                                : QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const SyncBook found = readSyncBook(parseCommandLine(QStringList{"sync"} + args),
                                        settingsOf(settingsUrl, settingsUser, passwordRefused, settingsError), netrcPath);

    QString got = QStringLiteral("-");
    if (found.book) {
        const carddav::BookSettings &b = *found.book;
        got = QStringList{b.userName, b.password, found.key, b.caFile}.join(QLatin1Char(' '));
        if (b.insecure)
            got += QLatin1String(" insecure");
        // What is sent to is what was named.
        QCOMPARE(b.url.adjusted(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash),
                 QUrl(found.key).adjusted(QUrl::StripTrailingSlash));
    }
    QCOMPARE(got, book);
    for (QString &s : said)
        s.replace(QLatin1String("%1"), netrcPath);
    QCOMPARE(found.said, said);
}

QTEST_GUILESS_MAIN(TestSyncBook)
#include "test_sync_book.moc"
