// What is typed, pasted or stored comes back as it was, character for character,
// through every box of the record form.

#include "data/module1.h"
#include "forms/common/control_text.h"
#include "tests/record/record_fixture.h"
#include "tests/support/message_recorder.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextCursor>
#include <QtTest>

using namespace kinroll;
using kinroll::test::lookUp;
using kinroll::test::RegisterFixture;
using kinroll::test::sampleRecord;
using kinroll::test::setFieldText;
using kinroll::test::typeRecord;

// Lets Field be a column type in the data tables and be read back by QFETCH. The macro specialises
// a Qt template, so it stands outside every namespace.
Q_DECLARE_METATYPE(kinroll::Field)

namespace {

// Compared word for word with the recorded message, after %1 is filled with the refused id. A
// change of the wording in the form has to be made here too.
const QString kModifiedIdTaken = QStringLiteral(
    "The Address Id %1 belongs to another address. Nothing has been saved: change the Address Id "
    "back, or to one that no other address has.");

// Makes a QString from a UTF-16 literal, taking the length from the array. N counts the closing
// NUL, so N - 1 units are copied: u"a\0b" has N = 4 and gives 3 units. Without an explicit length
// the text would end at the NUL inside it.
template <size_t N> QString u(const char16_t (&text)[N])
{
    return QString::fromUtf16(text, N - 1);
}

// Every text box of the form, in field order.
QList<Field> boxFields()
{
    // Built from kFieldMap, so a field added there is covered by these tests without a change
    // here, unless it is one of the three left out.
    QList<Field> fields;
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field != Field::AddressId && spec.field != Field::Date && spec.field != Field::Sex)
            fields << spec.field;
    }
    return fields;
}

// `text` in every box; the e-mail box also gets the "@" that Create asks for.
AddressRecord recordOf(const QString &text)
{
    AddressRecord r = sampleRecord(QStringLiteral("7    "), QStringLiteral("Baker"));
    for (Field f : boxFields())
        r.setValue(f, text);
    // Must come after the loop, which has just put the plain text into the e-mail field as well.
    r.setValue(Field::EMail, text + QLatin1Char('@'));
    return r;
}

// Turns a text into its length and the hex codes of its first 40 units, so that characters that
// look alike or do not print can be told apart in a failure: "a\r" gives "2 units: 0061 000d ".
// The length comes first, since two long texts may differ only after the 40 units.
QString describe(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size() && i < 40; ++i)
        out += QStringLiteral("%1 ").arg(text.at(i).unicode(), 4, 16, QLatin1Char('0'));
    return QStringLiteral("%1 units: %2").arg(text.size()).arg(out);
}

// Compares field by field and names the column that differs. QVERIFY2 returns from this helper
// only: the test is marked as failed, but the caller goes on with its next line.
void verifySame(const AddressRecord &actual, const AddressRecord &expected)
{
    for (const FieldSpec &spec : kFieldMap) {
        QVERIFY2(actual.value(spec.field) == expected.value(spec.field),
                 qPrintable(QStringLiteral("%1: %2, expected %3")
                                .arg(QLatin1String(spec.column), describe(actual.text(spec.field)),
                                     describe(expected.text(spec.field)))));
    }
}

