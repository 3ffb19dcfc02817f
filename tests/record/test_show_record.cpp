#include "forms/record/frm_new.h"
#include "tests/record/record_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace kinroll;
using kinroll::test::openForm;
using kinroll::test::RegisterFixture;
using kinroll::test::sampleRecord;

namespace {

void verifyShows(const frmNew &form, const AddressRecord &r)
{
    const AddressRecord shown = form.ReadRecord();
    for (const FieldSpec &spec : kFieldMap)
        QCOMPARE(shown.text(spec.field), r.text(spec.field));
}

} // namespace

// Showing a record skips the controls that already show its value; whatever else
// changed a control since must not make it keep a stale text.
class TestShowRecord : public QObject
{
    Q_OBJECT

private slots:
    void rewritesOnlyWhatDiffers();
    void restoresWhatWasChangedSince_data();
    void restoresWhatWasChangedSince();
};

void TestShowRecord::rewritesOnlyWhatDiffers()
{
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
    QSignalSpy comment(form.txtComment, &QPlainTextEdit::textChanged);
    AddressRecord changed = adams;
    changed.setValue(Field::FirstName, QStringLiteral("Other"));
    form.ShowRecord(changed);
    verifyShows(form, changed);
    QCOMPARE(last->cursorPosition(), 0);
    QCOMPARE(first->cursorPosition(), int(QStringLiteral("Other").size()));
    QCOMPARE(comment.count(), 0);

    changed.setValue(Field::Comments, QStringLiteral("new\nlines"));
    form.ShowRecord(changed);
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
    QVERIFY(form.ReadRecord() != adams);

    form.ShowRecord(adams);
    verifyShows(form, adams);
}

QTEST_MAIN(TestShowRecord)
#include "test_show_record.moc"
