// Sync runs against a register on disk and a book in memory: changes travel both ways,
// and a run cut short anywhere leaves what the next run finishes without a duplicate.

#include "data/store/id_rules.h"
#include "exchange/vcard.h"
#include "exchange/vcard_update.h"
#include "sync/sync_run.h"
#include "tests/support/dav_test_server.h"
#include "tests/support/engine_register.h"
#include "tests/support/memory_book.h"

#include <QTest>

#include <algorithm>
#include <memory>

using namespace kinroll;
using namespace kinroll::sync;
using test::MemoryBook;

namespace {

// The name the sync status is stored under, used for runs against Radicale as well. That works
// because every test starts with a fresh register, so no two books share a status.
const QString kBook = QStringLiteral("https://memory.test/book/");

// The contact a letter names, as Kinroll holds it.
AddressRecord person(QChar letter)
{
    AddressRecord r;
    // Each field gets its own column name and the letter, so a value that is lost or lands in
    // another field can be told apart. The fields set after the loop need a particular form and
    // overwrite what it gave them.
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("%1 %2").arg(QLatin1String(spec.column)).arg(letter));
    r.setValue(Field::LastName, QString(letter) + QStringLiteral("son"));
    r.setValue(Field::FirstName, QStringLiteral("Kim"));
    r.setValue(Field::EMail, QString(letter.toLower()) + QStringLiteral("@example.org"));
    r.setValue(Field::Sex, QStringLiteral("Female"));
    r.setValue(Field::Date, QStringLiteral("1/2/2026"));
    return r;
}