// Puts a row in as a program that does not check ids would (rows from before the
// check), so that two rows may share an id.
void insertUnchecked(const RegisterFixture &fixture, const AddressRecord &r, int idKey)
{
    const QString name = QStringLiteral("text-fidelity-raw");
    {
        // The inner block ends the life of the query and the database handle before removeDatabase
        // is called. Qt warns that the connection is still in use if either of them is left.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(fixture.databasePath());
        QVERIFY(db.open());
        QStringList columns;
        QStringList marks;
        for (const FieldSpec &spec : kFieldMap) {
            // Column names, placeholders and the values bound below all follow the order of
            // kFieldMap, with IdKey last in each. The values are bound by position, so changing
            // one order alone would put texts into the wrong columns.
            columns << QLatin1String(spec.column);
            marks << QStringLiteral("?");
        }
        QSqlQuery query(db);
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO Address (%1, IdKey) VALUES (%2, ?)")
                                  .arg(columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')))));
        for (const FieldSpec &spec : kFieldMap)
            query.addBindValue(r.text(spec.field));
        // The number is given by the caller and not worked out from the record's id, so the two
        // have to be kept in step by hand.
        query.addBindValue(idKey);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Runs one statement on the register as another program would; its first column's values.
QStringList onRegister(const RegisterFixture &fixture, const QString &sql)
{
    // A statement that fails gives a value starting with "<error:", which makes the caller's
    // comparison fail and show the reason. An UPDATE has no result rows and gives an empty list,
    // so callers compare it with QStringList().
    const QString name = QStringLiteral("text-fidelity-sql");
    QStringList values;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(fixture.databasePath());
        if (db.open()) {
            QSqlQuery query(db);
            if (!query.exec(sql))
                values << QStringLiteral("<error: %1>").arg(query.lastError().text());
            while (query.next())
                values << query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return values;
}

QPlainTextEdit *commentBox(frmNew &form)
{
    return form.txtComment;
}

// The cursor of the Comments box at `position` of its document.
void placeCursor(frmNew &form, int position)
{
    // textCursor() returns a copy, so moving it does nothing to the box until setTextCursor hands
    // it back. Positions count a line break as one, even where the stored text has CR-LF: the end
    // of "one\r\ntwo" is 7, not 8.
    QTextCursor cursor = commentBox(form)->textCursor();
    cursor.setPosition(position);
    commentBox(form)->setTextCursor(cursor);
    commentBox(form)->setFocus();
}

// Goes through the data tables as an int and is compared with int(Edit::...) in the tests, since
// it is not declared as a metatype the way Field and Into are.
enum class Edit { Type, Paste, Delete };

} // namespace

// QTest runs each test once for every row its _data slot adds; overTheLimit has no such slot and
// runs once. Most tests go the same way: put rows or a counter in the fixture, open a form, edit
// its boxes, click cmdCreate, then compare the recorded messages and the stored rows. An empty
// message list stands for a save without complaint.
class TestTextFidelity : public QObject
{
    Q_OBJECT

private slots:
    void everyBox_data();
    void everyBox();
    void commentsEdited_data();
    void commentsEdited();
    void pastedLongText_data();
    void pastedLongText();
    void longRunIsNeverWordWrapped_data();
    void longRunIsNeverWordWrapped();
    void overTheLimit();
    void boxTakesTextUpToTheLimit_data();
    void boxTakesTextUpToTheLimit();
    void modifyKeepsASharedId_data();
    void modifyKeepsASharedId();
    void modifyKeepsBytesThatAreNotUtf8_data();
    void modifyKeepsBytesThatAreNotUtf8();
};

void TestTextFidelity::everyBox_data()
{
    QTest::addColumn<QString>("text");
    QString longText;
    // Stops at the first length above 40,000, so the text is past 32,767 whatever the words add up
    // to. It also ends in a blank, which must not be trimmed.
    for (int i = 0; longText.size() <= 40000; ++i)
        longText += QStringLiteral("word%1 ").arg(i);
    QTest::newRow("over 32,767 characters") << longText;
    // Three units with a NUL in the middle: code that treats the text as a C string would keep
    // just the "a".
    QTest::newRow("NUL") << u(u"a\0b");
    QTest::newRow("emoji and ZWJ sequences")
        << u(u"\U0001F469\u200D\U0001F469\u200D\U0001F467 \U0001F3F3\uFE0F\u200D\U0001F308");
    QTest::newRow("right-to-left and override marks")
        << u(u"\u05E9\u05DC\u05D5\u05DD \u202Eevil\u202C\u200F!");
    QTest::newRow("no-break spaces") << u(u"a\u00A0b\u202Fc\u2007d");
    QTest::newRow("CR-LF") << QStringLiteral("one\r\ntwo\r\n");
    QTest::newRow("lone CR") << QStringLiteral("one\rtwo");
    QTest::newRow("U+2028 and U+2029") << u(u"one\u2028two\u2029three");
    // Ends in LF followed by a lone CR, which are two separate breaks and not a CR-LF pair.
    QTest::newRow("mixed line ends") << QStringLiteral("a\nb\r\nc\rd\n\r");
    // QTextDocument uses these two code points itself to mark where a frame begins and ends, so as
    // ordinary text they are easily lost in a rich or plain text box.
    QTest::newRow("frame marks") << u(u"\uFDD0x\uFDD1");
    QTest::newRow("SQL-looking") << QStringLiteral("x'); DROP TABLE Address; -- \" ? :id");
    QTest::newRow("blanks around") << QStringLiteral("  both ends \t ");
}

// × Create, and × Modify of another field: stored and read back exactly.
void TestTextFidelity::everyBox()
{
    QFETCH(QString, text);
    const AddressRecord wanted = recordOf(text);
    {
        RegisterFixture fixture;
        // The counter is set to the number that recordOf puts in the record, so the created row is
        // expected with the id "7    ", trailing blanks included.
        fixture.writeCounter("7\r\n");
        test::MessageRecorder messages;
        auto form = test::openForm(FormMode::Create);
        QVERIFY(form);
        typeRecord(*form, wanted);
        AddressRecord expected = wanted;
        // The date is taken from the label on the form, because Create is expected to store what
        // is displayed there and not the date of the sample record.
        expected.setValue(Field::Date, form->lblDate->text());
        form->cmdCreate->click();
        QCOMPARE(messages.texts(), QStringList());
        const QList<AddressRecord> rows = fixture.rows();
        QCOMPARE(rows.size(), 1);
        verifySame(rows.first(), expected);
    }
    {
        RegisterFixture fixture;
        fixture.addRows({wanted});
        test::MessageRecorder messages;
        auto form = test::openForm(FormMode::Modify);
        QVERIFY(form);
        lookUp(*form, QStringLiteral("7"));
        // The boxes hold it exactly, not just the row.
        AddressRecord shown = wanted;
        // The row was stored with "7    " but looked up as "7", and the form is expected to hold
        // the id as it was typed for the lookup.
        shown.setValue(Field::AddressId, QStringLiteral("7"));
        verifySame(form->ReadRecord(), shown);

        // Phone is the one field edited. All the others, with their odd characters, must go from
        // row to boxes and back to the row unchanged.
        setFieldText(*form, Field::Phone, QStringLiteral("555 0199"));
        form->cmdCreate->click();
        QCOMPARE(messages.texts(), QStringList());
        AddressRecord expected = shown;
        expected.setValue(Field::Phone, QStringLiteral("555 0199"));
        const QList<AddressRecord> rows = fixture.rows();
        QCOMPARE(rows.size(), 1);
        verifySame(rows.first(), expected);
    }
}

void TestTextFidelity::commentsEdited_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("position"); // where the cursor goes before the edit
    QTest::addColumn<int>("edit");
    QTest::addColumn<QString>("input"); // typed key by key ('\n' is Enter), or pasted
    QTest::addColumn<QString>("expected");

    // Has a no-break space, a lone CR and both Unicode separators. QPlainTextEdit::toPlainText
    // gives a blank for the first and line feeds for the separators, so reading the box by that
    // alone would not return this text.
    const QString odd = u(u"a\u00A0b\rc\u2028d\u2029e");
    QTest::newRow("typed at the end of LF text")
        << QStringLiteral("one\ntwo") << 7 << int(Edit::Type) << QStringLiteral("\nthree")
        << QStringLiteral("one\ntwo\nthree");
    // Position 7 is the end of this text although it has 8 characters, because CR-LF is one step
    // for the cursor. The typed Enter must come back as CR-LF.
    QTest::newRow("typed at the end of CR-LF text")
        << QStringLiteral("one\r\ntwo") << 7 << int(Edit::Type) << QStringLiteral("\nthree")
        << QStringLiteral("one\r\ntwo\r\nthree");
    QTest::newRow("typed into text without breaks") << QStringLiteral("one") << 3 << int(Edit::Type)
                                                    << QStringLiteral("\ntwo") << QStringLiteral("one\ntwo");
    QTest::newRow("typed at the start keeps the odd characters")
        << odd << 0 << int(Edit::Type) << QStringLiteral("z\n") << QStringLiteral("z\n") + odd;
    // The position is after the "q": "p", the lone CR and "q" make 3. Of the kinds of break in
    // this text, the typed one is expected to become CR-LF.
    QTest::newRow("typed between odd breaks") << u(u"p\rq\r\nr\u2029s") << 3 << int(Edit::Type)
                                              << QStringLiteral("x\ny") << u(u"p\rqx\r\ny\r\nr\u2029s");
    QTest::newRow("pasted CR-LF into LF text") << QStringLiteral("one\ntwo") << 3 << int(Edit::Paste)
                                               << QStringLiteral("A\r\nB") << QStringLiteral("oneA\nB\ntwo");
    // The pasted "\n" becomes CR-LF, but the pasted U+2028 stays: it counts as a character here
    // and not as a line break to be adapted.
    QTest::newRow("pasted characters kept")
        << QStringLiteral("one\r\ntwo") << 0 << int(Edit::Paste) << u(u"x\u00A0y\u2028z\0w\n")
        << u(u"x\u00A0y\u2028z\0w\r\none\r\ntwo");
}

// Line breaks typed or pasted take the line-end style the field already uses;
// everything else, typed, pasted or stored, stays as it is.
void TestTextFidelity::commentsEdited()
{
    QFETCH(QString, stored);
    QFETCH(int, position);
    QFETCH(int, edit);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    RegisterFixture fixture;
    AddressRecord row = sampleRecord(QStringLiteral("7    "), QStringLiteral("Baker"));
    row.setValue(Field::Comments, stored);
    fixture.addRows({row});
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Modify);
    QVERIFY(form);
    lookUp(*form, QStringLiteral("7"));

    placeCursor(*form, position);
    if (edit == int(Edit::Paste)) {
        QGuiApplication::clipboard()->setText(input);
        // Makes sure the clipboard itself returns the text unchanged, so that a difference found
        // later comes from the box.
        QCOMPARE(QGuiApplication::clipboard()->text(), input);
        commentBox(*form)->paste();
    } else {
        for (const QChar c : input) {
            if (c == QLatin1Char('\n'))
                QTest::keyClick(commentBox(*form), Qt::Key_Return);
            else
                QTest::keyClicks(commentBox(*form), QString(c));
        }
    }
    // Shift+Enter is a typed break as well.
    if (edit == int(Edit::Type)) {
        // Checked once before the extra keys. Shift+Enter then adds a break and a single Backspace
        // must remove it whole, even where breaks are CR-LF, so the same expected text holds again
        // afterwards.
        QCOMPARE(form->ReadRecord().text(Field::Comments), expected);
        QTest::keyClick(commentBox(*form), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(commentBox(*form), Qt::Key_Backspace);
    }
    // Comparing the descriptions makes a failure print code units. This loses nothing here, as the
    // texts in the table are all shorter than the 40 units that describe spells out.
    QCOMPARE(describe(form->ReadRecord().text(Field::Comments)), describe(expected));

    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList());
    // After the Modify the id is stored as it was typed for the lookup, without the trailing
    // blanks the row had before.
    row.setValue(Field::AddressId, QStringLiteral("7"));
    row.setValue(Field::Comments, expected);
    QCOMPARE(fixture.rows(), QList<AddressRecord>{row});
}

void TestTextFidelity::pastedLongText_data()
{
    QTest::addColumn<Field>("field");
    QTest::newRow("Address") << Field::Address1;
    QTest::newRow("Comments") << Field::Comments;
}

// Pasted text past the old 32,767 limit is kept whole at Create.
void TestTextFidelity::pastedLongText()
{
    QFETCH(Field, field);
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    const AddressRecord typed = sampleRecord(QString(), QStringLiteral("Baker"));
    typeRecord(*form, typed);
    // 50,004 characters with a recognisable end, so a text cut anywhere, even by its last word, is
    // found out.
    const QString text = QString(50000, QLatin1Char('x')) + QStringLiteral(" end");
    QWidget *box = form->FieldControl(field);
    // typeRecord has already filled this box, so it is emptied to leave the pasted text as its
    // whole content.
    setFieldText(*form, field, QString());
    QGuiApplication::clipboard()->setText(text);
    box->setFocus();
    // Sends the key itself instead of calling paste(), so that the box's own key handling is part
    // of the test.
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList());
    const QList<AddressRecord> rows = fixture.rows();
    QCOMPARE(rows.size(), 1);
    // The length is compared first because a wrong number is easier to read in a failure than two
    // texts of this size.
    QCOMPARE(rows.first().text(field).size(), text.size());
    QVERIFY(rows.first().text(field) == text);
}

