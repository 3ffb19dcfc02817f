/*
 * Tests how the record form shows a record over whatever its controls held before. Each test opens
 * a form through openForm, calls ShowRecord or lets the form's own buttons and lookups bring up a
 * row, and compares the controls with the expected record through verifyShows. Cursor positions
 * and textChanged counts reveal whether a control was rewritten or left alone, which the text
 * itself can't tell. The last test also presses the form's button in Modify and Delete and
 * compares the stored rows, so that showing an empty field doesn't alter what is kept.
 */
#include "forms/record/frm_new.h"
#include "tests/record/record_fixture.h"
#include "tests/support/message_recorder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using namespace kinroll;
using kinroll::test::lookUp;
using kinroll::test::openForm;
using kinroll::test::RegisterFixture;
using kinroll::test::sampleRecord;
using kinroll::test::verifyShows;

// Showing a record skips the controls that already show its value; whatever else
// changed a control since must not make it keep a stale text.
class TestShowRecord : public QObject
{
    Q_OBJECT

private slots:
    void rewritesOnlyWhatDiffers();
    // Qt Test pairs a slot with the one of the same name plus _data: it calls that first to fill
    // the table, then runs the test once for each row. Renaming one of a pair means renaming the
    // other.
    void restoresWhatWasChangedSince_data();
    void restoresWhatWasChangedSince();
    void commentsShownFromTheStart_data();
    void commentsShownFromTheStart();
    void unshowableValueShowsEmpty_data();
    void unshowableValueShowsEmpty();
};

void TestShowRecord::rewritesOnlyWhatDiffers()
{
    // Declared before the form and so destroyed after it, which keeps the fixture alive as long as
    // the form.
    RegisterFixture fixture;
    const std::unique_ptr<frmNew> opened = openForm(FormMode::Find);
    QVERIFY(opened);
    frmNew &form = *opened;
    auto *last = qobject_cast<QLineEdit *>(form.FieldControl(Field::LastName));
    auto *first = qobject_cast<QLineEdit *>(form.FieldControl(Field::FirstName));
    QVERIFY(last && first);
    const AddressRecord adams = sampleRecord(QStringLiteral("1"), QStringLiteral("Adams"));
    form.ShowRecord(adams);
    verifyShows(form, adams);

    // setText would move the cursor to the end: a control left alone keeps it where it is.
    last->setCursorPosition(0);
    first->setCursorPosition(0);
    // Created after the first ShowRecord, so it counts only changes made by the later ones.
    QSignalSpy comment(form.txtComment, &QPlainTextEdit::textChanged);
    AddressRecord changed = adams;
    changed.setValue(Field::FirstName, QStringLiteral("Other"));
    form.ShowRecord(changed);
    verifyShows(form, changed);
    QCOMPARE(last->cursorPosition(), 0);
    // The rewritten box ends with its cursor after the fifth letter of "Other", while the last
    // name above stays at 0.
    QCOMPARE(first->cursorPosition(), int(QStringLiteral("Other").size()));
    QCOMPARE(comment.count(), 0);

    changed.setValue(Field::Comments, QStringLiteral("new\nlines"));
    form.ShowRecord(changed);
    // One signal means the text was replaced in a single step; clearing the box and then filling
    // it would count 2.
    QCOMPARE(comment.count(), 1);
    verifyShows(form, changed);
}

void TestShowRecord::restoresWhatWasChangedSince_data()
{
    // The field travels as an int and is cast back to Field in the test.
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("typed into a box") << int(Field::LastName) << false;
    QTest::newRow("typed into Comments") << int(Field::Comments) << false;
    QTest::newRow("chose another Sex") << int(Field::Sex) << false;
    // With cleared set the test empties the whole form and doesn't read the field column, so
    // Comments here is only a filler.
    QTest::newRow("fields cleared") << int(Field::Comments) << true;
}

