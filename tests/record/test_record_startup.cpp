/*
 * Opens the record form over fresh registers and checks what it shows, or that it stays closed,
 * before the user has done anything. The inputs are the counter file, the stored rows, the
 * database file and the settings; a test arranges these through its own fixture, then opens the
 * form by a helper, through the menu's button, or by calling the load step directly. Refused
 * openings are judged by the single message recorded and by what is left on disk. The open table
 * and connection live in Module1, outside any form, so they outlast the form that opened them.
 */
#include "app/frm_main.h"
#include "data/module1.h"
#include "forms/common/control_text.h"
#include "tests/record/record_fixture.h"
#include "tests/support/failing_store.h"
#include "tests/support/file_bytes.h"
#include "tests/support/message_recorder.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

using namespace kinroll;
using kinroll::test::RegisterFixture;
using kinroll::test::sampleRecord;

// Lets FormMode travel through QVariant, which addColumn and QFETCH need for the mode column.
Q_DECLARE_METATYPE(kinroll::FormMode)

namespace {

QString fieldText(frmNew &form, Field field)
{
    return controlText(form.FieldControl(field));
}

// Records warnings such as "connection is still in use" for its lifetime.
class WarningRecorder
{
public:
    WarningRecorder()
    {
        // The list is shared by all instances, so a new recorder drops what an earlier one
        // gathered. Two alive at once would mix their texts.
        s_warnings.clear();
        m_previous = qInstallMessageHandler(&record);
    }
    ~WarningRecorder() { qInstallMessageHandler(m_previous); }
    QStringList warnings() const { return s_warnings; }

private:
    static void record(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        // Filters by exclusion, so critical and fatal messages are kept along with warnings.
        // Nothing is passed on to the previous handler while the recorder lives.
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_warnings.append(text);
    }
    // Static because the message handler is a plain function pointer and can carry no instance.
    static inline QStringList s_warnings;
    QtMessageHandler m_previous;
};

} // namespace

class TestRecordStartup : public QObject
{
    Q_OBJECT

private slots:
    void nextIdFromCounterFile_data();
    void nextIdFromCounterFile();
    void nextIdWithoutCounterFile_data();
    void nextIdWithoutCounterFile();
    void dateAndSexList_data();
    void dateAndSexList();
    void viewShowsFirstRecord();
    void viewOnUnshowableFields();
    void viewOnEmptyTable();
    void openingsReplaceHandlesCleanly();
    void unreadableCounterKeepsFormClosed();
    void failedReadKeepsFormClosed_data();
    void failedReadKeepsFormClosed();
    void unopenableDatabaseIsLeftAlone_data();
    void unopenableDatabaseIsLeftAlone();
    void settingsFromAFifoAreNamed();
};

// The expected id is the first line cut to five characters or padded with blanks to five: "7"
// gains four blanks, "123456" loses its 6. The text isn't checked to be a number, so "abcdefg"
// shows as "abcde", and the second line is ignored.
void TestRecordStartup::nextIdFromCounterFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short") << QByteArray("7\r\n") << "7    ";
    QTest::newRow("exact") << QByteArray("12345\r\n") << "12345";
    QTest::newRow("six digits") << QByteArray("123456\r\n") << "12345";
    QTest::newRow("no line end") << QByteArray("42") << "42   ";
    QTest::newRow("not a number") << QByteArray("abcdefg\r\n9\r\n") << "abcde";
    QTest::newRow("line feed only") << QByteArray("8\n9\n") << "8    ";
}

void TestRecordStartup::nextIdFromCounterFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    RegisterFixture fixture;
    test::MessageRecorder messages;
    fixture.writeCounter(file);
    // The second opening must show the same id: opening a form only reads the counter and doesn't
    // use up a number.
    for (int opening = 0; opening < 2; ++opening) {
        auto form = test::openForm(FormMode::Create);
        QVERIFY(form);
        QCOMPARE(form->lblAccount->text(), shown);
    }
    QCOMPARE(fixture.counterBytes(), file);
    QVERIFY(messages.messages().isEmpty());
}

