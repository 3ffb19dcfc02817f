/*
 * Runs the counter functions on real files in a throwaway folder: reading the first line into a
 * five-character id text, working out the value after it, writing it back and moving it past a
 * batch. A new folder is made before each data row, so rows share nothing on disk. A test puts
 * bytes, a link, a folder, a pipe or a socket where the counter goes, calls the function, then
 * checks both the returned status or message and what is left on disk. The cases with other users'
 * links need root, as they change owners and run the functions in a forked child that has given up
 * its rights.
 */
#include "data/counter_file.h"

#include "data_values.h"
#include "tests/support/as_nobody.h"
#include "tests/support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kinroll;
using kinroll::test::fileBytes;
using kinroll::test::writeFileBytes;

// Lets the enum be held in a test-data column, which addColumn() and QFETCH handle by metatype.
Q_DECLARE_METATYPE(CounterReading::Status)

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
    void hugeFileReadsOnlyAPrefix();
    void folderIsUnreadable();
    void notRegularFileIsLeftAlone_data();
    void notRegularFileIsLeftAlone();
    void linkToRegularFileIsFollowed();
    void danglingLinkIsMissingAndNotWrittenThrough();
    void readOnlyCounterIsNotReplaced();
    void removesOnlyStaleTempFilesOfOurs_data();
    void removesOnlyStaleTempFilesOfOurs();
    void noPermissionIsUnreadable();
    void defaultNameIsInWorkingDirectory();
    void linkInASharedFolder_data();
    void linkInASharedFolder();
    void sharedFolderIsNamed();

    void advances_data();
    void advances();
    void writesExactBytes_data();
    void writesExactBytes();
    void failedWriteKeepsOldFile();

    void advancesPastABatch_data();
    void advancesPastABatch();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // The name may lead into a subfolder, as "shared/AccNo.cnt" does, but has to be relative:
    // QTemporaryDir::filePath() gives an empty string for an absolute path.
    QString path(const QString &name = QStringLiteral("AccNo.cnt")) const { return m_dir->filePath(name); }
};

void TestCounterFile::init()
{
    // Qt Test calls init() before every data row as well. The assignment destroys the
    // QTemporaryDir of the row before, which removes its folder and whatever that row left there.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCounterFile::nextIdText_data()
{
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("nextId");
    // The result has five characters in each row: shorter text is padded with blanks on the right
    // and longer text is cut, so "7" gains four blanks and "123456" loses its last digit.
    QTest::newRow("short") << "7"
                           << "7    ";
    QTest::newRow("exact") << "12345"
                           << "12345";
    QTest::newRow("long") << "123456"
                          << "12345";
    QTest::newRow("not a number") << "abc"
                                  << "abc  ";
    // Leading blanks count towards the five: " 42" is three characters long, so two blanks are
    // added.
    QTest::newRow("blanks kept") << " 42"
                                 << " 42  ";
    // Five blanks come from this function alone. readCounter() reports an empty first line as
    // Empty with an empty text instead, as the last rows of readsFirstLine_data() show.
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
    // Bytes above 0x7f become one character each, as in Latin-1. These bytes are not valid UTF-8,
    // so decoding them as that would lose the letters.
    QTest::newRow("8-bit text") << QByteArray("\xe9t\xe9") << S::Ok << QStringLiteral(u"\u00e9t\u00e9  ");
    // The id is the first five characters, however long the line is.
    QTest::newRow("long first line") << QByteArray(10000, '1') + "\r\n" << S::Ok << "11111";
    QTest::newRow("line end past the prefix") << QByteArray(100, 'x') + "\n" << S::Ok << "xxxxx";
    // The mark is not skipped: its three bytes become three characters, and with "7" and one blank
    // they make up the five. The literal is split so that the 7 is not read as another digit of
    // the hex escape.
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf"
                                                   "7\r\n")
                                     << S::Ok << QStringLiteral(u"\u00ef\u00bb\u00bf7 ");
    // The explicit length keeps the NUL bytes, at which a plain C string would end. The escapes
    // make seven bytes; the eighth is the literal's own terminator, which falls after the line
    // feed and so outside the first line. That line has six characters and is cut to five.
    QTest::newRow("binary") << QByteArray("\0\x01\xff"
                                          "7\0\0\n",
                                          8)
                            << S::Ok
                            << QString::fromLatin1("\0\x01\xff"
                                                   "7\0",
                                                   5);
    // A carriage return ends the line without a line feed after it; otherwise the 9 would show up
    // in the id.
    QTest::newRow("lone CR ends the line") << QByteArray("42\r9") << S::Ok << "42   ";
    QTest::newRow("empty file") << QByteArray() << S::Empty << "";
    // The first line alone decides: the 7 on the second line is not used in its place.
    QTest::newRow("empty first line") << QByteArray("\r\n7\r\n") << S::Empty << "";
}

