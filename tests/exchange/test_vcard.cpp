// vCard writing and reading: Kinroll's own cards come back exactly, the written
// file keeps the format's rules, and other programs' cards of every version read.

#include "awkward_records.h"
#include "exchange/vcard.h"
#include "trickle_device.h"
#include "utf8_values.h"

#include <QBuffer>
#include <QStringDecoder>
#include <QtTest>

using namespace kinroll;
using namespace kinroll::test;

// Checks the vCard writer and reader against each other and against fixed card texts. Records go
// through appendVCard into one byte array, which is either inspected line by line or read back as
// ImportItems whose fields, warnings and passed-over properties are compared. Card text enters the
// reader as a whole array through readVCards, or through vcardReader over a device, pulled item by
// item or drained by readAll; several tests take both ways and expect the same outcome. The
// data-driven tests share nothing but their rows, so the tests can run in any order or alone.
class TestVCard : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds a test's rows by name: the slot called like the test with "_data" added runs
    // first and fills the table. Renaming one of a pair without the other leaves QFETCH with no
    // column to fetch.
    void cardsReadInTurnKeepOnlyTheirOwnLines_data();
    void cardsReadInTurnKeepOnlyTheirOwnLines();
    void roundTripKeepsEveryFieldButTheId_data();
    void roundTripKeepsEveryFieldButTheId();
    void writtenCardsKeepTheFormat();
    void foreignCards_data();
    void foreignCards();
    void peersCards_data();
    void peersCards();
    void writtenCardsCarryTheUidAndAnEscapedUrl();
    void valuesAreUtf8_data();
    void valuesAreUtf8();
};

// The same bytes are read twice over, once from memory and once through a device that hands out
// little at a time, so a reader that relies on having a full line in hand fails only the second
// row.
void TestVCard::roundTripKeepsEveryFieldButTheId_data()
{
    QTest::addColumn<bool>("trickle");
    QTest::newRow("whole") << false;
    QTest::newRow("a few bytes a read") << true;
}

void TestVCard::roundTripKeepsEveryFieldButTheId()
{
    QFETCH(bool, trickle);
    // A copy, since one more record is added below and the comparison needs the originals at the
    // same positions as the items read.
    std::vector<AddressRecord> records = awkwardRecords();
    // Names of blanks alone: no full name to fall back on, and still the names given.
    AddressRecord blanks = records.front();
    // A blank and an empty string are different values here, and neither may be trimmed or swapped
    // for a missing name on the way back.
    blanks.setValue(Field::LastName, QStringLiteral(" "));
    blanks.setValue(Field::FirstName, QStringLiteral(""));
    records.push_back(blanks);
    QByteArray bytes;
    // All cards go into one array one after another, so reading also has to find where each card
    // ends.
    for (const AddressRecord &r : records)
        appendVCard(bytes, r);
    TrickleDevice pipe(bytes);
    // The temporary reader made in the trickle branch lives until the end of this full expression,
    // which is long enough for readAll to drain it.
    const ImportReading reading = trickle ? readAll(*vcardReader(&pipe)) : readVCards(bytes);
    QVERIFY(reading.error.isEmpty());
    // Has to come before the loop: QCOMPARE leaves the test on a mismatch, which keeps items[i] in
    // range.
    QCOMPARE(reading.items.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        QVERIFY(reading.items[i].warnings.isEmpty());
        // Going through kFieldMap rather than a list written out here means a field added to the
        // map is compared without a change to this test. AddressId is passed over because the
        // reader does not take an id from a card.
        for (const FieldSpec &spec : kFieldMap) {
            if (spec.field == Field::AddressId)
                continue;
            const QString expected = records[i].text(spec.field);
            const QString got = reading.items[i].record().text(spec.field);
            // The three texts go into one arg() call, which fills %2 to %4 in a single pass.
            // Chained calls would take a "%4" inside a field's own text for a placeholder. Each
            // value is cut to 80 characters to keep the message readable, so a difference further
            // on does not show in it.
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("record %1, %2: got \"%3\", expected \"%4\"")
                                     .arg(i)
                                     .arg(QLatin1String(spec.column), got.left(80), expected.left(80))));
        }
    }
}