// With no counter to read, the next id is one above the largest stored number, padded to five: 3,
// 12 and 7 give 13. An empty file counts as no counter, and "abcde" doesn't compete with 5, so
// that row gives 6.
void TestRecordStartup::nextIdWithoutCounterFile_data()
{
    QTest::addColumn<bool>("emptyFile");
    QTest::addColumn<QStringList>("storedIds");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no file, empty table") << false << QStringList() << "1    ";
    QTest::newRow("no file, rows") << false << QStringList{"3    ", "12   ", "7    "} << "13   ";
    QTest::newRow("empty file, rows") << true << QStringList{"5    ", "abcde"} << "6    ";
}

void TestRecordStartup::nextIdWithoutCounterFile()
{
    QFETCH(bool, emptyFile);
    QFETCH(QStringList, storedIds);
    QFETCH(QString, shown);
    RegisterFixture fixture;
    test::MessageRecorder messages;
    if (emptyFile)
        fixture.writeCounter(QByteArray());
    for (const QString &id : storedIds)
        fixture.addRows({sampleRecord(id, QStringLiteral("Row") + id.trimmed())});
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    QCOMPARE(form->lblAccount->text(), shown);
    // Nothing is written until a record is created.
    QCOMPARE(fixture.counterExists(), emptyFile);
}

void TestRecordStartup::dateAndSexList_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::newRow("Create") << FormMode::Create;
    QTest::newRow("Modify") << FormMode::Modify;
    QTest::newRow("Find") << FormMode::Find;
}

void TestRecordStartup::dateAndSexList()
{
    QFETCH(FormMode, mode);
    RegisterFixture fixture;
    fixture.addRows({sampleRecord(QStringLiteral("1    "), QStringLiteral("Ames"))});
    auto form = test::openForm(mode);
    QVERIFY(form);
    // The expected text uses the system's locale, not the application's default one, and the short
    // date format.
    QCOMPARE(form->lblDate->text(), QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    QCOMPARE(form->ComboSex->count(), 2);
    QCOMPARE(form->ComboSex->itemText(0), QStringLiteral("Female"));
    QCOMPARE(form->ComboSex->itemText(1), QStringLiteral("Male"));
    // Both entries are in the list, yet none is chosen: -1 is QComboBox's index for no selection.
    QCOMPARE(form->ComboSex->currentIndex(), -1);
    // Outside View no box is filled.
    for (const FieldSpec &spec : kFieldMap) {
        // The date is left out because it already holds today's date in these modes.
        if (spec.field != Field::Date)
            QCOMPARE(fieldText(*form, spec.field), QString());
    }
}

void TestRecordStartup::viewShowsFirstRecord()
{
    RegisterFixture fixture;
    // The row with the higher id is added first, so the test tells the first row of the table (4)
    // from the one with the smallest id (2).
    const AddressRecord first =
        sampleRecord(QStringLiteral("4    "), QStringLiteral("Ames"), QStringLiteral("Female"));
    fixture.addRows({first, sampleRecord(QStringLiteral("2    "), QStringLiteral("Berg"))});
    auto form = test::openForm(FormMode::View);
    QVERIFY(form);
    // Date is included here, unlike outside View: the stored date must replace today's.
    for (const FieldSpec &spec : kFieldMap)
        QCOMPARE(fieldText(*form, spec.field), first.text(spec.field));
    QVERIFY(!form->txtAccount->isEnabled());
}

void TestRecordStartup::viewOnUnshowableFields()
{
    RegisterFixture fixture;
    // Two values the form can't display: a sex that is not in the two-entry list, and a home page
    // with no value at all. Each must show as empty without stopping the fields around it from
    // being filled.
    AddressRecord odd =
        sampleRecord(QStringLiteral("1    "), QStringLiteral("Ames"), QStringLiteral("Unknown"));
    odd.setValue(Field::HomePage, std::nullopt);
    fixture.addRows({odd});
    auto form = test::openForm(FormMode::View);
    QVERIFY(form);
    QCOMPARE(form->ComboSex->currentIndex(), -1);
    QCOMPARE(fieldText(*form, Field::HomePage), QString());
    QCOMPARE(fieldText(*form, Field::LastName), QStringLiteral("Ames"));
    QCOMPARE(fieldText(*form, Field::Comments), odd.text(Field::Comments));
}

void TestRecordStartup::viewOnEmptyTable()
{
    RegisterFixture fixture;
    auto form = test::openForm(FormMode::View);
    QVERIFY(form);
    // Both ends true at once is how a recordset says it has no rows.
    QVERIFY(Module1::rsAddress->eof() && Module1::rsAddress->bof());
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field != Field::Date)
            QCOMPARE(fieldText(*form, spec.field), QString());
    }
}