void TestTextFidelity::longRunIsNeverWordWrapped_data()
{
    const QString run(20000, QLatin1Char('x'));
    const QString half(300, QLatin1Char('x'));
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("from"); // the selection the edit replaces
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("edit");
    QTest::addColumn<QString>("input"); // pasted, or typed; the Delete key takes none
    QTest::newRow("pasted into an empty box") << QString() << 0 << 0 << int(Edit::Paste) << run;
    QTest::newRow("pasted after a word") << QStringLiteral("words") << 5 << 5 << int(Edit::Paste) << run;
    // Characters 2 to 6 are replaced: "so" stays in front and "rds" behind, so the run grows to
    // 20,005 characters.
    QTest::newRow("pasted over a selection")
        << QStringLiteral("some words") << 2 << 7 << int(Edit::Paste) << run;
    QTest::newRow("pasted between lines") << QStringLiteral("one\ntwo") << 3 << 3 << int(Edit::Paste)
                                          << QStringLiteral("a\n") + run + QStringLiteral("\nb");
    QTest::newRow("pasted after words")
        << QStringLiteral("one") << 3 << 3 << int(Edit::Paste) << QStringLiteral(" two three ") + run;
    // Neither half is long enough to change the wrap mode alone. Together they make 600
    // characters, so a check of the pasted text by itself would miss it.
    QTest::newRow("grown by a short paste") << half << 300 << 300 << int(Edit::Paste) << half;
    // Marks the boundary: a run of 512 must still be word wrapped when the test starts, and the
    // typed letter makes it 513, which must not be.
    QTest::newRow("grown by a typed letter")
        << QString(512, QLatin1Char('x')) << 512 << 512 << int(Edit::Type) << QStringLiteral("x");
    // The selected blank separates two runs of 300. Deleting it makes one of 600 although no text
    // is added, so watching insertions is not enough.
    QTest::newRow("joined by deleting a blank")
        << half + QLatin1Char(' ') + half << 300 << 301 << int(Edit::Delete) << QString();
}

