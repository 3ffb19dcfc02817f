// Opens a register as Kinroll does and reads it through, then tries one write:
//   store_reader PATH
// Prints each row's LastName in stored order, then "write: done" or "write: failed: <reason>".
// Exit status 0 when the register opened and every read worked, 1 otherwise.

#include "data/sqlite/sqlite_address_store.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace kinroll;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        out << "usage: store_reader PATH\n";
        return 1;
    }
    OpenedStore opened = openSqliteStore(arguments[1]);
    if (!opened.found()) {
        out << "open: " << opened.error() << '\n';
        return 1;
    }
    AddressStore &store = *opened.value();
    ReadResult<StoredRow> row = store.first();
    for (; row.found(); row = store.next(row->key))
        out << row->record.text(Field::LastName) << '\n';
    if (row.failed()) {
        out << "read: " << row.error() << '\n';
        return 1;
    }
    AddressRecord record;
    record.setValue(Field::AddressId, QStringLiteral("99"));
    const WriteResult written = store.insert(record);
    out << (written.ok() ? QStringLiteral("write: done") : QStringLiteral("write: failed: ") + written.error)
        << '\n';
    return 0;
}
