/*
 * Follows the system information button from the registry lookup down to the started program.
 * StartSysInfo and GetKeyValue run in a dialog that was given a fake registry and launcher, so the
 * tables set the input and the tests compare what was started, the message shown, the keys opened
 * and the handles left over. HiveRegistry reads registry text written to a temporary file, and
 * ProcessLauncher runs or looks for small scripts in the same temporary folder. initTestCase must
 * come first: it makes the folders and moves the working directory into the one holding the tool.
 */
#include "forms/about/frm_about.h"
#include "tests/about/fake_system.h"
#include "tests/support/file_bytes.h"
#include "tests/support/message_recorder.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace kinroll;
using kinroll::test::fileBytes;
using kinroll::test::writeFileBytes;

namespace {

const QString kToolKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString kFolderKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString kUnavailable = QStringLiteral("System Information Is Unavailable At This Time");

// A stand-in for the folder value: "<tool dir>" holds MSINFO32.EXE, "<empty dir>" does not.
const QString kToolDir = QStringLiteral("<tool dir>");
const QString kEmptyDir = QStringLiteral("<empty dir>");

} // namespace

class TestSysInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startSysInfo_data();
    void startSysInfo();
    void getKeyValue_data();
    void getKeyValue();
    void bufferFilledWithoutZeroThrows();
    void hive_data();
    void hive();
    void hiveDrivesTheButton();
    void processLauncherKeepsThePathWhole();
    void processLauncherReportsAMissingProgram();
    void processLauncherSearchesOnlyAbsoluteFolders_data();
    void processLauncherSearchesOnlyAbsoluteFolders();

private:
    // Deleted with its contents when the test object is destroyed.
    QTemporaryDir m_temp;
    QString m_toolDir;
    QString m_emptyDir;
};

void TestSysInfo::initTestCase()
{
    QVERIFY(m_temp.isValid());
    m_toolDir = m_temp.filePath(QStringLiteral("with tool"));
    m_emptyDir = m_temp.filePath(QStringLiteral("without tool"));
    QVERIFY(QDir().mkpath(m_toolDir));
    QVERIFY(QDir().mkpath(m_emptyDir));
    // The file only has to exist: the tests that reach this tool use FakeLauncher, which records
    // the path and runs nothing.
    QVERIFY(writeFileBytes(m_toolDir + QStringLiteral("/MSINFO32.EXE"), "#!/bin/sh\n"));
    // A relative path must not reach a tool that happens to lie in the working directory.
    QVERIFY(QDir::setCurrent(m_toolDir));
}

