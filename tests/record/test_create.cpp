/*
 * Presses the buttons of the Create form against a register of its own and checks what follows:
 * the messages shown, the rows stored, the bytes of the counter file and whether the form stays
 * open. The order inside a test matters. The fixture comes first, because it provides the folder
 * and the database. The counter is written before the form opens, because the offered id is
 * settled at opening, and rows meant to collide with that id are added only afterwards. The form
 * stores through the shared Module1::rsAddress, which some tests inspect or swap. Results are read
 * back through the fixture's own connection, so they show what really reached the register.
 */
#include "data/module1.h"
#include "data/sqlite/sqlite_address_store.h"
#include "tests/record/record_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/message_recorder.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>

using namespace kinroll;
using kinroll::test::MessageRecorder;
using kinroll::test::RegisterFixture;
using kinroll::test::sampleRecord;
using kinroll::test::setFieldText;
using kinroll::test::typeRecord;
using kinroll::test::verifyShows;

namespace {

// The 7 is fixed because the tests using this text start from a counter of 7; %1 stays open for
// the id offered next, so kTaken7.arg(8) is the message when 7 is the largest stored id.
const QString kTaken7 =
    QStringLiteral("The id 7 is already taken by a stored record, so nothing has been stored. "
                   "The record now gets the next free id, %1: press \"Create Address\" "
                   "again to store it.");

// "txtLast=Doe" pairs, by control name.
void typeAll(frmNew &form, const QStringList &pairs)
{
    // A name that matches no control fails the check below. QVERIFY2 returns only from this
    // helper, so the test is marked as failed while its caller still runs on.
    for (const QString &pair : pairs) {
        const QString control = pair.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first "=", so a value may itself contain that character:
        // "txtSite=a=b" types "a=b".
        const QString text = pair.section(QLatin1Char('='), 1);
        bool found = false;
        for (const FieldSpec &spec : kFieldMap) {
            if (QLatin1String(spec.control) == control) {
                setFieldText(form, spec.field, text);
                found = true;
            }
        }
        QVERIFY2(found, qPrintable(control));
    }
}

// Every box filled, optional ones included; the values say where they came from.
AddressRecord typedRecord()
{
    // The column name in each value makes two swapped fields show up in a comparison. Three fields
    // need values of their own: the mail must contain an @, Sex must be an entry of the list, and
    // Comments carries a line break to prove that it survives. The id and date texts set here are
    // placeholders, as the form supplies both itself.
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("typed %1").arg(QLatin1String(spec.column)));
    r.setValue(Field::EMail, QStringLiteral("jane@example.org"));
    r.setValue(Field::Sex, QStringLiteral("Female"));
    r.setValue(Field::Comments, QStringLiteral("first line\nsecond line"));
    return r;
}

// The form's boxes still hold `r` (fields 3 to 15).
void verifyKept(const frmNew &form, const AddressRecord &r)
{
    // The id and the date are left out because the form fills them: a refused id may already have
    // been exchanged for the next free one.
    verifyShows(form, r, {Field::AddressId, Field::Date});
}

// Wants a value present in every field, so a box left empty has to come back as an empty text and
// not as an absent value. The presence check also has to precede the dereference below it.
void verifyStored(const AddressRecord &stored, const AddressRecord &expected)
{
    for (const FieldSpec &spec : kFieldMap) {
        QVERIFY2(stored.value(spec.field).has_value(), spec.column);
        QCOMPARE(*stored.value(spec.field), expected.text(spec.field));
    }
}

// The quotes make the padding visible: ids of 3 and 7 give "3    " and "7    " with their blanks,
// so a row stored without padding would differ. The order is that of the rows passed in.
QString idsOf(const QList<AddressRecord> &rows)
{
    QStringList ids;
    for (const AddressRecord &r : rows)
        ids << QLatin1Char('"') + r.text(Field::AddressId) + QLatin1Char('"');
    return ids.join(QLatin1Char(' '));
}

// Temporary counter files beside the counter.
QStringList counterTemporaries(const RegisterFixture &fixture)
{
    // Hidden is included so that a temporary file whose name starts with a dot is found too.
    return QFileInfo(fixture.counterPath())
        .dir()
        .entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden);
}