void TestRecordStartup::openingsReplaceHandlesCleanly()
{
    RegisterFixture fixture;
    // Installed before the first opening, so warnings from replacing the handles are caught as
    // well as those from opening them.
    WarningRecorder warnings;
    auto first = test::openForm(FormMode::Find);
    QVERIFY(first);
    const auto firstTable = Module1::rsAddress.get();
    const auto firstConnection = Module1::cnAddress.get();
    QCOMPARE(Module1::cnAddress->Provider, QStringLiteral("Microsoft.Jet.OLEDB.3.51"));
    // Opening the form leaves the lookup cursor closed, since no id has been entered yet.
    QCOMPARE(Module1::rsFind.State(), int(KeyedRecordset::adStateClosed));
    first.reset();
    // Closing the form releases nothing.
    QCOMPARE(Module1::rsAddress.get(), firstTable);

    auto second = test::openForm(FormMode::View);
    QVERIFY(second);
    QVERIFY(Module1::rsAddress.get() != firstTable);
    QVERIFY(Module1::cnAddress.get() != firstConnection);
    second.reset();
    // Releasing comes before the warnings are read, so that any raised by closing the last handles
    // are counted too.
    Module1::Release();
    QCOMPARE(warnings.warnings(), QStringList());
}

void TestRecordStartup::unreadableCounterKeepsFormClosed()
{
    RegisterFixture fixture;
    // A directory under the counter's name exists but can't be read as a file, whatever rights the
    // account running the test has.
    QVERIFY(QDir(fixture.dir()).mkdir(QStringLiteral("AccNo.cnt")));
    test::MessageRecorder messages;

    frmMain menu;
    menu.show();
    bool formShown = false;
    // Queued before the click because a modal form would hold the click until it closes. The timer
    // would then fire inside the form's own event loop, note the form and close it, so a wrong
    // opening fails the test instead of hanging it.
    QTimer::singleShot(0, [&] {
        if (auto *form = qobject_cast<frmNew *>(QApplication::activeModalWidget())) {
            formShown = true;
            form->close();
        }
    });
    menu.findChild<QPushButton *>(QStringLiteral("cmdNew"))->click();
    // When no form opened, the timer is still pending. It has to run here, while the locals it
    // refers to exist and before its result is checked.
    QCoreApplication::processEvents();
    QVERIFY(!formShown);
    QVERIFY(menu.isVisible());
    QCOMPARE(messages.messages().size(), 1);
    QVERIFY2(messages.texts().first().contains(QStringLiteral("AccNo.cnt")),
             qPrintable(messages.texts().first()));
}

void TestRecordStartup::failedReadKeepsFormClosed_data()
{
    QTest::addColumn<int>("failingCall"); // of the table cursor's store
    QTest::newRow("first row") << 1;
    // Without a counter file the next id comes from the largest stored one: a failed
    // read of it must not offer "1" as if the table were empty.
    QTest::newRow("largest id") << 2;
}