// The rows fix an order of three sources: the tool's own value, the folder value, then the
// installed programs. A source that can be read ends the search even if it is of no use. So an
// expandable string in the first value means the message, not a look at the folder, and a folder
// without the tool means the message, not a fallback program.
void TestSysInfo::startSysInfo_data()
{
    QTest::addColumn<quint32>("toolType"); // 0: no PATH value
    QTest::addColumn<QByteArray>("toolData");
    QTest::addColumn<QString>("folder");        // empty: no MSINFO value
    QTest::addColumn<QStringList>("installed"); // fallback programs on PATH
    QTest::addColumn<bool>("startSucceeds");
    QTest::addColumn<QString>("started"); // empty: nothing may be started
    QTest::addColumn<QStringList>("keysRead");

    const QStringList both = {kToolKey, kFolderKey};
    const QStringList firstOnly = {kToolKey};
    // The length is given because a plain literal would end at its first zero: 17 characters and
    // the zero make 18.
    const QByteArray hardinfo("/usr/bin/hardinfo\0", 18);
    const QString inToolDir = kToolDir + QStringLiteral("/MSINFO32.EXE");
    // Listed in the opposite order to the one expected: the row with neither value wants
    // gnome-system-monitor, so the dialog's own list decides, not this one.
    const QStringList someInstalled = {QStringLiteral("ksysguard"), QStringLiteral("gnome-system-monitor")};

    QTest::newRow("first value names the tool; the folder is not read")
        << kRegSz << hardinfo << kToolDir << someInstalled << true << "/usr/bin/hardinfo" << firstOnly;
    QTest::newRow("only the folder, tool in it")
        << 0u << QByteArray() << kToolDir << someInstalled << true << inToolDir << both;
    QTest::newRow("only the folder, tool missing from it")
        << 0u << QByteArray() << kEmptyDir << someInstalled << true << QString() << both;
    // The working directory holds MSINFO32.EXE, so a lookup in \".\" would find it. Nothing
    // started means that the relative folder itself was turned down.
    QTest::newRow("only the folder, a relative one")
        << 0u << QByteArray() << "." << someInstalled << true << QString() << both;
    QTest::newRow("first value an expandable string")
        << kRegExpandSz << hardinfo << kToolDir << someInstalled << true << QString() << firstOnly;
    QTest::newRow("first value a number") << kRegDword << QByteArray("\x2a\0\0\0", 4) << kToolDir
                                          << someInstalled << true << QString() << firstOnly;
    // A name without a folder is not looked up or started, and the search ends here all the same.
    QTest::newRow("first value a bare program name") << kRegSz << QByteArray("hardinfo\0", 9) << kToolDir
                                                     << someInstalled << true << QString() << firstOnly;
    // This row and the next two stand at the edge of a 1024-byte buffer. Here 1024 bytes fit but
    // leave no room for a closing zero, the case in which GetKeyValue throws, and the user gets
    // the usual message.
    QTest::newRow("first value fills the buffer without a zero")
        << kRegSz << QByteArray(1024, 'a') << kToolDir << someInstalled << true << QString() << firstOnly;
    // 1 + 1022 + 1 bytes make 1024, so the value just fits, and the 1023 characters before the
    // zero are the path.
    QTest::newRow("first value fills the buffer, zero last")
        << kRegSz << QByteArray('/' + QByteArray(1022, 'a') + '\0') << QString() << QStringList() << true
        << QString('/' + QString(1022, 'a')) << firstOnly;
    // 1 + 1023 + 1 bytes make 1025, which the registry refuses to read. That counts as no value,
    // so the folder comes next.
    QTest::newRow("first value too long to read, the folder used")
        << kRegSz << QByteArray('/' + QByteArray(1023, 'a') + '\0') << kToolDir << QStringList() << true
        << inToolDir << both;
    QTest::newRow("neither value: first installed program of the list")
        << 0u << QByteArray() << QString() << someInstalled << true << "/usr/bin/gnome-system-monitor"
        << both;
    QTest::newRow("neither value, none installed")
        << 0u << QByteArray() << QString() << QStringList() << true << QString() << both;
    // The launcher notes the program before it fails, so the row expects both the start and the
    // message.
    QTest::newRow("the launcher fails")
        << kRegSz << hardinfo << QString() << QStringList() << false << "/usr/bin/hardinfo" << firstOnly;
}

