// One machine on a shared server register: it imports batches, or creates records
// through the record form, for a bounded while and a bounded count, and writes each
// outcome on its standard output, one a line:
//   stored <id> <id>...      what one import or one Create stored
//   failed <message>         anything else
//
// server_worker <folder> <host> <port> <database> <import|create> <tag> <seconds> <most actions>

#include "data/postgres/postgres_address_store.h"
#include "data/process_setup.h"
#include "data/settings.h"
#include "data/store/id_rules.h"
#include "forms/record/frm_new.h"
#include "tests/reliability/worker_protocol.h"
#include "tests/support/message_recorder.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/record_form.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QThread>

#include <cstdio>

using namespace kinroll;
using namespace kinroll::test;

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// As import plans: the ids Create would give, from those stored inside the write.
void importOnce(AddressStore &store, const QString &tag, int n, QRandomGenerator &random)
{
    std::vector<AddressRecord> records;
    const int count = 1 + int(random.bounded(5));
    for (int i = 0; i < count; ++i)
        records.push_back(workRecord(QStringLiteral("%1-%2-%3").arg(tag).arg(n).arg(i)));
    const CounterReading counter{};
    const auto plan = [&](const std::function<bool(int)> &taken, std::optional<int> largest) {
        return planIds(offeredIdText(counter, largest, true), taken, largest, count);
    };
    const WriteResult r = store.insertNew(records, plan);
    if (!r.ok()) {
        say(QStringLiteral("failed import outcome %1: %2").arg(int(r.outcome)).arg(r.error));
        return;
    }
    QStringList ids;
    for (const AddressRecord &record : records)
        ids << record.text(Field::AddressId).trimmed();
    say(QStringLiteral("stored ") + ids.join(u' '));
}

// As a person at the form: a taken id is offered the next one; pressed again.
void createOnce(MessageRecorder &messages, const QString &tag, int n)
{
    messages.clear();
    std::unique_ptr<frmNew> form = frmNew::Prepare(FormMode::Create);
    if (!form) {
        say(QStringLiteral("failed the form did not open: ") + messages.texts().join(u' '));
        return;
    }
    form->show();
    typeRecord(*form, workRecord(QStringLiteral("%1-%2").arg(tag).arg(n)));
    QString told;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const QString id = form->lblAccount->text().trimmed();
        messages.clear();
        form->cmdCreate->click();
        if (!form->isVisible()) {
            if (!messages.texts().isEmpty())
                say(QStringLiteral("failed stored with a message: ") + messages.texts().join(u' '));
            say(QStringLiteral("stored ") + id);
            return;
        }
        told = messages.texts().join(u' ');
        if (!told.contains(QLatin1String("is already taken by a stored record"))) {
            say(QStringLiteral("failed ") + told);
            return;
        }
    }
    say(QStringLiteral("failed fifty ids taken in a row, the last: ") + told);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 9) {
        qCritical(
            "usage: server_worker <folder> <host> <port> <database> <import|create> <tag> <seconds> <most>");
        return 2;
    }
    const QString folder = args.at(1);
    if (!QDir::setCurrent(folder))
        return 2;
    setDatabaseDirectoryForTesting(folder);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    StoreSettings settings;
    settings.engine = StoreEngine::Postgres;
    settings.server.host = args.at(2);
    settings.server.port = args.at(3);
    settings.server.database = args.at(4);
    settings.server.sslMode = QStringLiteral("disable");
    settings.credentials = {testServerUser(), QString()};
    if (!saveStoreSettings(settings))
        return 2;
    const bool imports = args.at(5) == QLatin1String("import");
    const QString tag = args.at(6);
    QRandomGenerator random(quint32(qHash(tag)));
    std::unique_ptr<AddressStore> store;
    if (imports) {
        OpenedStore opened = openPostgresStore(settings.server, settings.credentials);
        if (!opened.found()) {
            say(QStringLiteral("failed ") + opened.error());
            return 0;
        }
        store = std::move(opened).value();
    }
    MessageRecorder messages;
    const QDeadlineTimer deadline(qint64(args.at(7).toInt()) * 1000);
    const int most = args.at(8).toInt();
    for (int n = 0; n < most && !deadline.hasExpired(); ++n) {
        // An import now and then, as in an office, not a loop that no person at a form
        // could ever get between.
        if (imports) {
            importOnce(*store, tag, n, random);
            QThread::msleep(10 + random.bounded(40));
        } else
            createOnce(messages, tag, n);
        QCoreApplication::processEvents();
    }
    return 0;
}
