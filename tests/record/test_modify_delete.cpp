/*
 * Drives the record form in Modify and Delete mode against stored rows, and checks both what the
 * form says and what the store holds afterwards. A typical test opens the form, looks up row 7,
 * lets something happen to the store behind it, presses cmdCreate, then compares the recorded
 * messages, the form's state and the fixture's rows with what it expects. The lookup has to come
 * before the interference, since the press is judged against what the lookup saw. Several refusals
 * are followed by a second try on the same form, which must then succeed.
 */
#include "data/module1.h"
#include "tests/record/record_fixture.h"
#include "tests/support/message_recorder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace kinroll;
using kinroll::test::lookUp;
using kinroll::test::RegisterFixture;
using kinroll::test::sampleRecord;
using kinroll::test::setFieldText;
using kinroll::test::threeRows;

// QTest::addColumn and QFETCH handle values by meta type, so the types used as test columns are
// declared here. The macro has to stay at global scope, outside any namespace block.
Q_DECLARE_METATYPE(kinroll::FormMode)
Q_DECLARE_METATYPE(kinroll::Field)
Q_DECLARE_METATYPE(kinroll::AddressRecord)

namespace {

// These texts are compared whole with what the recorder caught, so a reworded message in the form
// needs the same change here.
const QString kDeleteNeedsLookup =
    QStringLiteral("Please type the Address Id of the address to delete and press Enter first.");
const QString kModifiedRowGone =
    QStringLiteral("This address has been deleted since it was looked up, perhaps by another Kinroll. "
                   "Your changes have not been saved.");
const QString kModifiedRowChanged =
    QStringLiteral("This address has been changed since it was looked up, perhaps by another Kinroll. "
                   "Your changes have not been saved: look it up again to see the stored address.");
// %1 takes the id as the user typed it, not the number it was read as: typing 012 gives "The
// Address Id 012 belongs to another address".
const QString kModifiedIdTaken = QStringLiteral(
    "The Address Id %1 belongs to another address. Nothing has been saved: change the Address Id "
    "back, or to one that no other address has.");
const QString kModifyFailed =
    QStringLiteral("Your changes could not be saved: %1. The stored address is as it was.");
const QString kDeletedRowGone =
    QStringLiteral("This address has been deleted since it was looked up, perhaps by another Kinroll.");
const QString kDeletedRowChanged =
    QStringLiteral("This address has been changed since it was looked up, perhaps by another Kinroll. "
                   "It has not been deleted: look it up again to see the stored address.");
const QString kDeleteFailed = QStringLiteral("The address could not be deleted: %1. It is still stored.");
const QString kNotFoundText = QStringLiteral("Address Deleted or Not Created");

// Plays the other Kinroll by deleting through the store while the form is open. The store removes
// by key, not by id, so the row has to be found first to learn its key.
void removeStoredRow(RegisterFixture &fixture, qint16 id)
{
    const ReadResult<StoredRow> row = fixture.store().findById(id);
    QVERIFY(row.found());
    QVERIFY(fixture.store().remove(row->key).ok());
}

// Being hidden alone would also fit a form left by Cancel, so the result is asked for as well.
bool closedAccepted(const frmNew &form)
{
    return !form.isVisible() && form.result() == QDialog::Accepted;
}

} // namespace

// QTest runs the private slots. One ending in _data supplies rows to the slot of the same name,
// which then runs once for each row. The class has no data members: the test slots build fixture,
// recorder and form as locals.
class TestModifyDelete : public QObject
{
    Q_OBJECT

private slots:
    void modifyWritesTheFormAsItIs_data();
    void modifyWritesTheFormAsItIs();
    void deleteRemovesThatRowOnly();
    void actionsNeedALookupInThisOpening_data();
    void actionsNeedALookupInThisOpening();
    void modifyOfRowRemovedMeanwhile();
    void modifyOfRowChangedMeanwhile_data();
    void modifyOfRowChangedMeanwhile();
    void modifyToAnotherRowsId_data();
    void modifyToAnotherRowsId();
    void deleteOfRowRemovedMeanwhile_data();
    void deleteOfRowRemovedMeanwhile();
    void deleteOfRowChangedMeanwhile_data();
    void deleteOfRowChangedMeanwhile();
    void engineRefusesTheWrite_data();
    void engineRefusesTheWrite();
};

