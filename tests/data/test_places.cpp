#include "data/places.h"

#include "data/counter_file.h"
#include "data/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kinroll;

namespace {

// Parent folders come first, as open makes only the file itself. A failed check returns from this
// helper alone: the test counts as failed, but its caller runs on.
void touch(const QString &path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

mode_t modeOf(const QString &path)
{
    // The mask drops the file type bits and keeps the permissions. If stat fails the answer is
    // 07777, which equals neither 0700 nor 0600, so a missing path fails the comparison too.
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// Restores the process's umask, which preparePlaces changes on purpose.
struct UmaskGuard
{
    // umask returns the mask it replaces, so one call both saves the old one and sets a known
    // start. Under 022 a plain new file gets 0644 and a folder 0755, so owner-only modes cannot
    // come from this start.
    mode_t saved = ::umask(022);
    ~UmaskGuard() { ::umask(saved); }
};

} // namespace

class TestPlaces : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void decides_data();
    void decides();
    void thisProgramIsPortable();

    void prepareMakesOwnerOnlyFolderAndFiles();
    void prepareLeavesPortablePlacesAlone();
    void prepareFails_data();
    void prepareFails();
    void userDataFolderNeedsAHome_data();
    void userDataFolderNeedsAHome();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString prefixBin() const { return m_dir->filePath(QStringLiteral("prefix/bin")); }
    // Only a path: init does not make this folder, so a test can tell whether preparePlaces did.
    QString dataFolder() const { return m_dir->filePath(QStringLiteral("home/.local/share/Kinroll")); }
};

void TestPlaces::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(prefixBin()));
}

// The user's folder is chosen in one row alone: marker present, nothing beside the program.
void TestPlaces::decides_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("besideProgram"); // "", "file" or "dangling link"
    QTest::addColumn<bool>("inDataFolder");

    QTest::newRow("portable copy") << false << "" << false;
    QTest::newRow("portable copy with records") << false << "file" << false;
    QTest::newRow("installed") << true << "" << true;
    QTest::newRow("installed, records beside it") << true << "file" << false;
    // A link that leads nowhere is still the user's choice of place, not a reason to move.
    QTest::newRow("installed, dangling link beside it") << true << "dangling link" << false;
}

void TestPlaces::decides()
{
    QFETCH(bool, installed);
    QFETCH(QString, besideProgram);
    QFETCH(bool, inDataFolder);

    const QString bin = prefixBin();
    if (installed) {
        touch(installMarkerPath(bin));
        QVERIFY(installMarkerPath(bin).startsWith(m_dir->filePath(QStringLiteral("prefix/share/"))));
    }
    const QString database = QDir(bin).filePath(QStringLiteral("Address.mdb"));
    // The link's target gone.mdb is not made, and an existence check that follows links would
    // report nothing there. The row passes only if the link itself counts.
    if (besideProgram == QLatin1String("file"))
        touch(database);
    else if (besideProgram == QLatin1String("dangling link"))
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("gone.mdb")), database));

    const Places places = decidePlaces(bin, dataFolder());
    if (inDataFolder) {
        QCOMPARE(places.database, QDir(dataFolder()).filePath(QStringLiteral("Address.mdb")));
        QCOMPARE(places.counter, QDir(dataFolder()).filePath(QStringLiteral("AccNo.cnt")));
        QCOMPARE(places.dataFolder, dataFolder());
    } else {
        // A portable counter is a bare name, resolved against the working directory, and an empty
        // dataFolder means there is no folder to make.
        QCOMPARE(places.database, database);
        QCOMPARE(places.counter, QStringLiteral("AccNo.cnt"));
        QCOMPARE(places.dataFolder, QString());
    }
}

void TestPlaces::thisProgramIsPortable()
{
    // The build tree is no installed layout: the database beside the program, the counter in the
    // working directory, through every caller.
    const Places places = kinroll::places();
    const QString beside =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Address.mdb"));
    QCOMPARE(places.database, beside);
    QCOMPARE(places.counter, QStringLiteral("AccNo.cnt"));
    QCOMPARE(databasePath(), beside);

    // The counter's default path is relative, so it lands in the temporary folder. The old
    // directory is set again before the checks, since a failing check returns at once.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const CounterWrite written = writeCounter(8);
    QDir::setCurrent(previous);
    QVERIFY2(written.ok, qPrintable(written.error));
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("AccNo.cnt"))));
}

