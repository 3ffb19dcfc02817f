// The exported vCard file as other programs read it: ical.js, the parser of a widely
// used mail program, run by the machine's node, must find every name, e-mail,
// address, phone and note of the register; khard must list every card, and a
// Radicale of the test's own must accept each card by a PUT of its own.

#include "data/sqlite/sqlite_address_store.h"
#include "tests/exchange/awkward_records.h"
#include "tests/tool/tool_run.h"
#include "tool/kinroll_tool.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kinroll;
using namespace kinroll::test;

namespace {

// What a reader of vCard text gets where the text cannot travel exactly: line ends
// as LF, other control characters gone.
QString asPeerReads(const QString &text)
{
    // CRLF goes first: were the lone CRs replaced before it, one line end would become two. So
    // "a\r\nb\rc" is expected back as "a\nb\nc".
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The ranges leave out 09 and 0A, so tabs and LFs stay. They do take 0D, so this must come
    // after the CRs have been turned into LFs.
    out.remove(QRegularExpression(QStringLiteral("[\\x00-\\x08\\x0b-\\x1f\\x7f]")));
    return out;
}

// The JSON value the peer's script must give for a property of one text: null where the record's
// field is empty, since the card then has no such property to read.
QJsonValue expected(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(asPeerReads(text));
}

// The JSON array for a property of several parts. An empty part stays as an empty string, because
// the peer's parts are compared by position.
QJsonValue parts(const QStringList &values)
{
    QJsonArray array;
    for (const QString &v : values)
        array.append(asPeerReads(v));
    return array;
}

// The register the peers are given: the awkward records, a company's card and a
// home page a peer escapes, exported once.
struct Exported
{
    // Owns the folder that holds every other file of a test; it is removed with the struct, so the
    // paths below are good only as long as that lives.
    QTemporaryDir dir;
    QString db;
    QString vcf;
    // The file as it stands on disk, CRLF line ends included, which cardsOf looks for.
    QByteArray bytes;
};

// The company is a copy of the first awkward record, so it needs an id of its own beside the
// changed names. Its empty first name leaves the last name alone to make the full name, and its
// home page has a comma and one backslash.
std::vector<AddressRecord> peerRecords()
{
    std::vector<AddressRecord> records = awkwardRecords();
    AddressRecord company = records.front();
    company.setValue(Field::LastName, QStringLiteral("Acme Plumbing, Ltd."));
    company.setValue(Field::FirstName, QString());
    company.setValue(Field::AddressId, QStringLiteral("30000"));
    company.setValue(Field::HomePage, QStringLiteral("https://example.no/?a=1,2\\x"));
    records.push_back(company);
    return records;
}

// Fills `e` step by step and gives false at the first step that fails; the fields after that step
// are then still empty. Callers must check the result before they use the paths or the bytes.
bool exportRegister(Exported &e)
{
    if (!e.dir.isValid())
        return false;
    e.db = e.dir.filePath(QStringLiteral("reg.db"));
    {
        // The block closes the store again before the tool opens the same database file.
        OpenedStore opened = openSqliteStore(e.db);
        if (!opened.found() || !opened.value()->insertAll(peerRecords()).ok())
            return false;
    }
    e.vcf = e.dir.filePath(QStringLiteral("register.vcf"));
    if (runTool({QStringLiteral("--database"), e.db, QStringLiteral("export"), QStringLiteral("--vcard"), e.vcf})
            .status != kToolOk)
        return false;
    QFile file(e.vcf);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    e.bytes = file.readAll();
    return true;
}

// Each card of an export alone, as a CardDAV server or a vdir holds them.
QList<QByteArray> cardsOf(const QByteArray &bytes)
{
    // Works on the raw bytes and wants CRLF after both markers. An empty export gives an empty
    // list.
    QList<QByteArray> cards;
    qsizetype at = 0;
    while ((at = bytes.indexOf("BEGIN:VCARD\r\n", at)) >= 0) {
        const qsizetype end = bytes.indexOf("END:VCARD\r\n", at);
        // A card without its end stops the walk without a message, which is why the tests compare
        // the number of cards with the number of records.
        if (end < 0)
            break;
        // 11 is the length of the end marker: nine letters and signs, then CR and LF. The piece
        // thus keeps its last line end and is a whole card file by itself.
        cards << bytes.mid(at, end + 11 - at);
        at = end;
    }
    return cards;
}

// The UIDs in the order of the file. Splitting at LF leaves a CR on each line, which trimmed()
// takes off: "UID:urn:uuid:1\r" gives "urn:uuid:1".
QStringList uidsOf(const QByteArray &bytes)
{
    QStringList uids;
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.startsWith("UID:"))
            uids << QString::fromUtf8(line.mid(4).trimmed());
    }
    return uids;
}

