// A record written back into the card a server holds: read back it is the record, and
// every line Kinroll does not read stands as it stood.

#include "exchange/vcard.h"
#include "exchange/vcard_update.h"
#include "tests/support/sample_records.h"

#include <QTest>

using namespace kinroll;

namespace {

QByteArray crlf(const char *lf)
{
    return QByteArray(lf).replace("\n", "\r\n");
}

// A record with the fields a card can carry, and its id and date.
AddressRecord edited(const QString &last, const QString &email, const QString &phone)
{
    AddressRecord r = test::sampleRecord(QStringLiteral("12   "), last);
    r.setValue(Field::FirstName, QStringLiteral("Ann Marie"));
    r.setValue(Field::EMail, email);
    r.setValue(Field::Phone, phone);
    return r;
}

const char kPhoto[] = "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAgGBgcGBQgHBwcJ\n"
                      " CQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/\n"
                      " 2wBDAQkJCQwLDBgNDRgyIRwhMjIyMjIyMjIyMjIy\n";

} // namespace

class VCardUpdate : public QObject
{
    Q_OBJECT

private slots:
    void readsBackAsTheRecordKeepingTheRest_data();
    void readsBackAsTheRecordKeepingTheRest();
    void untouchedCardStaysAsItIs();
};

void VCardUpdate::readsBackAsTheRecordKeepingTheRest_data()
{
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<AddressRecord>("record");
    // Lines, line ends included, that must stand in the new card byte for byte.
    QTest::addColumn<QByteArrayList>("kept");
    // Text the new card must hold, and must not.
    QTest::addColumn<QByteArrayList>("holds");
    QTest::addColumn<QByteArrayList>("lacks");

    const QByteArray photo = crlf(kPhoto);
    QTest::newRow("4.0: photo, two e-mails, groups")
        << crlf("BEGIN:VCARD\nVERSION:4.0\nUID:urn:uuid:1234\nFN:Old Name\nN:Name;Old;;;\n"
                "EMAIL;TYPE=home:other@example.org\nitem1.EMAIL;PREF=1:old@example.org\n"
                "item1.X-ABLabel:private\nTEL;TYPE=cell:+1 555\n") +
               photo + crlf("ORG:Acme;Sales\nBDAY:19800101\nX-PHONE-APP:keep me\nEND:VCARD\n")
        << edited(QStringLiteral("Doe, Jr."), QStringLiteral("new@example.org"), QStringLiteral("+1 999"))
        << QByteArrayList{"BEGIN:VCARD\r\n",
                          "VERSION:4.0\r\n",
                          "UID:urn:uuid:1234\r\n",
                          "EMAIL;TYPE=home:other@example.org\r\n",
                          "item1.X-ABLabel:private\r\n",
                          photo,
                          "ORG:Acme;Sales\r\n",
                          "BDAY:19800101\r\n",
                          "X-PHONE-APP:keep me\r\n",
                          "END:VCARD\r\n"}
        << QByteArrayList{"item1.EMAIL;PREF=1:new@example.org\r\n", "TEL;TYPE=cell:+1 999\r\n",
                          "N:Doe\\, Jr.;Ann Marie;;;\r\n", "GENDER:M\r\n"}
        << QByteArrayList{"old@example.org", "+1 555", "Old Name"};

    QTest::newRow("3.0: two phones, middle name, country, two notes")
        << crlf("BEGIN:VCARD\nVERSION:3.0\nN:Old;Name;Middle;Dr.;\nFN:Name Old\n"
                "TEL;TYPE=WORK:111\nTEL;TYPE=CELL;TYPE=PREF:222\n"
                "ADR;TYPE=home:;;1 Old St;Oldtown;OS;00001;Utopia\nNOTE:one\nNOTE:two\n"
                "GENDER:F\nEND:VCARD\n")
        << edited(QStringLiteral("Smith"), QStringLiteral("s@example.org"), QStringLiteral("333"))
        << QByteArrayList{"VERSION:3.0\r\n", "TEL;TYPE=WORK:111\r\n"}
        << QByteArrayList{"N:Smith;Ann Marie;Middle;Dr.;\r\n", "TEL;TYPE=CELL;TYPE=PREF:333\r\n",
                          ";Utopia\r\n", "X-KINROLL-SEX:Male\r\n", "EMAIL:s@example.org\r\n"}
        << QByteArrayList{"GENDER", "NOTE:one", "NOTE:two", "222", "1 Old St"};

    // A card of LF line ends keeps them; a 4.0 phone as a tel: URI stays one.
    QTest::newRow("LF line ends, tel: URI, folded note")
        << QByteArray("BEGIN:VCARD\nVERSION:4.0\nUID:abc\nFN:A B\nN:B;A;;;\n"
                      "TEL;VALUE=uri;TYPE=voice:tel:+49-1\nNOTE:a long note that is folded over\n"
                      "  two lines\nKIND:individual\nEND:VCARD\n")
        << edited(QStringLiteral("B"), QStringLiteral("b@example.org"), QStringLiteral("+49-2"))
        << QByteArrayList{"UID:abc\n", "KIND:individual\n", "END:VCARD\n"}
        << QByteArrayList{"TEL;VALUE=uri;TYPE=voice:tel:+49-2\n", "X-KINROLL-ID:12   \n"}
        << QByteArrayList{"\r", "folded"};

    // The record's e-mail emptied: the one taken is left empty, not out, or the other
    // would be read in its place; no phone at all, and the only TEL goes.
    AddressRecord cleared = edited(QStringLiteral("Lee"), QString(), QString());
    QTest::newRow("e-mail and phone cleared")
        << crlf("BEGIN:VCARD\nVERSION:4.0\nFN:Lee\nEMAIL:first@example.org\nEMAIL:second@example.org\n"
                "TEL:123\nEND:VCARD\n")
        << cleared << QByteArrayList{"EMAIL:second@example.org\r\n"} << QByteArrayList{"EMAIL:\r\n"}
        << QByteArrayList{"first@", "TEL"};

    // Cards a careless peer or server wrote: each once made the update read back as
    // something else, or never end.
    const AddressRecord plain = edited(QStringLiteral("Roe"), QStringLiteral("r@example.org"), QStringLiteral("42"));
    QTest::newRow("a middle name that is no UTF-8")
        << crlf("BEGIN:VCARD\nVERSION:4.0\nFN:A B\nN:B;A;\xd2;;\nEND:VCARD\n") << plain << QByteArrayList{}
        << QByteArrayList{"N:Roe;Ann Marie;\xc3\x92;;\r\n"} << QByteArrayList{"\xd2;"};
    QTest::newRow("cut off before its END, no last line end")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A B\r\nX-PEER:cut") << plain << QByteArrayList{}
        << QByteArrayList{"\r\nEMAIL:r@example.org\r\n"} << QByteArrayList{"cutEMAIL"};
    QTest::newRow("lines before its BEGIN")
        << crlf("N:Stray;Line;;;\nTEL:000\nBEGIN:VCARD\nVERSION:4.0\nFN:A B\nN:B;A;;;\nTEL:1\nEND:VCARD\n")
        << plain << QByteArrayList{"N:Stray;Line;;;\r\n", "TEL:000\r\n"} << QByteArrayList{"TEL:42\r\n"}
        << QByteArrayList{"TEL:1\r\n"};
    QTest::newRow("a byte order mark")
        << QByteArray("\xef\xbb\xbf") + crlf("BEGIN:VCARD\nVERSION:4.0\nFN:A B\nN:B;A;;;\nEND:VCARD\n") << plain
        << QByteArrayList{"\xef\xbb\xbf" "BEGIN:VCARD\r\n"} << QByteArrayList{"N:Roe;Ann Marie;;;\r\n"}
        << QByteArrayList{"N:B;A"};
    QTest::newRow("the preferred phone base64 by a bare B")
        << crlf("BEGIN:VCARD\nVERSION:3.0\nFN:A B\nN:B;A;;;\nTEL:111\nTEL;B;PREF=1:MjIy\nEND:VCARD\n") << plain
        << QByteArrayList{"TEL:111\r\n"} << QByteArrayList{"PREF=1:42\r\n"} << QByteArrayList{"MjIy"};
    QTest::newRow("a phone and a name folded onto blank lines")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A B\r\nORG:Acme\r\n\r\n\t\tTEL:1\r\n\r\n  N:B;A;;;\r\nEND:VCARD\r\n")
        << plain << QByteArrayList{"ORG:Acme\r\n"} << QByteArrayList{"\r\nTEL:42\r\n", "\r\nN:Roe;Ann Marie;;;\r\n"}
        << QByteArrayList{"TEL:1"};
    QTest::newRow("a parameter of bytes that are no UTF-8")
        << crlf("BEGIN:VCARD\nVERSION:4.0\nFN:A B\nN:B;A;;;\nTEL;X-P=") + QByteArray(120, '\x86') +
               crlf(":1\nEND:VCARD\n")
        << plain << QByteArrayList{} << QByteArrayList{":42\r\n"} << QByteArrayList{":1\r\n"};

    // Kinroll's own card from before: its exact copies and ids give way to the record's.
    AddressRecord before = edited(QStringLiteral("Old\x01"), QStringLiteral("o@example.org"), QString());
    before.setUid(QStringLiteral("k-1"));
    QByteArray own;
    appendVCard(own, before);
    AddressRecord after =
        edited(QStringLiteral("New\tTab"), QStringLiteral("n@example.org"), QStringLiteral("5"));
    after.setValue(Field::Comments, QStringLiteral("bell\x07 rings"));
    after.setValue(Field::Sex, QStringLiteral("Other"));
    QTest::newRow("Kinroll's own card, exact copies")
        << own << after << QByteArrayList{"UID:k-1\r\n", "VERSION:4.0\r\n"}
        << QByteArrayList{"X-KINROLL-EXACT-COMMENTS:", "X-KINROLL-SEX:Other\r\n"}
        << QByteArrayList{"X-KINROLL-EXACT-LASTNAME", "GENDER"};
}

