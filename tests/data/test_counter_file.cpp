#include "data/counter_file.h"

#include "data_values.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace kinroll;

Q_DECLARE_METATYPE(CounterReading::Status)

namespace {

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

} // namespace

class TestCounterFile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void nextIdText_data();
    void nextIdText();
    void readsFirstLine_data();
    void readsFirstLine();
    void missingFile();
    void folderIsUnreadable();
    void noPermissionIsUnreadable();
    void defaultNameIsInWorkingDirectory();

    void advances_data();
    void advances();
    void writesExactBytes_data();
    void writesExactBytes();
    void failedWriteKeepsOldFile();

    void fallbackFromLargestId_data();
    void fallbackFromLargestId();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name = QStringLiteral("AccNo.cnt")) const { return m_dir->filePath(name); }
};

void TestCounterFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCounterFile::nextIdText_data()
{
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("nextId");
    QTest::newRow("short") << "7"
                           << "7    ";
    QTest::newRow("exact") << "12345"
                           << "12345";
    QTest::newRow("long") << "123456"
                          << "12345";
    QTest::newRow("not a number") << "abc"
                                  << "abc  ";
    QTest::newRow("blanks kept") << " 42"
                                 << " 42  ";
    QTest::newRow("empty") << ""
                           << "     ";
}

void TestCounterFile::nextIdText()
{
    QFETCH(QString, firstLine);
    QFETCH(QString, nextId);
    QCOMPARE(toNextIdText(firstLine), nextId);
}

void TestCounterFile::readsFirstLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<CounterReading::Status>("status");
    QTest::addColumn<QString>("nextId");

    using S = CounterReading::Status;
    QTest::newRow("as written") << QByteArray("7\r\n") << S::Ok << "7    ";
    QTest::newRow("no line end") << QByteArray("7") << S::Ok << "7    ";
    QTest::newRow("line feed only") << QByteArray("7\n8\n") << S::Ok << "7    ";
    QTest::newRow("six digits") << QByteArray("123456\r\n") << S::Ok << "12345";
    QTest::newRow("not a number, more lines") << QByteArray("abc\r\n9\r\n") << S::Ok << "abc  ";
    QTest::newRow("8-bit text") << QByteArray("\xe9t\xe9") << S::Ok << QStringLiteral(u"\u00e9t\u00e9  ");
    QTest::newRow("long first line") << QByteArray(10000, '1') + "\r\n" << S::Ok << "11111";
    QTest::newRow("empty file") << QByteArray() << S::Empty << "";
    QTest::newRow("empty first line") << QByteArray("\r\n7\r\n") << S::Empty << "";
}

void TestCounterFile::readsFirstLine()
{
    QFETCH(QByteArray, content);
    QFETCH(CounterReading::Status, status);
    QFETCH(QString, nextId);

    writeBytes(path(), content);
    const CounterReading reading = readCounter(path());
    QCOMPARE(reading.status, status);
    QCOMPARE(reading.nextIdText, nextId);
    QVERIFY(reading.error.isEmpty());
    QCOMPARE(readBytes(path()), content);
}

void TestCounterFile::missingFile()
{
    const CounterReading reading = readCounter(path());
    QCOMPARE(reading.status, CounterReading::Status::Missing);
    QVERIFY(!QFile::exists(path()));
}

void TestCounterFile::folderIsUnreadable()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("AccNo.cnt")));
    const CounterReading reading = readCounter(path());
    QCOMPARE(reading.status, CounterReading::Status::Unreadable);
    QVERIFY2(reading.error.contains(path()), qPrintable(reading.error));
    QVERIFY2(reading.error.contains(QLatin1String("folder")), qPrintable(reading.error));
}

void TestCounterFile::noPermissionIsUnreadable()
{
    if (geteuid() == 0)
        QSKIP("root reads a file without read permission");
    writeBytes(path(), "7\r\n");
    QVERIFY(QFile::setPermissions(path(), QFileDevice::Permissions()));
    const CounterReading reading = readCounter(path());
    QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(reading.status, CounterReading::Status::Unreadable);
    QVERIFY2(reading.error.contains(path()), qPrintable(reading.error));
}