// Every entry of `folder`, by name: which file it is and what it holds.
QMap<QString, QPair<quint64, QByteArray>> folderState(const QString &folder)
{
    QMap<QString, QPair<quint64, QByteArray>> state;
    const QDir dir(folder);
    // System adds entries such as pipes and dangling links, which a plain listing would leave out.
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString &name : dir.entryList(everything)) {
        struct stat st;
        const QByteArray local = QFile::encodeName(dir.filePath(name));
        // The inode tells a file that was replaced from one left alone, even when both hold the
        // same bytes. lstat looks at a link itself and not at its target; 0 stands for an entry
        // that could not be examined.
        const quint64 inode = ::lstat(local.constData(), &st) == 0 ? quint64(st.st_ino) : 0;
        state.insert(name, {inode, test::fileBytes(dir.filePath(name))});
    }
    return state;
}

// What this process holds open in `folder`, a replaced file included.
QStringList openedIn(const QString &folder)
{
    QStringList held;
    // The links under /proc hold resolved paths, so the folder has to be resolved as well or a
    // link in the temporary path would hide every match. The closing slash keeps a sibling such as
    // "work2" from matching "work". The folder must exist: otherwise the canonical path is empty
    // and the prefix shrinks to "/".
    const QString prefix = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // For a file deleted or replaced while open, the link still starts with the old path,
        // followed by a "(deleted)" mark, so the prefix test catches it as well.
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        if (target.startsWith(prefix))
            held << target;
    }
    return held;
}

} // namespace

// Qt Test runs a slot once for each row of the _data slot with its name. Each run builds a fresh
// fixture, so no row depends on what an earlier one stored.
class TestCreate : public QObject
{
    Q_OBJECT

private slots:
    void checks_data();
    void checks();
    void storesWhatWasTyped_data();
    void storesWhatWasTyped();
    void counterAdvances_data();
    void counterAdvances();
    void cancelStoresNothing_data();
    void cancelStoresNothing();
    void takenId_data();
    void takenId();
    void overflowStoresNothing_data();
    void overflowStoresNothing();
    void lastIdIsGivenOnce();
    void failingStoreKeepsTheForm_data();
    void failingStoreKeepsTheForm();
    void unwritableCounterKeepsTheRecord_data();
    void unwritableCounterKeepsTheRecord();
    void onlyTheCounterChanges_data();
    void onlyTheCounterChanges();
};

void TestCreate::checks_data()
{
    QTest::addColumn<QStringList>("typed");
    // Null means that the record is to be stored; checks() picks the outcome to verify by this,
    // and the focus column is then null as well.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");

    const QStringList names{"txtLast=Doe", "txtFirst=Jane"};
    // Each list fills one box more than the list before it, in the order in which the form checks
    // them. The first empty required box is therefore the one after which the list is named: toSex
    // fills the names, mail and age, so the form must ask for Sex.
    const QStringList toAge = names + QStringList{"txtMail=jane@example.org"};
    const QStringList toSex = toAge + QStringList{"txtAge=41"};
    const QStringList toAddress = toSex + QStringList{"ComboSex=Female"};
    const QStringList toCity = toAddress + QStringList{"txtAddress=1 Main St"};
    const QStringList toState = toCity + QStringList{"txtCity=Springfield"};
    const QStringList toZip = toState + QStringList{"txtState=IL"};
    const QStringList all = toZip + QStringList{"txtZip=62701"};

    // clang-format off
    QTest::newRow("all empty") << QStringList() << "Please Enter Name" << "txtLast";
    // Filling only boxes that may stay empty must not get past the first required one.
    QTest::newRow("only optional boxes") << QStringList{"txtSite=x", "txtPhone=1", "txtRelation=r",
                                                        "txtComment=c"}
                                         << "Please Enter Name" << "txtLast";
    QTest::newRow("first name only") << QStringList{"txtFirst=Jane"} << "Please Enter Name" << "txtLast";
    QTest::newRow("last name only") << QStringList{"txtLast=Doe"} << "Please Enter Name" << "txtFirst";
    // Both the mail and the age are wrong here; the mail message proves that its check comes
    // first.
    QTest::newRow("no @, age still empty") << names + QStringList{"txtMail=jane.example.org"}
                                           << "The Senders email address must contain an @ character"
                                           << "txtMail";
    QTest::newRow("mail empty") << names << "The Senders email address must contain an @ character"
                                << "txtMail";
    // A lone @ is enough for the mail check, so the complaint moves on to the age.
    QTest::newRow("just @") << names + QStringList{"txtMail=@"} << "Please Enter Age" << "txtAge";
    QTest::newRow("sex") << toSex << "Please Enter Sex" << "ComboSex";
    QTest::newRow("address") << toAddress << "Please Enter Address" << "txtAddress";
    QTest::newRow("city") << toCity << "Please Enter City" << "txtCity";
    QTest::newRow("state after city") << toState << "Please Enter State" << "txtState";
    QTest::newRow("zip") << toZip << "Please Enter ZipCode" << "txtZip";
    // Dropping the first entry leaves only the last name empty, so the check must go back to the
    // top box even though all the later ones are filled.
    QTest::newRow("only last name missing") << all.mid(1) << "Please Enter Name" << "txtLast";
    QTest::newRow("all required, optional empty") << all << QString() << QString();
    // The checks ask for a text that is not empty, and a single blank counts as one. The mail
    // still needs its @ between the blanks.
    QTest::newRow("blanks pass") << QStringList{"txtLast= ", "txtFirst= ", "txtMail= @ ", "txtAge= ",
                                                "ComboSex=Male", "txtAddress= ", "txtCity= ", "txtState= ",
                                                "txtZip= "}
                                 << QString() << QString();
    // clang-format on
}

