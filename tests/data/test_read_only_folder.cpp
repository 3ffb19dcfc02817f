#include "data/sqlite/sqlite_address_store.h"

#include "store_fixture.h"
#include "tests/support/as_nobody.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kinroll;
using namespace kinroll::test;

// The register keeps SQLite's rollback journal: a register in a folder Kinroll may
// not write opens and reads all the same (write-ahead logging would need a file of
// its own beside it even to read), and writes fail with a reason, changing nothing.
class TestReadOnlyFolder : public QObject
{
    Q_OBJECT

private slots:
    void opensForReadingInAFolderItCannotWrite();
};

void TestReadOnlyFolder::opensForReadingInAFolderItCannotWrite()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Address.mdb"));
    {
        OpenedStore opened = openSqliteStore(path);
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        for (const char *name : {"Adams", "Baker"})
            QVERIFY(
                opened.value()->insert(makeRecord(QString::number(name[0]), QString::fromLatin1(name))).ok());
    }
    // Bytes 18 and 19 of the header: 1 for the rollback journal, 2 for write-ahead logging.
    const QByteArray before = fileBytes(path);
    QCOMPARE(before.mid(18, 2), QByteArray("\x01\x01", 2));

    // Kinroll runs as someone who may read the folder and the file but write neither.
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(
        path, readOnly & ~(QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)));
    QVERIFY(QFile::setPermissions(dir.path(), readOnly));
    QString program = QStringLiteral(KINROLL_STORE_READER);
    QStringList arguments{path};
    QProcess reader;
    QTemporaryDir nobodyFolder;
    if (permissionsIgnored()) {
        QString whyNot;
        const QStringList prefix = asNobodyPrefix(&whyNot);
        QVERIFY2(!prefix.isEmpty(), qPrintable(whyNot));
        QVERIFY(nobodyFolder.isValid());
        QVERIFY(QFile::setPermissions(nobodyFolder.path(), readOnly | QFileDevice::WriteOwner));
        const QString copy = copyForNobody(program, nobodyFolder.path());
        QVERIFY2(!copy.isEmpty(), qPrintable(nobodyFolder.path()));
        reader.setProcessEnvironment(
            environmentForNobody(QProcessEnvironment::systemEnvironment(), nobodyFolder.path()));
        arguments = prefix.mid(1) + QStringList{copy} + arguments;
        program = prefix.first();
    }
    reader.setProcessChannelMode(QProcess::MergedChannels);
    reader.start(program, arguments);
    const bool finished = reader.waitForFinished(30000);
    const QString output = QString::fromUtf8(reader.readAll());
    QVERIFY(QFile::setPermissions(dir.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY2(finished && reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0,
             qPrintable(output));
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.mid(0, 2), (QStringList{QStringLiteral("Adams"), QStringLiteral("Baker")}));
    QVERIFY2(lines[2].startsWith(QLatin1String("write: failed: ")), qPrintable(lines[2]));
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Address.mdb")});
}

QTEST_GUILESS_MAIN(TestReadOnlyFolder)
#include "test_read_only_folder.moc"