// Word wrapping a long run with no place to break searches the whole run again for
// every line it lays out, and froze the window. However a run comes about, by a
// paste, a key or a deleted blank, the box is never laid out so: each layout after
// an edit reports the mode it was made in.
void TestTextFidelity::longRunIsNeverWordWrapped()
{
    QFETCH(QString, shown);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, edit);
    QFETCH(QString, input);
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    QPlainTextEdit *box = commentBox(*form);
    setFieldText(*form, Field::Comments, shown);
    // The edit has to start in the word wrapping mode, otherwise the checks at the end would not
    // show that it caused the switch.
    QCOMPARE(box->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(from);
    // The first setPosition puts the anchor and the cursor at `from`, the second moves the cursor
    // alone. With equal positions nothing is selected and the edit is a plain insertion.
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    box->setTextCursor(cursor);
    box->setFocus();
    // Handles what is left from filling the box before the signals are connected, so that layouts
    // made in the old mode are not recorded as part of the edit.
    QApplication::processEvents();

    QList<QTextOption::WrapMode> modes;
    // Reads the mode at the moment of the signal. Looking at it once after the edit would miss a
    // layout made in word mode just before the switch.
    const auto laidOut = [&] { modes << box->document()->defaultTextOption().wrapMode(); };
    const QAbstractTextDocumentLayout *layout = box->document()->documentLayout();
    connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, box, laidOut);
    connect(layout, &QAbstractTextDocumentLayout::updateBlock, box, laidOut);
    if (edit == int(Edit::Paste)) {
        QGuiApplication::clipboard()->setText(input);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    } else if (edit == int(Edit::Type)) {
        QTest::keyClicks(box, input);
    } else {
        QTest::keyClick(box, Qt::Key_Delete);
    }
    // QPlainTextEdit lays out text when it is needed for display, so painting at once brings that
    // layout into the recorded list.
    box->viewport()->repaint();
    // With no layout recorded, the comparison below would be between two empty lists and would
    // pass without testing anything.
    QVERIFY(!modes.isEmpty());
    QCOMPARE(modes, QList<QTextOption::WrapMode>(modes.size(), QTextOption::WrapAnywhere));
    QCOMPARE(box->wordWrapMode(), QTextOption::WrapAnywhere);
    // One formula serves all three edits: what is before the selection, the input, what is after
    // it. For the Delete key the input is empty, which leaves the two halves joined.
    QVERIFY(form->ReadRecord().text(Field::Comments) == shown.left(from) + input + shown.mid(to));
}