void TestCreate::checks()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    typeAll(*form, typed);
    // Taken after typing and compared after the press: a refusal must not alter anything the form
    // reads back.
    const AddressRecord before = form->ReadRecord();
    // Puts the focus on the button first, so that finding it on the faulty box later proves that
    // the form moved it there.
    form->cmdCreate->setFocus();
    form->cmdCreate->click();

    if (message.isNull()) {
        QCOMPARE(messages.texts(), QStringList());
        QVERIFY(!form->isVisible());
        // An accepted press leaves exactly one row and moves the counter from 7 to 8; a refused
        // one, checked below, leaves no row and the counter's bytes as they were.
        QCOMPARE(fixture.rows().size(), 1);
        QCOMPARE(fixture.counterBytes(), QByteArray("8\r\n"));
        return;
    }
    QCOMPARE(messages.texts(), QStringList{message});
    QCOMPARE(messages.messages().first().title, QStringLiteral("Kinroll"));
    QCOMPARE(messages.messages().first().icon, MessageIcon::None);
    QVERIFY(form->focusWidget());
    QCOMPARE(form->focusWidget()->objectName(), focus);
    QVERIFY(form->isVisible());
    QCOMPARE(form->ReadRecord(), before);
    QCOMPARE(fixture.rows().size(), 0);
    QCOMPARE(fixture.counterBytes(), QByteArray("7\r\n"));
}

void TestCreate::storesWhatWasTyped_data()
{
    QTest::addColumn<bool>("optionalFilled");
    QTest::newRow("every box") << true;
    QTest::newRow("optional boxes empty") << false;
}

void TestCreate::storesWhatWasTyped()
{
    QFETCH(bool, optionalFilled);
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);

    AddressRecord expected = typedRecord();
    if (!optionalFilled) {
        for (const FieldSpec &spec : kFieldMap) {
            // The field map itself says which boxes may stay empty, so a field that becomes
            // optional there is covered here without a change.
            if (spec.rule == FieldRule::Optional)
                expected.setValue(spec.field, QString());
        }
    }
    // The record is typed before the id and the date are set in `expected`, because those two are
    // supplied by the form: the id padded to five characters, and today's date in the system's
    // short format.
    typeRecord(*form, expected);
    expected.setValue(Field::AddressId, QStringLiteral("7    "));
    expected.setValue(Field::Date, QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    QCOMPARE(form->lblDate->text(), expected.text(Field::Date));
    form->cmdCreate->click();

    QCOMPARE(messages.texts(), QStringList());
    QVERIFY(!form->isVisible());
    QCOMPARE(form->result(), int(QDialog::Accepted));
    const QList<AddressRecord> rows = fixture.rows();
    QCOMPARE(rows.size(), 1);
    verifyStored(rows.first(), expected);
    // Found again by its digits.
    const ReadResult<StoredRow> found = fixture.store().findById(7);
    QVERIFY(found.found());
    QCOMPARE(found->record, rows.first());
}