void TestVCard::writtenCardsKeepTheFormat()
{
    QByteArray bytes;
    for (const AddressRecord &r : awkwardRecords())
        appendVCard(bytes, r);
    // Checked first because the split below counts on it: chopping one byte takes off the last LF,
    // so no empty piece follows the last line, while that line keeps its CR. "A\r\nB\r\n" gives
    // "A\r" and "B\r".
    QVERIFY(bytes.endsWith("\r\n"));
    const QList<QByteArray> lines = bytes.chopped(1).split('\n');
    int cards = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        QVERIFY2(line.endsWith('\r'), qPrintable(QStringLiteral("line %1 does not end in CR-LF").arg(i + 1)));
        // With its own CR gone, any CR left in the line would be a bare one inside a value, which
        // a reader could take for a line end.
        line.chop(1);
        QVERIFY(!line.contains('\r'));
        // The limit is counted in octets without the line break, as the format does: LF went with
        // the split and CR with the chop. The blank that opens a continuation line counts.
        QVERIFY2(line.size() <= 75,
                 qPrintable(QStringLiteral("line %1 has %2 octets").arg(i + 1).arg(line.size())));
        // Each physical line is whole UTF-8 on its own: no character is cut by a fold.
        QStringDecoder decoder(QStringDecoder::Utf8);
        (void)decoder.decode(line);
        // The decoder is new for each line, so it cannot join the tail of a character to a head
        // left on the line before; stray tail bytes count as an error.
        QVERIFY2(!decoder.hasError(), qPrintable(QStringLiteral("line %1 cuts a character").arg(i + 1)));
        // The format wants VERSION straight after BEGIN. The next two lines are looked up
        // unchopped, hence the "\r" in the comparison, and value() yields an empty array past the
        // end, so a card cut short fails the check instead of indexing out of range.
        if (line == "BEGIN:VCARD") {
            ++cards;
            QCOMPARE(lines.value(i + 1), QByteArray("VERSION:4.0\r"));
            QVERIFY(lines.value(i + 2).startsWith("FN:"));
        }
    }
    // One BEGIN line for each record from awkwardRecords(); adding a record there means changing
    // this number.
    QCOMPARE(cards, 4);
    // The first record's texts, escaped as vCard text asks.
    QVERIFY(bytes.contains("N:Doe\\, Jr.;John\\; \"Jack\";;;\r\n"));
    // The whole line is 68 octets, é taking two, so it fits within 75 and can be searched for
    // unfolded. The separators between components stay bare while a semicolon or comma inside a
    // component is escaped. The two empty components in front and the empty one at the end keep
    // street, city, state and code in their places.
    QVERIFY(bytes.contains("ADR:;;1 Main St\\; Flat 2\\, Rear;Saint-Jean\\, \\\\Nord;Québec;H0H 0H0;\r\n"));
    QVERIFY(bytes.contains("GENDER:M\r\n"));
    QVERIFY(bytes.contains("GENDER:F\r\n"));
    // A sex that is neither of the two GENDER codes above goes out in its own words under a
    // private property, so the word itself comes back.
    QVERIFY(bytes.contains("X-KINROLL-SEX:other\r\n"));
    // A lone CR and CR-LF read as line ends; the exact text travels beside them.
    QVERIFY(bytes.contains("NOTE:CR-LF\\nand LF\\nand lone CR\\nand \\\\n literally\\, ;:\r\n"));
    QVERIFY(bytes.contains("X-KINROLL-EXACT-COMMENTS:"));
    // The last name's escapes in N already read back exactly, so it gets no exact copy. The
    // comments need one because their CR, LF and CR-LF all become the same \n in NOTE.
    QVERIFY(!bytes.contains("X-KINROLL-EXACT-LASTNAME"));
}