void TestCounterFile::readsFirstLine()
{
    QFETCH(QByteArray, content);
    QFETCH(CounterReading::Status, status);
    QFETCH(QString, nextId);

    QVERIFY(writeFileBytes(path(), content));
    const CounterReading reading = readCounter(path());
    QCOMPARE(reading.status, status);
    QCOMPARE(reading.nextIdText, nextId);
    QVERIFY(reading.error.isEmpty());
    // Reading must leave the file as it was, also where the content is odd or empty.
    QCOMPARE(fileBytes(path()), content);
}

void TestCounterFile::missingFile()
{
    const CounterReading reading = readCounter(path());
    QCOMPARE(reading.status, CounterReading::Status::Missing);
    // Asking for a missing counter must not create one.
    QVERIFY(!QFile::exists(path()));
}

void TestCounterFile::hugeFileReadsOnlyAPrefix()
{
    // 4 GiB without a line end; sparse, so it costs no disk. Reading it whole would
    // take as much memory.
    QVERIFY(writeFileBytes(path(), "123456789"));
    // The file grows to 4294967296 bytes, and the added part reads as NUL bytes, so no line end
    // ever comes. The cast comes before the shift because 4 << 30 does not fit in a 32-bit int.
    QVERIFY(QFile::resize(path(), qint64(4) << 30));
    const CounterReading reading = readCounter(path());
    QCOMPARE(reading.status, CounterReading::Status::Ok);
    QCOMPARE(reading.nextIdText, QStringLiteral("12345"));
}

void TestCounterFile::folderIsUnreadable()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("AccNo.cnt")));
    const CounterReading reading = readCounter(path());
    QCOMPARE(reading.status, CounterReading::Status::Unreadable);
    QVERIFY2(reading.error.contains(path()), qPrintable(reading.error));
    // The message has to say what stands in the way, not just that reading failed.
    QVERIFY2(reading.error.contains(QLatin1String("folder")), qPrintable(reading.error));
}

void TestCounterFile::noPermissionIsUnreadable()
{
    // Root may read a file whatever its mode says, so the case means something only for an
    // ordinary user.
    KINROLL_AS_NOBODY_WHEN_ROOT();
    QVERIFY(writeFileBytes(path(), "7\r\n"));
    QVERIFY(QFile::setPermissions(path(), QFileDevice::Permissions()));
    const CounterReading reading = readCounter(path());
    // Given back before the checks, because a failing QCOMPARE or QVERIFY2 returns from the
    // function at once.
    QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(reading.status, CounterReading::Status::Unreadable);
    QVERIFY2(reading.error.contains(path()), qPrintable(reading.error));
}

void TestCounterFile::notRegularFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<QString>("reason");
    // "reason" is a word the message must contain. A plain folder is missing here because
    // folderIsUnreadable() and failedWriteKeepsOldFile() cover it.
    QTest::newRow("FIFO") << "fifo" << false << "pipe";
    QTest::newRow("link to a FIFO") << "fifo" << true << "pipe";
    QTest::newRow("socket") << "socket" << false << "socket";
    QTest::newRow("link to a socket") << "socket" << true << "socket";
    QTest::newRow("link to a folder") << "folder" << true << "folder";
    // This device delivers NUL bytes without end, so a reader that looked for a line end or the
    // end of the file would not stop.
    QTest::newRow("link to /dev/zero") << "/dev/zero" << true << "device";
    QTest::newRow("link to /dev/urandom") << "/dev/urandom" << true << "device";
}

