// One of several Kinrolls creating records at once on one register, for a while:
// each new id is one past the largest stored, as the form offers after a taken id.
// Prints "<id> <name>" for every record the store said it stored.
//   store_creator sqlite|postgresql PATH|DATABASE NAME MILLISECONDS

#include "data/postgres/postgres_address_store.h"
#include "data/sqlite/sqlite_address_store.h"
#include "tests/data/store_fixture.h"
#include "tests/support/pg_test_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace kinroll;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    QString why;
    std::optional<ServerSettings> server = test::testServer(&why);
    if (server)
        server->database = args[2];
    const auto open = [&] {
        return args[1] == QLatin1String("sqlite")
                   ? openSqliteStore(args[2])
               : server ? openPostgresStore(*server, {test::testServerUser(), QString()})
                        : OpenedStore::failure(why);
    };
    QElapsedTimer timer;
    timer.start();
    // Opening may meet another's write lock; like a user, try again while there is time.
    OpenedStore opened = open();
    while (!opened.found() && timer.elapsed() < args[4].toInt())
        opened = open();
    if (!opened.found()) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error()));
        return 1;
    }
    AddressStore &store = *opened.value();
    while (timer.elapsed() < args[4].toInt()) {
        const ReadResult<int> largest = store.largestId();
        if (largest.failed()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(args[3]), qPrintable(largest.error()));
            continue;
        }
        const int id = largest.found() ? largest.value() + 1 : 1;
        const WriteResult r = store.insert(test::makeRecord(QString::number(id), args[3]));
        if (r.ok())
            std::printf("%d %s\n", id, qPrintable(args[3]));
        else if (r.outcome != WriteOutcome::IdTaken)
            std::fprintf(stderr, "%s: %s\n", qPrintable(args[3]), qPrintable(r.error));
    }
    return 0;
}
