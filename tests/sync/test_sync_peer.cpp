// Kinroll's sync beside the peers a user has on the same book: vdirsyncer syncs the test
// Radicale's book into a folder, khard reads the contacts Kinroll wrote there, and what
// vdirsyncer uploads from the folder arrives in Kinroll.

#include "data/sqlite/sqlite_address_store.h"
#include "data/store/id_rules.h"
#include "exchange/vcard.h"
#include "sync/sync_run.h"
#include "tests/support/dav_test_server.h"
#include "tests/support/peer_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kinroll;
using namespace kinroll::sync;

namespace {

// Fills the fields with text such as "<column> of Adams" first and then overwrites the ones the
// test looks at, so the sync has more than the names and e-mail to carry. The id is stored as
// given, here padded with blanks to five characters.
AddressRecord person(const char *last, const char *first, const char *email, const char *id)
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field,
                   QStringLiteral("%1 of %2").arg(QLatin1String(spec.column), QLatin1String(last)));
    r.setValue(Field::AddressId, QLatin1String(id));
    r.setValue(Field::LastName, QLatin1String(last));
    r.setValue(Field::FirstName, QLatin1String(first));
    r.setValue(Field::EMail, QLatin1String(email));
    r.setValue(Field::Sex, QStringLiteral("Male"));
    return r;
}

RunOptions options(const QUrl &book)
{
    RunOptions o;
    o.book = book.toString();
    // The outer call fixes count and made; the planner it returns is called later with the ids
    // taken and the largest one. The plan is both stored in *made and returned, so made must still
    // point to a live object at that time.
    o.idPlanner = [](int count, IdPlan *made) -> IdPlanner {
        return [count, made](const std::function<bool(int)> &taken, std::optional<int> largest) {
            *made = planIds(offeredIdText(CounterReading(), largest, false), taken, largest, count);
            return *made;
        };
    };
    return o;
}

} // namespace

class SyncPeer : public QObject
{
    Q_OBJECT

private slots:
    void peersSeeEachOther();
};