// A loopback port nobody listens on at the moment of asking.
int freeLoopbackPort()
{
    // The port in the address stays 0, which asks the system to choose a free one; getsockname
    // then tells which it was. If either call fails the result is 0, which the caller refuses.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    // Closed before the number is handed on, as the server has to bind the same port itself.
    close(s);
    return port;
}

// curl's HTTP status for one request, "000" when nothing answered.
// Radicale takes seconds over a large card on a machine busy with other builds: a minute
// before a request counts as lost.
QString httpStatus(const QString &curl, const QStringList &arguments)
{
    QProcess run;
    run.start(curl, QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-m"),
                                QStringLiteral("60")} +
                        arguments);
    // Five seconds longer than curl's own limit of 60, so that curl gives up first and still
    // prints its "000".
    run.waitForFinished(65000);
    return QString::fromLatin1(run.readAllStandardOutput()).trimmed();
}

} // namespace

// Each test makes a folder and register of its own, so none depends on another having run. The
// three that need an outside program are skipped where it is not installed;
// exportsAgainKeepEveryUid needs only the tool and always runs.
class TestVCardPeer : public QObject
{
    Q_OBJECT

private slots:
    void peerReadsEveryCard();
    void khardListsEveryCard();
    void radicaleAcceptsEveryCard();
    void exportsAgainKeepEveryUid();
};