// Read and written: a clear message naming the file, no hang, and the thing itself
// stays what it was. (Writes never aim at a real device: a regression run as root
// would replace it.)
void TestCounterFile::notRegularFileIsLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(bool, throughLink);
    QFETCH(QString, reason);

    // A kind that begins with a slash is already the path of the thing and needs no making.
    QString thing = kind;
    if (!kind.startsWith(u'/')) {
        // With a link, the thing gets a name of its own and the counter's name becomes the link;
        // without one, the thing itself stands at the counter's name.
        thing = throughLink ? path(QStringLiteral("thing")) : path();
        const QByteArray local = QFile::encodeName(thing);
        if (kind == QLatin1String("fifo")) {
            // Nobody holds the other end of the pipe, so a plain blocking open for reading would
            // wait for a writer that never comes.
            QCOMPARE(::mkfifo(local.constData(), 0600), 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(thing));
        } else {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Strictly less, so that a terminating NUL still fits. The copy below leaves it out;
            // the zeroed address supplies it.
            QVERIFY(size_t(local.size()) < sizeof(address.sun_path));
            std::memcpy(address.sun_path, local.constData(), size_t(local.size()));
            // It is bind() that creates the socket's entry in the folder, and the entry stays
            // there after the descriptor is closed.
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
            ::close(fd);
        }
    }
    if (throughLink)
        QVERIFY(QFile::link(thing, path()));
    // lstat() describes the link itself rather than its target. The inode number would change if
    // the entry were replaced by a new file, and the mode also carries the kind of entry, so
    // comparing both afterwards covers a replaced link as well as a replaced pipe.
    struct stat before;
    QCOMPARE(::lstat(QFile::encodeName(path()).constData(), &before), 0);

    const CounterReading reading = readCounter(path());
    QCOMPARE(reading.status, CounterReading::Status::Unreadable);
    QVERIFY2(reading.error.contains(path()), qPrintable(reading.error));
    QVERIFY2(reading.error.contains(reason), qPrintable(reading.error));

    if (!kind.startsWith(u'/')) {
        const CounterWrite written = writeCounter(8, path());
        QVERIFY(!written.ok);
        QVERIFY2(written.error.contains(path()), qPrintable(written.error));
        QVERIFY2(written.error.contains(reason), qPrintable(written.error));
    }
    struct stat after;
    QCOMPARE(::lstat(QFile::encodeName(path()).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    if (throughLink)
        QCOMPARE(QFileInfo(path()).symLinkTarget(), QFileInfo(thing).absoluteFilePath());
    // A refused write must not leave its temporary file behind. The pattern matches names of the
    // form "AccNo.cnt.tmp-...", and the filter takes in hidden entries and folders too.
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("*.tmp-*")}, QDir::AllEntries | QDir::Hidden),
             QStringList());
}

void TestCounterFile::linkToRegularFileIsFollowed()
{
    QVERIFY(QDir().mkdir(path(QStringLiteral("shared"))));
    const QString real = path(QStringLiteral("shared/AccNo.cnt"));
    QVERIFY(writeFileBytes(real, "7\r\n"));
    QVERIFY(QFile::link(real, path()));

    QCOMPARE(readCounter(path()).nextIdText, QStringLiteral("7    "));
    const CounterWrite written = writeCounter(8, path());
    QVERIFY2(written.ok, qPrintable(written.error));
    // The new bytes have to arrive in the file the link points to, while the link stays a link.
    // Renaming a temporary file over the counter's own name would fail both checks, leaving "7" in
    // the shared file and a plain file in place of the link.
    QCOMPARE(fileBytes(real), QByteArray("8\r\n"));
    QCOMPARE(QFileInfo(path()).symLinkTarget(), real);
    QCOMPARE(readCounter(path()).nextIdText, QStringLiteral("8    "));
}

void TestCounterFile::danglingLinkIsMissingAndNotWrittenThrough()
{
    const QString nowhere = path(QStringLiteral("gone/AccNo.cnt"));
    // The target's folder exists, so the target could be created. The refusal below therefore
    // comes from the counter code's own rule and not from a missing folder.
    QVERIFY(QDir().mkdir(path(QStringLiteral("gone"))));
    QVERIFY(QFile::link(nowhere, path()));

    // For reading, a dangling link counts as no counter at all. Writing treats the two
    // differently: with no entry there the file is created, as in
    // defaultNameIsInWorkingDirectory(), but here the write is refused.
    QCOMPARE(readCounter(path()).status, CounterReading::Status::Missing);
    const CounterWrite written = writeCounter(8, path());
    QVERIFY(!written.ok);
    QVERIFY2(written.error.contains(path()), qPrintable(written.error));
    QVERIFY2(written.error.contains(QLatin1String("does not exist")), qPrintable(written.error));
    QVERIFY(!QFileInfo::exists(nowhere));
    QCOMPARE(QFileInfo(path()).symLinkTarget(), nowhere);
}