// Three rounds over one server: Kinroll to folder, folder to Kinroll, and Kinroll to folder again.
// Neither side sees the other directly, so a change needs a sync on its own side first and then
// one on the other. The rounds build on each other and cannot be reordered.
void SyncPeer::peersSeeEachOther()
{
    test::TestBook book;
    // Without a test server or the peer programs the test is skipped, not failed.
    if (!book.ready())
        QSKIP(qPrintable(book.why()));
    test::PeerFolder folder(book.url(), book.settings().userName, book.settings().password);
    if (!folder.ready())
        QSKIP(qPrintable(folder.why()));
    carddav::DavResult<std::unique_ptr<carddav::CardBook>> opened = carddav::openCardBook(book.settings());
    QVERIFY2(opened.ok(), qPrintable(opened.error.message));
    carddav::CardBook &dav = *opened.value;

    // Declared before the store, so it is destroyed after it and the register is closed before its
    // folder is removed.
    QTemporaryDir dir;
    OpenedStore openedStore = openSqliteStore(dir.filePath(QStringLiteral("Address.mdb")));
    QVERIFY(openedStore.found());
    std::unique_ptr<AddressStore> store = std::move(openedStore).value();
    QVERIFY(store->insert(person("Adams", "Ann", "ann@example.org", "1    ")).ok());
    QVERIFY(store->insert(person("Baker", "Bo", "bo@example.org", "2    ")).ok());
    // Puts both records on the server, which the folder's sync below then downloads.
    QVERIFY(runSync(*store, dav, options(book.url())).ok());

    QVERIFY2(folder.sync(), qPrintable(folder.why()));
    QString listed = folder.listed().join(QLatin1Char('\n'));
    // Either order of the name is accepted, since khard's display setting decides it.
    QVERIFY2(listed.contains(QLatin1String("Ann Adams")) || listed.contains(QLatin1String("Adams, Ann")), qPrintable(listed));
    QVERIFY2(listed.contains(QLatin1String("Bo Baker")) || listed.contains(QLatin1String("Baker, Bo")), qPrintable(listed));
    QCOMPARE(folder.listed().size(), 2);

    // In the folder: a new card, and Ann's e-mail changed; vdirsyncer uploads both.
    QFile added(folder.card(QStringLiteral("peer-1.vcf")));
    QVERIFY(added.open(QIODevice::WriteOnly));
    added.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:peer-1\r\nFN:Cy Clark\r\nN:Clark;Cy;;;\r\n"
                "EMAIL:cy@example.org\r\nORG:Peers Ltd\r\nEND:VCARD\r\n");
    // Closed here so that the whole card is on disk before vdirsyncer reads the folder.
    added.close();
    bool edited = false;
    // The test does not know which file holds Ann's card, so it looks for her e-mail address in
    // the content.
    for (const QString &name : folder.files()) {
        QFile card(folder.card(name));
        QVERIFY(card.open(QIODevice::ReadOnly));
        QByteArray data = card.readAll();
        card.close();
        if (!data.contains("ann@example.org"))
            continue;
        // Truncated on opening, so nothing of the old card is left behind the new text. The file
        // is closed when card goes out of scope, before the sync.
        QVERIFY(card.open(QIODevice::WriteOnly | QIODevice::Truncate));
        card.write(data.replace("ann@example.org", "ann@peer.example"));
        edited = true;
    }
    // Guards against a loop that found no match, after which the checks below would fail for a
    // misleading reason.
    QVERIFY(edited);
    QVERIFY2(folder.sync(), qPrintable(folder.why()));

    const RunReport back = runSync(*store, dav, options(book.url()));
    QVERIFY2(back.ok(), qPrintable(back.error + back.stop));
    // Clark is the one record created and Adams the one changed; Baker was left alone and must not
    // be counted in either.
    QCOMPARE(back.count(Step::CreateRecord), 1);
    QCOMPARE(back.count(Step::ChangeRecord), 1);
    QStringList emails;
    store->scan([&](const StoredRow &row) {
        emails << row.record.text(Field::LastName) + QLatin1Char(' ') + row.record.text(Field::EMail);
        return true;
    });
    // The expected list is in sorted order, so the order of the scan does not matter.
    emails.sort();
    QCOMPARE(emails,
             (QStringList{QStringLiteral("Adams ann@peer.example"), QStringLiteral("Baker bo@example.org"),
                          QStringLiteral("Clark cy@example.org")}));

    // And Kinroll's change back into the folder, the peer's ORG kept.
    std::optional<StoredRow> clark;
    store->scan([&](const StoredRow &row) {
        if (row.record.text(Field::LastName) == QLatin1String("Clark"))
            clark = row;
        // Returning true goes on to the next row, so the scan ends once clark is set.
        return !clark;
    });
    QVERIFY(clark);
    // Starts from the stored record, so the update changes the phone and leaves the other fields
    // as the sync brought them.
    AddressRecord changed = clark->record;
    changed.setValue(Field::Phone, QStringLiteral("+44 20 7946 0000"));
    QVERIFY(store->update(clark->key, changed).ok());
    QVERIFY(runSync(*store, dav, options(book.url())).ok());
    QVERIFY2(folder.sync(), qPrintable(folder.why()));
    QFile peerCard(folder.card(QStringLiteral("peer-1.vcf")));
    QVERIFY(peerCard.open(QIODevice::ReadOnly));
    const QByteArray now = peerCard.readAll();
    // The phone came from Kinroll and the ORG line from the peer's card; finding both shows that
    // the upload added to the card without losing what the peer wrote.
    QVERIFY2(now.contains("+44 20 7946 0000") && now.contains("ORG:Peers Ltd"), now.constData());
    // Still three contacts: the changed card replaced the old one and made no duplicate.
    QCOMPARE(folder.listed().size(), 3);
}

// The test shows no windows, so the main function made here creates no GUI application and needs
// no display.
QTEST_GUILESS_MAIN(SyncPeer)
#include "test_sync_peer.moc"