// The register gives names in scan order and the book in order of href, so both are sorted before
// they are compared. Duplicates stay in the list: a contact copied twice shows up as an extra name
// and fails the comparison.
QStringList sortedNames(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

QStringList registerNames(AddressStore &store)
{
    QStringList names;
    // Returning true keeps the scan going to the last row; rowNamed returns false to end it early.
    store.scan([&](const StoredRow &row) {
        names << row.record.text(Field::LastName);
        return true;
    });
    return sortedNames(names);
}

// What a phone does to the book, outside any sync: on the book in memory, or through
// plain requests to the test Radicale.
class Phone
{
public:
    // changesTravel holds either phone through a pointer to this base, so deleting it needs the
    // virtual destructor.
    virtual ~Phone() = default;
    virtual std::map<QString, QByteArray> cards() = 0;
    virtual void put(const QString &href, const QByteArray &data) = 0;
    virtual void erase(const QString &href) = 0;
    virtual QString hrefFor(const QString &uid) = 0;
};

class MemoryPhone final : public Phone
{
public:
    explicit MemoryPhone(MemoryBook &book) : m_book(book) {}
    // Reads the stored cards directly and not through list or fetch, so looking at the book does
    // not disturb the request count that changesTravel checks.
    std::map<QString, QByteArray> cards() override
    {
        std::map<QString, QByteArray> out;
        for (const auto &[href, stored] : m_book.cards)
            out[href] = stored.data;
        return out;
    }
    void put(const QString &href, const QByteArray &data) override { m_book.put(href, data); }
    void erase(const QString &href) override { m_book.erase(href); }
    QString hrefFor(const QString &uid) override { return m_book.hrefFor(uid); }

private:
    MemoryBook &m_book;
};

class DavPhone final : public Phone
{
public:
    DavPhone(const QUrl &url, carddav::CardBook &book) : m_url(url), m_book(book) {}
    std::map<QString, QByteArray> cards() override
    {
        std::map<QString, QByteArray> out;
        // The empty token asks for the whole book and not for the changes since an earlier
        // listing. A listing gives only references, so the card data needs the fetch that follows.
        const carddav::DavResult<carddav::Listing> listed = m_book.list(QByteArray());
        std::vector<QString> hrefs;
        for (const carddav::CardRef &ref : listed.value.cards)
            hrefs.push_back(ref.href);
        for (const carddav::Card &card : m_book.fetch(hrefs).value)
            out[card.href] = card.data;
        return out;
    }
    void put(const QString &href, const QByteArray &data) override
    {
        // Sent past the CardBook and without an etag condition, so it replaces the card whatever
        // version the server holds, as a change from another device would. Resolving against the
        // book's URL turns the href into a full address.
        const test::DavReply reply = test::davRequest("PUT", m_url.resolved(QUrl(href)), data,
                                                      {{"Content-Type", "text/vcard; charset=utf-8"}});
        // Any 2xx answer will do, whether the card was created or replaced: 201 / 100 and 204 /
        // 100 both give 2. A status of 0, no answer, fails.
        QVERIFY2(reply.status / 100 == 2, qPrintable(QString::number(reply.status)));
    }
    void erase(const QString &href) override
    {
        QCOMPARE(test::davRequest("DELETE", m_url.resolved(QUrl(href))).status / 100, 2);
    }
    QString hrefFor(const QString &uid) override { return m_book.hrefFor(uid); }

private:
    QUrl m_url;
    carddav::CardBook &m_book;
};

// Reads every contact out of every card, so a second copy is counted whether it sits in a card of
// its own or beside another contact.
QStringList bookNames(Phone &phone)
{
    QStringList names;
    for (const auto &[href, data] : phone.cards()) {
        for (const ImportItem &item : readVCards(data).items)
            names << item.record().text(Field::LastName);
    }
    return sortedNames(names);
}

QStringList bookNames(MemoryBook &book)
{
    MemoryPhone phone(book);
    return bookNames(phone);
}

// "BC" gives Bson and Cson. The letters must be in alphabetical order, since the result is
// compared with sorted lists; an empty string gives an empty list.
QStringList names(const char *letters)
{
    QStringList out;
    for (const char *c = letters; *c; ++c)
        out << QString(QLatin1Char(*c)) + QStringLiteral("son");
    return out;
}

// Copies the row out of the scan, so that its key and record can still be used for an update or a
// removal afterwards. Empty when no row has the name.
std::optional<StoredRow> rowNamed(AddressStore &store, QChar letter)
{
    std::optional<StoredRow> found;
    store.scan([&](const StoredRow &row) {
        if (row.record.text(Field::LastName) == QString(letter) + QStringLiteral("son"))
            found = row;
        // False once the row is found, which ends the scan at the first match.
        return !found;
    });
    return found;
}

// Looks only at the first contact of each card, so every card in the book must hold one. Gives an
// empty string when no card matches, which editBook checks before it writes.
QString hrefNamed(Phone &phone, QChar letter)
{
    for (const auto &[href, data] : phone.cards()) {
        if (readVCards(data).items.front().record().text(Field::LastName) ==
            QString(letter) + QStringLiteral("son"))
            return href;
    }
    return QString();
}

QString hrefNamed(MemoryBook &book, QChar letter)
{
    MemoryPhone phone(book);
    return hrefNamed(phone, letter);
}

// "+A" adds A, "-A" removes it, "A>B" makes A's record B's, its id, date and UID kept.
void editRegister(AddressStore &store, const QStringList &ops)
{
    // A check that fails in here returns from this helper only. The test is marked as failed, but
    // its caller goes on with the next statement.
    for (const QString &op : ops) {
        if (op.startsWith(QLatin1Char('+'))) {
            const ReadResult<int> largest = store.largestId();
            AddressRecord r = person(op[1]);
            // One above the largest id, or 1 for an empty register: after ids 1 and 2 the next
            // record gets 3.
            r.setValue(Field::AddressId,
                       toNextIdText(QString::number(largest.found() ? largest.value() + 1 : 1)));
            // Records made here get UIDs such as k-B and cards made by editBook such as s-B. The
            // same person added on both sides thus has two UIDs, and a first sync can't pair them
            // by UID.
            r.setUid(QStringLiteral("k-") + op[1]);
            QVERIFY(store.insert(r).ok());
        } else if (op.startsWith(QLatin1Char('-'))) {
            const std::optional<StoredRow> row = rowNamed(store, op[1]);
            QVERIFY(row);
            QVERIFY(store.remove(row->key).ok());
        } else {
            const std::optional<StoredRow> row = rowNamed(store, op[0]);
            QVERIFY(row);
            AddressRecord r = person(op[2]);
            // person() filled the id with sample text, so the row's own id is put back. With the
            // UID kept too, the sync sees a changed contact and not one deleted and another
            // created.
            r.setValue(Field::AddressId, row->record.value(Field::AddressId));
            r.setUid(row->record.uid());
            QVERIFY(store.update(row->key, r).ok());
        }
    }
}

// The same on the server, as a phone would do it.
void editBook(Phone &phone, const QStringList &ops)
{
    for (const QString &op : ops) {
        if (op.startsWith(QLatin1Char('+'))) {
            AddressRecord r = person(op[1]);
            r.setUid(QStringLiteral("s-") + op[1]);
            QByteArray data;
            // Appends to an empty array, so the card holds this one contact.
            appendVCard(data, r);
            phone.put(phone.hrefFor(r.uid()), data);
        } else if (op.startsWith(QLatin1Char('-'))) {
            const QString href = hrefNamed(phone, op[1]);
            QVERIFY(!href.isEmpty());
            phone.erase(href);
        } else {
            const QString href = hrefNamed(phone, op[0]);
            QVERIFY(!href.isEmpty());
            // Starts from the card as the book holds it now and puts B's values into it, at the
            // same href, so that the sync meets a changed card and not a new one.
            phone.put(href, updatedVCard(phone.cards()[href], person(op[2])));
        }
    }
}

void editBook(MemoryBook &book, const QStringList &ops)
{
    MemoryPhone phone(book);
    editBook(phone, ops);
}

// The defaults make a careful run: conflicts are left alone and an emptied book stops it.
RunOptions options(Prefer prefer = Prefer::Neither, bool allowEmpty = false)
{
    RunOptions o;
    o.book = kBook;
    o.prefer = prefer;
    o.allowEmpty = allowEmpty;
    o.batch = 2; // several writes of the register a run
    // Works in two stages. The outer call fixes how many ids are wanted and where the plan goes;
    // the inner one makes the plan from the ids taken and the largest id at the time it is called.
    // The plan is both stored in *made and returned, so what made points to must still exist when
    // the inner function runs.
    o.idPlanner = [](int count, IdPlan *made) -> IdPlanner {
        return [count, made](const std::function<bool(int)> &taken, std::optional<int> largest) {
            *made = planIds(offeredIdText(CounterReading(), largest, false), taken, largest, count);
            return *made;
        };
    };
    return o;
}

// The register as another writer shares it: a write of the sync fails once it has made
// `failFrom` writes, as a full disk would; or before its first write, another program
// changes the record named.
class SharedStore final : public AddressStore
{
public:
    // Holds only a reference, so the inner store must outlive it. Just writeSync is tampered with:
    // the inserts, updates and removals a test makes through editRegister pass straight on and are
    // not counted.
    explicit SharedStore(AddressStore &inner) : m_inner(inner) {}

    // Negative means that no write is refused.
    int failFrom = -1;
    QChar changedMeanwhile;
    // Counts the sync writes passed on and is not reset between runs, so a limit set later has to
    // reckon with the writes of earlier runs.
    int writes = 0;

    ReadResult<StoredRow> first() override { return m_inner.first(); }
    ReadResult<StoredRow> last() override { return m_inner.last(); }
    ReadResult<StoredRow> next(RowKey after) override { return m_inner.next(after); }
    ReadResult<StoredRow> previous(RowKey before) override { return m_inner.previous(before); }
    ReadResult<StoredRow> row(RowKey key) override { return m_inner.row(key); }
    ReadResult<StoredRow> findById(qint16 id) override { return m_inner.findById(id); }
    ReadResult<int> largestId() override { return m_inner.largestId(); }
    WriteResult insert(const AddressRecord &r) override { return m_inner.insert(r); }
    WriteResult update(RowKey key, const AddressRecord &r, const AddressRecord *asRead) override
    {
        return m_inner.update(key, r, asRead);
    }
    WriteResult remove(RowKey key, const AddressRecord *asRead) override
    {
        return m_inner.remove(key, asRead);
    }
    QString name() const override { return m_inner.name(); }
    WriteResult insertAll(const std::vector<AddressRecord> &records) override
    {
        return m_inner.insertAll(records);
    }
    ReadResult<qsizetype> scan(const std::function<bool(const StoredRow &)> &visit) override
    {
        return m_inner.scan(visit);
    }
    ReadResult<SyncStatus> syncStatus(const QString &book) override { return m_inner.syncStatus(book); }
    WriteResult writeSync(SyncWrite &write) override
    {
        // Made on the inner store just before the sync's own write, after the run has read the
        // record. With 'A' set, the edit is "A>Z". Clearing the letter makes it happen once, and
        // not again before the next batch.
        if (!changedMeanwhile.isNull()) {
            editRegister(m_inner, {QString(changedMeanwhile) + QStringLiteral(">Z")});
            changedMeanwhile = QChar();
        }
        // With failFrom 0 the first write is refused; with 2, two pass and the third is refused. A
        // refused write never reaches the inner store, so nothing of its batch is stored.
        if (failFrom >= 0 && writes >= failFrom)
            return {WriteOutcome::Failed, QStringLiteral("disk full"), 0};
        ++writes;
        return m_inner.writeSync(write);
    }

private:
    AddressStore &m_inner;
};

// A real book with something done to it before its `at`-th request (from 1): the
// server stopped, a card changed behind the sync's back.
class HookedBook final : public carddav::CardBook
{
public:
    // The inner book and whatever the hook captures must outlive this object. The hook should use
    // the inner book: its own requests then neither count nor set it off again.
    HookedBook(carddav::CardBook &inner, int at, std::function<void()> hook)
        : m_inner(inner), m_at(at), m_hook(std::move(hook))
    {
    }

    // The name and hrefFor send nothing to the server, so they don't count as requests.
    QString name() const override { return m_inner.name(); }
    carddav::DavResult<carddav::Listing> list(const QByteArray &token) override
    {
        before();
        return m_inner.list(token);
    }
    carddav::DavResult<std::vector<carddav::Card>> fetch(const std::vector<QString> &hrefs) override
    {
        before();
        return m_inner.fetch(hrefs);
    }
    carddav::DavResult<QByteArray> create(const QString &href, const QByteArray &card) override
    {
        before();
        return m_inner.create(href, card);
    }
    carddav::DavResult<QByteArray> replace(const QString &href, const QByteArray &card,
                                           const QByteArray &etag) override
    {
        before();
        return m_inner.replace(href, card, etag);
    }
    carddav::DavResult<bool> remove(const QString &href, const QByteArray &etag) override
    {
        before();
        return m_inner.remove(href, etag);
    }
    QString hrefFor(const QString &uid) const override { return m_inner.hrefFor(uid); }

private:
    void before()
    {
        // Runs before the request is passed on, so that same request already meets the changed
        // server. The equality makes it fire once; with m_at 0 it never does, as the first count
        // is 1.
        if (++m_requests == m_at)
            m_hook();
    }

    carddav::CardBook &m_inner;
    int m_at;
    std::function<void()> m_hook;
    int m_requests = 0;
};

// Joins the two reasons a run can give for not finishing, so a failed check prints whichever is
// set. Empty when the run had neither.
QString said(const RunReport &report)
{
    return report.error + report.stop;
}

} // namespace

