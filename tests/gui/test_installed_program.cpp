// Kinroll laid out by `cmake --install`, started as an unprivileged user in a real window,
// beside a portable copy: where a Create puts the record and the counter.

#include "data/address_record.h"
#include "data/sqlite/sqlite_address_store.h"
#include "forms/common/twips_layout.h"
#include "tests/gui/x_session.h"
#include "tests/support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kinroll;
using namespace kinroll::test;

namespace {

// Checks which folder receives the address database and the account counter when the program runs
// without root's rights. initTestCase() starts one X session for all rows or skips the test. Each
// row then builds its own folder tree, starts the program there, lets createOneRecord() drive it
// to a clean exit, and inspects the files left behind. Who owns which folder decides what the
// program can write, so ownership has to be settled before the launch.
const QString kMenuTitle = QStringLiteral("Kinroll");
const QString kCreateTitle = QStringLiteral("Create Account");

// Gives the path to nobody and that user's primary group, which takes root. It is not recursive:
// files already in a folder keep their owner. False if the user is unknown or the change fails.
bool handToNobody(const QString &path)
{
    const passwd *nobody = ::getpwnam("nobody");
    return nobody && ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

struct FileState
{
    mode_t mode = 0;
    uid_t owner = 0;
};

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a folder whose
// st_mode is 040700 gives 0700. Empty when stat fails, as for a missing path.
std::optional<FileState> stateOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileState{mode_t(st.st_mode & 07777), st.st_uid};
}

// Hidden and system entries are included so that a stray dot file or broken link also shows up in
// the comparison. Sorting by name makes two listings comparable.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

class TestInstalledProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void createStoresWhereTheCopyKeepsRecords_data();
    void createStoresWhereTheCopyKeepsRecords();

private:
    // Opens Create from the menu, fills the required boxes with real key presses, clicks
    // "Create Address" and waits for the menu to come back.
    void createOneRecord(XProgram &kinroll, WindowId menu);

    std::unique_ptr<XSession> m_x;
};

void TestInstalledProgram::initTestCase()
{
    // Both chown and starting a program as another user need root. A skip here skips every row.
    if (geteuid() != 0 || !::getpwnam("nobody"))
        QSKIP("running Kinroll as nobody needs root (as in CI) and a user nobody");
    m_x = std::make_unique<XSession>();
    // A missing server is a reason to skip; any other session error fails the check below.
    if (m_x->serverMissing())
        QSKIP(qPrintable(QStringLiteral("no X server could be started: ") + m_x->error()));
    QVERIFY2(m_x->error().isEmpty(), qPrintable(m_x->error()));
}

void TestInstalledProgram::createStoresWhereTheCopyKeepsRecords_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("recordsBesideProgram"); // an Address.mdb with one row lies beside it
    QTest::addColumn<bool>("inDataFolder");         // else the database beside it, the counter in work/

    // The program's folder belongs to root, as in /usr/bin: only the data folder can take records.
    QTest::newRow("installed") << true << false << true;
    // The same installation as the row above, but the existing database draws the new record to
    // itself and leaves the counter in the working directory.
    QTest::newRow("installed, records kept beside it") << true << true << false;
    QTest::newRow("copy of the build's program") << false << false << false;
}