// The text columns and leftOut describe the first item alone, while items and warnings count over
// the whole input. That is why the row with a card left open before the next expects two items but
// one warning.
void TestVCard::foreignCards_data()
{
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<int>("items");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("note");
    // Counts values passed over for another of the same property, such as the second of two
    // e-mails. A part that no field keeps is not counted: the 3.0 row has a country in its address
    // and still expects 0.
    QTest::addColumn<int>("leftOut");
    QTest::addColumn<int>("warnings");

    // The same escape means different things by charset: =FC is ü in ISO-8859-1, while =C3=A4 is
    // the two UTF-8 bytes of ä. In NOTE, =0D=0A is a line end within the text, whereas the "="
    // ending the line is a soft break that joins the next line on. The backslash in "Zweite\Zeile"
    // stays, being no escape in 2.1.
    QTest::newRow("2.1 quoted-printable in Latin-1 and UTF-8")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J="
               "FCrgen\r\n"
               "TEL;HOME;VOICE:+49 30 1234\r\nEMAIL;INTERNET:j@example.de\r\n"
               "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Erste Zeile =C3=A4=0D=0A=\r\nZweite\\Zeile\r\n"
               "END:VCARD\r\n")
        << 1 << u8("Müller") << u8("Jürgen") << u8("j@example.de") << u8("+49 30 1234")
        << u8("Erste Zeile ä\r\nZweite\\Zeile") << 0 << 0;
    // Without N the full name is split at its last blank: "Tour" becomes the last name and "René
    // de la" the first. The encoding is given as a bare parameter, with no ENCODING= before it.
    QTest::newRow("2.1 bare QUOTED-PRINTABLE, FN alone")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;QUOTED-PRINTABLE:Ren=C3=A9 de la Tour\r\nEND:VCARD\r\n")
        << 1 << u8("Tour") << u8("René de la") << u8("") << u8("") << u8("") << 0 << 0;
    QTest::newRow("3.0 escapes, quoted-printable address")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Anna\\, Maria;;;\r\nFN:Anna Smith\r\n"
                      "ADR;TYPE=HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Stra=C3=9Fe "
                      "1;K=C3=B6ln;NRW;50667;DE\r\n"
                      "NOTE:a\\nb\\\\c\\,d\\;e\r\nEND:VCARD\r\n")
        << 1 << u8("Smith") << u8("Anna, Maria") << u8("") << u8("") << u8("a\nb\\c,d;e") << 0 << 0;
    // Each fold falls between the two bytes of a character, C3 AB for ë and C3 B6 for ö, so lines
    // have to be joined as bytes before they are decoded. The second fold uses a tab, which counts
    // as a fold mark like a blank.
    QTest::newRow("4.0 folded in the middle of a character")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Zo\xC3\r\n \xAB "
                      "\xC3\x85ngstr\xC3\r\n\t\xB6m\r\nEND:VCARD\r\n")
        << 1 << u8("Ångström") << u8("Zoë") << u8("") << u8("") << u8("") << 0 << 0;
    // The end of input closes the card: it is still delivered, with one warning.
    QTest::newRow("last card without END")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nN:Last;Card;;;\r\nEMAIL:l@c.org\r\n") << 1 << u8("Last")
        << u8("Card") << u8("l@c.org") << u8("") << u8("") << 0 << 1;
    // A new BEGIN closes the open card, which keeps what it had and takes the warning; the second
    // card is complete. The lines end in LF alone.
    QTest::newRow("card without END before the next")
        << QByteArray(
               "BEGIN:VCARD\nVERSION:3.0\nN:One;A;;;\nBEGIN:VCARD\nVERSION:3.0\nN:Two;B;;;\nEND:VCARD\n")
        << 2 << u8("One") << u8("A") << u8("") << u8("") << u8("") << 0 << 1;
    // A CR with no LF after it ends a line, and a blank after it still marks a fold. The fold
    // takes the blank away too, so "one" and " two" give "onetwo".
    QTest::newRow("lone CR line ends, one folded")
        << QByteArray("BEGIN:VCARD\rVERSION:3.0\rN:Cr;Only;;;\rEMAIL:cr@x.org\rNOTE:one\r two\rEND:VCARD\r")
        << 1 << u8("Cr") << u8("Only") << u8("cr@x.org") << u8("") << u8("onetwo") << 0 << 0;
    QTest::newRow("N without FN") << QByteArray(
                                         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Only;Nfield;;;\r\nEND:VCARD\r\n")
                                  << 1 << u8("Only") << u8("Nfield") << u8("") << u8("") << u8("") << 0 << 0;
    // A single word becomes the last name, leaving the first name empty.
    QTest::newRow("FN of one word") << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Cher\r\nEND:VCARD\r\n")
                                    << 1 << u8("Cher") << u8("") << u8("") << u8("") << u8("") << 0 << 0;
    // In 4.0 a lower PREF number means more preferred, so the second line wins with 1 over 2 and
    // the first counts as left out.
    QTest::newRow("two e-mails, lowest PREF wins")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Two Mails\r\nEMAIL;PREF=2:b@x.org\r\n"
                      "EMAIL;TYPE=work;PREF=1:a@x.org\r\nEND:VCARD\r\n")
        << 1 << u8("Mails") << u8("Two") << u8("a@x.org") << u8("") << u8("") << 1 << 0;
    // leftOut is 2: one e-mail, where the first stands for want of any preference, and one phone,
    // where PREF within the TYPE list makes the later 222 win over 111.
    QTest::newRow("two e-mails and phones without PREF, first wins; 3.0 TYPE=PREF")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:No Pref\r\nEMAIL:first@x.org\r\nEMAIL:second@x.org\r\n"
               "TEL;TYPE=CELL:111\r\nTEL;TYPE=HOME,PREF:222\r\nEND:VCARD\r\n")
        << 1 << u8("Pref") << u8("No") << u8("first@x.org") << u8("222") << u8("") << 2 << 0;
    // Property names match whatever their case, and a group prefix such as "item1." is taken off
    // before the name is looked up.
    QTest::newRow("no age, no sex, grouped e-mail, LF and lower case")
        << QByteArray("begin:vcard\nversion:3.0\nfn:Lower Case\nitem1.email:g@x.org\nend:vcard\n") << 1
        << u8("Case") << u8("Lower") << u8("g@x.org") << u8("") << u8("") << 0 << 0;
    // A card without any name is still an item and draws no warning.
    QTest::newRow("no name at all")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:nobody@x.org\r\nEND:VCARD\r\n") << 1 << u8("")
        << u8("") << u8("nobody@x.org") << u8("") << u8("") << 0 << 0;
}