// typed goes into the id box for the lookup and is also what the row's Address Id must read
// afterwards, because Modify stores the box as it stands. Looking up " 7 " therefore finds row 7
// and leaves " 7 " stored as its id.
void TestModifyDelete::modifyWritesTheFormAsItIs_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Field>("field");
    QTest::addColumn<QString>("newText");
    QTest::newRow("city, id as digits") << "7" << Field::City << "Newtown";
    QTest::newRow("city, id with zeros") << "007" << Field::City << "Newtown";
    QTest::newRow("city, id with blanks") << " 7 " << Field::City << "Newtown";
    // None of Create's checks.
    QTest::newRow("required box emptied") << "7" << Field::State << "";
    QTest::newRow("mail without at") << "7" << Field::EMail << "nowhere";
    QTest::newRow("comment of lines") << "7" << Field::Comments << "first\nsecond\n";
    QTest::newRow("free id typed over") << "7" << Field::AddressId << "30";
}

// Runs one edit from lookup to write and compares the whole list, so a change to a second field or
// to another row fails as well.
void TestModifyDelete::modifyWritesTheFormAsItIs()
{
    QFETCH(QString, typed);
    QFETCH(Field, field);
    QFETCH(QString, newText);
    RegisterFixture fixture;
    const QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Modify);
    QVERIFY(form);
    // The expected row keeps its stored Date. If the new form happened to show that same date, the
    // final comparison could not tell a kept date from one overwritten with the form's own.
    QVERIFY(form->lblDate->text() != rows.at(1).text(Field::Date));

    lookUp(*form, typed);
    setFieldText(*form, field, newText);
    form->cmdCreate->click();

    QVERIFY(messages.messages().isEmpty());
    QVERIFY(closedAccepted(*form));
    QList<AddressRecord> expected = rows;
    // The order matters for the row that edits the id: AddressId becomes 7 first and then 30.
    // Swapped, the expectation would end at 7.
    expected[1].setValue(Field::AddressId, typed);
    expected[1].setValue(field, newText);
    QCOMPARE(fixture.rows(), expected);
}

// Looks the row up as 007 to show that Delete goes by the number, then asks a second form for 7 to
// confirm that a lookup no longer finds it.
void TestModifyDelete::deleteRemovesThatRowOnly()
{
    RegisterFixture fixture;
    const QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    test::MessageRecorder messages;
    {
        auto form = test::openForm(FormMode::Delete);
        QVERIFY(form);
        lookUp(*form, QStringLiteral("007"));
        form->cmdCreate->click();
        QVERIFY(messages.messages().isEmpty());
        QVERIFY(closedAccepted(*form));
    }
    QCOMPARE(fixture.rows(), QList<AddressRecord>({rows.at(0), rows.at(2)}));

    auto find = test::openForm(FormMode::Find);
    QVERIFY(find);
    lookUp(*find, QStringLiteral("7"));
    // The delete added no message, as checked above, so this single text comes from the Find
    // lookup.
    QCOMPARE(messages.texts(), QStringList{kNotFoundText});
}

// The keyed cursor outlives the form: an earlier opening's lookup must not make
// this opening's Modify or Delete act on that row.
void TestModifyDelete::actionsNeedALookupInThisOpening_data()
{
    // earlierMode is not read when earlierLookup is false; those rows still name a mode because
    // QTest expects a value for each column.
    QTest::addColumn<bool>("earlierLookup");
    QTest::addColumn<FormMode>("earlierMode");
    QTest::addColumn<FormMode>("mode");
    QTest::newRow("modify, first opening") << false << FormMode::Modify << FormMode::Modify;
    QTest::newRow("modify after modify") << true << FormMode::Modify << FormMode::Modify;
    QTest::newRow("modify after find") << true << FormMode::Find << FormMode::Modify;
    QTest::newRow("delete, first opening") << false << FormMode::Delete << FormMode::Delete;
    QTest::newRow("delete after delete") << true << FormMode::Delete << FormMode::Delete;
    QTest::newRow("delete after modify") << true << FormMode::Modify << FormMode::Delete;
}