void TestInstalledProgram::createStoresWhereTheCopyKeepsRecords()
{
    QFETCH(bool, installed);
    QFETCH(bool, recordsBesideProgram);
    QFETCH(bool, inDataFolder);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir makes a folder that only its owner, here root, can enter. This makes it 0705,
    // so nobody can pass through to the folders inside.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther));
    const QString prefix = dir.filePath(QStringLiteral("prefix"));
    const QString bin = QDir(prefix).filePath(QStringLiteral("bin"));
    const QString work = dir.filePath(QStringLiteral("work"));
    const QString dataHome = dir.filePath(QStringLiteral("xdg-data"));
    const QString dataFolder = QDir(dataHome).filePath(QStringLiteral("Kinroll"));
    // Only the parent of the data folder is made. The Kinroll folder in it is left to the program,
    // and its existence is checked at the end.
    for (const QString &folder : {work, dataHome}) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(handToNobody(folder));
    }

    if (installed) {
        QProcess install;
        // Merged, so that the failure message below holds both the output and the errors of the
        // install.
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(KINROLL_BUILD_DIR),
                       QStringLiteral("--prefix"), prefix});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    } else {
        QVERIFY(!copyProgram(QStringLiteral(KINROLL_PROGRAM), bin).isEmpty());
    }
    // A portable copy, and records kept beside an installed one, need a folder the user may write.
    if (!inDataFolder)
        QVERIFY(handToNobody(bin));
    const QString besideProgram = QDir(bin).filePath(QStringLiteral("Address.mdb"));
    if (recordsBesideProgram) {
        {
            // The inner block ends the store's life before the file changes owner and the program
            // opens it.
            OpenedStore opened = openSqliteStore(besideProgram);
            QVERIFY2(opened.found(), qPrintable(opened.error()));
            AddressRecord record;
            // Every mapped field is first set to an empty string; the id and last name must come
            // after this loop or they would be wiped.
            for (const FieldSpec &spec : kFieldMap)
                record.setValue(spec.field, QString());
            // Ids are compared padded to five characters: the digit and four spaces.
            record.setValue(Field::AddressId, QStringLiteral("1    "));
            record.setValue(Field::LastName, QStringLiteral("Earlier"));
            QVERIFY(opened.value()->insert(record).ok());
        }
        // The file was created by root, so without this the program could not add its record to
        // it.
        QVERIFY(handToNobody(besideProgram));
    }
    // Taken after the set-up and before the launch, so an existing database counts as already
    // there and only what the program adds makes a difference.
    const QStringList programFolderBefore = entries(bin);

    std::unique_ptr<XProgram> kinroll = m_x->launch(LaunchOptions{
        QDir(bin).filePath(QStringLiteral("kinroll")), work, {}, {{"XDG_DATA_HOME", dataHome}}, true});
    QVERIFY2(kinroll->error().isEmpty(), qPrintable(kinroll->error()));
    const std::optional<WindowId> menu = m_x->waitForWindow(kMenuTitle, kinroll->pid());
    QVERIFY2(menu, kinroll->output().constData());
    createOneRecord(*kinroll, *menu);
    // A failed QVERIFY in the helper returns from the helper only; without this test the checks
    // below would go on with a half-finished run.
    if (QTest::currentTestFailed())
        return;

    const QString database =
        inDataFolder ? QDir(dataFolder).filePath(QStringLiteral("Address.mdb")) : besideProgram;
    const QString counter = QDir(inDataFolder ? dataFolder : work).filePath(QStringLiteral("AccNo.cnt"));
    const std::optional<QList<QVariantMap>> rows =
        sqliteRows(database, QStringLiteral("SELECT AddressId, LastName FROM Address ORDER BY AddressId"));
    QVERIFY2(rows, qPrintable(database));
    // No counter file is laid out beforehand, so the expected number follows from the records:
    // with id 1 taken, the new one is 2 and the counter then holds 3; with no records they are 1
    // and 2.
    const QString newId = recordsBesideProgram ? QStringLiteral("2    ") : QStringLiteral("1    ");
    QCOMPARE(rows->size(), recordsBesideProgram ? 2 : 1);
    // The query sorts by id, so the last row is the new record even when an earlier one exists.
    QCOMPARE(rows->last().value(QStringLiteral("AddressId")).toString(), newId);
    QCOMPARE(rows->last().value(QStringLiteral("LastName")).toString(), QStringLiteral("Lane"));
    QCOMPARE(fileBytes(counter), recordsBesideProgram ? QByteArray("3\r\n") : QByteArray("2\r\n"));

    // Nothing anywhere else: not beside the program, not in the working directory.
    QStringList programFolder = programFolderBefore;
    // Only the portable copy gains a file beside the program. In the row with earlier records
    // Address.mdb is already in the first listing, and adding it again would make a duplicate.
    if (!inDataFolder && !recordsBesideProgram)
        programFolder << QStringLiteral("Address.mdb");
    // The name was appended at the end, while entries() returns its list sorted.
    programFolder.sort();
    QCOMPARE(entries(bin), programFolder);
    QCOMPARE(entries(work), inDataFolder ? QStringList() : QStringList{QStringLiteral("AccNo.cnt")});
    QCOMPARE(QFileInfo::exists(dataFolder), inDataFolder);

    if (inDataFolder) {
        // The user's records, readable by that user alone.
        const uid_t nobody = ::getpwnam("nobody")->pw_uid;
        for (const auto &[path, mode] :
             {std::pair{dataFolder, mode_t(0700)}, std::pair{database, mode_t(0600)},
              std::pair{counter, mode_t(0600)}}) {
            const std::optional<FileState> state = stateOf(path);
            QVERIFY2(state, qPrintable(path));
            QCOMPARE(state->owner, nobody);
            // Compared by hand instead of with QCOMPARE so that a mismatch is printed in octal, as
            // modes are usually read.
            QVERIFY2(state->mode == mode,
                     qPrintable(QStringLiteral("%1: %2").arg(path).arg(state->mode, 0, 8)));
        }
    }
}