void TestCounterFile::readOnlyCounterIsNotReplaced()
{
    KINROLL_AS_NOBODY_WHEN_ROOT();
    QVERIFY(writeFileBytes(path(), "7\r\n"));
    // The folder stays writable, so a new file could still be renamed over the counter. The file's
    // own missing write permission has to be enough to stop the write.
    QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner));
    const CounterWrite written = writeCounter(8, path());
    QVERIFY(!written.ok);
    QVERIFY2(written.error.contains(path()), qPrintable(written.error));
    QCOMPARE(fileBytes(path()), QByteArray("7\r\n"));
}

void TestCounterFile::removesOnlyStaleTempFilesOfOurs_data()
{
    QTest::addColumn<QString>("writer"); // "dead", "alive" or a literal name
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("removed");
    // A leftover goes when its writer has ended and its content is empty or a counter value. The
    // other rows each break one of the conditions and must keep their file.
    QTest::newRow("dead writer, written") << "dead" << QByteArray("8\r\n") << true;
    QTest::newRow("dead writer, killed before writing") << "dead" << QByteArray() << true;
    // The name fits and the writer is gone, so the content alone saves this file.
    QTest::newRow("dead writer, not our content") << "dead" << QByteArray("my notes\n") << false;
    QTest::newRow("live writer") << "alive" << QByteArray("8\r\n") << false;
    QTest::newRow("another program's temporary name") << "AccNo.cnt.aB3xYz" << QByteArray("8\r\n") << false;
    // Here and in the next row the file is empty, which would not protect it, so the name has to:
    // first there is an x where the process number belongs, then the name is that of another
    // counter file.
    QTest::newRow("near our name") << "AccNo.cnt.tmp-x-0000abcd" << QByteArray() << false;
    QTest::newRow("for another file") << "Other.cnt.tmp-999999999-0000abcd" << QByteArray() << false;
}

void TestCounterFile::removesOnlyStaleTempFilesOfOurs()
{
    QFETCH(QString, writer);
    QFETCH(QByteArray, content);
    QFETCH(bool, removed);

    QString name = writer;
    if (writer == QLatin1String("dead")) {
        // The child ends at once, which yields a process number that was real and is no longer in
        // use. _exit() keeps it from running the exit handlers and destructors it inherited from
        // the test.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        QVERIFY(child > 0);
        // Until it is waited for, an ended child remains as a zombie and its number still counts
        // as an existing process.
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        name = counterTempName(QStringLiteral("AccNo.cnt"), child, 0xabcd);
    } else if (writer == QLatin1String("alive")) {
        // The parent is certain to be another process than this test, and it is normally running
        // for as long as the test does.
        name = counterTempName(QStringLiteral("AccNo.cnt"), ::getppid(), 0xabcd);
    }
    QVERIFY(writeFileBytes(path(name), content));
    QVERIFY(writeFileBytes(path(), "7\r\n"));

    const CounterWrite written = writeCounter(8, path());
    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(fileBytes(path()), QByteArray("8\r\n"));
    // The write succeeds in each row; what differs is whether the leftover is still there
    // afterwards.
    QCOMPARE(QFileInfo::exists(path(name)), !removed);
}

void TestCounterFile::defaultNameIsInWorkingDirectory()
{
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const CounterWrite written = writeCounter(8);
    const CounterReading reading = readCounter();
    // The working directory belongs to the whole process, so it is set back before the first check
    // that could leave the function.
    QDir::setCurrent(previous);

    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(fileBytes(path(QString::fromLatin1(kCounterFileName))), QByteArray("8\r\n"));
    QCOMPARE(reading.nextIdText, QStringLiteral("8    "));
}