// Modify and Delete answer a missing lookup differently. Modify closes as accepted without a word
// and without writing, while Delete explains itself and stays open.
void TestModifyDelete::actionsNeedALookupInThisOpening()
{
    QFETCH(bool, earlierLookup);
    QFETCH(FormMode, earlierMode);
    QFETCH(FormMode, mode);
    RegisterFixture fixture;
    const QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    test::MessageRecorder messages;
    if (earlierLookup) {
        auto earlier = test::openForm(earlierMode);
        QVERIFY(earlier);
        lookUp(*earlier, QStringLiteral("7"));
        // Cancel leaves the first form with its lookup done and nothing written.
        earlier->cmdCancel->click();
        QVERIFY(!earlier->isVisible());
    }

    auto form = test::openForm(mode);
    QVERIFY(form);
    setFieldText(*form, Field::City, QStringLiteral("Newtown"));
    // The id is put in the box without lookUp, so a 7 standing there must not be taken for a
    // looked-up row. City holds a new text so that a wrong write would show in the rows.
    setFieldText(*form, Field::AddressId, QStringLiteral("7"));
    form->cmdCreate->click();

    QCOMPARE(fixture.rows(), rows);
    if (mode == FormMode::Modify) {
        QVERIFY(messages.messages().isEmpty());
        QVERIFY(closedAccepted(*form));
    } else {
        QCOMPARE(messages.texts(), QStringList{kDeleteNeedsLookup});
        QCOMPARE(messages.messages().first().title, kApplicationTitle);
        QVERIFY(form->isVisible());
        // A lookup in this opening then lets it act.
        lookUp(*form, QStringLiteral("7"));
        form->cmdCreate->click();
        QVERIFY(closedAccepted(*form));
        QCOMPARE(fixture.rows(), QList<AddressRecord>({rows.at(0), rows.at(2)}));
    }
}

// The row goes after the lookup and before the press. The refusal must not cost the user any
// typing, so the form stays open with Newtown still in City.
void TestModifyDelete::modifyOfRowRemovedMeanwhile()
{
    RegisterFixture fixture;
    const QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Modify);
    QVERIFY(form);
    lookUp(*form, QStringLiteral("7"));
    setFieldText(*form, Field::City, QStringLiteral("Newtown"));
    removeStoredRow(fixture, 7);

    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList{kModifiedRowGone});
    QVERIFY(form->isVisible());
    QCOMPARE(form->ReadRecord().text(Field::City), QStringLiteral("Newtown"));
    // Nothing comes back under the old id or any other.
    QCOMPARE(fixture.rows(), QList<AddressRecord>({rows.at(0), rows.at(2)}));
}

void TestModifyDelete::modifyOfRowChangedMeanwhile_data()
{
    // The field a second Kinroll changes after the lookup; this form edits City.
    QTest::addColumn<Field>("theirField");
    // Both rows must be refused. The Phone one shows that the check covers more than the field
    // edited here: otherwise Modify would write the old Phone back over theirs.
    QTest::newRow("the field edited here") << Field::City;
    QTest::newRow("a field left alone here") << Field::Phone;
}

void TestModifyDelete::modifyOfRowChangedMeanwhile()
{
    QFETCH(Field, theirField);
    RegisterFixture fixture;
    QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Modify);
    QVERIFY(form);
    lookUp(*form, QStringLiteral("7"));
    setFieldText(*form, Field::City, QStringLiteral("Newtown"));
    const ReadResult<StoredRow> stored = fixture.store().findById(7);
    QVERIFY(stored.found());
    // rows follows the other Kinroll's write, so comparing with it after the press proves that
    // their value survived and ours was not written.
    rows[1].setValue(theirField, QStringLiteral("Theirs"));
    QVERIFY(fixture.store().update(stored->key, rows[1]).ok());

    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList{kModifiedRowChanged});
    QVERIFY(form->isVisible());
    QCOMPARE(form->ReadRecord().text(Field::City), QStringLiteral("Newtown"));
    QCOMPARE(fixture.rows(), rows);

    // A new lookup shows what is stored, and a Modify from it is written.
    lookUp(*form, QStringLiteral("7"));
    QCOMPARE(form->ReadRecord().text(theirField), QStringLiteral("Theirs"));
    setFieldText(*form, Field::Comments, QStringLiteral("Seen theirs"));
    form->cmdCreate->click();
    QVERIFY(closedAccepted(*form));
    QCOMPARE(messages.texts(), QStringList{kModifiedRowChanged});
    // Only the id's spelling and the comment change. City is not set to Newtown, because the
    // second lookup replaced that edit with the stored city; in the City row it stays Theirs.
    rows[1].setValue(Field::AddressId, QStringLiteral("7"));
    rows[1].setValue(Field::Comments, QStringLiteral("Seen theirs"));
    QCOMPARE(fixture.rows(), rows);
}

