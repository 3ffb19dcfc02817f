#pragma once

// The parent's side of the worker tests: what the register holds, read with a
// connection of the test's own, and what the workers' acknowledged steps say it
// must hold.

#include "data/address_record.h"
#include "tests/reliability/worker_protocol.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace kinroll::test {

struct RegisterState
{
    QString error;     // set when the file could not be read at all
    QString integrity; // PRAGMA integrity_check's answer, "ok" when sound
    QList<AddressRecord> rows;
};

// Opening the file also rolls back what a killed writer left half done.
RegisterState readRegister(const QString &databasePath);

// Every stored id that reads as the same number as another row's, or reads as none.
QStringList duplicateIds(const QList<AddressRecord> &rows);

// Each id, as a number, with the record acknowledged for it.
class RegisterModel
{
public:
    // Applies an acknowledged step; false (with `why`) when it contradicts the model,
    // such as a Create of an id already given.
    bool apply(const WorkerStep &done, QString *why);
    // Compares with the rows. The step in flight when a worker was killed may have
    // happened or not: either is right, and the model then takes what is stored.
    bool matches(const QList<AddressRecord> &rows, const std::optional<WorkerStep> &inFlight, QString *why);
    qsizetype size() const { return m_rows.size(); }

private:
    QMap<int, AddressRecord> m_rows;
};

// The one begun step of `steps` that neither finished nor was refused.
std::optional<WorkerStep> stepInFlight(const QList<WorkerStep> &steps);

// The environment a worker runs in: this one, with a runtime folder of its own.
QProcessEnvironment workerEnvironment(const QString &folder);

// A counter file as Kinroll writes it: digits of a 16-bit number and CR-LF, nothing else.
bool isWholeCounterLine(const QByteArray &bytes);

} // namespace kinroll::test