void TestVCard::foreignCards()
{
    QFETCH(QByteArray, card);
    QFETCH(int, items);
    const ImportReading reading = readVCards(card);
    QVERIFY(reading.error.isEmpty());
    QCOMPARE(int(reading.items.size()), items);
    // front() needs at least one item; the count just compared ensures it, since no row expects
    // zero.
    const ImportItem &item = reading.items.front();
    // Both numbers start from 1.
    QCOMPARE(item.number, 1);
    QCOMPARE(item.line, 1);
    QTEST(item.record().text(Field::LastName), "last");
    QTEST(item.record().text(Field::FirstName), "first");
    QTEST(item.record().text(Field::EMail), "email");
    QTEST(item.record().text(Field::Phone), "phone");
    QTEST(item.record().text(Field::Comments), "note");
    QTEST(item.leftOut, "leftOut");
    int warnings = 0;
    for (const ImportItem &i : reading.items)
        warnings += int(i.warnings.size());
    QTEST(warnings, "warnings");
    // Cards that say nothing of them leave age, sex and date absent, for the import to fill.
    QVERIFY(!item.record().value(Field::Age));
    QVERIFY(!item.record().value(Field::Sex));
    QVERIFY(!item.record().value(Field::Date));

    // Read from a pipe a few bytes at a time, the same.
    TrickleDevice pipe(card);
    // A short read can stop between a CR and its LF, before the blank of a fold or inside a
    // character. None of this may alter a record or its warnings.
    const ImportReading piecemeal = readAll(*vcardReader(&pipe));
    QCOMPARE(piecemeal.items.size(), reading.items.size());
    for (size_t i = 0; i < reading.items.size(); ++i) {
        QVERIFY(piecemeal.items[i].record() == reading.items[i].record());
        QCOMPARE(piecemeal.items[i].warnings, reading.items[i].warnings);
    }
}