class SyncRun : public QObject
{
    Q_OBJECT

private slots:
    void changesTravel_data();
    void changesTravel();
    void interruptedRunFinishes_data();
    void interruptedRunFinishes();
    void lostStatusFinishes_data();
    void lostStatusFinishes();
    void recordChangedMeanwhileStops();
    void cardChangedMeanwhileWaits();
    void refusedLogin();
    void onRadicale_data();
    void onRadicale();
    void dryRunWritesNothing();
    void cardChangeKeepsWhatItLeft();

private:
    // Null when the register isn't ready or can't be opened. m_register is set in both cases, so a
    // caller can still ask it why.
    std::unique_ptr<AddressStore> freshStore(test::Engine engine = test::Engine::Sqlite)
    {
        m_register = std::make_unique<test::EngineRegister>(engine);
        if (!m_register->ready())
            return nullptr;
        OpenedStore opened = m_register->open();
        if (!opened.found())
            return nullptr;
        return std::move(opened).value();
    }

    // Kept here because the store returned by freshStore works on this register's folder or
    // database. The next call of freshStore replaces it, so a test should take one store and be
    // done with it before another is made.
    std::unique_ptr<test::EngineRegister> m_register;
};

void SyncRun::changesTravel_data()
{
    QTest::addColumn<QStringList>("recordsBefore"); // in the register before the first sync
    QTest::addColumn<QStringList>("cardsBefore");   // in the book before it
    QTest::addColumn<QStringList>("inKinroll");     // then, before the second
    QTest::addColumn<QStringList>("onServer");
    QTest::addColumn<int>("prefer");
    QTest::addColumn<bool>("allowEmpty");
    QTest::addColumn<QStringList>("registerAfter");
    QTest::addColumn<QStringList>("bookAfter");
    QTest::addColumn<int>("leftAlone");
    QTest::addColumn<bool>("stops");

    using L = QStringList;
    // The book in memory on either engine, and the test Radicale.
    for (const char *on : {"memory: ", "PostgreSQL: ", "Radicale: "}) {
        // changesTravel picks the engine and the book from the start of the row's name, so these
        // prefixes matter beyond the test's output. Each of the fourteen cases below runs three
        // times, giving 42 rows.
        const int neither = int(Prefer::Neither), kinroll = int(Prefer::Kinroll),
                  server = int(Prefer::Server);
        // clang-format off
    QTest::addRow("%screated in Kinroll", on) << L{} << L{} << L{"+A"} << L{} << neither << false
        << names("A") << names("A") << 0 << false;
    QTest::addRow("%screated on the server", on) << L{} << L{} << L{} << L{"+A"} << neither << false
        << names("A") << names("A") << 0 << false;
    QTest::addRow("%schanged in Kinroll", on) << L{"+A"} << L{} << L{"A>B"} << L{} << neither << false
        << names("B") << names("B") << 0 << false;
    QTest::addRow("%schanged on the server", on) << L{"+A"} << L{} << L{} << L{"A>B"} << neither << false
        << names("B") << names("B") << 0 << false;
    // B stays on both sides, so the case tests one deletion and not a side left empty.
    QTest::addRow("%sdeleted in Kinroll", on) << L{"+A", "+B"} << L{} << L{"-A"} << L{} << neither << false
        << names("B") << names("B") << 0 << false;
    // B keeps the book from becoming empty, which would stop the run as in the emptied case below.
    QTest::addRow("%sdeleted on the server", on) << L{"+A"} << L{"+B"} << L{} << L{"-A"} << neither << false
        << names("B") << names("B") << 0 << false;
    // With no side preferred, neither value is overwritten: the register keeps B, the book keeps
    // C, and the contact is reported as left alone.
    QTest::addRow("%schanged on both", on) << L{"+A"} << L{} << L{"A>B"} << L{"A>C"} << neither << false
        << names("B") << names("C") << 1 << false;
    QTest::addRow("%schanged on both, --prefer kinroll", on) << L{"+A"} << L{} << L{"A>B"} << L{"A>C"} << kinroll << false
        << names("B") << names("B") << 0 << false;
    QTest::addRow("%schanged on both, --prefer server", on) << L{"+A"} << L{} << L{"A>B"} << L{"A>C"} << server << false
        << names("C") << names("C") << 0 << false;
    // A change outweighs a deletion even with no side preferred: the changed contact comes back on
    // the side that deleted it. The next case is the same the other way round.
    QTest::addRow("%sdeleted in Kinroll, changed on the server", on) << L{"+A"} << L{} << L{"-A"} << L{"A>B"} << neither << false
        << names("B") << names("B") << 0 << false;
    QTest::addRow("%sdeleted on the server, changed in Kinroll", on) << L{"+A", "+B"} << L{} << L{"A>C"} << L{"-A"} << neither << false
        << names("BC") << names("BC") << 0 << false;
    // B is on both sides with different UIDs, k-B and s-B, and must still end up as one contact.
    QTest::addRow("%sfirst sync onto a full book", on) << L{"+A", "+B"} << L{"+B", "+C"} << L{} << L{} << neither << false
        << names("ABC") << names("ABC") << 0 << false;
    // An empty listing would mean deleting every record, so the run stops and the register keeps A
    // and B. The next case allows it, and both sides end up empty.
    QTest::addRow("%sthe book emptied on the server", on) << L{"+A", "+B"} << L{} << L{} << L{"-A", "-B"} << neither << false
        << names("AB") << L{} << 0 << true;
    QTest::addRow("%sthe book emptied, --allow-empty", on) << L{"+A", "+B"} << L{} << L{} << L{"-A", "-B"} << neither << true
        << L{} << L{} << 0 << false;
    }
    // clang-format on
}

