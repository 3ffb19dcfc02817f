// Writes through the record form on a register whose data pages are damaged: each
// is refused with one message naming the file, and neither the file nor the counter
// changes.

#include "tests/record/record_fixture.h"
#include "tests/support/damaged_register.h"
#include "tests/support/file_bytes.h"
#include "tests/support/message_recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace kinroll;
using kinroll::test::RegisterFixture;

Q_DECLARE_METATYPE(kinroll::FormMode)

class TestDamagedRegister : public QObject
{
    Q_OBJECT

private slots:
    void writesRefused_data();
    void writesRefused();
};

void TestDamagedRegister::writesRefused_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::newRow("Create") << FormMode::Create;
    QTest::newRow("Modify") << FormMode::Modify;
    QTest::newRow("Delete") << FormMode::Delete;
}

void TestDamagedRegister::writesRefused()
{
    QFETCH(FormMode, mode);
    RegisterFixture fixture;
    if (fixture.onServer())
        QSKIP("a damaged file is an SQLite register's fault");
    // Damaged elsewhere and brought here, as a user's file is: this run never saw it sound.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString source = elsewhere.filePath(QStringLiteral("Address.mdb"));
    QVERIFY(test::writeLongRegister(source, 60));
    QVERIFY(test::damageDataPage(source) > 0);
    QVERIFY(QFile::copy(source, fixture.databasePath()));
    fixture.writeCounter("61\r\n");
    const QByteArray databaseBefore = test::fileBytes(fixture.databasePath());
    const QByteArray counterBefore = fixture.counterBytes();

    test::MessageRecorder messages;
    auto form = test::openForm(mode);
    QVERIFY(form);
    if (mode == FormMode::Create) {
        const AddressRecord typed = test::sampleRecord(QString(), QStringLiteral("Newman"));
        test::typeRecord(*form, typed);
    } else {
        test::lookUp(*form, QStringLiteral("1"));
        QCOMPARE(messages.texts(), QStringList());
        if (mode == FormMode::Modify)
            test::setFieldText(*form, Field::City, QStringLiteral("Elsewhere"));
    }
    form->cmdCreate->click();
    const QString file = QDir::toNativeSeparators(QFileInfo(fixture.databasePath()).absoluteFilePath());
    QCOMPARE(messages.texts(), QStringList{damagedFileMessage(file)});
    QVERIFY(form->isVisible());
    // Another try in the same opening: still refused, and not said again.
    form->cmdCreate->click();
    QCOMPARE(messages.texts().size(), 1);
    QVERIFY(form->isVisible());

    form.reset();
    QCOMPARE(test::fileBytes(fixture.databasePath()), databaseBefore);
    QCOMPARE(fixture.counterBytes(), counterBefore);
}

QTEST_MAIN(TestDamagedRegister)
#include "test_damaged_register.moc"