// A stored text longer than a box holds is shown cut, and a Modify of another
// field leaves it as stored; so does one that changes a 40,000-character box.
void TestTextFidelity::overTheLimit()
{
    RegisterFixture fixture;
    AddressRecord row = sampleRecord(QStringLiteral("7    "), QStringLiteral("Baker"));
    // The cut falls inside a surrogate pair, which must not be split.
    const QString huge =
        QString(kBoxTextLimit - 1, QLatin1Char('a')) + u(u"\U0001F600") + QStringLiteral("tail");
    // The same text goes into a one-line box and into Comments, as these are different kinds of
    // widget and each has to cut it. With the pair and "tail" it is 5 units over the limit.
    row.setValue(Field::Address1, huge);
    row.setValue(Field::Comments, huge);
    row.setValue(Field::HomePage, QString(40000, QLatin1Char('h')));
    fixture.addRows({row});
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Modify);
    QVERIFY(form);
    lookUp(*form, QStringLiteral("7"));
    for (Field f : {Field::Address1, Field::Comments}) {
        const QString shown = form->ReadRecord().text(f);
        // A cut at exactly kBoxTextLimit would keep the first half of the emoji. Going back one
        // unit leaves just the "a" characters, one less than the limit.
        QCOMPARE(shown.size(), qsizetype(kBoxTextLimit - 1));
        QVERIFY(huge.startsWith(shown));
    }
    // Long, but within the limit, so this box must show its text whole.
    QCOMPARE(form->ReadRecord().text(Field::HomePage), row.text(Field::HomePage));

    setFieldText(*form, Field::City, QStringLiteral("Newtown"));
    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList());
    row.setValue(Field::AddressId, QStringLiteral("7"));
    row.setValue(Field::City, QStringLiteral("Newtown"));
    const QList<AddressRecord> rows = fixture.rows();
    QCOMPARE(rows.size(), 1);
    // Address1 and Comments in `row` still have the full text. Saving what the boxes show would
    // store the cut one and fail here, so fields the user left alone must keep their stored value.
    QVERIFY(rows.first() == row);
}

