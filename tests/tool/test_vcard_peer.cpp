// The exported vCard file as another program reads it: ical.js, the parser of a
// widely used mail program, run by the machine's node, must find every name,
// e-mail, address, phone and note of the register.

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

using namespace kinroll;
using namespace kinroll::test;

namespace {

// What a reader of vCard text gets where the text cannot travel exactly: line ends
// as LF, other control characters gone.
QString asPeerReads(const QString &text)
{
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    out.remove(QRegularExpression(QStringLiteral("[\\x00-\\x08\\x0b-\\x1f\\x7f]")));
    return out;
}

QJsonValue expected(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(asPeerReads(text));
}

QJsonValue parts(const QStringList &values)
{
    QJsonArray array;
    for (const QString &v : values)
        array.append(asPeerReads(v));
    return array;
}

} // namespace

class TestVCardPeer : public QObject
{
    Q_OBJECT

private slots:
    void peerReadsEveryCard();
};

void TestVCardPeer::peerReadsEveryCard()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        QSKIP("node is not installed (scripts/setup.sh installs it)");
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
    peer.start(node, {peerDir + QLatin1String("/parse_vcards.mjs"), vcf});
    QVERIFY(peer.waitForFinished(60000));
    QVERIFY2(peer.exitCode() == 0, peer.readAllStandardError().constData());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(peer.readAllStandardOutput(), &parseError);
    QVERIFY2(document.isArray(), qPrintable(parseError.errorString()));
    const QJsonArray cards = document.array();
    QCOMPARE(cards.size(), qsizetype(records.size()));

    for (qsizetype i = 0; i < cards.size(); ++i) {
        const QJsonObject card = cards[i].toObject();
        const AddressRecord &r = records[size_t(i)];
        const auto t = [&](Field f) { return r.text(f); };
        const QString full =
            QStringList{t(Field::FirstName), t(Field::LastName)}.join(QLatin1Char(' ')).trimmed();
        QCOMPARE(card[QLatin1String("version")], QJsonValue(QStringLiteral("4.0")));
        QCOMPARE(card[QLatin1String("fn")].toString().trimmed(), asPeerReads(full));
        QCOMPARE(card[QLatin1String("n")],
                 parts({t(Field::LastName), t(Field::FirstName), QString(), QString(), QString()}));
        QCOMPARE(card[QLatin1String("email")], expected(t(Field::EMail)));
        QCOMPARE(card[QLatin1String("tel")], expected(t(Field::Phone)));
        QCOMPARE(card[QLatin1String("note")], expected(t(Field::Comments)));
        const bool hasAddress =
            !(t(Field::Address1) + t(Field::City) + t(Field::State) + t(Field::ZipCode)).isEmpty();
        QCOMPARE(card[QLatin1String("adr")],
                 hasAddress ? parts({QString(), QString(), t(Field::Address1), t(Field::City),
                                     t(Field::State), t(Field::ZipCode), QString()})
                            : QJsonValue(QJsonValue::Null));
    }
}

QTEST_GUILESS_MAIN(TestVCardPeer)
#include "test_vcard_peer.moc"