void TestVCard::peersCards_data()
{
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<int>("items");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("homePage");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("warning"); // what the first item's warnings say, or empty for none
    // Compared as a list, so order counts as well as content.
    QTest::addColumn<QStringList>("left"); // what the first item holds that no field keeps

    // The URL escapes even its colon, and \: has to be undone along with \,. The folded photo is
    // the only thing reported as left; PRODID and the X-ABLabel lines are passed over without
    // mention.
    QTest::newRow("Apple 3.0, item groups and a photo")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//macOS 13.0//EN\r\n"
                      "N:Appleseed;Johnny;;;\r\nFN:Johnny Appleseed\r\n"
                      "item1.EMAIL;type=INTERNET;type=pref:johnny@example.com\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n"
                      "TEL;type=CELL;type=VOICE;type=pref:+1 555 0100\r\n"
                      "item2.URL;type=pref:http\\://www.example.com/a\\,b\r\nitem2.X-ABLabel:_$!<HomePage>!$_\r\n"
                      "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkS\r\n"
                      " Ew8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA\r\n"
                      "UID:6A2BB7C8-8F36-4C0E-9B2C-3C4D5E6F7A8B\r\nEND:VCARD\r\n")
        << 1 << u8("Appleseed") << u8("Johnny") << u8("http://www.example.com/a,b") << u8("+1 555 0100") << u8("")
        << u8("6A2BB7C8-8F36-4C0E-9B2C-3C4D5E6F7A8B") << QString() << QStringList{"PHOTO"};
    // After a soft break the next line's first blank is text, not a fold mark, so the note reads
    // "et un". Treating it as a fold would give "etun". N and FN carry raw 8-bit bytes that need
    // the CHARSET given.
    QTest::newRow("Outlook 2.1, quoted-printable Windows-1252, a soft break before a blank")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN;LANGUAGE=de;CHARSET=Windows-1252:M\xFCller;J\xFCrgen\r\n"
                      "FN;CHARSET=Windows-1252:J\xFCrgen M\xFCller\r\n"
                      "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=Windows-1252:Un premier et=\r\n"
                      " un deuxi=E8me\r\nTEL;WORK;VOICE:+49 30 1234\r\nEND:VCARD\r\n")
        << 1 << u8("Müller") << u8("Jürgen") << u8("") << u8("+49 30 1234") << u8("Un premier et un deuxième")
        << u8("") << QString() << QStringList();
    // The phone keeps only what follows the "tel:" scheme.
    QTest::newRow("khard 4.0, a tel: URI and an escaped comma in URL")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//khard//\r\nUID:0b5c8a3e-khard\r\n"
                      "N:Nordmann;Kari;;;\r\nFN:Kari Nordmann\r\nTEL;TYPE=cell;VALUE=uri:tel:+47-912-34-567\r\n"
                      "URL:https://example.no/?a=1\\,2\r\nEND:VCARD\r\n")
        << 1 << u8("Nordmann") << u8("Kari") << u8("https://example.no/?a=1,2") << u8("+47-912-34-567") << u8("")
        << u8("0b5c8a3e-khard") << QString() << QStringList();
    // N is present but has only empty components, so it counts as no name. As FN equals the
    // company in ORG, it goes whole into the last name; the usual split would make "Ltd." the last
    // name. ORG is then not listed as left.
    QTest::newRow("a company's card: ORG, no N")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:Acme Plumbing Ltd.\r\n"
                      "ORG:Acme Plumbing Ltd.;Sales\r\nEND:VCARD\r\n")
        << 1 << u8("Acme Plumbing Ltd.") << u8("") << u8("") << u8("") << u8("") << u8("") << QString() << QStringList();
    // The exact copy no longer agrees with the readable NOTE, so the NOTE wins and a warning says
    // so. Preferring the copy would silently undo the edit made elsewhere.
    QTest::newRow("Kinroll's card with its NOTE edited in a peer")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:1\r\nN:Doe;Jane;;;\r\n"
                      "NOTE:edited elsewhere\r\nX-KINROLL-EXACT-COMMENTS:dHdvDQpsaW5lcw==\r\nEND:VCARD\r\n")
        << 1 << u8("Doe") << u8("Jane") << u8("") << u8("") << u8("edited elsewhere") << u8("urn:uuid:1")
        << u8("readable Comments was changed") << QStringList();
    // Here the copy agrees with the NOTE apart from the kind of line end, so it is used: \n on the
    // NOTE line comes back as CR-LF.
    QTest::newRow("Kinroll's card as it was written")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nN:Doe;Jane;;;\r\n"
                      "NOTE:two\\nlines\r\nX-KINROLL-EXACT-COMMENTS:dHdvDQpsaW5lcw==\r\nEND:VCARD\r\n")
        << 1 << u8("Doe") << u8("Jane") << u8("") << u8("") << u8("two\r\nlines") << u8("") << QString() << QStringList();
    // Real names are given here, so ORG is reported as left. "ADR" stands for the address passed
    // over, "ADR country" for a country that has no field. Both come after the other names,
    // although the ADR lines stand before ORG in the card.
    QTest::newRow("Google 3.0, two addresses, a birthday, an ORG beside the names")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Kari Nordmann\r\nN:Nordmann;Kari;;;\r\n"
                      "ADR;TYPE=HOME:;;Storgata 1;Oslo;;0150;Norway\r\nADR;TYPE=WORK:;;Kaia 2;Bergen;;5003;\r\n"
                      "ORG:Acme\r\nBDAY:1980-02-29\r\nitem1.X-ABLabel:x\r\nCATEGORIES:myContacts\r\nEND:VCARD\r\n")
        << 1 << u8("Nordmann") << u8("Kari") << u8("") << u8("") << u8("") << u8("") << QString()
        << QStringList{"ORG", "BDAY", "CATEGORIES", "ADR", "ADR country"};
    // A mark taken as part of the first line would hide its BEGIN and lose the first card. The
    // literal is in two pieces because a hex escape runs on through every hex digit, and the B and
    // E of BEGIN are such digits.
    QTest::newRow("a byte-order mark, two cards")
        << QByteArray("\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:4.0\r\nN:One;A;;;\r\nEND:VCARD\r\n"
                      "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Two;B;;;\r\nEND:VCARD\r\n")
        << 2 << u8("One") << u8("A") << u8("") << u8("") << u8("") << u8("") << QString() << QStringList();
    QTest::newRow("a byte-order mark, one card")
        << QByteArray("\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:4.0\r\nN:One;A;;;\r\nEND:VCARD\r\n")
        << 1 << u8("One") << u8("A") << u8("") << u8("") << u8("") << u8("") << QString() << QStringList();
}