void TestCreate::counterAdvances_data()
{
    // `counter` is what the file holds at opening and `meanwhile`, if not empty, what overwrites
    // it while the form is open. `id` is both the id shown and the one stored, `after` the file's
    // bytes following the Create, and `nextShown` the id at the second opening.
    QTest::addColumn<bool>("counterFile");
    QTest::addColumn<QByteArray>("counter");
    QTest::addColumn<QStringList>("storedIds");
    QTest::addColumn<QByteArray>("meanwhile");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("nextShown");

    QTest::newRow("7") << true << QByteArray("7\r\n") << QStringList() << QByteArray() << "7    "
                       << QByteArray("8\r\n") << "8    ";
    // The id is cut to its first five characters, and the step starts from the cut value: 123456
    // becomes 12345, and 12346 is written back.
    QTest::newRow("six digits") << true << QByteArray("123456\r\n") << QStringList() << QByteArray()
                                << "12345" << QByteArray("12346\r\n") << "12346";
    // Text is cut to five characters like a number and stored as it stands. It counts as 0 for the
    // step, so the counter goes on with 1.
    QTest::newRow("not a number") << true << QByteArray("abcdefg\r\n") << QStringList() << QByteArray()
                                  << "abcde" << QByteArray("1\r\n") << "1    ";
    QTest::newRow("negative") << true << QByteArray("-5\r\n") << QStringList() << QByteArray() << "-5   "
                              << QByteArray("-4\r\n") << "-4   ";
    // The rounding happens before the step: 7.5 becomes 8, and 8 + 1 gives 9. Adding first would
    // give 8.5, which rounds to the even 8. The id itself is stored unrounded.
    QTest::newRow("half rounds to even") << true << QByteArray("7.5") << QStringList() << QByteArray()
                                         << "7.5  " << QByteArray("9\r\n") << "9    ";
    // The advance starts from the id on the form, not from a fresh look at the file: 7 + 1 gives
    // 8, and the 50 written in between is overwritten.
    QTest::newRow("file changed meanwhile")
        << true << QByteArray("7\r\n") << QStringList() << QByteArray("50\r\n") << "7    "
        << QByteArray("8\r\n") << "8    ";
    QTest::newRow("no file, empty table") << false << QByteArray() << QStringList() << QByteArray() << "1    "
                                          << QByteArray("2\r\n") << "2    ";
    // Without a counter file the id is one past the largest stored id, not past the last row: 5
    // and then 3 give 6.
    QTest::newRow("no file, rows") << false << QByteArray() << QStringList{"5    ", "3    "} << QByteArray()
                                   << "6    " << QByteArray("7\r\n") << "7    ";
}

void TestCreate::counterAdvances()
{
    QFETCH(bool, counterFile);
    QFETCH(QByteArray, counter);
    QFETCH(QStringList, storedIds);
    QFETCH(QByteArray, meanwhile);
    QFETCH(QString, id);
    QFETCH(QByteArray, after);
    QFETCH(QString, nextShown);
    RegisterFixture fixture;
    if (counterFile)
        fixture.writeCounter(counter);
    for (const QString &stored : storedIds)
        fixture.addRows({sampleRecord(stored, QStringLiteral("Row") + stored.trimmed())});
    MessageRecorder messages;
    {
        // The braces destroy the first form before the second is opened, so the second takes its
        // id from what the Create left behind.
        auto form = test::openForm(FormMode::Create);
        QVERIFY(form);
        QCOMPARE(form->lblAccount->text(), id);
        // Has to come after the opening, which has already read the first counter.
        if (!meanwhile.isEmpty())
            fixture.writeCounter(meanwhile);
        typeRecord(*form, typedRecord());
        form->cmdCreate->click();
        QCOMPARE(messages.texts(), QStringList());
        QVERIFY(!form->isVisible());
    }
    QCOMPARE(fixture.counterBytes(), after);
    QCOMPARE(fixture.rows().last().text(Field::AddressId), id);
    auto again = test::openForm(FormMode::Create);
    QVERIFY(again);
    QCOMPARE(again->lblAccount->text(), nextShown);
}