void VCardUpdate::readsBackAsTheRecordKeepingTheRest()
{
    QFETCH(QByteArray, card);
    QFETCH(AddressRecord, record);
    QFETCH(QByteArrayList, kept);
    QFETCH(QByteArrayList, holds);
    QFETCH(QByteArrayList, lacks);

    const QByteArray updated = updatedVCard(card, record);
    const ImportReading reading = readVCards(updated);
    QCOMPARE(int(reading.items.size()), 1);
    const ImportItem &item = reading.items.front();
    for (const FieldSpec &spec : kFieldMap) {
        // The reader never takes a card's id: an import gives new ones.
        if (spec.field != Field::AddressId)
            QVERIFY2(item.record().text(spec.field) == record.text(spec.field), spec.column);
    }
    const ImportReading before = readVCards(card);
    QCOMPARE(item.record().uid(), before.items.front().record().uid());
    for (const QByteArray &line : kept) {
        QVERIFY2(updated.contains(line), line.constData());
        QCOMPARE(updated.count(line), card.count(line));
    }
    for (const QByteArray &text : holds)
        QVERIFY2(updated.contains(text), (text + " in\n" + updated).constData());
    for (const QByteArray &text : lacks)
        QVERIFY2(!updated.contains(text), (text + " in\n" + updated).constData());
    // Written again with the same record, the card stays as it is.
    QCOMPARE(updatedVCard(updated, record), updated);
}

// A card already saying what the record says is given back as it came: an update of
// an unchanged contact must not make the server's copy differ.
void VCardUpdate::untouchedCardStaysAsItIs()
{
    AddressRecord record =
        edited(QStringLiteral("Doe"), QStringLiteral("d@example.org"), QStringLiteral("1"));
    record.setUid(QStringLiteral("u-7"));
    QByteArray card;
    appendVCard(card, record);
    QCOMPARE(updatedVCard(card, record), card);
}

QTEST_GUILESS_MAIN(VCardUpdate)
#include "test_vcard_update.moc"