void TestVCard::peersCards()
{
    // Only card and warning are fetched by hand; QTEST looks up its expected value by column name
    // itself.
    QFETCH(QByteArray, card);
    QFETCH(QString, warning);
    const ImportReading reading = readVCards(card);
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    QTEST(int(reading.items.size()), "items");
    const ImportItem &item = reading.items.front();
    QTEST(item.record().text(Field::LastName), "last");
    QTEST(item.record().text(Field::FirstName), "first");
    QTEST(item.record().text(Field::HomePage), "homePage");
    QTEST(item.record().text(Field::Phone), "phone");
    QTEST(item.record().text(Field::Comments), "note");
    QTEST(item.record().uid(), "uid");
    QTEST(item.leftBehind, "left");
    // An empty expectation demands no warning at all; any other is only searched for in the joined
    // messages, so rows need not repeat the full wording.
    if (warning.isEmpty())
        QCOMPARE(item.warnings, QStringList());
    else
        QVERIFY2(item.warnings.join(QLatin1Char('\n')).contains(warning), qPrintable(item.warnings.join('\n')));
}

void TestVCard::writtenCardsCarryTheUidAndAnEscapedUrl()
{
    AddressRecord r;
    r.setValue(Field::LastName, u8("Doe"));
    // On the wire 1,2\3 must become 1\,2\\3, while the colon and slashes of the address stay bare.
    r.setValue(Field::HomePage, u8("https://x.no/?a=1,2\\3"));
    // Set to an empty string on purpose: value() tells that apart from a field never set, which
    // text() would also show as empty.
    r.setValue(Field::Date, u8(""));
    r.setUid(u8("urn:uuid:9e1c"));
    QByteArray bytes;
    appendVCard(bytes, r);
    // The line breaks on both sides pin the property to a whole line of its own, neither folded
    // nor part of a longer one.
    QVERIFY2(bytes.contains("\r\nUID:urn:uuid:9e1c\r\n"), bytes.constData());
    QVERIFY2(bytes.contains("\r\nURL:https://x.no/?a=1\\,2\\\\3\r\n"), bytes.constData());
    const ImportReading back = readVCards(bytes);
    QCOMPARE(back.items.size(), size_t(1));
    QCOMPARE(back.items[0].record().text(Field::HomePage), r.text(Field::HomePage));
    QCOMPARE(back.items[0].record().uid(), r.uid());
    // An empty date is given, not left for the import to fill with today's.
    QCOMPARE(back.items[0].record().value(Field::Date), std::optional<QString>(u8("")));
}