void TestSysInfo::startSysInfo()
{
    QFETCH(quint32, toolType);
    QFETCH(QByteArray, toolData);
    QFETCH(QString, folder);
    QFETCH(QStringList, installed);
    QFETCH(bool, startSucceeds);
    QFETCH(QString, started);
    QFETCH(QStringList, keysRead);
    // Puts the real folders in for the placeholders, in the registry value and in the expected
    // path alike. The argument is a copy, so the table's string stays as it was.
    const auto place = [this](QString path) {
        return path.replace(kToolDir, m_toolDir).replace(kEmptyDir, m_emptyDir);
    };

    test::FakeRegistry registry;
    // With no values given, the two lookups fail in different ways: this key opens but has no
    // PATH, while the folder key does not open at all.
    registry.addKey(kToolKey); // the key alone, as an installation that lost its value leaves it
    if (toolType != 0)
        registry.setValue(kToolKey, QStringLiteral("PATH"), toolType, toolData);
    if (!folder.isEmpty())
        registry.setString(kFolderKey, QStringLiteral("MSINFO"), place(folder));
    test::FakeLauncher launcher;
    launcher.startSucceeds = startSucceeds;
    for (const QString &name : installed)
        launcher.installed.insert(name, QStringLiteral("/usr/bin/") + name);
    test::MessageRecorder messages;

    frmAbout about;
    about.setSystem(registry, launcher);
    about.StartSysInfo();

    QCOMPARE(launcher.started, started.isEmpty() ? QStringList() : QStringList{place(started)});
    // The message is due in two cases: nothing fit to start was found, or the start itself failed.
    const bool fails = started.isEmpty() || !startSucceeds;
    QCOMPARE(messages.texts(), fails ? QStringList{kUnavailable} : QStringList());
    if (fails) {
        QCOMPARE(messages.messages().first().title, QStringLiteral("Kinroll"));
        QCOMPARE(messages.messages().first().icon, MessageIcon::None);
    }
    QCOMPARE(registry.opened, keysRead);
    // One entry for each key opened, all with the same rights: a row that reads both keys must
    // give two.
    QCOMPARE(registry.accessAsked, QList<quint32>(keysRead.size(), 0x20019u));
    // Holds for the failing rows too, among them the one where reading the value throws.
    QCOMPARE(registry.openHandles(), 0);
}

// Three results are told apart by the text left in KeyVal: a value that was read replaces it, a
// value of a type not handled leaves it and still counts as read, and a missing key or value
// empties it and returns false.
void TestSysInfo::getKeyValue_data()
{
    QTest::addColumn<bool>("keyExists");
    QTest::addColumn<quint32>("type"); // 0: no such value
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("value"); // KeyVal held "before" on entry

    QTest::newRow("string") << true << kRegSz << QByteArray("/usr/bin/hardinfo\0", 18) << true
                            << "/usr/bin/hardinfo";
    // A missing zero does no harm while the buffer has room to spare; only a full buffer without
    // one is an error.
    QTest::newRow("string stored without its zero")
        << true << kRegSz << QByteArray("/usr/bin/hardinfo") << true << "/usr/bin/hardinfo";
    QTest::newRow("string cut at its first zero")
        << true << kRegSz << QByteArray("/usr/bin/a\0/junk\0", 17) << true << "/usr/bin/a";
    // The data is a single zero, so the value is there and read, but its text is empty. The return
    // value alone sets this apart from the missing value below.
    QTest::newRow("empty string") << true << kRegSz << QByteArray("\0", 1) << true << "";
    // The literal is split because \"b\" and \"e\" are hex digits and would be taken into the
    // \\xbc escape. 5 + 2 + 3 bytes and the zero make 11. The expected text is decoded as UTF-8,
    // so the row needs a locale with that encoding.
    QTest::newRow("8-bit text") << true << kRegSz
                                << QByteArray("/opt/\xc3\xbc"
                                              "ber\0",
                                              11)
                                << true
                                << QString::fromUtf8("/opt/\xc3\xbc"
                                                     "ber");
    // The low byte comes first: 2a 01 00 00 is 0x0000012A, written as hex capitals without leading
    // zeros, 12A.
    QTest::newRow("number") << true << kRegDword << QByteArray("\x2a\x01\0\0", 4) << true << "12A";
    QTest::newRow("expandable string keeps what was there")
        << true << kRegExpandSz << QByteArray("/usr/bin/x\0", 11) << true << "before";
    QTest::newRow("multiple strings keep what was there")
        << true << kRegMultiSz << QByteArray("/a\0/b\0\0", 7) << true << "before";
    QTest::newRow("no such value") << true << 0u << QByteArray() << false << "";
    QTest::newRow("no such key") << false << 0u << QByteArray() << false << "";
}

