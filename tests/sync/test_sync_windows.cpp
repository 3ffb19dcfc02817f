// The windows and a phone's address book through real peers: a record created in the
// form reaches the book after one sync, where vdirsyncer brings it into a folder and
// khard reads it; a number changed there and a contact added there come back with ids
// by Create's rule; deletions travel both ways.

#include "data/address_record.h"
#include "tests/record/record_fixture.h"
#include "tests/support/dav_test_server.h"
#include "tests/support/peer_folder.h"
#include "tests/support/message_recorder.h"
#include "tests/support/record_form.h"
#include "tests/support/sample_records.h"
#include "tests/tool/tool_run.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace kinroll;
using namespace kinroll::test;


// Takes one register and one CardDAV book through changes made at both ends and checks the rows
// and the phone's cards after the syncs between. No change crosses in one step: sync() runs the
// tool between register and book, and phone.sync() runs between book and folder. A change made in
// Kinroll therefore needs the tool first and the phone second, and a change on the phone needs the
// reverse. useBook() has to come before the first sync(), because the tool's arguments don't name
// the book. Both tests skip when the book or the phone is not ready.
class TestSyncWindows : public QObject
{
    Q_OBJECT

private slots:
    void windowsToPhoneAndBack();
    void deletionsTravelBothWays();

private:
    // The book in Kinroll's settings, the password readable by its owner only.
    void useBook(const QUrl &book)
    {
        QString file;
        {
            // QSettings may keep changes in memory until its destructor writes them out. The inner
            // block forces that before the permissions are set; otherwise the file might not be
            // there yet.
            QSettings settings(QStringLiteral("Kinroll"), QStringLiteral("Kinroll"));
            settings.setValue(QStringLiteral("CardDAV/Url"), book.toString());
            settings.setValue(QStringLiteral("CardDAV/UserName"), qEnvironmentVariable("KINROLL_TEST_DAV_USER"));
            settings.setValue(QStringLiteral("CardDAV/Password"), qEnvironmentVariable("KINROLL_TEST_DAV_PASSWORD"));
            file = settings.fileName();
        }
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ToolRun sync(const RegisterFixture &fixture)
    {
        return runTool({QStringLiteral("--database"), fixture.databasePath(), QStringLiteral("--counter"),
                        fixture.counterPath(), QStringLiteral("sync")});
    }
};

void TestSyncWindows::windowsToPhoneAndBack()
{
    TestBook book;
    if (!book.ready())
        QSKIP(qPrintable(book.why()));
    PeerFolder phone(book.url(), book.settings().userName, book.settings().password);
    if (!phone.ready())
        QSKIP(qPrintable(phone.why()));
    RegisterFixture fixture;
    // The form's record takes id 7 from this counter, which leaves 8 for the contact that later
    // arrives from the phone.
    fixture.writeCounter("7\r\n");
    useBook(book.url());

    // Created in the windows.
    AddressRecord typed = sampleRecord(QString(), QStringLiteral("Adams"), QStringLiteral("Female"));
    // Mail and number are looked for further down as plain bytes in the card file, so both must
    // reach it unaltered.
    typed.setValue(Field::EMail, QStringLiteral("ann.adams@example.org"));
    typed.setValue(Field::Phone, QStringLiteral("01632 960001"));
    {
        MessageRecorder messages;
        auto form = openForm(FormMode::Create);
        QVERIFY(form);
        typeRecord(*form, typed);
        form->cmdCreate->click();
        QCOMPARE(messages.texts(), QStringList());
    }
    QCOMPARE(fixture.rows().size(), 1);

    ToolRun run = sync(fixture);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(phone.sync(), qPrintable(phone.why()));
    const QStringList listed = phone.listed();
    QCOMPARE(listed.size(), 1);
    QVERIFY2(listed[0].contains(typed.text(Field::LastName)), qPrintable(listed.join(QLatin1Char('\n'))));

    // Changed on the phone: a new number; and a contact added there, as vCard 3.0.
    const QStringList files = phone.files();
    QCOMPARE(files.size(), 1);
    {
        QFile card(phone.card(files[0]));
        QVERIFY(card.open(QIODevice::ReadOnly));
        QByteArray bytes = card.readAll();
        card.close();
        // replace() changes nothing when it finds no match, so a card written differently is
        // caught here and not at the comparison of rows later.
        QVERIFY(bytes.contains("01632 960001") && bytes.contains("ann.adams@example.org"));
        bytes.replace("01632 960001", "01632 960999");
        // The close() above is needed because open() fails on a QFile that is already open.
        QVERIFY(card.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The end of the block destroys card, which flushes and closes it before phone.sync()
        // reads the folder.
        card.write(bytes);
    }
    {
        QFile card(phone.card(QStringLiteral("from-the-phone.vcf")));
        QVERIFY(card.open(QIODevice::WriteOnly));
        card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:from-the-phone\r\nFN:Bo Baker\r\nN:Baker;Bo;;;\r\n"
                   "TEL;TYPE=CELL:07700 900123\r\nEMAIL;TYPE=INTERNET:bo@example.org\r\nEND:VCARD\r\n");
    }
    QVERIFY2(phone.sync(), qPrintable(phone.why()));
    run = sync(fixture);
    QVERIFY2(run.status == 0, qPrintable(run.err));

    const QList<AddressRecord> rows = fixture.rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].text(Field::Phone), QStringLiteral("01632 960999"));
    // The edit must update the row in place: still id 7, padded with spaces to five characters.
    QCOMPARE(rows[0].text(Field::AddressId), QStringLiteral("7    "));
    QCOMPARE(rows[1].text(Field::LastName), QStringLiteral("Baker"));
    QCOMPARE(rows[1].text(Field::Phone), QStringLiteral("07700 900123"));
    // Create's rule: the counter's next id.
    QCOMPARE(rows[1].text(Field::AddressId), QStringLiteral("8    "));

    // Nothing left to do on either side.
    run = sync(fixture);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(phone.sync(), qPrintable(phone.why()));
    // One card from the form and one from the phone. A third would mean that a contact had come
    // back as a new one.
    QCOMPARE(phone.files().size(), 2);
    QCOMPARE(fixture.rows().size(), 2);
}