void TestCreate::cancelStoresNothing_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Cancel") << false;
    QTest::newRow("close box") << true;
}

void TestCreate::cancelStoresNothing()
{
    QFETCH(bool, closeBox);
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    MessageRecorder messages;
    // Repeated openings show that an abandoned form uses up no id: after three of them the counter
    // still says 7.
    for (int opening = 0; opening < 3; ++opening) {
        auto form = test::openForm(FormMode::Create);
        QVERIFY(form);
        typeRecord(*form, typedRecord());
        if (closeBox)
            form->close();
        else
            form->cmdCancel->click();
        QVERIFY(!form->isVisible());
    }
    QCOMPARE(messages.texts(), QStringList());
    QCOMPARE(fixture.rows().size(), 0);
    QCOMPARE(fixture.counterBytes(), QByteArray("7\r\n"));
    QCOMPARE(counterTemporaries(fixture), QStringList());
}

void TestCreate::takenId_data()
{
    QTest::addColumn<QStringList>("seeded");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QByteArray>("after");

    // `offered` is the id that the second press must store, and `after` the counter following it:
    // 7 is refused, 8 is offered and stored, and 9 is written.
    QTest::newRow("7 taken") << QStringList{"7    "} << kTaken7.arg(8) << "8    " << QByteArray("9\r\n");
    // Ids are compared by their number and not by their text, so a stored "007" blocks "7    ".
    QTest::newRow("007 reads as 7") << QStringList{"007"} << kTaken7.arg(8) << "8    " << QByteArray("9\r\n");
    // The next id is one past the largest stored, 20 + 1 = 21. The gap at 8 is not used.
    QTest::newRow("larger ids stored")
        << QStringList{"20   ", "7    ", "12   "} << kTaken7.arg(21) << "21   " << QByteArray("22\r\n");
    // With 32767 stored there is no id past the largest, so none is offered although lower ones
    // are unused. The null `offered` sends takenId() down its early return, and `after` is not
    // looked at.
    QTest::newRow("last id stored")
        << QStringList{"7    ", "32767"}
        << "No more ids can be given: the id 7 is taken and the last id, 32767, has "
           "already been given. The record has not been stored."
        << QString() << QByteArray();
}

// Another Kinroll (or an old copy of the counter file) gave the shown id meanwhile.
void TestCreate::takenId()
{
    QFETCH(QStringList, seeded);
    QFETCH(QString, message);
    QFETCH(QString, offered);
    QFETCH(QByteArray, after);
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    QCOMPARE(form->lblAccount->text(), QStringLiteral("7    "));
    // The rows come after the opening so that the form already shows 7. Had they been there
    // before, a form on the server would have offered an id past them and no collision would
    // arise.
    for (const QString &id : seeded)
        fixture.addRows({sampleRecord(id, QStringLiteral("Other"))});
    const AddressRecord typed = typedRecord();
    typeRecord(*form, typed);

    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList{message});
    QVERIFY(form->isVisible());
    verifyKept(*form, typed);
    QCOMPARE(fixture.rows().size(), seeded.size());
    QCOMPARE(fixture.counterBytes(), QByteArray("7\r\n"));
    // The refused row must not stay behind as a pending edit in the shared recordset, where it
    // could get in the way of the next press.
    QVERIFY(!Module1::rsAddress->editPending());

    messages.clear();
    form->cmdCreate->click();
    if (offered.isNull()) {
        // Nothing left to give: every try is refused alike.
        QCOMPARE(form->lblAccount->text(), QStringLiteral("7    "));
        QCOMPARE(messages.texts(), QStringList{message});
        QVERIFY(form->isVisible());
        QCOMPARE(fixture.rows().size(), seeded.size());
        QCOMPARE(fixture.counterBytes(), QByteArray("7\r\n"));
        return;
    }
    QCOMPARE(messages.texts(), QStringList());
    QVERIFY(!form->isVisible());
    const QList<AddressRecord> rows = fixture.rows();
    QCOMPARE(rows.size(), seeded.size() + 1);
    QCOMPARE(rows.last().text(Field::AddressId), offered);
    QCOMPARE(rows.last().text(Field::LastName), typed.text(Field::LastName));
    QCOMPARE(fixture.counterBytes(), after);
}