namespace {

const QString kTextCut = QStringLiteral("The text has been cut to 16 MiB, the most a box holds.");

// The ways a text goes into a one-line box.
enum class Into { KeyPaste, MenuPaste, Drop, InputMethod, Typed };

// Performs one way of entering text with the events that a user's action would cause. The QVERIFYs
// leave this helper only, so after a failure in here the calling test still goes on to its own
// checks.
void putInto(QLineEdit *box, Into way, const QString &text)
{
    switch (way) {
    case Into::KeyPaste:
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        break;
    case Into::MenuPaste: {
        QGuiApplication::clipboard()->setText(text);
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                    box->mapToGlobal(QPoint(1, 1)));
        QCoreApplication::sendEvent(box, &menuEvent);
        // The box opens its menu as a child of itself and returns without waiting for a choice, so
        // the menu can be looked up right after the event.
        QMenu *menu = box->findChild<QMenu *>();
        QVERIFY(menu);
        QAction *paste = nullptr;
        for (QAction *action : menu->actions()) {
            // Compares the beginning, since Qt may append the shortcut to the label, and goes
            // through QLineEdit's own translation so that the language does not matter.
            if (action->text().startsWith(QLineEdit::tr("&Paste")))
                paste = action;
        }
        QVERIFY(paste);
        // Triggered before the menu is closed, because closing may delete the menu and its actions
        // with it.
        paste->trigger();
        menu->close();
        break;
    }
    case Into::Drop: {
        QMimeData data;
        data.setText(text);
        const QPoint at(box->width() - 2, box->height() / 2);
        // The drop is preceded by a drag enter at the same spot, as in a real drag. Both events
        // are sent synchronously, so the local QMimeData outlives their handling.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &enter);
        QDropEvent drop(QPointF(box->width() - 2, box->height() / 2), Qt::CopyAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        QCoreApplication::sendEvent(box, &drop);
        break;
    }
    case Into::InputMethod: {
        QInputMethodEvent commit;
        // A commit string arrives as finished text in one piece, without key presses or the
        // clipboard, so neither a paste handler nor a key handler sees it.
        commit.setCommitString(text);
        QCoreApplication::sendEvent(box, &commit);
        break;
    }
    case Into::Typed:
        // Sends a key press and release for every character, so this way is meant for short texts;
        // its row in the table types a single "x".
        QTest::keyClicks(box, text);
        break;
    }
}

} // namespace

// Needed for the Into column, and placed after the unnamed namespace is closed because the macro
// has to be used at global scope.
Q_DECLARE_METATYPE(Into)

