#include "data/module1.h"
#include "tests/record/record_fixture.h"
#include "tests/support/failing_store.h"
#include "tests/support/message_recorder.h"

#include <QComboBox>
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

// Lets FormMode be used as a column type, which addColumn() and QFETCH need because they carry the
// values in a QVariant.
Q_DECLARE_METATYPE(kinroll::FormMode)

namespace {

const QString kNotFoundText = QStringLiteral("Address Deleted or Not Created");
const QString kNotFoundTitle = QStringLiteral("Address Not Found");

// What the form shows after a lookup of `typedId` found `row`: the row, with the id
// as typed.
AddressRecord shownAfterLookup(AddressRecord row, const QString &typedId)
{
    // The row is a copy, so the caller's list stays as it is. After typing "007" the box must
    // still read "007", although the row found stores "7    ".
    row.setValue(Field::AddressId, typedId);
    return row;
}

void verifyNotFoundState(frmNew &form, const QString &dateKept)
{
    const AddressRecord shown = form.ReadRecord();
    // The date is the one field a miss leaves alone, so it is skipped here and compared with
    // dateKept below.
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field != Field::Date)
            QVERIFY2(shown.text(spec.field).isEmpty(), spec.column);
    }
    // The Sex box loses its selection but keeps its two entries; clearing the list itself would
    // leave nothing to choose from after the next lookup.
    QCOMPARE(form.ComboSex->currentIndex(), -1);
    QCOMPARE(form.ComboSex->count(), 2);
    QCOMPARE(form.lblDate->text(), dateKept);
    QCOMPARE(form.focusWidget(), form.txtAccount);
    QVERIFY(!form.cmdCreate->isEnabled());
}

// After a lookup of `typed`: the row `found` shown with the id as typed, or, when it is
// null, the one not-found message and the emptied form.
void verifyLookedUp(frmNew &form, const test::MessageRecorder &messages, const AddressRecord *found,
                    const QString &typed, const QString &dateKept)
{
    // A hit must be silent and must enable the button again, as an earlier miss may have disabled
    // it.
    if (found) {
        QVERIFY(messages.messages().isEmpty());
        QCOMPARE(form.ReadRecord(), shownAfterLookup(*found, typed));
        QVERIFY(form.cmdCreate->isEnabled());
        return;
    }
    QCOMPARE(messages.messages().size(), 1);
    const Message &m = messages.messages().first();
    QCOMPARE(m.text, kNotFoundText);
    QCOMPARE(m.title, kNotFoundTitle);
    QCOMPARE(m.icon, MessageIcon::Information);
    verifyNotFoundState(form, dateKept);
}

} // namespace

class TestLookup : public QObject
{
    Q_OBJECT

private slots:
    void typedIds_data();
    void typedIds();
    void storedIdsReadExactly_data();
    void storedIdsReadExactly();
    void actionButtonFollowsLastLookup();
    void enterTwiceReadsTheRowAgain();
    void absentValueShowsEmpty();
    void unopenableCursorReadsAsNotFound();
    void failedReadEndsTheLookup();
    void firstKeyLocksFieldsInModifyOnly_data();
    void firstKeyLocksFieldsInModifyOnly();
};

void TestLookup::typedIds_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("foundRow"); // index into threeRows(), -1 for not found
    QTest::newRow("digits") << "7" << 1;
    QTest::newRow("leading zeros") << "007" << 1;
    QTest::newRow("blanks around") << " 7 " << 1;
    // The typed text is read as a number, so "7.0", "007" and " 7 " all mean 7. A true fraction
    // such as 7.5 is not rounded to a neighbour and finds nothing.
    QTest::newRow("point zero") << "7.0" << 1;
    QTest::newRow("two digits") << "12" << 2;
    QTest::newRow("stored text exactly") << "3    " << 0;
    QTest::newRow("fraction") << "7.5" << -1;
    QTest::newRow("letters") << "abc" << -1;
    QTest::newRow("digits then letters") << "7abc" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("zero, no row 0") << "0" << -1;
    QTest::newRow("above 16 bits") << "40000" << -1;
    // 65543 is 65536 + 7. Cut down to 16 bits it would turn into 7 and bring up the wrong record,
    // so it has to be a miss.
    QTest::newRow("7 plus 65536") << "65543" << -1;
    QTest::newRow("negative") << "-7" << -1;
    // Typed text must never act as part of a statement. These two rows have to end as ordinary
    // misses, and typedIds() compares the stored rows afterwards.
    QTest::newRow("quote injection") << "7' OR '1'='1" << -1;
    QTest::newRow("statement injection") << "1; DROP TABLE Address" << -1;
}