// All three rows first reach both sides, so that a card missing later is a deletion and not a
// record still to be sent. Each side then deletes a different one before the next sync, and only
// Baker may remain.
void TestSyncWindows::deletionsTravelBothWays()
{
    TestBook book;
    if (!book.ready())
        QSKIP(qPrintable(book.why()));
    PeerFolder phone(book.url(), book.settings().userName, book.settings().password);
    if (!phone.ready())
        QSKIP(qPrintable(phone.why()));
    RegisterFixture fixture;
    useBook(book.url());
    fixture.addRows(threeRows());
    QVERIFY2(sync(fixture).status == 0, "first sync");
    QVERIFY2(phone.sync(), qPrintable(phone.why()));
    QCOMPARE(phone.files().size(), 3);

    // Deleted in Kinroll: Adams.
    AddressStore &store = fixture.store();
    const ReadResult<StoredRow> first = store.first();
    QVERIFY(first.found());
    // Checked before the removal, so a change in the store's order can't delete another row
    // unnoticed.
    QCOMPARE(first.value().record.text(Field::LastName), QStringLiteral("Adams"));
    QVERIFY(store.remove(first.value().key).ok());
    // Deleted on the phone: Clark.
    bool removed = false;
    // The test doesn't know the cards' file names, so it finds Clark by content.
    for (const QString &name : phone.files()) {
        QFile card(phone.card(name));
        QVERIFY(card.open(QIODevice::ReadOnly));
        if (card.readAll().contains("Clark")) {
            card.close();
            removed = card.remove();
        }
    }
    QVERIFY(removed);
    // This sends Clark's deletion to the book. The tool then takes it into the register and sends
    // out Adams's, which the phone picks up in its second sync.
    QVERIFY2(phone.sync(), qPrintable(phone.why()));

    const ToolRun run = sync(fixture);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(phone.sync(), qPrintable(phone.why()));

    const QList<AddressRecord> rows = fixture.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].text(Field::LastName), QStringLiteral("Baker"));
    const QStringList listed = phone.listed();
    QCOMPARE(listed.size(), 1);
    QVERIFY2(listed[0].contains(QLatin1String("Baker")), qPrintable(listed.join(QLatin1Char('\n'))));
}

// The form is made of widgets, so the test needs the full application object this macro creates.
QTEST_MAIN(TestSyncWindows)
#include "test_sync_windows.moc"