void TestTextFidelity::boxTakesTextUpToTheLimit_data()
{
    QTest::addColumn<Into>("way");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("selected"); // the box's text selected before
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    const QString full(kBoxTextLimit, QLatin1Char('a'));
    const QString onePast = full + QLatin1Char('b');
    QTest::newRow("paste one past the limit") << Into::KeyPaste << "" << false << onePast << full;
    QTest::newRow("menu paste one past the limit") << Into::MenuPaste << "" << false << onePast << full;
    QTest::newRow("drop one past the limit") << Into::Drop << "" << false << onePast << full;
    QTest::newRow("input method one past the limit") << Into::InputMethod << "" << false << onePast << full;
    // The text already in the box stays whole and the pasted one is cut: 3 units are taken, so
    // kBoxTextLimit - 3 of the new ones go in.
    QTest::newRow("paste after text")
        << Into::KeyPaste << "xyz" << false << full << QStringLiteral("xyz") + full.left(kBoxTextLimit - 3);
    // The selected "xyz" is replaced and takes no room, so the paste has the whole limit to fill
    // and loses just its last character.
    QTest::newRow("paste over a selection") << Into::KeyPaste << "xyz" << true << onePast << full;
    // The cut falls inside a surrogate pair, which is not split.
    QTest::newRow("cut inside a pair")
        << Into::KeyPaste << "" << false << full.left(kBoxTextLimit - 1) + u(u"\U0001F600")
        << full.left(kBoxTextLimit - 1);
    // The box is exactly full, so the letter is refused and the text stays. This counts as a cut
    // and brings the message too.
    QTest::newRow("typed into a full box") << Into::Typed << full << false << "x" << full;
    // What fits goes in as the box puts it, without a word.
    QTest::newRow("paste that fits") << Into::KeyPaste << "xyz" << false << "def"
                                     << "xyzdef";
    QTest::newRow("drop that fits") << Into::Drop << "" << false << "def"
                                    << "def";
    QTest::newRow("menu paste that fits") << Into::MenuPaste << "xyz" << true << "def"
                                          << "def";
    // The upper edge of what fits: 1 + (kBoxTextLimit - 1) is exactly the limit, so nothing is cut
    // and no message may appear.
    QTest::newRow("paste up to the limit") << Into::KeyPaste << "x" << false << full.left(kBoxTextLimit - 1)
                                           << QStringLiteral("x") + full.left(kBoxTextLimit - 1);
}

// Qt's box takes minutes to cut a text past its limit itself: each way in cuts it first,
// and says so once.
void TestTextFidelity::boxTakesTextUpToTheLimit()
{
    QFETCH(Into, way);
    QFETCH(QString, before);
    QFETCH(bool, selected);
    QFETCH(QString, text);
    QFETCH(QString, after);
    RegisterFixture fixture;
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    auto *box = qobject_cast<QLineEdit *>(form->FieldControl(Field::Address1));
    QVERIFY(box);
    setFieldText(*form, Field::Address1, before);
    box->setFocus();
    if (selected)
        box->selectAll();

    putInto(box, way, text);
    const QString shown = form->ReadRecord().text(Field::Address1);
    QCOMPARE(shown.size(), after.size());
    QVERIFY(shown == after);
    // Works out the length the box would have without a limit; selected text is replaced and so
    // does not count. Pasting one past the limit over "xyz" gives limit + 1 + 3 - 3, which is over
    // by one and expects the message; a sum equal to the limit expects none.
    const bool cut = text.size() + before.size() - (selected ? before.size() : 0) > kBoxTextLimit;
    // The list must have exactly one entry after a cut, so a message repeated for the same action
    // fails as well.
    QCOMPARE(messages.texts(), cut ? QStringList{kTextCut} : QStringList());
}

void TestTextFidelity::modifyKeepsASharedId_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("digits") << "6";
    // The three forms are different texts for the same number 6, so the row's own id must be
    // recognised by its number and not by comparing strings.
    QTest::newRow("zeros") << "006";
    QTest::newRow("point zero") << "6.0";
}