void TestShowRecord::restoresWhatWasChangedSince()
{
    QFETCH(int, field);
    QFETCH(bool, cleared);
    RegisterFixture fixture;
    const std::unique_ptr<frmNew> opened = openForm(FormMode::Find);
    QVERIFY(opened);
    frmNew &form = *opened;
    const AddressRecord adams =
        sampleRecord(QStringLiteral("1"), QStringLiteral("Adams"), QStringLiteral("Male"));
    form.ShowRecord(adams);
    verifyShows(form, adams);

    if (cleared) {
        form.ClearFields();
    } else if (auto *list = qobject_cast<QComboBox *>(form.FieldControl(Field(field)))) {
        // The record shown has Male, so choosing Female is a real change.
        list->setCurrentIndex(list->findText(QStringLiteral("Female")));
    } else {
        QWidget *control = form.FieldControl(Field(field));
        control->setFocus();
        QTest::keyClicks(control, QStringLiteral(" typed"));
    }
    // Makes sure the change took hold; otherwise the second ShowRecord would have nothing to
    // restore and the test would pass without proving anything.
    QVERIFY(form.ReadRecord() != adams);

    // The very same record again: a form that compared it with the record last shown, not with
    // what the controls hold now, would skip the changed control and leave its stale text.
    form.ShowRecord(adams);
    verifyShows(form, adams);
}

void TestShowRecord::commentsShownFromTheStart_data()
{
    QString lines;
    for (int i = 0; i < 400; ++i)
        lines += QStringLiteral("line %1 of a long comment\n").arg(i);
    // Has no word boundary, so it can wrap only in the middle of the run.
    const QString unbroken(100000, QLatin1Char('x'));
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("anywhere"); // wraps anywhere rather than at word boundaries
    QTest::newRow("lines after lines") << lines << lines + QStringLiteral("more") << false;
    QTest::newRow("one line after lines") << lines << QStringLiteral("one line") << false;
    QTest::newRow("lines after one line") << QStringLiteral("one line") << lines << false;
    QTest::newRow("unbroken after lines") << lines << unbroken << true;
    // The wrap mode expected follows the text shown last, so after the unbroken text it has to
    // switch back.
    QTest::newRow("lines after unbroken") << unbroken << lines << false;
    // The two texts differ only in the final letter, far from the start where the box must end up.
    QTest::newRow("unbroken after unbroken") << unbroken << unbroken + QLatin1Char('y') << true;
    QTest::newRow("empty after lines") << lines << QString() << false;
}

// A record's Comments is shown from its start whatever the box showed before, and
// the box is as a freshly put text leaves it: nothing to undo, not modified.
void TestShowRecord::commentsShownFromTheStart()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, anywhere);
    RegisterFixture fixture;
    const std::unique_ptr<frmNew> opened = openForm(FormMode::Find);
    QVERIFY(opened);
    frmNew &form = *opened;
    QPlainTextEdit *box = form.txtComment;
    AddressRecord r = sampleRecord(QStringLiteral("1"), QStringLiteral("Adams"));
    r.setValue(Field::Comments, before);
    form.ShowRecord(r);
    // Lets pending layout and scroll bar updates run, so the box is in a settled state before the
    // typing.
    QApplication::processEvents();
    // The user went to the end of the text and typed a little.
    box->setFocus();
    box->moveCursor(QTextCursor::End);
    QTest::keyClicks(box, QStringLiteral("typed"));
    QApplication::processEvents();
    // Without an undo history at this point, the later check that none is left would prove
    // nothing.
    QVERIFY(box->document()->isUndoAvailable());

    QSignalSpy changed(box, &QPlainTextEdit::textChanged);
    r.setValue(Field::Comments, after);
    form.ShowRecord(r);
    QApplication::processEvents();
    // Replacing the text, resetting the cursor and changing the wrap mode may together report just
    // one change of text.
    QCOMPARE(changed.count(), 1);
    verifyShows(form, r);
    QCOMPARE(box->toPlainText(), after);
    QCOMPARE(box->textCursor().position(), 0);
    QVERIFY(!box->textCursor().hasSelection());
    QCOMPARE(box->verticalScrollBar()->value(), 0);
    QCOMPARE(box->horizontalScrollBar()->value(), 0);
    QVERIFY(!box->document()->isUndoAvailable());
    QVERIFY(!box->document()->isRedoAvailable());
    QVERIFY(!box->document()->isModified());
    QCOMPARE(box->wordWrapMode(),
             anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);

    // Undo has nothing to take back to.
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    verifyShows(form, r);
}