void TestCounterFile::advances_data()
{
    QTest::addColumn<QString>("nextId");
    QTest::addColumn<std::optional<qint16>>("advanced");

    // An empty optional stands for a value that does not fit in 16 bits.
    const std::optional<qint16> overflow;
    auto v = [](int x) { return std::optional<qint16>(qint16(x)); };
    QTest::newRow("padded") << "7    " << v(8);
    QTest::newRow("first five of six digits") << "12345" << v(12346);
    // Text that is not a number reads as 0, so the next value is 1.
    QTest::newRow("not a number") << "abc  " << v(1);
    QTest::newRow("negative") << "-1   " << v(0);
    QTest::newRow("smallest") << "-32768" << v(-32767);
    // 2.5 is read as 2, the even neighbour, and 2 + 1 gives 3. Rounding the half upwards would
    // give 4.
    QTest::newRow("half rounds to even") << "2.5  " << v(3);
    QTest::newRow("to the largest") << "32766" << v(32767);
    // 32767 itself can be read, but 32768 is past the largest qint16.
    QTest::newRow("past the largest") << "32767" << overflow;
    // The half rounds to the even 32768, which is out of range before anything is added.
    QTest::newRow("read overflow") << "32767.5" << overflow;
    // Adding 1 would give -32768, which fits, but the value read has to fit as well, so there is
    // no result.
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
    QVERIFY(writeFileBytes(path(), "123456789\r\nmore lines\r\n"));
    const CounterWrite written = writeCounter(qint16(value), path());
    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(fileBytes(path()), bytes);
    // The counter must be the only file left, hidden ones included, so a temporary file that
    // stayed behind fails the row.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("AccNo.cnt")});
}

void TestCounterFile::failedWriteKeepsOldFile()
{
    // Root can write into a folder whatever its mode says, so the second half needs an ordinary
    // user.
    KINROLL_AS_NOBODY_WHEN_ROOT();
    // A folder in the counter file's place.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("AccNo.cnt")));
    CounterWrite written = writeCounter(8, path());
    QVERIFY(!written.ok);
    QVERIFY2(written.error.contains(path()), qPrintable(written.error));
    QVERIFY(QFileInfo(path()).isDir());

    const QString sub = m_dir->filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkdir(sub));
    const QString file = sub + QLatin1String("/AccNo.cnt");
    QVERIFY(writeFileBytes(file, "7\r\n"));
    // The folder can be read and entered but takes no new entries, while the file in it stays
    // writable. A writer that needs a temporary file beside the counter has to fail here, and must
    // not fall back on overwriting the old file in place.
    QVERIFY(QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    written = writeCounter(8, file);
    // Set back before the checks, which may return early; the temporary folder could not be
    // emptied otherwise.
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!written.ok);
    QVERIFY(!written.error.isEmpty());
    QCOMPARE(fileBytes(file), QByteArray("7\r\n"));
}

namespace {

// Whose a link or a file in the shared folder is.
enum class Owner { Me, FolderOwner, Stranger };

// What the counter functions did for a user of their own, read back from a child.
struct NobodyRun
{
    CounterReading::Status read = CounterReading::Status::Missing;
    QString readError;
    bool written = false;
    QString writeError;
    // The other members say something about the counter functions only while this is empty.
    QString failure; // the child could not be run
};

// Runs readCounter() and then writeCounter() with the value 8 in a forked child under the given
// user and group. The child sends the results through a pipe as four lines, and the parent parses
// them into a NobodyRun. A process of its own is needed because giving up root for all three user
// ids cannot be undone, and the test goes on as root.
NobodyRun readAndWriteAs(uid_t uid, gid_t gid, const QString &path)
{
    NobodyRun run;
    int ends[2];
    if (::pipe(ends) != 0) {
        run.failure = QStringLiteral("no pipe");
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        // The order matters: once the user id is changed the process is no longer root and may not
        // change its groups. Setting the real, effective and saved ids together leaves no way back
        // to root.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            ::_exit(3);
        const CounterReading reading = readCounter(path);
        const CounterWrite written = writeCounter(8, path);
        // The lines are the status as a number, the read error, 1 or 0 for written, and the write
        // error. The parent splits at line feeds, so a message that contained one would shift the
        // fields after it.
        const QByteArray said = QByteArray::number(int(reading.status)) + '\n' + reading.error.toUtf8() +
                                '\n' + (written.ok ? "1" : "0") + '\n' + written.error.toUtf8() + '\n';
        const bool all = ::write(ends[1], said.constData(), size_t(said.size())) == ssize_t(said.size());
        ::_exit(all ? 0 : 4);
    }
    ::close(ends[1]);
    QByteArray said;
    char buffer[512];
    // The loop ends at end of file, which comes only because the parent has closed its own writing
    // end above. Reading goes before waitpid(), so that the child cannot get stuck on a full pipe
    // while the parent waits for it.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, n);
    ::close(ends[0]);
    int status = 0;
    // A failed fork arrives here too: with no writer left, the loop above ends at once. The number
    // reported is the raw wait status, so on Linux a child that exits with 3 shows as 768.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.failure = QStringLiteral("the child as nobody failed (status %1)").arg(status);
        return run;
    }
    const QList<QByteArray> lines = said.split('\n');
    // A full answer ends in a line feed and splits into five parts, the last one empty. Fewer than
    // four means that fields are missing.
    if (lines.size() < 4) {
        run.failure = QStringLiteral("the child said too little");
        return run;
    }
    run.read = CounterReading::Status(lines[0].toInt());
    run.readError = QString::fromUtf8(lines[1]);
    run.written = lines[2] == "1";
    run.writeError = QString::fromUtf8(lines[3]);
    return run;
}

} // namespace