// Two rows from before ids were checked share the id 6: a Modify that keeps the
// row's number is written, the id as typed; moving onto another row's id is not.
void TestTextFidelity::modifyKeepsASharedId()
{
    QFETCH(QString, typed);
    RegisterFixture fixture;
    QList<AddressRecord> rows = {sampleRecord(QStringLiteral("6    "), QStringLiteral("Adams")),
                                 sampleRecord(QStringLiteral("6    "), QStringLiteral("Baker")),
                                 sampleRecord(QStringLiteral("8    "), QStringLiteral("Clark"))};
    fixture.addRows({rows[0]});
    // Added between the other two so that the rows are stored in the order of the list, which the
    // comparisons with fixture.rows() rely on. Its IdKey is the 6 that Adams already has.
    insertUnchecked(fixture, rows[1], 6);
    fixture.addRows({rows[2]});
    test::MessageRecorder messages;
    {
        auto form = test::openForm(FormMode::Modify);
        QVERIFY(form);
        lookUp(*form, typed);
        setFieldText(*form, Field::City, QStringLiteral("Newtown"));
        form->cmdCreate->click();
        QCOMPARE(messages.texts(), QStringList());
        // The form closes after a successful save, so one that is still visible means that the
        // Modify was refused.
        QVERIFY(!form->isVisible());
        // The id is stored as typed, so Adams gets "006" in that row of the table while Baker, who
        // shares the number, keeps "6    ".
        rows[0].setValue(Field::AddressId, typed);
        rows[0].setValue(Field::City, QStringLiteral("Newtown"));
        QCOMPARE(fixture.rows(), rows);
    }
    auto form = test::openForm(FormMode::Modify);
    QVERIFY(form);
    lookUp(*form, typed);
    // Now the number really changes, from 6 to the 8 that belongs to Clark, and this must be
    // refused although sharing the 6 was accepted.
    form->txtAccount->clear();
    QTest::keyClicks(form->txtAccount, QStringLiteral("8"));
    form->cmdCreate->click();
    // The recorder has been listening since before the first form, so a single entry also confirms
    // that the first Modify raised no message later on.
    QCOMPARE(messages.texts(), QStringList{kModifiedIdTaken.arg(QStringLiteral("8"))});
    // `rows` still has the changes of the first Modify, so this checks that the refused one wrote
    // nothing and undid nothing.
    QCOMPARE(fixture.rows(), rows);
}

void TestTextFidelity::modifyKeepsBytesThatAreNotUtf8_data()
{
    QTest::addColumn<Field>("edited");
    QTest::addColumn<QString>("cityAfter"); // hex of the stored bytes
    // E9 alone is not valid UTF-8. It must survive while City is left alone, but once City is
    // edited the new text is written as UTF-8, where the same letter takes the two bytes C3 A9.
    QTest::newRow("another field edited") << Field::Phone << "4F736CE9";
    QTest::newRow("that field edited") << Field::City << "4F736CC3A9"; // "Oslé" in UTF-8
}

// Another program stored Latin-1 bytes: a Modify writes back every field the user left
// alone, the locked names included, byte for byte.
void TestTextFidelity::modifyKeepsBytesThatAreNotUtf8()
{
    QFETCH(Field, edited);
    QFETCH(QString, cityAfter);
    RegisterFixture fixture;
    if (fixture.onServer())
        QSKIP("a server's text is UTF-8 by its encoding");
    fixture.addRows({sampleRecord(QStringLiteral("6    "), QStringLiteral("Adams"))});
    // hex() returns the stored bytes as ASCII digits, so the check does not depend on how the
    // driver decodes text that is not valid.
    const QString bytes = QStringLiteral("SELECT hex(LastName) || ' ' || hex(city) || ' ' || hex(Comments) FROM Address");
    // The cast stores the bytes as text without checking them. There is no WHERE, as the register
    // has one row. The bytes for Comments also end in a CR, which must not be taken for a line end
    // and changed.
    QCOMPARE(onRegister(fixture, QStringLiteral("UPDATE Address SET LastName = CAST(X'41E96461' AS TEXT), "
                                                "city = CAST(X'4F736CE9' AS TEXT), Comments = CAST(X'C0AF0D' AS TEXT)")),
             QStringList());
    test::MessageRecorder messages;
    auto form = test::openForm(FormMode::Modify);
    QVERIFY(form);
    lookUp(*form, QStringLiteral("6"));
    // What the boxes show is the bytes decoded, U+FFFD for each that does not decode.
    QCOMPARE(controlText(form->FieldControl(Field::City)), QStringLiteral("Osl\uFFFD"));
    // One field is edited per run. Writing back the decoded text of the others would store U+FFFD
    // in place of the original bytes.
    setFieldText(*form, edited, edited == Field::City ? QStringLiteral("Osl\u00E9") : QStringLiteral("555"));
    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList());
    QVERIFY(!form->isVisible());
    // LastName and Comments are expected with the same bytes in both runs; just the part for the
    // city depends on which field was edited.
    QCOMPARE(onRegister(fixture, bytes), QStringList{QStringLiteral("41E96461 %1 C0AF0D").arg(cityAfter)});
    // Confirms that the edit itself was saved, so that the unchanged bytes are not simply the
    // result of a Modify that wrote nothing.
    if (edited == Field::Phone)
        QCOMPARE(onRegister(fixture, QStringLiteral("SELECT Phone FROM Address")), QStringList{"555"});
}

// Provides a main() with a QApplication, which the widgets need. The .moc is included below
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestTextFidelity)
#include "test_text_fidelity.moc"