// The reader keeps one buffer for the lines and one for the card being read: each
// card's values come from its own lines alone, however the cards before it ended.
// The import stores a card's values as the reader hands them on: UTF-8 whatever charset,
// encoding or escape the card used, card after card.
void TestVCard::valuesAreUtf8_data()
{
    QTest::addColumn<QByteArray>("file");

    // The lines passed in must end in CR-LF themselves, or END would run on from the last value.
    const auto card = [](const char *version, const QByteArray &lines) {
        return QByteArray("BEGIN:VCARD\r\nVERSION:") + version + "\r\n" + lines + "END:VCARD\r\n";
    };
    // The second card gives only FN, so anything else found in it would be left from the long card
    // before.
    QTest::newRow("plain ASCII, a short card after a long one")
        << card("4.0", "N:Long;Ann;;;\r\nEMAIL:a@b.c\r\nTEL:tel:+1 555\r\nURL:http://x.org\r\n"
                       "ADR:;;Street 1;Town;ST;12345;\r\nNOTE:note\r\nUID: u1 \r\n") +
               card("4.0", "FN:Short\r\n") + card("3.0", "N:Full;Bo;;;\r\nADR:;;;Paris;;;\r\n");
    // U+00A0 takes two bytes in UTF-8, U+2003 and U+3000 three, so taking blanks off the ends has
    // to remove whole characters. The first card also holds a four-byte character.
    QTest::newRow("beyond ASCII, U+FEFF and blanks beyond ASCII")
        << card("4.0", "N:M\xC3\xBCller;\xEF\xBB\xBF" "Ann;;;\r\nEMAIL:\xC3\x9C@x\r\nNOTE:\xF0\x9F\x98\x80\r\n"
                       "UID:\xC2\xA0u2\xE2\x80\x83\r\nTEL:TEL:\xE6\x9D\xB1\r\n") +
               card("4.0", "FN:\xE3\x80\x80\r\nN:\xC2\xA0;;;;\r\n") + card("4.0", "FN:Ren\xC3\xA9 de la\xC2\xA0Tour\r\n");
    // Two cards have a value ending in a lone backslash, an escape with nothing after it to undo.
    QTest::newRow("escapes in names, address and notes, 2.1 and 3.0")
        << card("3.0", "N:Smith\\;Jr;Anna\\, Maria;;;\r\nADR:;;Stra\xC3\x9F" "e\\n1;K\\,ln;;;\r\n"
                       "NOTE:a\\nb\\\\c\r\nNOTE:second\r\nURL:http\\://x.org\r\nFN:x\\\r\n") +
               card("2.1", "N:One\\;Two;A\\,B;;;\r\nNOTE:c:\\\\dir\r\n") +
               card("3.0", "N:Trail\\\r\nFN:Escaped\\, Name\r\n");
    // Bytes such as 80 and FF are not UTF-8 by themselves, and some of them come with no charset
    // at all, so they cannot be handed on as they stand. "=ZZ" and "!!" are likewise not valid in
    // the encodings their lines name.
    QTest::newRow("quoted-printable, charsets and values not UTF-8")
        << card("2.1", "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen\r\n"
                       "NOTE;QUOTED-PRINTABLE:bad =ZZ\r\nEMAIL;CHARSET=x-unknown:e@x\r\n") +
               card("3.0", "N:K\xF6ln;\xE9;;;\r\nTEL:\x80\r\nUID:\xFF\r\nADR;CHARSET=WINDOWS-1252:;;\xE9;;;;\xC4\r\n") +
               card("4.0", "FN;CHARSET=UTF-8:Plain Name\r\nNOTE;ENCODING=b:w6k=\r\nNOTE;ENCODING=b:!!\r\n");
    QTest::newRow("company, gender and Kinroll's own fields")
        << card("4.0", "ORG:Acme\\, Inc;Sales\r\nGENDER:f\r\nX-KINROLL-SEX:M\r\nX-KINROLL-AGE:42\r\n"
                       "X-KINROLL-DATE:2020-01-01\r\nX-KINROLL-RELATION:Friend\r\nORG:Second\r\n"
                       "X-FOO:bar\r\nBDAY:2000-01-01\r\n") +
               card("4.0", "N:Named;;;;\r\nORG:Left\r\nGENDER:M;note\r\nX-KINROLL-DATE:\r\n");
    // For EMAIL, TEL and ADR the most preferred line comes last, so a value already taken has to
    // give way to a later one. The URLs carry no preference.
    QTest::newRow("preferred values and what is left behind")
        << card("4.0", "FN:Two Mails\r\nEMAIL;PREF=2:b@x.org\r\nEMAIL;PREF=1:a@x.org\r\nTEL:1\r\nTEL;PREF=1:2\r\n"
                       "ADR:;ext;Street;;;;\r\nADR;PREF=1:;;Main;City;;;Land\r\nURL:u1\r\nURL:u2\r\n");
    // The same copy stands first beside the name it matches and then beside an edited one, so both
    // outcomes run through the UTF-8 check. "!" is no base64 character, which makes the third
    // card's copy broken.
    QTest::newRow("exact copies: kept, stale and broken")
        << card("4.0", "N:M\xC3\xBCller;;;;\r\nX-KINROLL-EXACT-LASTNAME:TcO8bGxlcg==\r\n") +
               card("4.0", "N:Edited;;;;\r\nX-KINROLL-EXACT-LASTNAME:TcO8bGxlcg==\r\n") +
               card("4.0", "N:Kept;;;;\r\nX-KINROLL-EXACT-LASTNAME:!!\r\nX-KINROLL-EXACT-CITY:/w==\r\n") +
               card("4.0", "NOTE:a\\nb\r\nX-KINROLL-EXACT-COMMENTS:YQ0KYg==\r\nFN:Note Card\r\n");
    // The second card has no VERSION either, and its last value is beyond ASCII.
    QTest::newRow("a card without END, then the file's end")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:One;A;;;\r\nBEGIN:VCARD\r\nN:Two;\xC3\xA9;;;\r\n");
    QByteArray written;
    for (const AddressRecord &r : awkwardRecords())
        appendVCard(written, r);
    QTest::newRow("Kinroll's own cards of awkward records") << written;
}