void SyncRun::changesTravel()
{
    QFETCH(QStringList, recordsBefore);
    QFETCH(QStringList, cardsBefore);
    QFETCH(QStringList, inKinroll);
    QFETCH(QStringList, onServer);
    QFETCH(int, prefer);
    QFETCH(bool, allowEmpty);
    QFETCH(QStringList, registerAfter);
    QFETCH(QStringList, bookAfter);
    QFETCH(int, leftAlone);
    QFETCH(bool, stops);

    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const bool onPostgres = tag.startsWith(QLatin1String("PostgreSQL"));
    std::unique_ptr<AddressStore> store =
        freshStore(onPostgres ? test::Engine::Postgres : test::Engine::Sqlite);
    // Only PostgreSQL may be absent from the machine running the tests. A missing SQLite register
    // is a failure, caught by the next check.
    if (!store && onPostgres)
        QSKIP(qPrintable(m_register->why()));
    QVERIFY2(store, "no register");
    MemoryBook memory;
    // The order of these declarations matters at the end of the test: the phone goes before the
    // book it refers to, and testBook last, deleting the address book on the server.
    std::unique_ptr<test::TestBook> testBook;
    std::unique_ptr<carddav::CardBook> dav;
    std::unique_ptr<Phone> phone;
    carddav::CardBook *book = &memory;
    if (tag.startsWith(QLatin1String("Radicale"))) {
        testBook = std::make_unique<test::TestBook>();
        if (!testBook->ready())
            QSKIP(qPrintable(testBook->why()));
        carddav::DavResult<std::unique_ptr<carddav::CardBook>> opened =
            carddav::openCardBook(testBook->settings());
        QVERIFY2(opened.ok(), qPrintable(opened.error.message));
        dav = std::move(opened.value);
        book = dav.get();
        phone = std::make_unique<DavPhone>(testBook->url(), *dav);
    } else {
        phone = std::make_unique<MemoryPhone>(memory);
    }
    editRegister(*store, recordsBefore);
    editBook(*phone, cardsBefore);
    const RunReport first = runSync(*store, *book, options());
    QVERIFY2(first.ok(), qPrintable(said(first)));
    // Compares the two sides with each other, so a table row needs no column for the state after
    // the first sync.
    QCOMPARE(registerNames(*store), bookNames(*phone));

    editRegister(*store, inKinroll);
    editBook(*phone, onServer);
    const RunReport second = runSync(*store, *book, options(Prefer(prefer), allowEmpty));
    // A stop is a refusal some rows expect; an error is a failure none of them does, hence the
    // separate checks.
    QCOMPARE(!second.stop.isEmpty(), stops);
    QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
    QCOMPARE(registerNames(*store), registerAfter);
    QCOMPARE(bookNames(*phone), bookAfter);
    QCOMPARE(int(second.leftAlone.size()), leftAlone);

    // Once more: nothing has changed, and where nothing is left over, a listing is all.
    const int before = memory.requests;
    // With the same options as before, so a conflict settled by a preference must stay settled.
    const RunReport third = runSync(*store, *book, options(Prefer(prefer), allowEmpty));
    // After a run that said nothing, this one must say nothing either. After one that stopped, the
    // value is compared with itself, and only the names below are checked.
    QCOMPARE(said(third), said(second).isEmpty() ? QString() : said(third));
    QCOMPARE(registerNames(*store), registerAfter);
    QCOMPARE(bookNames(*phone), bookAfter);
    if (leftAlone == 0 && !stops) {
        // Rows with a conflict or a stop are left out, as their sides still differ.
        QCOMPARE(int(third.done.size()), 0);
        // Only the book in memory counts its requests, so Radicale rows are held to the empty list
        // of steps alone.
        if (!dav)
            QCOMPARE(memory.requests - before, 1);
    }
}