// Works by screen position: a window's top left corner plus the centre of a control given in
// twips, 15 to a pixel. The first button, 240, 360, 2415 by 375, becomes 16, 24, 161 by 25 pixels,
// so the click lands 96, 36 from the corner. The program has exited on success; on a failed check
// it may still be running.
void TestInstalledProgram::createOneRecord(XProgram &kinroll, WindowId menu)
{
    QVERIFY(m_x->activate(menu));
    const QRect window = m_x->geometry(menu);
    QVERIFY(window.isValid());
    // "Create New Address"; its frame lies at the window's corner.
    QVERIFY(m_x->moveMouse(window.topLeft() + twipsRect(240, 360, 2415, 375).center()));
    QVERIFY(m_x->click());
    const std::optional<WindowId> form = m_x->waitForWindow(kCreateTitle, kinroll.pid());
    QVERIFY2(form, kinroll.output().constData());
    QVERIFY(m_x->activate(*form));

    // The focus starts in Last Name; Tab walks the boxes in their order, Down picks the first sex.
    QVERIFY(m_x->type(QStringLiteral("Lane")));
    QVERIFY(m_x->key({QStringLiteral("Tab")}));
    QVERIFY(m_x->type(QStringLiteral("Ada")));
    QVERIFY(m_x->key({QStringLiteral("Tab")}));
    QVERIFY(m_x->type(QStringLiteral("36")));
    QVERIFY(m_x->key({QStringLiteral("Tab"), QStringLiteral("Down"), QStringLiteral("Tab")}));
    QVERIFY(m_x->type(QStringLiteral("ada@example.org")));
    // The first Tab reaches Homepage, which stays empty, and the second reaches Address.
    QVERIFY(m_x->key({QStringLiteral("Tab"), QStringLiteral("Tab")}));
    for (const QString &text :
         {QStringLiteral("1 Mill Lane"), QStringLiteral("Leeds"), QStringLiteral("Yorkshire")}) {
        QVERIFY(m_x->type(text));
        // The Tab after the last of the three texts puts the focus in ZipCode for the next one.
        QVERIFY(m_x->key({QStringLiteral("Tab")}));
    }
    QVERIFY(m_x->type(QStringLiteral("LS1")));

    // "Create Address" in the lower frame.
    const QRect inside = m_x->geometry(*form);
    QVERIFY(inside.isValid());
    // The frame's offset, 2760, 4080, plus the button's place inside it, 120, 360. In pixels the
    // click lands 244, 308 from the form's corner.
    QVERIFY(m_x->moveMouse(inside.topLeft() + twipsRect(2760 + 120, 4080 + 360, 1575, 375).center()));
    QVERIFY(m_x->click());
    // The form closing is the sign that the record was accepted; the menu is looked up only after
    // that.
    QVERIFY2(m_x->waitForWindowGone(*form), kinroll.output().constData());
    const std::optional<WindowId> back = m_x->waitForWindow(kMenuTitle, kinroll.pid());
    QVERIFY2(back, kinroll.output().constData());

    // "Exiting Program . . . ." ends it, so the files are complete.
    QVERIFY(m_x->activate(*back));
    const QRect again = m_x->geometry(*back);
    QVERIFY(m_x->moveMouse(again.topLeft() + twipsRect(240, 3240, 2415, 375).center()));
    QVERIFY(m_x->click());
    QVERIFY2(kinroll.waitForExit(), kinroll.output().constData());
    QVERIFY2(kinroll.exitCode() == 0,
             qPrintable(QStringLiteral("exit status %1; it printed:\n%2")
                            .arg(kinroll.exitCode())
                            .arg(QString::fromLocal8Bit(kinroll.output()))));
}

// The test process draws nothing itself, so it runs without a GUI application and needs no display
// of its own.
QTEST_GUILESS_MAIN(TestInstalledProgram)
#include "test_installed_program.moc"