// The macro has to stand in the global namespace, so it follows the unnamed one, and it must come
// before the columns that use the type.
Q_DECLARE_METATYPE(Owner)

void TestCounterFile::linkInASharedFolder_data()
{
    // AccNo.cnt in a sticky folder everyone may write (as /tmp), owned by root; Kinroll
    // runs as nobody.
    QTest::addColumn<Owner>("link");
    QTest::addColumn<Owner>("target");
    QTest::addColumn<bool>("followed"); // the link is read through
    QTest::addColumn<bool>("written");  // and written through
    QTest::addColumn<QString>("reason");
    QTest::newRow("a stranger's link to my file")
        << Owner::Stranger << Owner::Me << false << false << "neither you nor the owner of its folder made";
    QTest::newRow("a stranger's link to the folder owner's file")
        << Owner::Stranger << Owner::FolderOwner << false << false
        << "neither you nor the owner of its folder made";
    // A link is read through when the reader or the owner of the shared folder made it. Writing
    // asks for more: the link and its target must have the same owner. So in this row the user's
    // own file is read but not written.
    QTest::newRow("the folder owner's link to my file")
        << Owner::FolderOwner << Owner::Me << true << false << "belongs to another user";
    QTest::newRow("the folder owner's link to its own file")
        << Owner::FolderOwner << Owner::FolderOwner << true << true << "";
    QTest::newRow("my link to my file") << Owner::Me << Owner::Me << true << true << "";
    QTest::newRow("my link to the folder owner's file")
        << Owner::Me << Owner::FolderOwner << true << false << "belongs to another user";
}