// The network goes after some requests: the run says so naming the server, and the
// next run finishes the work, never making a second copy on either side.
void SyncRun::interruptedRunFinishes_data()
{
    QTest::addColumn<int>("failAfter");
    QTest::addColumn<bool>("changeList");
    QTest::addColumn<test::Engine>("engine");
    // The run makes seven requests: list, fetch, fetch for a replace, four writes.
    for (int n = 0; n < 7; ++n) {
        // n ends at 6 because the run must be cut: with all seven requests answered it would
        // finish, and the check that it did not would fail.
        QTest::addRow("after %d requests", n) << n << true << test::Engine::Sqlite;
        QTest::addRow("after %d requests, no change list", n) << n << false << test::Engine::Sqlite;
        QTest::addRow("PostgreSQL: after %d requests", n) << n << true << test::Engine::Postgres;
    }
}

void SyncRun::interruptedRunFinishes()
{
    QFETCH(int, failAfter);
    QFETCH(bool, changeList);
    QFETCH(test::Engine, engine);
    std::unique_ptr<AddressStore> store = freshStore(engine);
    if (!store && engine == test::Engine::Postgres)
        QSKIP(qPrintable(m_register->why()));
    QVERIFY2(store, "no register");
    MemoryBook book;
    book.keepsChangeList = changeList;
    editRegister(*store, {"+A", "+B", "+C", "+D"});
    editBook(book, {"+E", "+F"});
    QVERIFY(runSync(*store, book, options()).ok());
    // Changes of every kind for the run that is cut short.
    editRegister(*store, {"+G", "+H", "A>I", "-B"});
    editBook(book, {"+J", "+K", "C>L", "-D"});

    // The first sync made requests of its own; without the reset they would count towards
    // failAfter and cut this run too early.
    book.requests = 0;
    book.failAfter = failAfter;
    const RunReport cut = runSync(*store, book, options());
    QVERIFY(!cut.ok());
    QVERIFY2(cut.error.contains(book.name()), qPrintable(cut.error));

    book.failAfter = -1;
    const RunReport next = runSync(*store, book, options());
    QVERIFY2(next.ok(), qPrintable(said(next)));
    const QStringList expected = names("EFGHIJKL");
    QCOMPARE(registerNames(*store), expected);
    QCOMPARE(bookNames(book), expected);
    const RunReport after = runSync(*store, book, options());
    QVERIFY(after.ok());
    // An empty list of steps shows that the status was stored in full and not just that the names
    // agree.
    QCOMPARE(int(after.done.size()), 0);
}