void TestSysInfo::getKeyValue()
{
    QFETCH(bool, keyExists);
    QFETCH(quint32, type);
    QFETCH(QByteArray, data);
    QFETCH(bool, read);
    QFETCH(QString, value);

    test::FakeRegistry registry;
    if (keyExists)
        registry.addKey(kToolKey);
    if (type != 0)
        registry.setValue(kToolKey, QStringLiteral("PATH"), type, data);
    test::FakeLauncher launcher;
    frmAbout about;
    about.setSystem(registry, launcher);

    QString keyVal = QStringLiteral("before");
    QCOMPARE(about.GetKeyValue(RegistryRoot::LocalMachine, kToolKey, QStringLiteral("PATH"), keyVal), read);
    QCOMPARE(keyVal, value);
    QCOMPARE(registry.accessAsked, QList<quint32>{0x20019u});
    QCOMPARE(registry.openHandles(), 0);
}

void TestSysInfo::bufferFilledWithoutZeroThrows()
{
    test::FakeRegistry registry;
    // setValue makes the key as well, so no addKey is needed.
    registry.setValue(kToolKey, QStringLiteral("PATH"), kRegSz, QByteArray(frmAbout::kValueBufferSize, 'a'));
    test::FakeLauncher launcher;
    frmAbout about;
    about.setSystem(registry, launcher);
    QString keyVal;
    QVERIFY_THROWS_EXCEPTION(SysInfoUnavailable, about.GetKeyValue(RegistryRoot::LocalMachine, kToolKey,
                                                                   QStringLiteral("PATH"), keyVal));
    // The key must be closed on the way out of the exception too.
    QCOMPARE(registry.openHandles(), 0);
}

// Each row asks one question of the registry text, or of no file at all, and says how far it gets:
// key refused, value refused, or value read with this type and these bytes.
void TestSysInfo::hive_data()
{
    QTest::addColumn<QByteArray>("hive");
    QTest::addColumn<QString>("key");
    QTest::addColumn<quint32>("access");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("outcome"); // 0: key not opened, 1: value not read, 2: read
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("data");
    enum { NoKey, NoValue, Read };

    const QByteArray hive = "Windows Registry Editor Version 5.00\n"
                            "; machine-wide values\n"
                            "\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Shared Tools\\MSINFO]\n"
                            "\"PATH\"=\"/usr/bin/hardinfo\"\n"
                            "  \"Quoted\" = \"say \\\"hi\\\" \\\\ bye\"  \n"
                            "\"Count\"=dword:0000012a\n"
                            "\"Expand\"=hex(2):2f,75,00\n"
                            "\"Raw\"=hex:de, ad\n"
                            "\"Broken\"=dword:xyz\n"
                            "\"Unclosed\"=\"/usr/bin/x\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Shared Tools Location]\n"
                            "\"MSINFO\"=\"/opt/msinfo\"\n";
    const QString tool = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
    const QString location = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");

    QTest::newRow("string, stored with its zero")
        << hive << tool << kKeyRead << "PATH" << int(Read) << kRegSz << QByteArray("/usr/bin/hardinfo\0", 18);
    QTest::newRow("names without regard to case")
        << hive << "software\\microsoft\\SHARED TOOLS\\msinfo" << kKeyRead << "path" << int(Read) << kRegSz
        << QByteArray("/usr/bin/hardinfo\0", 18);
    // Blanks around the name and the value are dropped, those inside the quotes kept: 14
    // characters and the zero make 15.
    QTest::newRow("escapes and blanks") << hive << tool << kKeyRead << "Quoted" << int(Read) << kRegSz
                                        << QByteArray("say \"hi\" \\ bye\0", 15);
    // The digits 0000012a are stored low byte first, as 2a 01 00 00.
    QTest::newRow("number") << hive << tool << kKeyRead << "Count" << int(Read) << kRegDword
                            << QByteArray("\x2a\x01\0\0", 4);
    // The number in brackets gives the type, here an expandable string; the plain hex of the next
    // row means binary. The bytes are taken as written, so the zero is there only because the text
    // lists it.
    QTest::newRow("typed bytes") << hive << tool << kKeyRead << "Expand" << int(Read) << kRegExpandSz
                                 << QByteArray("/u\0", 3);
    QTest::newRow("binary") << hive << tool << kKeyRead << "Raw" << int(Read) << kRegBinary
                            << QByteArray("\xde\xad");
    QTest::newRow("a malformed number is no value")
        << hive << tool << kKeyRead << "Broken" << int(NoValue) << 0u << QByteArray();
    QTest::newRow("an unclosed string is no value")
        << hive << tool << kKeyRead << "Unclosed" << int(NoValue) << 0u << QByteArray();
    // MSINFO stands under the second key, so asking the first for it must find nothing.
    QTest::newRow("values belong to their own key")
        << hive << tool << kKeyRead << "MSINFO" << int(NoValue) << 0u << QByteArray();
    QTest::newRow("second key") << hive << location << kKeyRead << "MSINFO" << int(Read) << kRegSz
                                << QByteArray("/opt/msinfo\0", 12);
    // Both keys of the text begin with this path, but it has no section of its own, so it does not
    // open.
    QTest::newRow("missing key") << hive << "SOFTWARE\\Microsoft" << kKeyRead << "PATH" << int(NoKey) << 0u
                                 << QByteArray();
    // The key exists and opens with kKeyRead in the rows above, so only the rights asked for can
    // be the reason for the refusal.
    QTest::newRow("write rights refused")
        << hive << tool << 0x2003Fu << "PATH" << int(NoKey) << 0u << QByteArray();
    // For an empty text hive() writes no file, so the registry is given a path where nothing
    // exists.
    QTest::newRow("no hive file") << QByteArray() << tool << kKeyRead << "PATH" << int(NoKey) << 0u
                                  << QByteArray();
}

