#pragma once

// The lines a register worker writes on its standard output, one per finished step,
// and the parent's reading of them. A record travels as its fifteen fields in field
// order, each percent-encoded, separated by tabs.

#include "data/address_record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kinroll::test {

enum class Action { Create, Modify, Delete, Import };

// "begin": the action is about to be clicked, with the record the form will write
// (for Delete, the row looked up). "done": the form closed on it. "refused": it
// showed `message` and stayed open; nothing may have been written. An import through
// kinroll-tool begins once and is done once for each record it stored, with the row as
// stored; refused, with what the tool said, when it stored nothing.
struct WorkerStep
{
    enum class Kind { Ready, Begin, Done, Refused, Skipped } kind = Kind::Ready;
    Action action = Action::Create;
    AddressRecord record;
    QString message;
    // When the step was written: CLOCK_MONOTONIC in nanoseconds, one clock for every
    // process of the machine.
    qint64 at = 0;
};

QByteArray encodeStep(const WorkerStep &step);
// nullopt for a line that is no step (a partial last line of a killed worker).
std::optional<WorkerStep> decodeStep(const QByteArray &line);
QList<WorkerStep> decodeSteps(const QByteArray &output);

// A new record's fields, each saying which worker and which of its Creates it came
// from, so that any mix-up between rows shows.
AddressRecord workRecord(const QString &tag);

} // namespace kinroll::test