// The register refuses a write part way: the server holds cards whose status was never
// stored. The next run finds both sides alike, stores the status and copies nothing twice.
void SyncRun::lostStatusFinishes_data()
{
    QTest::addColumn<int>("failFrom");
    for (int n = 0; n < 4; ++n)
        QTest::addRow("after %d writes", n) << n;
}

void SyncRun::lostStatusFinishes()
{
    QFETCH(int, failFrom);
    std::unique_ptr<AddressStore> inner = freshStore();
    QVERIFY2(inner, "no register");
    SharedStore store(*inner);
    MemoryBook book;
    editRegister(store, {"+A", "+B", "+C"});
    // Three contacts to carry each way, so the refused write can fall among either kind of work.
    editBook(book, {"+D", "+E", "+F"});
    store.failFrom = failFrom;
    const RunReport cut = runSync(store, book, options());
    QVERIFY(!cut.ok());
    // The message must give the store's own reason and name the register, so that the user knows
    // which side failed.
    QVERIFY2(cut.error.contains(QStringLiteral("disk full")) && cut.error.contains(store.name()),
             qPrintable(cut.error));

    store.failFrom = -1;
    const RunReport next = runSync(store, book, options());
    QVERIFY2(next.ok(), qPrintable(said(next)));
    // Every contact once: one carried over before the cut must be recognised, although no status
    // for it may have been stored.
    QCOMPARE(registerNames(store), names("ABCDEF"));
    QCOMPARE(bookNames(book), names("ABCDEF"));
    QCOMPARE(int(runSync(store, book, options()).done.size()), 0);
}

// Kinroll's record changed after the run read it: the run stops rather than overwrite
// it, and the next run sees a change on both sides.
void SyncRun::recordChangedMeanwhileStops()
{
    std::unique_ptr<AddressStore> inner = freshStore();
    QVERIFY2(inner, "no register");
    SharedStore store(*inner);
    MemoryBook book;
    editRegister(store, {"+A"});
    QVERIFY(runSync(store, book, options()).ok());
    editBook(book, {"A>B"});
    // Set only after the first sync, whose own write would otherwise have set off the change.
    store.changedMeanwhile = QLatin1Char('A');
    const RunReport cut = runSync(store, book, options());
    QVERIFY2(cut.error.contains(QStringLiteral("changed in Kinroll meanwhile")), qPrintable(cut.error));
    // The other program's Z is still there: the run did not put the card's B over it.
    QCOMPARE(registerNames(store), names("Z"));

    const RunReport next = runSync(store, book, options());
    QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
    // The register now holds Z and the book B, both different from the A last synced, so with no
    // side preferred the contact is left alone.
    QCOMPARE(int(next.leftAlone.size()), 1);
    QCOMPARE(next.leftAlone.front().why, LeftAlone::Why::Conflict);
    const RunReport settled = runSync(store, book, options(Prefer::Kinroll));
    QVERIFY(settled.ok());
    QCOMPARE(bookNames(book), names("Z"));
}