void TestSysInfo::hive()
{
    QFETCH(QByteArray, hive);
    QFETCH(QString, key);
    QFETCH(quint32, access);
    QFETCH(QString, name);
    QFETCH(int, outcome);
    QFETCH(quint32, type);
    QFETCH(QByteArray, data);

    const QString path = m_temp.filePath(QStringLiteral("registry.reg"));
    // All rows share this path. Without the removal, the row without a file would read the text of
    // the row before.
    QFile::remove(path);
    if (!hive.isEmpty())
        QVERIFY(writeFileBytes(path, hive));
    HiveRegistry registry(path);

    const std::optional<RegistryKey> handle = registry.openKey(RegistryRoot::LocalMachine, key, access);
    // The names of the outcomes are local to hive_data, so the plain numbers are used here: 0 is a
    // key not opened, and the row ends there.
    QCOMPARE(handle.has_value(), outcome != 0);
    if (!handle)
        return;
    QByteArray buffer(64, '\0');
    quint32 readType = 0;
    int length = 0;
    QCOMPARE(registry.queryValue(*handle, name, readType, buffer, length), outcome == 2);
    if (outcome == 2) {
        QCOMPARE(readType, type);
        // length counts the bytes stored, with a string's closing zero; the rest of the 64-byte
        // buffer is not compared.
        QCOMPARE(buffer.left(length), data);
    }
    registry.closeKey(*handle);
    // A handle must be dead once closed, even for a name that was read a moment ago.
    QVERIFY(!registry.queryValue(*handle, name, readType, buffer, length));
}

void TestSysInfo::hiveDrivesTheButton()
{
    const QString path = m_temp.filePath(QStringLiteral("registry.reg"));
    QFile::remove(path);
    // The text has only the folder key, so the first lookup fails and the second leads to the
    // tool. The folder goes in unescaped, which works because Qt's paths use forward slashes and a
    // backslash would start an escape.
    QVERIFY(writeFileBytes(path,
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Shared Tools Location]\n\"MSINFO\"=\"" +
                               m_toolDir.toLocal8Bit() + "\"\n"));
    HiveRegistry registry(path);
    test::FakeLauncher launcher;
    test::MessageRecorder messages;
    frmAbout about;
    about.setSystem(registry, launcher);
    about.cmdSysInfo->click();
    QCOMPARE(launcher.started, QStringList{m_toolDir + QStringLiteral("/MSINFO32.EXE")});
    QVERIFY(messages.texts().isEmpty());
}

