// Kinroll's sync beside the peers a user has on the same book: vdirsyncer syncs the test
// Radicale's book into a folder, khard reads the contacts Kinroll wrote there, and what
// vdirsyncer uploads from the folder arrives in Kinroll.

#include "data/sqlite/sqlite_address_store.h"
#include "data/store/id_rules.h"
#include "exchange/vcard.h"
#include "sync/sync_run.h"
#include "tests/support/dav_test_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kinroll;
using namespace kinroll::sync;

namespace {

AddressRecord person(const char *last, const char *first, const char *email, const char *id)
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field,
                   QStringLiteral("%1 of %2").arg(QLatin1String(spec.column), QLatin1String(last)));
    r.setValue(Field::AddressId, QLatin1String(id));
    r.setValue(Field::LastName, QLatin1String(last));
    r.setValue(Field::FirstName, QLatin1String(first));
    r.setValue(Field::EMail, QLatin1String(email));
    r.setValue(Field::Sex, QStringLiteral("Male"));
    return r;
}

RunOptions options(const QUrl &book)
{
    RunOptions o;
    o.book = book.toString();
    o.idPlanner = [](int count, IdPlan *made) -> IdPlanner {
        return [count, made](const std::function<bool(int)> &taken, std::optional<int> largest) {
            *made = planIds(offeredIdText(CounterReading(), largest, false), taken, largest, count);
            return *made;
        };
    };
    return o;
}

} // namespace

class SyncPeer : public QObject
{
    Q_OBJECT

private slots:
    void peersSeeEachOther();

private:
    // Runs a peer program in the folder as its home; its standard output, or a failure.
    bool peer(const QString &program, const QStringList &args, QByteArray *out = nullptr)
    {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            env.insert(QLatin1String(name), m_dir.path());
        run.setProcessEnvironment(env);
        run.start(program, args);
        run.closeWriteChannel();
        if (!run.waitForFinished(60000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
            qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                     run.readAllStandardError().constData());
            return false;
        }
        if (out)
            *out = run.readAllStandardOutput();
        return true;
    }
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
};

