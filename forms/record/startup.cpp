// The start-up that runs each time the record form is built.

#include "forms/record/frm_new.h"

#include "data/counter_file.h"
#include "data/module1.h"
#include "data/open_register.h"
#include "data/places.h"
#include "data/settings.h"
#include "data/store/id_rules.h"
#include "forms/common/message_box.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>

namespace kinroll {

namespace {

constexpr char kProvider[] = "Microsoft.Jet.OLEDB.3.51";

} // namespace

void frmNew::ShowUnknownWriteVerdict(const UnknownWriteVerdict &verdict)
{
    const QString id = verdict.record.text(Field::AddressId).trimmed();
    showMessage(verdict.stored
                    ? QStringLiteral("The record with the id %1, whose storing could not be confirmed "
                                     "before, has been stored.")
                          .arg(id)
                    : QStringLiteral("The record with the id %1, whose storing could not be confirmed "
                                     "before, has not been stored. Please create it again.")
                          .arg(id),
                QString(), MessageIcon::None, this);
}

bool frmNew::Form_Load()
{
    // The handles live in Module1 for the whole run; none may outlive the application.
    static const bool releaseAtExit = [] {
        qAddPostRoutine(&Module1::Release);
        return true;
    }();
    (void)releaseAtExit;

    // An installed copy keeps its records in the user's data folder, which may not exist yet.
    QString error;
    if (!preparePlaces(places(), &error)) {
        showMessage(error, QString(), MessageIcon::None, this);
        return false;
    }

    // 1. The next id. A missing or empty counter file continues from the ids stored,
    //    which needs the database: the label is filled once it is open.
    const CounterReading counter = readCounter();
    if (counter.status == CounterReading::Status::Unreadable) {
        showMessage(counter.error, QString(), MessageIcon::None, this);
        return false;
    }
    if (counter.status == CounterReading::Status::Ok)
        lblAccount->setText(counter.nextIdText);

    // 2. Today, as the system writes a short date.
    lblDate->setText(todaysDate());

    // 3. The database handle and the table cursor, replacing the previous opening's.
    const QString path = databasePath();
    std::shared_ptr<Database> database = Database::OpenDatabase(path, &error);
    if (!database) {
        showMessage(error, QString(), MessageIcon::None, this);
        return false;
    }
    // The table is always Address: a cursor that does not open failed its first read.
    std::shared_ptr<Recordset> table = database->OpenRecordset(QStringLiteral("Address"), &error);
    AddressStore &store = database->store();
    const auto readFailure = [&](const QString &reason) {
        return store.sharedServer()
                   ? QStringLiteral("The records cannot be read from the server: %1.").arg(reason)
                   : readFailureMessage(path, reason);
    };
    if (!table) {
        showMessage(readFailure(error), QString(), MessageIcon::None, this);
        return false;
    }
    if (needsLargestId(counter, store.sharedServer())) {
        // A largest id that could not be read must not pass for an empty table.
        const ReadResult<int> largest = store.largestId();
        if (largest.failed()) {
            showMessage(readFailure(largest.error()), QString(), MessageIcon::None, this);
            return false;
        }
        lblAccount->setText(offeredIdText(
            counter, largest.found() ? std::optional<int>(largest.value()) : std::nullopt, store.sharedServer()));
    }
    // A Create whose commit went unanswered in an earlier opening: now it can be told.
    if (const std::optional<UnknownWriteVerdict> verdict = store.takeUnknownWriteVerdict())
        ShowUnknownWriteVerdict(*verdict);
    dbAddress = std::move(database);
    Module1::rsAddress = std::move(table);

    // 4. The Sex list keeps itself sorted, so "Female" shows above "Male".
    for (const char *entry : kSexEntries)
        ComboSex->addItem(QString::fromLatin1(entry));
    ComboSex->model()->sort(0);
    ComboSex->setCurrentIndex(-1);

    // 5. A new connection for the keyed cursor, on the register the database handle
    //    opened: one connection serves both cursors.
    auto connection = std::make_shared<Connection>();
    connection->Provider = QString::fromLatin1(kProvider);
    connection->Open(*dbAddress, loadDatabaseCredentials().userName);
    Module1::cnAddress = std::move(connection);

    // 6. View opens on the first record.
    if (Module1::ViewMode) {
        if (const AddressRecord *first = Module1::rsAddress->current())
            ShowRecord(*first);
    }
    return true;
}

} // namespace kinroll