void TestCounterFile::defaultNameIsInWorkingDirectory()
{
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const CounterWrite written = writeCounter(8);
    const CounterReading reading = readCounter();
    QDir::setCurrent(previous);

    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(readBytes(path(QString::fromLatin1(kCounterFileName))), QByteArray("8\r\n"));
    QCOMPARE(reading.nextIdText, QStringLiteral("8    "));
}

void TestCounterFile::advances_data()
{
    QTest::addColumn<QString>("nextId");
    QTest::addColumn<std::optional<qint16>>("advanced");

    const std::optional<qint16> overflow;
    auto v = [](int x) { return std::optional<qint16>(qint16(x)); };
    QTest::newRow("padded") << "7    " << v(8);
    QTest::newRow("first five of six digits") << "12345" << v(12346);
    QTest::newRow("not a number") << "abc  " << v(1);
    QTest::newRow("negative") << "-1   " << v(0);
    QTest::newRow("smallest") << "-32768" << v(-32767);
    QTest::newRow("half rounds to even") << "2.5  " << v(3);
    QTest::newRow("to the largest") << "32766" << v(32767);
    QTest::newRow("past the largest") << "32767" << overflow;
    QTest::newRow("read overflow") << "32767.5" << overflow;
    QTest::newRow("read overflow, negative") << "-32769" << overflow;
}

void TestCounterFile::advances()
{
    QFETCH(QString, nextId);
    QFETCH(std::optional<qint16>, advanced);
    QCOMPARE(advancedValue(nextId), advanced);
}

void TestCounterFile::writesExactBytes_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("positive") << 8 << QByteArray("8\r\n");
    QTest::newRow("negative") << -4 << QByteArray("-4\r\n");
    QTest::newRow("zero") << 0 << QByteArray("0\r\n");
    QTest::newRow("largest") << 32767 << QByteArray("32767\r\n");
    QTest::newRow("smallest") << -32768 << QByteArray("-32768\r\n");
}

void TestCounterFile::writesExactBytes()
{
    QFETCH(int, value);
    QFETCH(QByteArray, bytes);

    // Replaces a longer file completely.
    writeBytes(path(), "123456789\r\nmore lines\r\n");
    const CounterWrite written = writeCounter(qint16(value), path());
    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(readBytes(path()), bytes);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("AccNo.cnt")});
}

void TestCounterFile::failedWriteKeepsOldFile()
{
    // A folder in the counter file's place.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("AccNo.cnt")));
    CounterWrite written = writeCounter(8, path());
    QVERIFY(!written.ok);
    QVERIFY2(written.error.contains(path()), qPrintable(written.error));
    QVERIFY(QFileInfo(path()).isDir());

    if (geteuid() == 0)
        QSKIP("root writes into a read-only folder");
    const QString sub = m_dir->filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkdir(sub));
    const QString file = sub + QLatin1String("/AccNo.cnt");
    writeBytes(file, "7\r\n");
    QVERIFY(QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    written = writeCounter(8, file);
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!written.ok);
    QVERIFY(!written.error.isEmpty());
    QCOMPARE(readBytes(file), QByteArray("7\r\n"));
}

void TestCounterFile::fallbackFromLargestId_data()
{
    QTest::addColumn<std::optional<int>>("largest");
    QTest::addColumn<QString>("nextId");
    QTest::newRow("empty table") << std::optional<int>() << "1    ";
    QTest::newRow("after 6") << std::optional<int>(6) << "7    ";
    QTest::newRow("negative") << std::optional<int>(-3) << "-2   ";
    QTest::newRow("last id left") << std::optional<int>(32766) << "32767";
    // No id is left: the taken 32767, which Create refuses.
    QTest::newRow("none left") << std::optional<int>(32767) << "32767";
}

void TestCounterFile::fallbackFromLargestId()
{
    QFETCH(std::optional<int>, largest);
    QFETCH(QString, nextId);
    QCOMPARE(nextIdTextFromLargest(largest), nextId);
    if (largest && *largest == 32767)
        QCOMPARE(advancedValue(nextId), std::optional<qint16>());
}

QTEST_GUILESS_MAIN(TestCounterFile)
#include "test_counter_file.moc"