void TestCreate::overflowStoresNothing_data()
{
    QTest::addColumn<QByteArray>("counter");
    QTest::addColumn<QString>("shown");
    // The smallest id out of range, one past the last id, 32767.
    QTest::newRow("32768") << QByteArray("32768\r\n") << "32768";
    QTest::newRow("99999") << QByteArray("99999\r\n") << "99999";
    // The cut to five characters comes before the range check: 400001 becomes 40000, which is
    // still too large, and the message names the cut value.
    QTest::newRow("cut to 40000") << QByteArray("400001\r\n") << "40000";
}

void TestCreate::overflowStoresNothing()
{
    QFETCH(QByteArray, counter);
    QFETCH(QString, shown);
    RegisterFixture fixture;
    fixture.writeCounter(counter);
    MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    const AddressRecord typed = typedRecord();
    typeRecord(*form, typed);
    form->cmdCreate->click();

    QCOMPARE(messages.texts(),
             QStringList{QStringLiteral("No more ids can be given: the next id, %1, lies past the last id, "
                                        "32767. The record has not been stored.")
                             .arg(shown)});
    QVERIFY(form->isVisible());
    verifyKept(*form, typed);
    QCOMPARE(fixture.rows().size(), 0);
    // The file keeps its original bytes, including a digit that the form had cut off.
    QCOMPARE(fixture.counterBytes(), counter);
}

// The last id may be given, but the counter cannot move past it and stays at 32767. The second
// form therefore shows the same id again, and the stored row is what makes the Create refuse it.
void TestCreate::lastIdIsGivenOnce()
{
    RegisterFixture fixture;
    fixture.writeCounter("32767\r\n");
    MessageRecorder messages;
    {
        auto form = test::openForm(FormMode::Create);
        QVERIFY(form);
        typeRecord(*form, typedRecord());
        form->cmdCreate->click();
        QCOMPARE(messages.texts(), QStringList());
        QVERIFY(!form->isVisible());
    }
    QCOMPARE(idsOf(fixture.rows()), QStringLiteral("\"32767\""));
    QCOMPARE(fixture.counterBytes(), QByteArray("32767\r\n"));

    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    QCOMPARE(form->lblAccount->text(), QStringLiteral("32767"));
    typeRecord(*form, typedRecord());
    form->cmdCreate->click();
    QCOMPARE(messages.texts(),
             QStringList{QStringLiteral("No more ids can be given: the last id, 32767, has "
                                        "already been given. The record has not been stored.")});
    QVERIFY(form->isVisible());
    QCOMPARE(fixture.rows().size(), 1);
    QCOMPARE(fixture.counterBytes(), QByteArray("32767\r\n"));
}

void TestCreate::failingStoreKeepsTheForm_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("reason");       // in the file's refusal
    QTest::addColumn<QString>("serverReason"); // in the server's
    QTest::newRow("the engine refuses the row") << false << "the disk is full" << "the disk is full";
    QTest::newRow("read-only database") << true << "readonly" << "read-only transaction";
}