void TestVCard::valuesAreUtf8()
{
    QFETCH(QByteArray, file);
    // QBuffer works on the caller's array without owning it, so file has to outlive both the
    // buffer and the reader. The device must be open before the reader pulls from it.
    QBuffer in(&file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    test::verifyValuesAreUtf8(*vcardReader(&in));
}

// The last row puts VERSION:2.1 after the NOTE, and its text keeps \n as written while \; is
// undone. Which escapes apply therefore depends on the whole card, not just on the lines read
// before the value.
void TestVCard::cardsReadInTurnKeepOnlyTheirOwnLines_data()
{
    QTest::addColumn<QByteArray>("file");
    // Each card's LastName|FirstName|EMail|Comments, "-" for a value it does not give,
    // then its warnings.
    QTest::addColumn<QStringList>("cards");

    // The second card has no EMAIL or NOTE and must show "-" for both, although the first was cut
    // short by its BEGIN. The "1" and "0" at the ends are the warnings of each.
    QTest::newRow("no END before the next card")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nN:First;Ann;;;\r\nEMAIL:ann@example.org\r\n"
                      "NOTE:a note long enough to need room of its own in the buffer\r\n"
                      "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Second;Bo;;;\r\nEND:VCARD\r\n")
        << QStringList{u8("First|Ann|ann@example.org|a note long enough to need room of its own in the buffer 1"),
                       u8("Second|Bo|-|- 0")};
    // Joining works on both kinds of break: "Lo" and " ng" lose the fold's blank to give "Long",
    // and the soft break after =BC joins "Mü" to "ller".
    QTest::newRow("folded and soft-broken lines, then short ones")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lo\r\n ng;Na\r\n me\r\n"
                      "NOTE;ENCODING=QUOTED-PRINTABLE:M=C3=BC=\r\nller\r\nEND:VCARD\r\n"
                      "BEGIN:VCARD\r\nVERSION:4.0\r\nN:X;Y;;;\r\nEMAIL:x@y\r\nEND:VCARD\r\n")
        << QStringList{u8("Long|Name|-|M\u00fcller 0"), u8("X|Y|x@y|- 0")};
    // Text outside any card and a property the reader does not know change no value and raise no
    // warning.
    QTest::newRow("lines between cards and unread properties")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nX-UNKNOWN:zzzzzzzzzzzzzzzzzzzzzzzz\r\nN:A;B;;;\r\n"
                      "END:VCARD\r\nstray text between cards\r\n\r\n"
                      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cee Dee\r\nNOTE:n\\, n\r\nEND:VCARD\r\n")
        << QStringList{u8("A|B|-|- 0"), u8("Dee|Cee|-|n, n 0")};
    // Plain ASCII values are written over the room the card before left; others decode.
    QTest::newRow("plain values beside decoded ones, shorter after longer")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nN:M\xC3\xBCller;J\xC3\xBCrgen;;;\r\n"
                      "EMAIL:long-address@example.org\r\nNOTE:first\\nline\\, more\r\nEND:VCARD\r\n"
                      "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Smith\\;Jones;Al;;;\r\nNOTE:12345678\\,9\r\nEND:VCARD\r\n"
                      "BEGIN:VCARD\r\nVERSION:3.0\r\nN;CHARSET=ISO-8859-1:M\xFCller;J;;;\r\nEMAIL:\xFF@x\r\n"
                      "NOTE:plain ascii then \xC3\xA9\r\n"
                      "END:VCARD\r\n"
                      "BEGIN:VCARD\r\nN:A;B;;;\r\nNOTE:a\\nb\\;c\\\r\nVERSION:2.1\r\nEND:VCARD\r\n")
        << QStringList{u8("M\u00fcller|J\u00fcrgen|long-address@example.org|first\nline, more 0"),
                       u8("Smith;Jones|Al|-|12345678,9 0"),
                       u8("M\u00fcller|J|\u00ff@x|plain ascii then \u00e9 1"), u8("A|B|-|a\\nb;c\\ 0")};
}

void TestVCard::cardsReadInTurnKeepOnlyTheirOwnLines()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, cards);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const std::unique_ptr<ImportReader> reader = vcardReader(&buffer);
    // One item is passed to every next() call, as a value not cleared between cards would then
    // show up in the later card.
    ImportItem item;
    QStringList got;
    while (reader->next(item)) {
        QStringList values;
        // The order here has to match the LastName|FirstName|EMail|Comments layout of the expected
        // strings.
        for (const Field f : {Field::LastName, Field::FirstName, Field::EMail, Field::Comments}) {
            const std::optional<QString> value = item.record().value(f);
            // "-" marks an absent value, so it is not mistaken for one given as empty.
            values << (value ? *value : u8("-"));
        }
        got << values.join(QLatin1Char('|')) + QStringLiteral(" %1").arg(item.warnings.size());
    }
    // The loop ends without saying why; this tells a failed read from a finished one before the
    // lists are compared.
    QVERIFY2(reader->error().isEmpty(), qPrintable(reader->error()));
    // Comparing the whole lists also catches a card too many or too few.
    QCOMPARE(got, cards);
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(TestVCard)
#include "test_vcard.moc"