// Each lookup starts from a form showing another record, so a stale box shows.
void TestLookup::typedIds()
{
    QFETCH(QString, typed);
    QFETCH(int, foundRow);
    RegisterFixture fixture;
    const QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Find);
    QVERIFY(form);

    lookUp(*form, QStringLiteral("3"));
    QCOMPARE(form->ReadRecord(), shownAfterLookup(rows.at(0), QStringLiteral("3")));
    // Moves the focus away from the id box, so that finding it there after a miss proves that the
    // lookup brought it back.
    form->FieldControl(Field::City)->setFocus();

    lookUp(*form, typed);
    // The date expected after a miss is that of the first row, because the lookup of 3 has already
    // put it in the label.
    verifyLookedUp(*form, messages, foundRow >= 0 ? &rows.at(foundRow) : nullptr, typed,
                   rows.at(0).text(Field::Date));
    QCOMPARE(fixture.rows(), rows);
}

void TestLookup::storedIdsReadExactly_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("foundRow"); // index into the rows below, -1 for not found
    // The row stored as 2.5 would be found under 2 if halves were rounded to even, and under 3 if
    // they were rounded up. Neither may happen, and typing 2.5 does not find it either.
    QTest::newRow("a half's even neighbour") << "2" << -1;
    QTest::newRow("a half as stored") << "2.5" << -1;
    QTest::newRow("a half's odd neighbour") << "3" << -1;
    QTest::newRow("a zero fraction stored") << "7" << 1;
    // A stored "abc" reads as 0 and is found by typing 0. The reverse does not hold: letters typed
    // into the box are a miss, as typedIds() shows.
    QTest::newRow("letters read as 0") << "0" << 2;
}

// Ids Modify wrote as typed: a row is found only by the number its id reads as,
// unrounded, so one whose id is no whole number is found by none.
void TestLookup::storedIdsReadExactly()
{
    QFETCH(QString, typed);
    QFETCH(int, foundRow);
    RegisterFixture fixture;
    const QList<AddressRecord> rows = {sampleRecord(QStringLiteral("2.5"), QStringLiteral("Adams")),
                                       sampleRecord(QStringLiteral("7.0"), QStringLiteral("Baker")),
                                       sampleRecord(QStringLiteral("abc"), QStringLiteral("Clark"))};
    fixture.addRows(rows);
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Modify);
    QVERIFY(form);
    // No lookup comes before this one, so a miss has to keep the date that the form showed when it
    // opened.
    const QString today = form->lblDate->text();

    lookUp(*form, typed);
    verifyLookedUp(*form, messages, foundRow >= 0 ? &rows.at(foundRow) : nullptr, typed, today);
    QCOMPARE(fixture.rows(), rows);
}

void TestLookup::actionButtonFollowsLastLookup()
{
    RegisterFixture fixture;
    fixture.addRows(threeRows());
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Find);
    QVERIFY(form);
    QVERIFY(form->cmdCreate->isEnabled());
    const QString today = form->lblDate->text();

    lookUp(*form, QStringLiteral("99"));
    verifyNotFoundState(*form, today);
    lookUp(*form, QStringLiteral("12"));
    QVERIFY(form->cmdCreate->isEnabled());
    lookUp(*form, QStringLiteral("x"));
    QVERIFY(!form->cmdCreate->isEnabled());
    // Only the two misses speak, once each. The hit between them adds no message and enables the
    // button again.
    QCOMPARE(messages.texts(), QStringList({kNotFoundText, kNotFoundText}));
}

// The cursor is closed and opened again on each Enter: the box shows what is stored
// now, also after another Kinroll changed the row.
void TestLookup::enterTwiceReadsTheRowAgain()
{
    RegisterFixture fixture;
    const QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Find);
    QVERIFY(form);

    lookUp(*form, QStringLiteral("7"));
    // The id stays the same and only a box is changed, so a form that skipped a repeated id would
    // keep "typed over".
    setFieldText(*form, Field::City, QStringLiteral("typed over"));
    QTest::keyClick(form->txtAccount, Qt::Key_Return);
    QCOMPARE(form->ReadRecord(), shownAfterLookup(rows.at(1), QStringLiteral("7")));

    AddressRecord changed = rows.at(1);
    changed.setValue(Field::City, QStringLiteral("Elsewhere"));
    // The row is changed through the store, behind the form's back. The lookup there is needed for
    // the key that update() asks for.
    const ReadResult<StoredRow> stored = fixture.store().findById(7);
    QVERIFY(stored.found());
    QVERIFY(fixture.store().update(stored->key, changed).ok());
    QTest::keyClick(form->txtAccount, Qt::Key_Return);
    QCOMPARE(form->ReadRecord(), shownAfterLookup(changed, QStringLiteral("7")));
    QVERIFY(messages.messages().isEmpty());
}