void TestCreate::failingStoreKeepsTheForm()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, reason);
    QFETCH(QString, serverReason);
    RegisterFixture fixture;
    // The two engines word a refusal differently, so the expected fragment depends on where the
    // register lies.
    if (fixture.onServer())
        reason = serverReason;
    fixture.writeCounter("7\r\n");
    // A row that is already there must survive the failure. Its id lies below the counter, so the
    // form still offers 7 on either engine.
    fixture.addRows({sampleRecord(QStringLiteral("3    "), QStringLiteral("Ames"))});
    MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);

    // Kept so that the form's own recordset can be put back once the failure has been checked.
    const std::shared_ptr<Recordset> writable = Module1::rsAddress;
    if (readOnly) {
        OpenedStore opened = fixture.openReadOnly();
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        // Swapped while the form is open, which works because the Create reaches the register
        // through this shared pointer at the press. The store is moved out of `opened`, which must
        // not be used after this.
        Module1::rsAddress =
            std::make_shared<Recordset>(std::shared_ptr<AddressStore>(std::move(opened).value()));
    } else {
        QVERIFY(fixture.refuseWrites("INSERT", QStringLiteral("the disk is full")));
    }
    const AddressRecord typed = typedRecord();
    typeRecord(*form, typed);
    form->cmdCreate->click();

    QCOMPARE(messages.messages().size(), 1);
    const QString text = messages.texts().first();
    // Only the frame of the message is fixed; between its start and its end stands the engine's
    // own wording, which is searched for the expected fragment alone.
    QVERIFY2(text.startsWith(QStringLiteral("The record could not be stored: ")), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(". Nothing has been stored; what you typed is still here.")),
             qPrintable(text));
    QVERIFY(form->isVisible());
    verifyKept(*form, typed);
    // A failed attempt uses up no id, so the later press can store the record under the same 7.
    QCOMPARE(form->lblAccount->text(), QStringLiteral("7    "));
    QCOMPARE(idsOf(fixture.rows()), QStringLiteral("\"3    \""));
    QCOMPARE(fixture.counterBytes(), QByteArray("7\r\n"));
    QVERIFY(!Module1::rsAddress->editPending());

    // Once the obstacle is gone, the same press stores the record, once.
    if (readOnly)
        Module1::rsAddress = writable;
    else
        QVERIFY(fixture.allowWrites());
    messages.clear();
    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList());
    QVERIFY(!form->isVisible());
    QCOMPARE(idsOf(fixture.rows()), QStringLiteral("\"3    \" \"7    \""));
    QCOMPARE(fixture.counterBytes(), QByteArray("8\r\n"));
    QCOMPARE(counterTemporaries(fixture), QStringList());
}

void TestCreate::unwritableCounterKeepsTheRecord_data()
{
    QTest::addColumn<QString>("inItsPlace"); // put there while the form is open
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder") << "folder"
                              << "it is a folder";
    QTest::newRow("a FIFO") << "fifo"
                            << "it is a pipe (FIFO), not a regular file";
}

// Neither can be replaced, not even by root; what the counter is gets looked at when
// the Create writes it, not when the form opened.
void TestCreate::unwritableCounterKeepsTheRecord()
{
    QFETCH(QString, inItsPlace);
    QFETCH(QString, reason);
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    MessageRecorder messages;
    {
        auto form = test::openForm(FormMode::Create);
        QVERIFY(form);
        typeRecord(*form, typedRecord());
        // The counter has to go first, since neither mkdir nor mkfifo takes a name that exists.
        QVERIFY(QFile::remove(fixture.counterPath()));
        if (inItsPlace == QLatin1String("folder"))
            QVERIFY(QDir(fixture.dir()).mkdir(QStringLiteral("AccNo.cnt")));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(fixture.counterPath()).constData(), 0600), 0);
        form->cmdCreate->click();

        // The row is stored before the counter is advanced, so a counter that fails cannot undo
        // it. The form closes as after a success, with one message that names the id and the
        // reason.
        QCOMPARE(messages.messages().size(), 1);
        const QString text = messages.texts().first();
        QVERIFY2(
            text.startsWith(QStringLiteral("The record has been stored with the id 7, but the id counter "
                                           "could not be advanced. The id counter file ")),
            qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("AccNo.cnt")) && text.endsWith(reason + QLatin1Char('.')),
                 qPrintable(text));
        QVERIFY(!form->isVisible());
        QCOMPARE(idsOf(fixture.rows()), QStringLiteral("\"7    \""));
        QCOMPARE(counterTemporaries(fixture), QStringList());
    }

    // The counter still says 7 the next time: the id is not given twice.
    if (inItsPlace == QLatin1String("folder"))
        QVERIFY(QDir(fixture.dir()).rmdir(QStringLiteral("AccNo.cnt")));
    else
        QVERIFY(QFile::remove(fixture.counterPath()));
    // Restores the state that a failed advance leaves behind: 7 in the counter and 7 already
    // stored.
    fixture.writeCounter("7\r\n");
    messages.clear();
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    typeRecord(*form, typedRecord());
    if (fixture.onServer()) {
        // Another machine may have gone beyond its counter: the form offers one past the largest.
        QCOMPARE(form->lblAccount->text(), QStringLiteral("8    "));
    } else {
        // On a file the form trusts the counter and shows 7, so one press is spent on the refusal
        // that moves it to 8. On the server the opening has already found 8, and the press below
        // is the first.
        form->cmdCreate->click();
        QCOMPARE(messages.texts(), QStringList{kTaken7.arg(8)});
    }
    form->cmdCreate->click();
    QVERIFY(!form->isVisible());
    QCOMPARE(idsOf(fixture.rows()), QStringLiteral("\"7    \" \"8    \""));
    QCOMPARE(fixture.counterBytes(), QByteArray("9\r\n"));
}