void SyncPeer::peersSeeEachOther()
{
    const QString vdirsyncer = QStandardPaths::findExecutable(QStringLiteral("vdirsyncer"));
    const QString khard = QStandardPaths::findExecutable(QStringLiteral("khard"));
    if (vdirsyncer.isEmpty() || khard.isEmpty())
        QSKIP("vdirsyncer or khard is not installed (scripts/setup.sh installs them)");
    test::TestBook book;
    if (!book.ready())
        QSKIP(qPrintable(book.why()));
    carddav::DavResult<std::unique_ptr<carddav::CardBook>> opened = carddav::openCardBook(book.settings());
    QVERIFY2(opened.ok(), qPrintable(opened.error.message));
    carddav::CardBook &dav = *opened.value;

    OpenedStore openedStore = openSqliteStore(path("Address.mdb"));
    QVERIFY(openedStore.found());
    std::unique_ptr<AddressStore> store = std::move(openedStore).value();
    QVERIFY(store->insert(person("Adams", "Ann", "ann@example.org", "1    ")).ok());
    QVERIFY(store->insert(person("Baker", "Bo", "bo@example.org", "2    ")).ok());
    QVERIFY(runSync(*store, dav, options(book.url())).ok());

    QDir(m_dir.path()).mkpath(QStringLiteral("folder"));
    QDir(m_dir.path()).mkpath(QStringLiteral("status"));
    QFile config(path("vdirsyncer.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(
        QStringLiteral("[general]\nstatus_path = \"%1\"\n\n[pair kinroll]\na = \"server\"\nb = \"folder\"\n"
                       "collections = null\nconflict_resolution = \"a wins\"\n\n"
                       "[storage server]\ntype = \"carddav\"\nurl = \"%2\"\nusername = \"%3\"\n"
                       "password = \"%4\"\n\n[storage folder]\ntype = \"filesystem\"\npath = \"%5\"\n"
                       "fileext = \".vcf\"\n")
            .arg(path("status"), book.url().toString(), book.settings().userName, book.settings().password,
                 path("folder"))
            .toUtf8());
    config.close();
    const QStringList withConfig{QStringLiteral("-c"), config.fileName()};
    QVERIFY(peer(vdirsyncer, withConfig + QStringList{QStringLiteral("discover")}));
    QVERIFY(peer(vdirsyncer, withConfig + QStringList{QStringLiteral("sync")}));

    QFile khardConfig(path("khard.conf"));
    QVERIFY(khardConfig.open(QIODevice::WriteOnly));
    khardConfig.write("[addressbooks]\n[[kinroll]]\npath = " + path("folder").toUtf8() +
                      "\n[general]\neditor = /bin/true\nmerge_editor = /bin/true\n");
    khardConfig.close();
    const QStringList khardList{QStringLiteral("-c"), khardConfig.fileName(), QStringLiteral("list"),
                                QStringLiteral("--parsable")};
    QByteArray listed;
    QVERIFY(peer(khard, khardList, &listed));
    QVERIFY2(listed.contains("Ann Adams") || listed.contains("Adams, Ann"), listed.constData());
    QVERIFY2(listed.contains("Bo Baker") || listed.contains("Baker, Bo"), listed.constData());
    QCOMPARE(listed.trimmed().split('\n').size(), 2);

    // In the folder: a new card, and Ann's e-mail changed; vdirsyncer uploads both.
    QFile added(path("folder/peer-1.vcf"));
    QVERIFY(added.open(QIODevice::WriteOnly));
    added.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:peer-1\r\nFN:Cy Clark\r\nN:Clark;Cy;;;\r\n"
                "EMAIL:cy@example.org\r\nORG:Peers Ltd\r\nEND:VCARD\r\n");
    added.close();
    bool edited = false;
    for (const QString &name : QDir(path("folder")).entryList(QDir::Files)) {
        QFile card(path("folder") + QLatin1Char('/') + name);
        QVERIFY(card.open(QIODevice::ReadOnly));
        QByteArray data = card.readAll();
        card.close();
        if (!data.contains("ann@example.org"))
            continue;
        QVERIFY(card.open(QIODevice::WriteOnly | QIODevice::Truncate));
        card.write(data.replace("ann@example.org", "ann@peer.example"));
        edited = true;
    }
    QVERIFY(edited);
    QVERIFY(peer(vdirsyncer, withConfig + QStringList{QStringLiteral("sync")}));

    const RunReport back = runSync(*store, dav, options(book.url()));
    QVERIFY2(back.ok(), qPrintable(back.error + back.stop));
    QCOMPARE(back.count(Step::CreateRecord), 1);
    QCOMPARE(back.count(Step::ChangeRecord), 1);
    QStringList emails;
    store->scan([&](const StoredRow &row) {
        emails << row.record.text(Field::LastName) + QLatin1Char(' ') + row.record.text(Field::EMail);
        return true;
    });
    emails.sort();
    QCOMPARE(emails,
             (QStringList{QStringLiteral("Adams ann@peer.example"), QStringLiteral("Baker bo@example.org"),
                          QStringLiteral("Clark cy@example.org")}));

    // And Kinroll's change back into the folder, the peer's ORG kept.
    std::optional<StoredRow> clark;
    store->scan([&](const StoredRow &row) {
        if (row.record.text(Field::LastName) == QLatin1String("Clark"))
            clark = row;
        return !clark;
    });
    QVERIFY(clark);
    AddressRecord changed = clark->record;
    changed.setValue(Field::Phone, QStringLiteral("+44 20 7946 0000"));
    QVERIFY(store->update(clark->key, changed).ok());
    QVERIFY(runSync(*store, dav, options(book.url())).ok());
    QVERIFY(peer(vdirsyncer, withConfig + QStringList{QStringLiteral("sync")}));
    QFile peerCard(path("folder/peer-1.vcf"));
    QVERIFY(peerCard.open(QIODevice::ReadOnly));
    const QByteArray now = peerCard.readAll();
    QVERIFY2(now.contains("+44 20 7946 0000") && now.contains("ORG:Peers Ltd"), now.constData());
    QVERIFY(peer(khard, khardList, &listed));
    QCOMPARE(listed.trimmed().split('\n').size(), 3);
}

QTEST_GUILESS_MAIN(SyncPeer)
#include "test_sync_peer.moc"