void TestRecordStartup::failedReadKeepsFormClosed()
{
    QFETCH(int, failingCall);
    RegisterFixture fixture;
    // The row is stored before failures are set up, so that the failing call is counted among the
    // reads of the opening.
    fixture.addRows({sampleRecord(QStringLiteral("7    "), QStringLiteral("Seven"))});
    test::FailingStores failing(1, failingCall);
    test::MessageRecorder messages;

    frmMain menu;
    menu.show();
    bool formShown = false;
    QTimer::singleShot(0, [&] {
        if (auto *form = qobject_cast<frmNew *>(QApplication::activeModalWidget())) {
            formShown = true;
            form->close();
        }
    });
    menu.findChild<QPushButton *>(QStringLiteral("cmdNew"))->click();
    QCoreApplication::processEvents();
    QVERIFY(!formShown);
    QVERIFY(menu.isVisible());
    QCOMPARE(messages.texts(), QStringList{QStringLiteral("The database file %1 cannot be read: %2.")
                                               .arg(fixture.databasePath(), test::kInjectedFailure)});
    QVERIFY(!fixture.counterExists());
    // A failed opening must not leave a half-opened table behind in the shared handle.
    QVERIFY(!Module1::rsAddress);
}

void TestRecordStartup::unopenableDatabaseIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content");
    // Through the whole opening the menu makes, as for a Create.
    QTest::addColumn<bool>("inCreate");
    // The explicit lengths keep the zero bytes, at which a plain literal would end: 4 + 15 + 1 =
    // 20 here, and 15 + 1 = 16 for the next one.
    const QByteArray otherEngine =
        QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(2000, 'x');
    // A valid signature followed by filler, 16 + 4080 = 4096 bytes in all, so the file can't be
    // turned away by its first bytes alone.
    const QByteArray damaged = QByteArray("SQLite format 3\x00", 16) + QByteArray(4080, '\x7f');
    QTest::newRow("another engine's file") << otherEngine << false;
    QTest::newRow("damaged sqlite header") << damaged << false;
    QTest::newRow("another engine's file, in Create") << otherEngine << true;
    QTest::newRow("damaged sqlite header, in Create") << damaged << true;
}

void TestRecordStartup::unopenableDatabaseIsLeftAlone()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, inCreate);
    RegisterFixture fixture;
    QVERIFY(test::writeFileBytes(fixture.databasePath(), content));
    fixture.writeCounter("5\r\n");
    test::MessageRecorder messages;
    // Prepare runs the whole opening and yields nothing on failure, while Form_Load is the form's
    // own step and returns false. Both must refuse with the same single message.
    if (inCreate) {
        QVERIFY(!frmNew::Prepare(FormMode::Create));
    } else {
        frmNew form;
        QVERIFY(!form.Form_Load());
    }
    QCOMPARE(messages.messages().size(), 1);
    QVERIFY2(messages.texts().first().contains(QStringLiteral("Address.mdb")),
             qPrintable(messages.texts().first()));
    QCOMPARE(test::fileBytes(fixture.databasePath()), content);
    QCOMPARE(fixture.counterBytes(), QByteArray("5\r\n"));
    // Looks for leftover temporary files beside the counter. Hidden is needed because names that
    // start with a dot are otherwise not listed.
    QCOMPARE(QFileInfo(fixture.counterPath())
                 .dir()
                 .entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden),
             QStringList());
}

// Reading a FIFO for the settings would hang the form's opening.
void TestRecordStartup::settingsFromAFifoAreNamed()
{
    RegisterFixture fixture;
    if (fixture.onServer())
        QSKIP("the server's settings are the fixture's own file");
    const QString settings =
        QFileInfo(fixture.databasePath()).dir().filePath(QStringLiteral("Kinroll/Kinroll.conf"));
    // mkfifo doesn't create missing parent directories, so the folder has to exist first.
    QVERIFY(QDir().mkpath(QFileInfo(settings).absolutePath()));
    QCOMPARE(mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
    test::MessageRecorder messages;
    frmNew form;
    QVERIFY(!form.Form_Load());
    QCOMPARE(
        messages.texts(),
        QStringList{QStringLiteral("The settings file %1 is a FIFO, not a regular file: Kinroll reads its "
                                   "settings only from a regular file. Remove it, or put a regular file in "
                                   "its place.")
                        .arg(settings)});
    // The refusal comes before any database file is created.
    QVERIFY(!QFile::exists(fixture.databasePath()));
}

QTEST_MAIN(TestRecordStartup)
#include "test_record_startup.moc"