void TestCreate::onlyTheCounterChanges_data()
{
    QTest::addColumn<QByteArray>("counter"); // kNoFile: none
    QTest::addColumn<bool>("create");        // else Cancel
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("Create") << QByteArray("7\r\n") << true << QByteArray("8\r\n");
    // Without a counter and without rows the form offers 1, so the Create writes a new file
    // holding 2.
    QTest::newRow("Create, no counter yet") << test::kNoFile << true << QByteArray("2\r\n");
    QTest::newRow("Cancel") << QByteArray("7\r\n") << false << QByteArray("7\r\n");
}

// The counter's folder, here a working directory of its own beside a file of the
// user's, holds nothing of ours while the form is open, nor is anything in it held
// open; the Create replaces the counter and touches nothing else there.
void TestCreate::onlyTheCounterChanges()
{
    QFETCH(QByteArray, counter);
    QFETCH(bool, create);
    QFETCH(QByteArray, after);
    RegisterFixture fixture;
    const QString work = QDir(fixture.dir()).filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkdir(work));
    // Must precede the opening of the form, because the counter is looked up in the working
    // directory. The database stays in the parent folder, so its files do not appear in the
    // listings of `work`.
    QVERIFY(QDir::setCurrent(work));
    const QString counterPath = QDir(work).filePath(QStringLiteral("AccNo.cnt"));
    if (counter != test::kNoFile)
        QVERIFY(test::writeFileBytes(counterPath, counter));
    QVERIFY(test::writeFileBytes(QDir(work).filePath(QStringLiteral("notes.txt")), "the user's\n"));
    const auto before = folderState(work);
    MessageRecorder messages;
    {
        auto form = test::openForm(FormMode::Create);
        QVERIFY(form);
        typeRecord(*form, typedRecord());
        // Lets queued work run first, so that a file created or opened from the event loop would
        // be caught by the two checks that follow.
        QCoreApplication::processEvents();
        // The inodes are compared too, so even a counter rewritten with the same bytes through a
        // new file would show.
        QCOMPARE(folderState(work), before);
        QCOMPARE(openedIn(work), QStringList());

        (create ? form->cmdCreate : form->cmdCancel)->click();
        QVERIFY(!form->isVisible());
        QCOMPARE(openedIn(work), QStringList());
    }
    QCOMPARE(messages.texts(), QStringList());
    QCOMPARE(test::fileBytes(counterPath), after);
    auto left = folderState(work);
    auto expected = before;
    // The counter is left out on both sides because the Create is expected to replace it; its
    // bytes were checked above. Removing a name that is not in the map does nothing, which covers
    // the row that starts without a counter.
    left.remove(QStringLiteral("AccNo.cnt"));
    expected.remove(QStringLiteral("AccNo.cnt"));
    QCOMPARE(left, expected);
    QCOMPARE(fixture.rows().size(), create ? 1 : 0);
}

// The Q_OBJECT class is defined in a .cpp, so the code that moc generates for it has to be
// included here, after the class.
QTEST_MAIN(TestCreate)
#include "test_create.moc"
