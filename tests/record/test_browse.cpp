#include "data/module1.h"
#include "tests/record/record_fixture.h"
#include "tests/support/failing_store.h"
#include "tests/support/message_recorder.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace kinroll;
using kinroll::test::MessageRecorder;
using kinroll::test::RegisterFixture;
using kinroll::test::sampleRecord;
using kinroll::test::threeRows;
using kinroll::test::verifyShows;

namespace {

void verifyEmpty(const frmNew &form)
{
    const AddressRecord shown = form.ReadRecord();
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field != Field::Date)
            QCOMPARE(shown.text(spec.field), QString());
    }
    QCOMPARE(form.ComboSex->currentIndex(), -1);
}

} // namespace

class TestBrowse : public QObject
{
    Q_OBJECT

private slots:
    void sequence_data();
    void sequence();
    void unshowableFieldsShowEmpty();
    void rowsRemovedMeanwhileAreSkipped();
    void failedReadEndsLikeAnEnd_data();
    void failedReadEndsLikeAnEnd();
};

void TestBrowse::sequence_data()
{
    QTest::addColumn<int>("rowCount");
    // N for Next, P for Previous.
    QTest::addColumn<QString>("presses");
    // After each press: the row on screen (0 for empty boxes), then "!" when the end message came.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("three rows, to the end and back")
        << 3 << "NNNPPPN" << QStringList{"2", "3", "3!", "2", "1", "1!", "2"};
    QTest::newRow("three rows, previous on the first") << 3 << "PN" << QStringList{"1!", "2"};
    QTest::newRow("three rows, ends twice over")
        << 3 << "NNNNPPPP" << QStringList{"2", "3", "3!", "3!", "2", "1", "1!", "1!"};
    QTest::newRow("one row") << 1 << "NPNP" << QStringList{"1!", "1!", "1!", "1!"};
    QTest::newRow("empty table") << 0 << "NPPN" << QStringList{"0!", "0!", "0!", "0!"};
}

void TestBrowse::sequence()
{
    QFETCH(int, rowCount);
    QFETCH(QString, presses);
    QFETCH(QStringList, expected);
    QCOMPARE(expected.size(), presses.size());
    RegisterFixture fixture;
    fixture.writeCounter("9\r\n");
    const QList<AddressRecord> rows = threeRows().mid(0, rowCount);
    fixture.addRows(rows);
    MessageRecorder messages;
    auto form = test::openForm(FormMode::View);
    QVERIFY(form);
    if (rowCount > 0)
        verifyShows(*form, rows.first());
    else
        verifyEmpty(*form);

    for (int i = 0; i < presses.size(); ++i) {
        const bool next = presses.at(i) == QLatin1Char('N');
        const QString step = QStringLiteral("press %1 (%2)").arg(i + 1).arg(presses.at(i));
        messages.clear();
        (next ? form->cmdNext : form->cmdPrevious)->click();

        const int row = expected.at(i).left(1).toInt();
        if (row > 0)
            verifyShows(*form, rows.at(row - 1));
        else
            verifyEmpty(*form);
        if (expected.at(i).endsWith(QLatin1Char('!'))) {
            QVERIFY2(messages.messages().size() == 1, qPrintable(step));
            const Message &m = messages.messages().first();
            QCOMPARE(m.text, next ? QStringLiteral("End of file.") : QStringLiteral("Front of file."));
            QCOMPARE(m.title, QStringLiteral("  End!"));
            QCOMPARE(m.icon, MessageIcon::None);
        } else {
            QVERIFY2(messages.messages().isEmpty(), qPrintable(step));
        }
        QVERIFY2(form->isVisible(), qPrintable(step));
    }
    // Browsing never writes.
    QCOMPARE(fixture.rows(), rows);
    QCOMPARE(fixture.counterBytes(), QByteArray("9\r\n"));
}