void TestShowRecord::unshowableValueShowsEmpty_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("absent");   // else "Unknown", a Sex the list does not hold
    QTest::addColumn<QString>("typed"); // Modify: typed into the emptied box, if anything
    const struct
    {
        FormMode mode;
        const char *name;
    } modes[] = {{FormMode::View, "View"},
                 {FormMode::Find, "Find"},
                 {FormMode::Modify, "Modify"},
                 {FormMode::Delete, "Delete"}};
    // Five rows for each of the four modes, 20 in all; the two added below make 22.
    for (const auto &m : modes) {
        QTest::addRow("%s, HomePage absent", m.name) << m.mode << int(Field::HomePage) << true << QString();
        QTest::addRow("%s, Phone absent", m.name) << m.mode << int(Field::Phone) << true << QString();
        QTest::addRow("%s, Date absent", m.name) << m.mode << int(Field::Date) << true << QString();
        QTest::addRow("%s, Sex absent", m.name) << m.mode << int(Field::Sex) << true << QString();
        QTest::addRow("%s, Sex Unknown", m.name) << m.mode << int(Field::Sex) << false << QString();
    }
    // Typing is tried in Modify alone, the one mode where the test reads the typed column.
    QTest::newRow("Modify, HomePage absent, then typed")
        << FormMode::Modify << int(Field::HomePage) << true << QStringLiteral("http://typed");
    QTest::newRow("Modify, Phone absent, then typed")
        << FormMode::Modify << int(Field::Phone) << true << QStringLiteral("555 0100");
}

// A record shown after a full one: a value it lacks, or a Sex outside the list, shows
// empty, never as the other person's. Modify writes such a field back as stored unless the
// user typed into it, and Delete takes the row as stored.
void TestShowRecord::unshowableValueShowsEmpty()
{
    QFETCH(FormMode, mode);
    QFETCH(int, field);
    QFETCH(bool, absent);
    QFETCH(QString, typed);
    const Field gapField = Field(field);
    RegisterFixture fixture;
    const AddressRecord full =
        sampleRecord(QStringLiteral("59   "), QStringLiteral("Kept"), QStringLiteral("Female"));
    AddressRecord gap = sampleRecord(QStringLiteral("60   "), QStringLiteral("Gap"), QStringLiteral("Male"));
    if (absent)
        gap.setValue(gapField, std::nullopt);
    else
        gap.setValue(gapField, QStringLiteral("Unknown"));
    // The order matters: View is expected to open on the first row, 59, and reach 60 with Next.
    fixture.addRows({full, gap});
    // Set up before the form opens, so messages raised while opening are recorded too.
    test::MessageRecorder messages;
    const std::unique_ptr<frmNew> form = openForm(mode);
    QVERIFY(form);

    // What the controls should show, kept apart from gap, which stays as stored: a missing Phone
    // is nullopt in gap but an empty string here.
    AddressRecord shown = gap;
    shown.setValue(gapField, QString());
    if (mode == FormMode::View) {
        verifyShows(*form, full);
        form->cmdNext->click();
    } else {
        lookUp(*form, QStringLiteral("59"));
        verifyShows(*form, full, {Field::AddressId});
        lookUp(*form, QStringLiteral("60"));
        // The id box holds the id as looked up, "60", not the stored "60   " with its padding.
        shown.setValue(Field::AddressId, QStringLiteral("60"));
    }
    verifyShows(*form, shown);
    // Index -1 is a combo box with nothing chosen: neither its first entry nor the Female left
    // from row 59.
    if (gapField == Field::Sex)
        QCOMPARE(form->ComboSex->currentIndex(), -1);

    // View and Find must leave both rows exactly like this; the branches below adjust the list for
    // the modes that write.
    QList<AddressRecord> stored = {full, gap};
    if (mode == FormMode::Modify) {
        // The id goes back as typed.
        stored[1].setValue(Field::AddressId, QStringLiteral("60"));
        // With nothing typed, the expected row keeps its nullopt or "Unknown", although the box
        // showed empty when the button was pressed.
        if (!typed.isEmpty()) {
            QTest::keyClicks(form->FieldControl(gapField), typed);
            stored[1].setValue(gapField, typed);
        }
        form->cmdCreate->click();
    } else if (mode == FormMode::Delete) {
        // The same button carries out Modify and Delete, depending on the form's mode; here row
        // 60, the last one, goes and 59 stays.
        form->cmdCreate->click();
        stored.removeLast();
    }
    // Checked before the rows, so a refusal shows up with its own text rather than as a puzzling
    // difference in the data.
    QCOMPARE(messages.texts(), QStringList());
    QCOMPARE(fixture.rows(), stored);
}

// Supplies a main with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestShowRecord)
#include "test_show_record.moc"