void TestSysInfo::processLauncherKeepsThePathWhole()
{
    // Run through a shell or split at blanks, this name would run "sys" and "touch pwned".
    const QString program = m_temp.filePath(QStringLiteral("sys info; touch pwned"));
    const QString marker = m_temp.filePath(QStringLiteral("ran"));
    // The script writes the number of its arguments to the marker, so \"0\" shows both that it ran
    // and that no part of its name was split off. The quotes keep a marker path with blanks in one
    // piece.
    QVERIFY(writeFileBytes(program, "#!/bin/sh\necho \"$#\" > \"" + marker.toLocal8Bit() + "\"\n"));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    ProcessLauncher launcher;
    QVERIFY(launcher.start(program));
    // Retried because the program runs on its own after start() returns and may not have written
    // yet.
    QTRY_COMPARE(fileBytes(marker), QByteArray("0\n")); // started, with no arguments
    // The working directory is where a stray touch would leave its file; the folder of the script
    // is checked as well.
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
    QVERIFY(!QFile::exists(m_temp.filePath(QStringLiteral("pwned"))));
}

void TestSysInfo::processLauncherReportsAMissingProgram()
{
    ProcessLauncher launcher;
    QVERIFY(!launcher.start(m_temp.filePath(QStringLiteral("no such program"))));
}

void TestSysInfo::processLauncherSearchesOnlyAbsoluteFolders_data()
{
    // "<abs>" stands for an absolute folder holding the tool; the working directory
    // and its "bin" hold a planted one.
    QTest::addColumn<QString>("pathValue");
    QTest::addColumn<QString>("found");
    QTest::newRow("dot") << "."
                         << "";
    // A lone colon makes two empty entries, which Unix shells read as the current directory, here
    // the one with the planted tool.
    QTest::newRow("empty entry") << ":"
                                 << "";
    QTest::newRow("relative folder") << "bin"
                                     << "";
    // The planted tool would be met first, so the expected path shows that the search skips the
    // dot and goes on, and does not give up there.
    QTest::newRow("dot before an absolute folder") << ".:<abs>"
                                                   << "<abs>/hardinfo";
    QTest::newRow("empty entry before an absolute folder") << ":<abs>"
                                                           << "<abs>/hardinfo";
    QTest::newRow("absolute folder") << "<abs>"
                                     << "<abs>/hardinfo";
}

void TestSysInfo::processLauncherSearchesOnlyAbsoluteFolders()
{
    QFETCH(QString, pathValue);
    QFETCH(QString, found);

    const QString planted = m_temp.filePath(QStringLiteral("planted"));
    const QString installed = m_temp.filePath(QStringLiteral("installed"));
    QVERIFY(QDir().mkpath(planted + QStringLiteral("/bin")));
    QVERIFY(QDir().mkpath(installed));
    // The planted tools may be executed as well, so a missing right cannot be why they are passed
    // over.
    const auto exe = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const QString &tool :
         {planted + QStringLiteral("/hardinfo"), planted + QStringLiteral("/bin/hardinfo"),
          installed + QStringLiteral("/hardinfo")}) {
        QVERIFY(writeFileBytes(tool, "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(tool, exe));
    }

    // PATH and the working directory belong to the whole process. Both are put back before the
    // result is compared, because a failing QCOMPARE returns at once and would leave them changed
    // for whatever runs next.
    const QByteArray oldPath = qgetenv("PATH");
    const QString oldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(planted));
    qputenv("PATH", QString(pathValue).replace(QStringLiteral("<abs>"), installed).toLocal8Bit());
    // Run while the planted folder is the working directory, so that \".\", \"bin\" and empty
    // entries all lead to a tool that must not be found.
    const QString result = ProcessLauncher().findInstalled(QStringLiteral("hardinfo"));
    qputenv("PATH", oldPath);
    QVERIFY(QDir::setCurrent(oldDir));

    QCOMPARE(result, QString(found).replace(QStringLiteral("<abs>"), installed));
}

QTEST_MAIN(TestSysInfo)
#include "test_sys_info.moc"