// A card that changed between the listing and the write is left for the next run,
// listed; the rest of the run goes on.
void SyncRun::cardChangedMeanwhileWaits()
{
    std::unique_ptr<AddressStore> store = freshStore();
    QVERIFY2(store, "no register");
    MemoryBook book;
    editRegister(*store, {"+A", "+B"});
    QVERIFY(runSync(*store, book, options()).ok());
    editRegister(*store, {"A>C", "B>D"});
    // Taken while the book still holds A: the edit above changed the register only, and the names
    // in the book follow when the sync writes them.
    const QString held = hrefNamed(book, QLatin1Char('A'));
    book.changedMeanwhile.insert(held);

    const RunReport run = runSync(*store, book, options());
    // A card put off doesn't make the run fail; it is listed in deferred.
    QVERIFY2(run.ok(), qPrintable(said(run)));
    QCOMPARE(int(run.deferred.size()), 1);
    QCOMPARE(run.deferred.front().href, held);
    // The name is the one in Kinroll's record, already C, while the card still says A.
    QCOMPARE(run.deferred.front().name, QStringLiteral("Cson, Kim"));
    // B's card has become D although A's was put off: one card that can't be written holds up no
    // other.
    QCOMPARE(bookNames(book), names("AD"));

    book.changedMeanwhile.clear();
    const RunReport next = runSync(*store, book, options());
    QVERIFY2(next.ok(), qPrintable(said(next)));
    // C arrives on the second try, so the run that put it off did not mark the change as synced.
    QCOMPARE(bookNames(book), names("CD"));
    QCOMPARE(registerNames(*store), names("CD"));
}

void SyncRun::refusedLogin()
{
    std::unique_ptr<AddressStore> store = freshStore();
    QVERIFY2(store, "no register");
    MemoryBook book;
    editRegister(*store, {"+A"});
    book.refusesLogin = true;
    const RunReport run = runSync(*store, book, options());
    QCOMPARE(run.error,
             QStringLiteral("the CardDAV server memory.test refused the user name or password (401)"));
    QVERIFY(book.cards.empty());
    // No status at all and a status without entries are both right here. A read that failed is
    // neither, so it fails the test.
    const ReadResult<SyncStatus> status = store->syncStatus(kBook);
    QVERIFY(status.found() ? status.value().entries.empty() : status.missing());
}

// What only a real server shows: it stopped in the middle of a run, a card changed
// between the listing and the write (412), a wrong password (401).
void SyncRun::onRadicale_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("at");
    // The run lists, fetches the card it replaces, then writes four times.
    QTest::newRow("the server stopped before the fetch") << QStringLiteral("stop") << 2;
    // Request 1 is the listing and 2 the fetch, so the four writes are requests 3 to 6.
    QTest::newRow("the server stopped before the first write") << QStringLiteral("stop") << 3;
    QTest::newRow("the server stopped before the last write") << QStringLiteral("stop") << 6;
    // The change comes after the fetch, so the run goes on to write with an etag that is out of
    // date.
    QTest::newRow("a card changed before it is written") << QStringLiteral("412") << 3;
    // No hook is used in this case, so the number has no effect.
    QTest::newRow("a wrong password") << QStringLiteral("401") << 0;
}

void SyncRun::onRadicale()
{
    QFETCH(QString, what);
    QFETCH(int, at);
    test::TestBook testBook;
    if (!testBook.ready())
        QSKIP(qPrintable(testBook.why()));
    carddav::BookSettings settings = testBook.settings();
    carddav::DavResult<std::unique_ptr<carddav::CardBook>> opened = carddav::openCardBook(settings);
    QVERIFY2(opened.ok(), qPrintable(opened.error.message));
    // Refers into opened, which must stay alive to the end of the test.
    carddav::CardBook &dav = *opened.value;
    DavPhone phone(testBook.url(), dav);
    std::unique_ptr<AddressStore> store = freshStore();
    QVERIFY2(store, "no register");
    editRegister(*store, {"+A", "+B", "+C"});
    editBook(phone, {"+D"});
    QVERIFY(runSync(*store, dav, options()).ok());
    // Every kind of write for the run: a replace (A), a remove (B), two creates.
    editRegister(*store, {"A>E", "-B", "+F", "+G"});

    if (what == QLatin1String("401")) {
        settings.password = QStringLiteral("wrong");
        {
            // Gone before the next request: a refused reply of its own may still be
            // delivered in a later event loop.
            carddav::DavResult<std::unique_ptr<carddav::CardBook>> wrong = carddav::openCardBook(settings);
            // Opening succeeds even with a wrong password: the refusal shows only once the run
            // makes a request.
            QVERIFY(wrong.ok());
            const RunReport refused = runSync(*store, *wrong.value, options());
            QVERIFY2(refused.error.contains(QLatin1String("401")) && refused.error.contains(dav.name()),
                     qPrintable(refused.error));
        }
        // Read with the right login: the refused run left the server's four cards as they were.
        QCOMPARE(bookNames(phone), names("ABCD"));
    } else if (what == QLatin1String("stop")) {
        QString error;
        HookedBook hooked(dav, at, [&] { QVERIFY2(test::stopDavServer(&error), qPrintable(error)); });
        const RunReport cut = runSync(*store, hooked, options());
        // Started again before the run is judged: a failing check returns at once, and the server
        // would stay down for the rows that follow and for the deletion of this test's book.
        QVERIFY2(test::startDavServer(&error), qPrintable(error));
        QVERIFY(!cut.ok());
        QVERIFY2(cut.error.contains(dav.name()), qPrintable(cut.error));
    } else {
        // Looked up before the run, because the hook renames the contact and A could no longer be
        // found.
        const QString href = hrefNamed(phone, QLatin1Char('A'));
        // The phone works through dav and not through hooked, so its requests don't advance the
        // count.
        HookedBook hooked(dav, at, [&] { editBook(phone, {"A>H"}); });
        const RunReport run = runSync(*store, hooked, options());
        QVERIFY2(run.ok(), qPrintable(said(run)));
        QCOMPARE(int(run.deferred.size()), 1);
        QCOMPARE(run.deferred.front().href, href);
        // Changed on both sides now: the next run lists it, and --prefer kinroll settles it.
        const RunReport next = runSync(*store, dav, options());
        // The register holds E and the book H, where both last agreed on A.
        QCOMPARE(int(next.leftAlone.size()), 1);
        QCOMPARE(next.leftAlone.front().why, LeftAlone::Why::Conflict);
    }
    // All the cases meet here and must end alike. The preference matters for the changed card,
    // where E replaces H; the others only finish the work left over.
    const RunReport next = runSync(*store, dav, options(Prefer::Kinroll));
    QVERIFY2(next.ok(), qPrintable(said(next)));
    // C and D were never touched, E is the changed A, F and G are new, and B is deleted.
    QCOMPARE(registerNames(*store), names("CDEFG"));
    QCOMPARE(bookNames(phone), names("CDEFG"));
    const RunReport after = runSync(*store, dav, options());
    QVERIFY(after.ok());
    QCOMPARE(int(after.done.size()), 0);
}