// A Sex outside the list, or an absent value, shows as an empty control, never as the
// value of the record shown before; the next full record fills it again.
void TestBrowse::unshowableFieldsShowEmpty()
{
    RegisterFixture fixture;
    const AddressRecord first =
        sampleRecord(QStringLiteral("1    "), QStringLiteral("Adams"), QStringLiteral("Female"));
    AddressRecord odd =
        sampleRecord(QStringLiteral("2    "), QStringLiteral("Baker"), QStringLiteral("Unknown"));
    odd.setValue(Field::HomePage, std::nullopt);
    const AddressRecord third =
        sampleRecord(QStringLiteral("3    "), QStringLiteral("Clark"), QStringLiteral("Male"));
    fixture.addRows({first, odd, third});
    MessageRecorder messages;
    auto form = test::openForm(FormMode::View);
    QVERIFY(form);

    form->cmdNext->click();
    AddressRecord shown = odd;
    shown.setValue(Field::Sex, QString());
    verifyShows(*form, shown);
    QCOMPARE(form->ComboSex->currentIndex(), -1);

    form->cmdNext->click();
    verifyShows(*form, third);
    form->cmdPrevious->click();
    verifyShows(*form, shown);
    QCOMPARE(form->ComboSex->currentIndex(), -1);
    form->cmdPrevious->click();
    verifyShows(*form, first);
    QCOMPARE(messages.texts(), QStringList());
}

// Another Kinroll removes rows while this one browses: the steps go to the rows left.
void TestBrowse::rowsRemovedMeanwhileAreSkipped()
{
    RegisterFixture fixture;
    QList<AddressRecord> rows = threeRows();
    rows.append(sampleRecord(QStringLiteral("13   "), QStringLiteral("Drake")));
    fixture.addRows(rows);
    MessageRecorder messages;
    auto form = test::openForm(FormMode::View);
    QVERIFY(form);
    form->cmdNext->click();
    verifyShows(*form, rows.at(1));

    // The row on screen and the one after it go.
    for (qint16 id : {7, 12}) {
        const ReadResult<StoredRow> row = fixture.store().findById(id);
        QVERIFY(row.found());
        QVERIFY(fixture.store().remove(row->key).ok());
    }
    form->cmdNext->click();
    verifyShows(*form, rows.at(3));
    form->cmdPrevious->click();
    verifyShows(*form, rows.at(0));
    QCOMPARE(messages.texts(), QStringList());
}

void TestBrowse::failedReadEndsLikeAnEnd_data()
{
    QTest::addColumn<bool>("next");
    QTest::newRow("Next") << true;
    QTest::newRow("Previous") << false;
}

// From the middle row both ways have a row; a read that fails there ends as the
// end of the file does, and keeps doing so, without a crash. On a server, which may be
// out of reach, the failure is named instead and the row stays shown.
void TestBrowse::failedReadEndsLikeAnEnd()
{
    QFETCH(bool, next);
    RegisterFixture fixture;
    fixture.writeCounter("9\r\n");
    fixture.addRows(threeRows());
    // The opening's first row (and on a server its largest id), the step to the middle
    // row, then failures.
    test::FailingStores failing(1, fixture.onServer() ? 4 : 3);
    MessageRecorder messages;
    auto form = test::openForm(FormMode::View);
    QVERIFY(form);
    form->cmdNext->click();
    verifyShows(*form, threeRows().at(1));
    QVERIFY(messages.messages().isEmpty());

    for (int press = 0; press < 2; ++press) {
        messages.clear();
        (next ? form->cmdNext : form->cmdPrevious)->click();
        if (fixture.onServer()) {
            QCOMPARE(messages.texts(), QStringList{QStringLiteral("The %1 address could not be read: %2.")
                                                       .arg(next ? QStringLiteral("next") : QStringLiteral("previous"),
                                                            test::kInjectedFailure)});
        } else {
            QCOMPARE(messages.texts(),
                     QStringList{next ? QStringLiteral("End of file.") : QStringLiteral("Front of file.")});
            QCOMPARE(messages.messages().first().title, QStringLiteral("  End!"));
        }
        verifyShows(*form, threeRows().at(1));
        QVERIFY(form->isVisible());
    }
    // One store served both cursors.
    QCOMPARE(failing.opened(), 1);
}

QTEST_MAIN(TestBrowse)
#include "test_browse.moc"