// The record looked up before must not lend its values to a row that lacks them.
void TestLookup::absentValueShowsEmpty()
{
    RegisterFixture fixture;
    QList<AddressRecord> rows = threeRows();
    rows[1].setValue(Field::HomePage, std::nullopt);
    rows[1].setValue(Field::Sex, QStringLiteral("Unknown"));
    fixture.addRows(rows);
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Find);
    QVERIFY(form);

    lookUp(*form, QStringLiteral("3"));
    lookUp(*form, QStringLiteral("7"));
    AddressRecord expected = shownAfterLookup(rows.at(1), QStringLiteral("7"));
    expected.setValue(Field::HomePage, QString());
    expected.setValue(Field::Sex, QString());
    QCOMPARE(form->ReadRecord(), expected);
    QCOMPARE(form->ComboSex->currentIndex(), -1);
    QVERIFY(form->cmdCreate->isEnabled());
    lookUp(*form, QStringLiteral("3"));
    QCOMPARE(form->ReadRecord(), shownAfterLookup(rows.at(0), QStringLiteral("3")));
    QVERIFY(messages.messages().isEmpty());
}

// A cursor that cannot open is one more failed step: the record is not found.
void TestLookup::unopenableCursorReadsAsNotFound()
{
    RegisterFixture fixture;
    fixture.addRows(threeRows());
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Delete);
    QVERIFY(form);
    const QString today = form->lblDate->text();
    // The connection is closed only after the form has opened, so it is the lookup that meets the
    // failure and not the opening.
    Module1::cnAddress->Close();

    lookUp(*form, QStringLiteral("7"));
    QCOMPARE(messages.texts(), QStringList{kNotFoundText});
    verifyNotFoundState(*form, today);
}

void TestLookup::firstKeyLocksFieldsInModifyOnly_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::addColumn<bool>("locks");
    QTest::newRow("Modify") << FormMode::Modify << true;
    QTest::newRow("Delete") << FormMode::Delete << false;
    QTest::newRow("Find") << FormMode::Find << false;
}

void TestLookup::firstKeyLocksFieldsInModifyOnly()
{
    QFETCH(FormMode, mode);
    QFETCH(bool, locks);
    RegisterFixture fixture;
    fixture.addRows(threeRows());
    test::MessageRecorder messages;
    auto form = test::openForm(mode);
    QVERIFY(form);
    const QList<Field> locked = {Field::LastName, Field::FirstName, Field::Age, Field::Sex};

    // One key without Enter: the lock must come with the first character, before any lookup, and
    // the character must still arrive in the box.
    QTest::keyClick(form->txtAccount, Qt::Key_7);
    QCOMPARE(form->txtAccount->text(), QStringLiteral("7"));
    for (const FieldSpec &spec : kFieldMap) {
        // All fields are checked and not just the four in the list, so a lock that spreads to
        // another box fails as well. In Delete and Find none may be locked.
        const bool expectLocked = locks && locked.contains(spec.field);
        QVERIFY2(form->FieldControl(spec.field)->isEnabled() == !expectLocked, spec.column);
    }

    // The lookup itself leaves them as they are.
    QTest::keyClick(form->txtAccount, Qt::Key_Return);
    QVERIFY(messages.messages().isEmpty());
    for (Field f : locked)
        QCOMPARE(form->FieldControl(f)->isEnabled(), !locks);
}

// A lookup whose read fails ends as a miss does: the design has no other message for
// the file. A server out of reach is named instead, for it is no "not found".
void TestLookup::failedReadEndsTheLookup()
{
    RegisterFixture fixture;
    const QList<AddressRecord> rows = threeRows();
    fixture.addRows(rows);
    // The opening reads the first row and the largest id; the first lookup reads, the second fails.
    test::FailingStores failing(1, 4);
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Find);
    QVERIFY(form);
    // This is the third read, after two at opening, and it must succeed; the fourth, made by the
    // next lookup, fails. A form that read more or less often would move the failure to another
    // step.
    lookUp(*form, QStringLiteral("3"));
    QCOMPARE(form->ReadRecord(), shownAfterLookup(rows.at(0), QStringLiteral("3")));
    QVERIFY(messages.messages().isEmpty());

    lookUp(*form, QStringLiteral("7"));
    QCOMPARE(messages.messages().size(), 1);
    const Message &m = messages.messages().first();
    if (fixture.onServer()) {
        QCOMPARE(m.text, QStringLiteral("The address could not be looked up: %1.").arg(test::kInjectedFailure));
        QCOMPARE(m.icon, MessageIcon::None);
    } else {
        QCOMPARE(m.text, kNotFoundText);
        QCOMPARE(m.title, kNotFoundTitle);
        QCOMPARE(m.icon, MessageIcon::Information);
    }
    // Whatever the message says, the form ends up as after a miss. It keeps the date of row 3, the
    // last record it showed.
    verifyNotFoundState(*form, rows.at(0).text(Field::Date));
    QVERIFY(form->isVisible());
    QCOMPARE(fixture.rows(), rows);
}

QTEST_MAIN(TestLookup)
#include "test_lookup.moc"