void TestModifyDelete::modifyToAnotherRowsId_data()
{
    QTest::addColumn<QString>("newId");
    QTest::addColumn<bool>("storedMeanwhile"); // a second Kinroll adds row 20 after the lookup
    // The id is compared as a rounded number, not as text: 012 and 12.0 both mean 12, and 2.6
    // becomes 3. These four rows therefore rely on threeRows() supplying the ids 12 and 3.
    QTest::newRow("digits") << "12" << false;
    QTest::newRow("zeros") << "012" << false;
    QTest::newRow("point zero") << "12.0" << false;
    QTest::newRow("rounds to it") << "2.6" << false;
    // Row 20 does not exist at lookup time, so only a check made when the button is pressed can
    // catch it.
    QTest::newRow("row stored after the lookup") << "20" << true;
}

// Tries to give row 7 an id already taken, then goes back to 7 on the same form. The refusal has
// to leave the City edit in its box, or the second press could not save it.
void TestModifyDelete::modifyToAnotherRowsId()
{
    QFETCH(QString, newId);
    QFETCH(bool, storedMeanwhile);
    RegisterFixture fixture;
    QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Modify);
    QVERIFY(form);
    lookUp(*form, QStringLiteral("7"));
    setFieldText(*form, Field::City, QStringLiteral("Newtown"));
    if (storedMeanwhile) {
        rows.append(sampleRecord(QStringLiteral("20   "), QStringLiteral("Dunn")));
        fixture.addRows({rows.last()});
    }

    // Typed without Enter, so no fresh lookup runs and the edit in City stays.
    form->txtAccount->clear();
    QTest::keyClicks(form->txtAccount, newId);
    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList{kModifiedIdTaken.arg(newId)});
    QVERIFY(form->isVisible());
    QCOMPARE(form->txtAccount->text(), newId);
    QCOMPARE(form->ReadRecord().text(Field::City), QStringLiteral("Newtown"));
    QCOMPARE(fixture.rows(), rows);

    // With its own id back the same edits are written.
    form->txtAccount->clear();
    // The row's own id has to pass: a check that counted the row being edited would refuse this
    // too.
    QTest::keyClicks(form->txtAccount, QStringLiteral("7"));
    form->cmdCreate->click();
    QVERIFY(closedAccepted(*form));
    rows[1].setValue(Field::AddressId, QStringLiteral("7"));
    rows[1].setValue(Field::City, QStringLiteral("Newtown"));
    QCOMPARE(fixture.rows(), rows);
}

void TestModifyDelete::deleteOfRowRemovedMeanwhile_data()
{
    QTest::addColumn<bool>("idReused");
    QTest::newRow("removed") << false;
    // Stored again, id 7 belongs to a new row. The expected message is still that the address is
    // gone, so the match must be on the row looked up and not on its id.
    QTest::newRow("removed, its id stored again") << true;
}

// Another Kinroll removed the row; whatever now bears its id stays.
void TestModifyDelete::deleteOfRowRemovedMeanwhile()
{
    QFETCH(bool, idReused);
    RegisterFixture fixture;
    const QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Delete);
    QVERIFY(form);
    lookUp(*form, QStringLiteral("7"));
    removeStoredRow(fixture, 7);
    QList<AddressRecord> expected = {rows.at(0), rows.at(2)};
    if (idReused) {
        expected.append(sampleRecord(QStringLiteral("7    "), QStringLiteral("Evans")));
        fixture.addRows({expected.last()});
    }

    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList{kDeletedRowGone});
    // The form closes although it deleted nothing itself: the row looked up is gone, and there is
    // no typing to lose as there is in modifyOfRowRemovedMeanwhile, which keeps its form open.
    QVERIFY(closedAccepted(*form));
    QCOMPARE(fixture.rows(), expected);
}

void TestModifyDelete::deleteOfRowChangedMeanwhile_data()
{
    // What a second Kinroll writes over row 7 after this form's lookup.
    QTest::addColumn<AddressRecord>("theirs");
    AddressRecord phone = threeRows().at(1);
    phone.setValue(Field::Phone, QStringLiteral("Theirs"));
    AddressRecord respelt = threeRows().at(1);
    // 007 is still row 7 to a lookup, but its stored text differs, and that is enough to count as
    // changed.
    respelt.setValue(Field::AddressId, QStringLiteral("007"));
    AddressRecord absent = threeRows().at(1);
    // nullopt makes the field absent, which is not the same as an empty text; the comparison has
    // to notice it.
    absent.setValue(Field::Comments, std::nullopt);
    QTest::newRow("a field changed") << phone;
    QTest::newRow("the same id spelt otherwise") << respelt;
    QTest::newRow("a value made absent") << absent;
    QTest::newRow("a stranger's record in its place")
        << sampleRecord(QStringLiteral("7    "), QStringLiteral("Stranger"), QStringLiteral("Female"));
}