// The kernel's protected-links rule, kept by Kinroll itself: where the system does not
// keep it, a link another user plants must not lead the next Create's write.
void TestCounterFile::linkInASharedFolder()
{
    QFETCH(Owner, link);
    QFETCH(Owner, target);
    QFETCH(bool, followed);
    QFETCH(bool, written);
    QFETCH(QString, reason);
    if (!test::permissionsIgnored())
        QSKIP("needs root: the case makes other users' links and runs Kinroll's part as nobody");
    const std::optional<test::NobodyIds> nobody = test::nobodyIds();
    if (!nobody)
        QSKIP("this system has no user nobody");
    // No account needs to have this number, since root may give a file to any user id.
    const uid_t stranger = 54321;
    const auto uidOf = [&](Owner owner) {
        return owner == Owner::Me ? nobody->uid : owner == Owner::Stranger ? stranger : 0;
    };
    // lchown() changes the owner of a link itself. Mode 0 means that the mode is left alone, which
    // links need because chmod() would follow them and change the target.
    const auto own = [&](const QString &file, Owner owner, mode_t mode) {
        const QByteArray local = QFile::encodeName(file);
        return ::lchown(local.constData(), uidOf(owner), owner == Owner::Me ? nobody->gid : 0) == 0 &&
               (mode == 0 || ::chmod(local.constData(), mode) == 0);
    };
    // QTemporaryDir makes its folder for its owner alone. Qt's permission flags use one hex digit
    // each for owner, user, group and others, so 0x7755 lets others enter the folder, which the
    // child must do to reach the counter.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::Permissions(0x7755)));
    const QString shared = path(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    QVERIFY(own(shared, Owner::FolderOwner, 01777));
    // The target lies where its owner keeps it and nobody may replace files by rename.
    const QString home = path(target == Owner::Me ? QStringLiteral("mine") : QStringLiteral("theirs"));
    QVERIFY(QDir().mkdir(home));
    QVERIFY(own(home, target, 0777));
    const QString file = home + QStringLiteral("/secret");
    QVERIFY(writeFileBytes(file, "7\r\n"));
    // Everyone may write this file, so when a write is refused the reason is who owns what and not
    // the mode.
    QVERIFY(own(file, target, 0666));
    const QString counter = shared + QStringLiteral("/AccNo.cnt");
    QVERIFY(QFile::link(file, counter));
    QVERIFY(own(counter, link, 0));

    const NobodyRun run = readAndWriteAs(nobody->uid, nobody->gid, counter);
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    QCOMPARE(run.read, followed ? CounterReading::Status::Ok : CounterReading::Status::Unreadable);
    QCOMPARE(run.written, written);
    // An action that was allowed puts an empty string into the list and is passed over, so the
    // reason is looked for in the messages of refused actions.
    for (const QString &error :
         {followed ? QString() : run.readError, written ? QString() : run.writeError}) {
        if (error.isEmpty())
            continue;
        // The message names the counter's path as the caller gave it, not the file behind the
        // link.
        QVERIFY2(error.contains(counter), qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
    QCOMPARE(fileBytes(file), written ? QByteArray("8\r\n") : QByteArray("7\r\n"));
    QCOMPARE(QFileInfo(counter).symLinkTarget(), file);
}

void TestCounterFile::sharedFolderIsNamed()
{
    const QString folder = path(QStringLiteral("data"));
    QVERIFY(QDir().mkdir(folder));
    const QString counter = folder + QStringLiteral("/AccNo.cnt");
    for (const mode_t mode : {0700, 0755, 01777, 0770}) {
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode), 0);
        const QString warning = counterFolderWarning(counter);
        // 022 are the write bits of group and others. 0700 and 0755 have neither; 0770 has the
        // group's and 01777 has both, so these two must bring the warning. The sticky bit does not
        // lift it.
        if (mode & 022)
            QVERIFY2(warning.contains(folder) && warning.contains(QLatin1String("written by others")),
                     qPrintable(warning));
        else
            QCOMPARE(warning, QString());
    }
    // A folder that does not exist gives no warning.
    QCOMPARE(counterFolderWarning(path(QStringLiteral("none/AccNo.cnt"))), QString());
}

Q_DECLARE_METATYPE(CounterAdvance::Status)

void TestCounterFile::advancesPastABatch_data()
{
    QTest::addColumn<int>("lastId");
    QTest::addColumn<bool>("folder"); // a folder where the counter goes
    QTest::addColumn<CounterAdvance::Status>("status");
    QTest::addColumn<QByteArray>("bytes"); // the counter's after it
    using S = CounterAdvance::Status;
    // The new value comes from the last id alone, 41 + 1, and not from the 7 that the file holds
    // before.
    QTest::newRow("past the last id given") << 41 << false << S::Advanced << QByteArray("42\r\n");
    QTest::newRow("an id of five digits") << 32766 << false << S::Advanced << QByteArray("32767\r\n");
    // 32768 does not fit in 16 bits, so there is no next id and the file must not be touched.
    QTest::newRow("the last id: left as it was") << 32767 << false << S::NoNextId << QByteArray("7\r\n");
    // The bytes are not compared in this row, as a folder has none; the test checks instead that
    // the folder is still there.
    QTest::newRow("a folder in its place") << 41 << true << S::Failed << QByteArray();
}

void TestCounterFile::advancesPastABatch()
{
    QFETCH(int, lastId);
    QFETCH(bool, folder);
    QFETCH(CounterAdvance::Status, status);
    QFETCH(QByteArray, bytes);
    if (folder)
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("AccNo.cnt")));
    else
        QVERIFY(writeFileBytes(path(), "7\r\n"));
    const CounterAdvance advance = advanceCounterPast(lastId, path());
    QCOMPARE(advance.status, status);
    // The value is compared only when the counter moved on.
    if (status == CounterAdvance::Status::Advanced)
        QCOMPARE(advance.value, qint16(lastId + 1));
    if (folder) {
        QVERIFY2(advance.error.contains(path()), qPrintable(advance.error));
        QVERIFY(QFileInfo(path()).isDir());
    } else {
        QCOMPARE(fileBytes(path()), bytes);
    }
}

// Sets up a QCoreApplication and no graphical one, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCounterFile)
#include "test_counter_file.moc"
