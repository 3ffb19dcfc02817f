// ~/.netrc as Kinroll reads it: the entry for the host, else the default one, macros
// skipped, and nothing taken from a file others may read.

#include "carddav/card_book.h"
#include "carddav/netrc.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kinroll::carddav;

// entries runs its table twice, on the bare text through parseNetrc and on a file through
// netrcLogin; permissions keeps the text fixed and varies only the file's access bits.
class NetrcTest : public QObject
{
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
    void permissions_data();
    void permissions();
};

void NetrcTest::entries_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");

    const QByteArray two = "machine dav.example.org login ann password s3cret\n"
                           "machine other.example.org login bob password hunter2\n";
    QTest::newRow("the host's machine entry") << two << "other.example.org"
                                              << "bob"
                                              << "hunter2";
    QTest::newRow("host names are not case-sensitive") << two << "DAV.Example.ORG"
                                                       << "ann"
                                                       << "s3cret";
    // Not finding the host is no error: login and password stay empty, and the test expects an
    // empty error text as well.
    QTest::newRow("no entry and no default") << two << "elsewhere.example.org" << QString() << QString();
    QTest::newRow("default serves any other host")
        << QByteArray("machine a.example.org login a password pa\ndefault login anyone password pd\n")
        << "b.example.org"
        << "anyone"
        << "pd";
    // A default line before the machine must not shadow the machine's own entry.
    QTest::newRow("a machine entry wins over an earlier default")
        << QByteArray("default login anyone password pd\nmachine a.example.org login a password pa\n")
        << "a.example.org"
        << "a"
        << "pa";
    // Spaces, tabs and line ends separate tokens alike. The word after account is consumed with
    // it, so the login that follows is still read as a keyword.
    QTest::newRow("tokens over several lines, account skipped")
        << QByteArray("machine\n  dav.example.org\n  account acct\n  login\tann\n  password  pw\n")
        << "dav.example.org"
        << "ann"
        << "pw";
    // The macro ends at the blank line. Its body reads just like an entry for the same host, so a
    // parser that did not skip it would meet evil and wrong first.
    QTest::newRow("a macro's body holds no tokens")
        << QByteArray("macdef init\nmachine dav.example.org login evil password wrong\n\n"
                      "machine dav.example.org login ann password right\n")
        << "dav.example.org"
        << "ann"
        << "right";
    QTest::newRow("login without password")
        << QByteArray("machine dav.example.org login ann\n") << "dav.example.org"
        << "ann" << QString();
    // In the file the inner quote has a backslash before it: the outer quotes hold the space, the
    // backslash makes the quote part of the value, and the result is a b"c.
    QTest::newRow("a quoted password with a space")
        << QByteArray("machine h login ann password \"a b\\\"c\"\n") << "h"
        << "ann"
        << "a b\"c";
    // The word after login or password is a value whatever it says, so machine and default start
    // no new entry here.
    QTest::newRow("a password named like a keyword")
        << QByteArray("machine h login machine password default\n") << "h"
        << "machine"
        << "default";
}

void NetrcTest::entries()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, host);
    QFETCH(QString, login);
    QFETCH(QString, password);

    const NetrcLogin parsed = parseNetrc(text, host);
    QCOMPARE(parsed.login, login);
    QCOMPARE(parsed.password, password);
    QVERIFY(parsed.error.isEmpty());

    // The same through the file, as the tool reads it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("netrc")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing flushes the text, so that netrcLogin finds all of it on disk.
    file.close();
    // The mode of a new file depends on the umask, and a group-readable file would be refused, as
    // the permissions test shows.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const NetrcLogin read = netrcLogin(host, file.fileName());
    QCOMPARE(read.login, login);
    QCOMPARE(read.password, password);
    QCOMPARE(read.error, QString());
}

void NetrcTest::permissions_data()
{
    // Holds QFileDevice permission bits as an int, with -1 for a file that does not exist.
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("refused");

    const int owner = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTest::newRow("no file at all") << -1 << false;
    QTest::newRow("the owner's alone") << owner << false;
    QTest::newRow("readable by the group") << (owner | int(QFileDevice::ReadGroup)) << true;
    QTest::newRow("readable by others") << (owner | int(QFileDevice::ReadOther)) << true;
    // Write access alone is enough for a refusal, since others could then change the login even
    // without reading it.
    QTest::newRow("writable by others") << (owner | int(QFileDevice::WriteOther)) << true;
}

void NetrcTest::permissions()
{
    QFETCH(int, permissions);
    QFETCH(bool, refused);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral(".netrc"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("machine dav.example.org login ann password s3cret\n");
    file.close();
    // As flags, -1 would mean every bit set, so it is raised to 0; in that row the file is removed
    // right after.
    QVERIFY(file.setPermissions(QFileDevice::Permissions(qMax(permissions, 0))));
    if (permissions < 0)
        QVERIFY(file.remove());

    const NetrcLogin read = netrcLogin(QStringLiteral("dav.example.org"), path);
    // A missing file is treated like one without the host: no login, and no error either.
    if (permissions < 0) {
        QCOMPARE(read.error, QString());
        QCOMPARE(read.login, QString());
    } else if (refused) {
        // The file does hold an entry for this host, so empty fields show that it was refused and
        // not searched in vain. The message must name the path.
        QVERIFY2(read.error.contains(path), qPrintable(read.error));
        QVERIFY(read.password.isEmpty());
        QVERIFY(read.login.isEmpty());
    } else {
        QCOMPARE(read.error, QString());
        QCOMPARE(read.password, QStringLiteral("s3cret"));
    }
}

QTEST_GUILESS_MAIN(NetrcTest)
#include "test_netrc.moc"