void SyncRun::dryRunWritesNothing()
{
    std::unique_ptr<AddressStore> store = freshStore();
    QVERIFY2(store, "no register");
    MemoryBook book;
    editRegister(*store, {"+A", "+B"});
    editBook(book, {"+C"});
    RunOptions dry = options();
    dry.dryRun = true;
    const RunReport run = runSync(*store, book, dry);
    QVERIFY(run.ok());
    // The steps are counted as planned: A and B would go to the book and C to the register. The
    // checks below show that none of it was carried out.
    QCOMPARE(run.count(Step::CreateCard), 2);
    QCOMPARE(run.count(Step::CreateRecord), 1);
    QCOMPARE(registerNames(*store), names("AB"));
    QCOMPARE(bookNames(book), names("C"));
    const ReadResult<SyncStatus> status = store->syncStatus(kBook);
    QVERIFY(status.found() ? status.value().entries.empty() : status.missing());
}

// A number changed on the phone changes that field only: the others keep their stored
// bytes, undecoded ones and absent values included.
void SyncRun::cardChangeKeepsWhatItLeft()
{
    std::unique_ptr<AddressStore> store = freshStore();
    QVERIFY2(store, "no register");
    MemoryBook book;
    AddressRecord stored = person(QLatin1Char('A'));
    // An absent value differs from an empty one, and a card can't be relied on to keep them apart.
    stored.setValue(Field::Comments, std::nullopt);
    // These bytes are not valid UTF-8, so they can't pass through the text of a card unchanged.
    // Only a register field left alone can still hold them after the sync.
    stored.setUndecoded(Field::Relation, QByteArray("Cousin \xe9\xff"));
    QVERIFY(store->insert(stored).ok());
    QVERIFY(runSync(*store, book, options()).ok());
    QCOMPARE(book.cards.size(), size_t(1));

    const QString href = book.cards.begin()->first;
    QByteArray card = book.cards.begin()->second.data;
    const QByteArray phone = stored.text(Field::Phone).toUtf8();
    // Without this check, a number written differently in the card would make the replacement
    // below do nothing, and the test would exercise no change.
    QVERIFY(card.contains(phone));
    // card is a copy, so replacing in it does not alter the book; put then stores it as the
    // phone's change.
    book.put(href, card.replace(phone, "01632 960123"));
    const RunReport back = runSync(*store, book, options());
    QVERIFY2(back.ok(), qPrintable(said(back)));
    QCOMPARE(back.count(Step::ChangeRecord), 1);

    const std::optional<StoredRow> row = rowNamed(*store, QLatin1Char('A'));
    QVERIFY(row);
    QCOMPARE(row->record.text(Field::Phone), QStringLiteral("01632 960123"));
    // Still absent, and not turned into an empty text by the way through the card.
    QVERIFY(!row->record.value(Field::Comments));
    QVERIFY(row->record.undecodedBytes(Field::Relation));
    // Compared as raw bytes, since decoding them would hide a loss.
    QCOMPARE(*row->record.undecodedBytes(Field::Relation), QByteArray("Cousin \xe9\xff"));
    for (const Field f : {Field::LastName, Field::FirstName, Field::EMail, Field::Address1, Field::Date})
        QCOMPARE(row->record.value(f), stored.value(f));
}

// Needs no display, but still gives the event loop that requests to the server wait on and the
// application name that TestBook uses.
QTEST_GUILESS_MAIN(SyncRun)
#include "test_sync_run.moc"