// Delete removes only what the user saw: a row changed since the lookup stays.
void TestModifyDelete::deleteOfRowChangedMeanwhile()
{
    QFETCH(AddressRecord, theirs);
    RegisterFixture fixture;
    QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Delete);
    QVERIFY(form);
    lookUp(*form, QStringLiteral("7"));
    const ReadResult<StoredRow> stored = fixture.store().findById(7);
    QVERIFY(stored.found());
    // update keeps the row under the key the form looked up and replaces its contents. That is why
    // the answer here is changed, while a row removed and stored again counts as gone.
    QVERIFY(fixture.store().update(stored->key, theirs).ok());
    rows[1] = theirs;

    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList{kDeletedRowChanged});
    QVERIFY(form->isVisible());
    QCOMPARE(fixture.rows(), rows);
    // Pressed again without a fresh look, it still refuses.
    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList({kDeletedRowChanged, kDeletedRowChanged}));
    QCOMPARE(fixture.rows(), rows);

    // Looked up again, what is stored now is what goes.
    lookUp(*form, QStringLiteral("7"));
    // In the stranger's row LastName differs from the original, so this shows that the boxes were
    // refilled from the store before the last press.
    QCOMPARE(form->ReadRecord().text(Field::LastName), theirs.text(Field::LastName));
    form->cmdCreate->click();
    QVERIFY(closedAccepted(*form));
    QCOMPARE(messages.messages().size(), 2);
    QCOMPARE(fixture.rows(), QList<AddressRecord>({rows.at(0), rows.at(2)}));
}

void TestModifyDelete::engineRefusesTheWrite_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("modify") << FormMode::Modify
                            << kModifyFailed.arg(QStringLiteral("database or disk is full"));
    QTest::newRow("delete") << FormMode::Delete
                            << kDeleteFailed.arg(QStringLiteral("database or disk is full"));
}

// Makes the engine refuse the one statement the mode needs, checks that the form and the rows are
// as they were, then lifts the refusal and presses again.
void TestModifyDelete::engineRefusesTheWrite()
{
    QFETCH(FormMode, mode);
    QFETCH(QString, message);
    RegisterFixture fixture;
    const QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    test::MessageRecorder messages;
    auto form = test::openForm(mode);
    QVERIFY(form);
    lookUp(*form, QStringLiteral("7"));
    // In the Delete row this edit must not matter: the later press still deletes, so the check for
    // a changed row cannot be comparing the store with the boxes.
    setFieldText(*form, Field::City, QStringLiteral("Newtown"));

    // Switched on after the rows are added and looked up, so only the press meets the refusal.
    QVERIFY(fixture.refuseWrites(mode == FormMode::Modify ? "UPDATE" : "DELETE",
                                 QStringLiteral("database or disk is full")));
    // With a database file, the expected Modify text runs "could not be saved: database or disk is
    // full, in the database file", then the path, then the rest. QString(message) makes a copy
    // because replace changes the string it is called on.
    form->cmdCreate->click();
    // The file's reason comes with the file it concerns; the server's is the server's own.
    QCOMPARE(messages.texts(),
             QStringList{fixture.onServer() ? message
                                            : QString(message).replace(
                                                  QLatin1String("database or disk is full"),
                                                  QStringLiteral("database or disk is full, in the database file ") +
                                                      fixture.databasePath())});
    QVERIFY(form->isVisible());
    QCOMPARE(form->ReadRecord().text(Field::City), QStringLiteral("Newtown"));
    QCOMPARE(fixture.rows(), rows);

    // Once the engine takes writes again, the same press does its work.
    QVERIFY(fixture.allowWrites());
    // No new lookup comes first: a failed write leaves the earlier one valid, whereas a changed
    // row needs a fresh one.
    form->cmdCreate->click();
    QVERIFY(closedAccepted(*form));
    QList<AddressRecord> expected = rows;
    if (mode == FormMode::Modify) {
        expected[1].setValue(Field::AddressId, QStringLiteral("7"));
        expected[1].setValue(Field::City, QStringLiteral("Newtown"));
    } else {
        expected.removeAt(1);
    }
    QCOMPARE(fixture.rows(), expected);
}

// Supplies main() with the QApplication that widgets need. The .moc include follows because the
// Q_OBJECT class is defined in this .cpp, so its generated code has to be compiled here.
QTEST_MAIN(TestModifyDelete)
#include "test_modify_delete.moc"