void TestVCardPeer::khardListsEveryCard()
{
    const QString khard = QStandardPaths::findExecutable(QStringLiteral("khard"));
    if (khard.isEmpty())
        QSKIP("khard is not installed (scripts/setup.sh installs it)");
    Exported e;
    QVERIFY(exportRegister(e));
    const QList<QByteArray> cards = cardsOf(e.bytes);
    QCOMPARE(cards.size(), qsizetype(peerRecords().size()));
    QDir(e.dir.path()).mkdir(QStringLiteral("book"));
    for (qsizetype i = 0; i < cards.size(); ++i) {
        QFile card(e.dir.filePath(QStringLiteral("book/%1.vcf").arg(i)));
        // The QFile closes at the end of each turn, so every card is on disk before khard starts.
        QVERIFY(card.open(QIODevice::WriteOnly) && card.write(cards[i]) == cards[i].size());
    }
    QFile config(e.dir.filePath(QStringLiteral("khard.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The address book is the folder of single cards. Both editors are a command that does nothing
    // and succeeds, as a listing edits nothing.
    config.write("[addressbooks]\n[[kinroll]]\npath = " + e.dir.filePath(QStringLiteral("book")).toUtf8() +
                 "\n[general]\neditor = /bin/true\nmerge_editor = /bin/true\n");
    config.close();

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Home, configuration and cache all point into the test's folder, so the user's own khard
    // settings neither change the result nor are touched.
    env.insert(QStringLiteral("HOME"), e.dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), e.dir.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), e.dir.path());
    run.setProcessEnvironment(env);
    // Without --skip-unparsable: a card khard cannot read fails the listing.
    run.start(khard, {QStringLiteral("-c"), config.fileName(), QStringLiteral("list"), QStringLiteral("--parsable")});
    QVERIFY(run.waitForFinished(60000));
    const QByteArray err = run.readAllStandardError();
    QVERIFY2(run.exitCode() == 0, err.constData());
    // A complaint that names a UID fails the test even when khard ends with 0.
    QVERIFY2(!err.contains("UID"), err.constData());
    QStringList listed;
    for (const QByteArray &line : run.readAllStandardOutput().split('\n')) {
        // Each listed card is a line with tabs between its columns, the UID first; lines that do
        // not begin with a UID are passed over.
        if (line.startsWith("urn:uuid:"))
            listed << QString::fromUtf8(line.left(line.indexOf('\t')));
    }
    QStringList exported = uidsOf(e.bytes);
    // khard lists in an order of its own, so both lists are sorted. Comparing them whole finds a
    // card that is lost, doubled or listed under another UID.
    listed.sort();
    exported.sort();
    QCOMPARE(listed, exported);
}

void TestVCardPeer::radicaleAcceptsEveryCard()
{
    const QString radicale = QStandardPaths::findExecutable(QStringLiteral("radicale"));
    if (radicale.isEmpty())
        QSKIP("radicale is not installed (scripts/setup.sh installs it)");
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        QSKIP("curl is not installed (scripts/setup.sh installs it)");
    Exported e;
    QVERIFY(exportRegister(e));
    const int port = freeLoopbackPort();
    QVERIFY(port > 0);
    QFile users(e.dir.filePath(QStringLiteral("users")));
    QVERIFY(users.open(QIODevice::WriteOnly));
    // Under owner_only rights a user reaches only what lies below its own name, so this name must
    // also be the first part of the path in `base`, and the pair must match `login`.
    users.write("kinroll:peer-test\n");
    users.close();
    QFile config(e.dir.filePath(QStringLiteral("radicale.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The two paths go in by one call of arg, so a percent sign in the first path is not taken for
    // a place to put the second.
    config.write(QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n[auth]\ntype = htpasswd\nhtpasswd_filename = %2\n"
                                "htpasswd_encryption = plain\n[storage]\nfilesystem_folder = %3\n"
                                "[rights]\ntype = owner_only\n[logging]\nlevel = warning\n")
                     .arg(port)
                     .arg(users.fileName(), e.dir.filePath(QStringLiteral("collections")))
                     .toUtf8());
    config.close();

    QProcess server;
    // What Radicale logs to its error stream then comes out of readAll too, for the messages of
    // the checks below.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(radicale, {QStringLiteral("--config"), config.fileName()});
    QVERIFY2(server.waitForStarted(10000), qPrintable(server.errorString()));
    // A failed QVERIFY or QCOMPARE returns from the method at once, so the server is stopped by a
    // guard and not by a last line. The guard is declared after `e` and `server` and thus runs
    // before either is destroyed: the server has its storage folder until it is told to end.
    const auto stop = qScopeGuard([&] {
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
        server.waitForFinished(5000);
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1/kinroll/").arg(port);
    const QStringList login{QStringLiteral("-u"), QStringLiteral("kinroll:peer-test")};
    QString status;
    // A started process need not be listening yet. Where curl is refused at once, the 100 tries
    // with 100 ms between them give the server about 10 seconds; the loop ends sooner if the
    // server does.
    for (int tries = 0; tries < 100 && server.state() == QProcess::Running; ++tries) {
        status = httpStatus(curl, login + QStringList{base});
        // Any status counts as an answer, an error status too: only the connection matters here.
        if (status != QLatin1String("000"))
            break;
        // qWait runs the event loop meanwhile, through which QProcess can notice that the server
        // has ended.
        QTest::qWait(100);
    }
    QVERIFY2(status != QLatin1String("000"), server.readAll().constData());

    const QString book = base + QLatin1String("book/");
    // The body gives the new collection the address book type, which a bare MKCOL would not. 201
    // means it was created.
    QCOMPARE(httpStatus(curl, login + QStringList{QStringLiteral("-X"), QStringLiteral("MKCOL"),
                                                  QStringLiteral("--data"),
                                                  QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                                                 "<D:mkcol xmlns:D=\"DAV:\" "
                                                                 "xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
                                                                 "<D:set><D:prop><D:resourcetype><D:collection/>"
                                                                 "<C:addressbook/></D:resourcetype></D:prop>"
                                                                 "</D:set></D:mkcol>"),
                                                  book}),
             QStringLiteral("201"));
    const QList<QByteArray> cards = cardsOf(e.bytes);
    QCOMPARE(cards.size(), qsizetype(peerRecords().size()));
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const QString file = e.dir.filePath(QStringLiteral("card%1.vcf").arg(i));
        QFile card(file);
        QVERIFY(card.open(QIODevice::WriteOnly) && card.write(cards[i]) == cards[i].size());
        card.close();
        // With -T curl sends the file as a PUT. Each card goes to a path not used before, so the
        // right answer is 201, created, and not the status of an overwritten card.
        const QString put = httpStatus(curl, login + QStringList{QStringLiteral("-T"), file, QStringLiteral("-H"),
                                                                 QStringLiteral("Content-Type: text/vcard"),
                                                                 book + QStringLiteral("%1.vcf").arg(i)});
        QVERIFY2(put == QLatin1String("201"), qPrintable(QStringLiteral("card %1: %2\n%3")
                                                              .arg(i + 1)
                                                              .arg(put, QString::fromUtf8(server.readAll()))));
    }
}

void TestVCardPeer::exportsAgainKeepEveryUid()
{
    Exported e;
    QVERIFY(exportRegister(e));
    const QStringList first = uidsOf(e.bytes);
    QCOMPARE(first.size(), qsizetype(peerRecords().size()));
    // A set drops duplicates, so equal sizes mean that no two cards share a UID.
    QCOMPARE(QSet<QString>(first.begin(), first.end()).size(), first.size());
    const QString again = e.dir.filePath(QStringLiteral("again.vcf"));
    QCOMPARE(runTool({QStringLiteral("--database"), e.db, QStringLiteral("export"), QStringLiteral("--vcard"), again})
                 .status,
             kToolOk);
    QFile file(again);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared unsorted: a second export must give the same UIDs in the same order.
    QCOMPARE(uidsOf(file.readAll()), first);
    // Imported into another register, the cards keep their UIDs and come back as they went.
    const QString other = e.dir.filePath(QStringLiteral("other.db"));
    // The other register starts out empty and the UIDs in the file are all different, so runImport
    // has no cause to replace one.
    QCOMPARE(runTool({QStringLiteral("--database"), other, QStringLiteral("import"), QStringLiteral("--vcard"), e.vcf})
                 .status,
             kToolOk);
    const QString back = e.dir.filePath(QStringLiteral("back.vcf"));
    QCOMPARE(runTool({QStringLiteral("--database"), other, QStringLiteral("export"), QStringLiteral("--vcard"), back})
                 .status,
             kToolOk);
    QFile backFile(back);
    QVERIFY(backFile.open(QIODevice::ReadOnly));
    const QByteArray backBytes = backFile.readAll();
    QCOMPARE(uidsOf(backBytes), first);
    // But for the ids, which an import gives anew.
    const auto withoutIds = [](const QByteArray &bytes) {
        QByteArrayList kept;
        for (const QByteArray &line : bytes.split('\n')) {
            if (!line.startsWith("X-KINROLL-ID:"))
                kept << line;
        }
        return kept;
    };
    // All other lines must match byte for byte and in the same order, so a field that the import
    // drops or alters shows up here.
    QCOMPARE(withoutIds(backBytes), withoutIds(e.bytes));
}

void TestVCardPeer::peerReadsEveryCard()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        QSKIP("node is not installed (scripts/setup.sh installs it)");
    // The build defines this macro as a string literal, the folder of the peer's script and its
    // modules.
    const QString peerDir = QStringLiteral(KINROLL_PEER_DIR);
    if (!QFileInfo::exists(peerDir + QLatin1String("/node_modules/ical.js/package.json")))
        QSKIP("ical.js is not installed in tests/peer (scripts/setup.sh runs npm ci there)");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("reg.db"));
    const std::vector<AddressRecord> records = awkwardRecords();
    {
        OpenedStore opened = openSqliteStore(db);
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        QVERIFY(opened.value()->insertAll(records).ok());
    }
    const QString vcf = dir.filePath(QStringLiteral("register.vcf"));
    QCOMPARE(
        runTool({QStringLiteral("--database"), db, QStringLiteral("export"), QStringLiteral("--vcard"), vcf})
            .status,
        kToolOk);

    QProcess peer;
    // The script gets the exported file and prints a JSON array with one object for each card.
    peer.start(node, {peerDir + QLatin1String("/parse_vcards.mjs"), vcf});
    QVERIFY(peer.waitForFinished(60000));
    QVERIFY2(peer.exitCode() == 0, peer.readAllStandardError().constData());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(peer.readAllStandardOutput(), &parseError);
    // Output that is not JSON gives a null document, which is no array either, so this check
    // covers both cases.
    QVERIFY2(document.isArray(), qPrintable(parseError.errorString()));
    const QJsonArray cards = document.array();
    QCOMPARE(cards.size(), qsizetype(records.size()));

    for (qsizetype i = 0; i < cards.size(); ++i) {
        const QJsonObject card = cards[i].toObject();
        // Cards and records are paired by position, so the export must keep the order in which
        // insertAll was given the records.
        const AddressRecord &r = records[size_t(i)];
        const auto t = [&](Field f) { return r.text(f); };
        // Trimming takes off the joining blank when one name is empty: "" and "Berg" give "Berg",
        // not " Berg".
        const QString full =
            QStringList{t(Field::FirstName), t(Field::LastName)}.join(QLatin1Char(' ')).trimmed();
        QCOMPARE(card[QLatin1String("version")], QJsonValue(QStringLiteral("4.0")));
        QCOMPARE(card[QLatin1String("fn")].toString().trimmed(), asPeerReads(full));
        // N has five parts in vCard: family name, given name, additional names, prefixes,
        // suffixes. The register fills only the first two.
        QCOMPARE(card[QLatin1String("n")],
                 parts({t(Field::LastName), t(Field::FirstName), QString(), QString(), QString()}));
        QCOMPARE(card[QLatin1String("email")], expected(t(Field::EMail)));
        QCOMPARE(card[QLatin1String("tel")], expected(t(Field::Phone)));
        QCOMPARE(card[QLatin1String("note")], expected(t(Field::Comments)));
        // The joined text is empty only when all four fields are; one filled field is enough for
        // an ADR.
        const bool hasAddress =
            !(t(Field::Address1) + t(Field::City) + t(Field::State) + t(Field::ZipCode)).isEmpty();
        // ADR has seven parts in vCard: post office box, extended address, street, locality,
        // region, postal code, country. The box, the extended address and the country stay empty.
        QCOMPARE(card[QLatin1String("adr")],
                 hasAddress ? parts({QString(), QString(), t(Field::Address1), t(Field::City),
                                     t(Field::State), t(Field::ZipCode), QString()})
                            : QJsonValue(QJsonValue::Null));
    }
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVCardPeer)
#include "test_vcard_peer.moc"
