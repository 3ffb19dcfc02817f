/*
 * Checks that showing a record rewrites the controls whose value differs and leaves the others
 * alone. Each test opens the form in Find mode, shows a record, changes the controls by typing,
 * choosing or clearing, then shows a record again and compares the form with it. Cursor positions
 * and a count of textChanged signals tell whether a control was rewritten, which its text alone
 * cannot show. The tests of long Comments also look at scrolling, undo history and wrap mode.
 */
#include "forms/record/frm_new.h"
#include "tests/record/record_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using namespace kinroll;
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
    void restoresWhatWasChangedSince_data();
    void restoresWhatWasChangedSince();
    void commentsShownFromTheStart_data();
    void commentsShownFromTheStart();
};

void TestShowRecord::rewritesOnlyWhatDiffers()
{
    // Declared before the form, so it is destroyed after it.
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
    // The spy starts after the first ShowRecord, so it counts what the second one does. Both
    // records have equal Comments, hence the 0 expected below.
    QSignalSpy comment(form.txtComment, &QPlainTextEdit::textChanged);
    AddressRecord changed = adams;
    changed.setValue(Field::FirstName, QStringLiteral("Other"));
    form.ShowRecord(changed);
    verifyShows(form, changed);
    QCOMPARE(last->cursorPosition(), 0);
    // The rewritten box has its cursor at the end, 5 for "Other", while the untouched one is still
    // at 0.
    QCOMPARE(first->cursorPosition(), int(QStringLiteral("Other").size()));
    QCOMPARE(comment.count(), 0);

    changed.setValue(Field::Comments, QStringLiteral("new\nlines"));
    form.ShowRecord(changed);
    // One signal and not two: emptying the box before filling it would emit textChanged twice.
    QCOMPARE(comment.count(), 1);
    verifyShows(form, changed);
}

void TestShowRecord::restoresWhatWasChangedSince_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("typed into a box") << int(Field::LastName) << false;
    QTest::newRow("typed into Comments") << int(Field::Comments) << false;
    QTest::newRow("chose another Sex") << int(Field::Sex) << false;
    // ClearFields takes no field, so the field named in this row plays no part in the test.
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
        list->setCurrentIndex(list->findText(QStringLiteral("Female")));
    } else {
        QWidget *control = form.FieldControl(Field(field));
        control->setFocus();
        QTest::keyClicks(control, QStringLiteral(" typed"));
    }
    // Guards the test itself: if the change had not reached the controls, the second ShowRecord
    // would have nothing to restore and the last check would prove nothing.
    QVERIFY(form.ReadRecord() != adams);

    form.ShowRecord(adams);
    verifyShows(form, adams);
}

void TestShowRecord::commentsShownFromTheStart_data()
{
    QString lines;
    for (int i = 0; i < 400; ++i)
        lines += QStringLiteral("line %1 of a long comment\n").arg(i);
    const QString unbroken(100000, QLatin1Char('x'));
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("anywhere"); // wraps anywhere rather than at word boundaries
    QTest::newRow("lines after lines") << lines << lines + QStringLiteral("more") << false;
    QTest::newRow("one line after lines") << lines << QStringLiteral("one line") << false;
    QTest::newRow("lines after one line") << QStringLiteral("one line") << lines << false;
    QTest::newRow("unbroken after lines") << lines << unbroken << true;
    QTest::newRow("lines after unbroken") << unbroken << lines << false;
    // The two texts agree for 100,000 characters and differ in the last one, so a comparison that
    // stops early would leave the old text in place.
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
    QApplication::processEvents();
    // The user went to the end of the text and typed a little.
    box->setFocus();
    box->moveCursor(QTextCursor::End);
    QTest::keyClicks(box, QStringLiteral("typed"));
    QApplication::processEvents();
    // Without an undo step at this point, the later check that none is left would pass whatever
    // ShowRecord did.
    QVERIFY(box->document()->isUndoAvailable());

    QSignalSpy changed(box, &QPlainTextEdit::textChanged);
    r.setValue(Field::Comments, after);
    form.ShowRecord(r);
    QApplication::processEvents();
    // The whole replacement, typed text included, must reach listeners as a single change.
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
    // The mode follows the text now shown, in both directions: going from the unbroken text back
    // to lines must also bring word wrapping back.
    QCOMPARE(box->wordWrapMode(),
             anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);

    // Undo has nothing to take back to.
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    verifyShows(form, r);
}

QTEST_MAIN(TestShowRecord)
#include "test_show_record.moc"