void TestPlaces::prepareMakesOwnerOnlyFolderAndFiles()
{
    UmaskGuard guard;
    touch(installMarkerPath(prefixBin()));
    const Places places = decidePlaces(prefixBin(), dataFolder());
    QString error;
    QVERIFY2(preparePlaces(places, &error), qPrintable(error));
    QCOMPARE(modeOf(dataFolder()), mode_t(0700));

    const CounterWrite written = writeCounter(8, places.counter);
    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(modeOf(places.counter), mode_t(0600));
    // A plain open asks for no special mode, so 0600 comes from the umask preparePlaces left: 0666
    // under a mask such as 077 gives 0600.
    QFile database(places.database);
    QVERIFY(database.open(QIODevice::WriteOnly));
    QCOMPARE(modeOf(places.database), mode_t(0600));

    // A second opening finds the folder in place.
    QVERIFY2(preparePlaces(places, &error), qPrintable(error));
}

void TestPlaces::prepareLeavesPortablePlacesAlone()
{
    UmaskGuard guard;
    const Places places = decidePlaces(prefixBin(), dataFolder());
    QVERIFY(preparePlaces(places, nullptr));
    QVERIFY(!QFileInfo::exists(dataFolder()));
    // The umask can only be read by setting it; the returned value is what preparePlaces left,
    // still the guard's 022.
    const mode_t now = ::umask(022);
    QCOMPARE(now, mode_t(022));
}

void TestPlaces::prepareFails_data()
{
    QTest::addColumn<QString>("obstacle"); // what stands where the folder should be made
    QTest::newRow("a file in place of the folder") << "file";
    QTest::newRow("a file in place of its parent") << "parent";
    QTest::newRow("no data location") << "relative";
}

void TestPlaces::prepareFails()
{
    QFETCH(QString, obstacle);
    UmaskGuard guard;
    // Filled by hand, without decidePlaces, so that each obstacle meets preparePlaces directly.
    Places places;
    places.dataFolder = dataFolder();
    if (obstacle == QLatin1String("file"))
        touch(dataFolder());
    else if (obstacle == QLatin1String("parent"))
        touch(QFileInfo(dataFolder()).absolutePath());
    else
        places.dataFolder = QStringLiteral("Kinroll");

    QString error;
    QVERIFY(!preparePlaces(places, &error));
    QVERIFY2(error.contains(places.dataFolder) && error.contains(QStringLiteral("cannot be created")),
             qPrintable(error));
}

void TestPlaces::userDataFolderNeedsAHome_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("folder"); // under the test's folder; "none": no data location
    QTest::newRow("HOME") << "home"
                          << ""
                          << "home/.local/share/Kinroll";
    QTest::newRow("XDG_DATA_HOME") << ""
                                   << "data"
                                   << "data/Kinroll";
    QTest::newRow("neither") << ""
                             << ""
                             << "none";
    QTest::newRow("a relative HOME") << "relative"
                                     << ""
                                     << "none";
}

void TestPlaces::userDataFolderNeedsAHome()
{
    QFETCH(QString, home);
    QFETCH(QString, dataHome);
    QFETCH(QString, folder);
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    // An empty value removes the variable, "relative" gives a path that is not absolute, and
    // another value such as "home" becomes a path under the temporary folder.
    const auto setOrUnset = [&](const char *name, const QString &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else if (value == QLatin1String("relative"))
            qputenv(name, "relative/home");
        else
            qputenv(name, QFile::encodeName(m_dir->filePath(value)));
    };
    setOrUnset("HOME", home);
    setOrUnset("XDG_DATA_HOME", dataHome);
    // The variables matter only for this call and are put back before a check can return.
    const QString found = userDataFolder();
    qputenv("HOME", oldHome);
    if (oldDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldDataHome);

    if (folder != QLatin1String("none")) {
        QCOMPARE(found, m_dir->filePath(folder));
        return;
    }
    // With the marker present decidePlaces picks the folder it is given, so the unusable result
    // reaches preparePlaces, which has to refuse it and say why.
    UmaskGuard guard;
    touch(installMarkerPath(prefixBin()));
    QString error;
    QVERIFY(!preparePlaces(decidePlaces(prefixBin(), found), &error));
    QVERIFY2(error.contains(QLatin1String("neither HOME nor XDG_DATA_HOME is set")), qPrintable(error));
    QVERIFY(!QFileInfo(found).isAbsolute());
}

QTEST_GUILESS_MAIN(TestPlaces)
#include "test_places.moc"
