/*
 * Carries worker steps between processes as text and makes the records that workers write.
 * Encoding and decoding both walk kFieldMap, so the two sides agree on a record's layout only when
 * built with the same map. Reading a whole output cuts it into lines and drops those that do not
 * decode.
 */
#include "tests/reliability/worker_protocol.h"

namespace kinroll::test {

namespace {

// Indexed by WorkerStep::Kind, so the order must follow that enum; decoding turns the position
// found back into the enum value.
const char *const kKinds[] = {"ready", "begin", "done", "refused", "skipped"};
// Bound in the same way to the order of Action: "delete" stands at 2, as Action::Delete does.
const char *const kActions[] = {"create", "modify", "delete", "import"};

} // namespace

QByteArray encodeStep(const WorkerStep &step)
{
    // Percent-encoding turns a tab into %09 and a newline into %0A, so free text cannot split a
    // part or a line.
    QByteArrayList parts{kKinds[int(step.kind)], kActions[int(step.action)], QByteArray::number(step.at),
                         step.message.toUtf8().toPercentEncoding()};
    for (const FieldSpec &spec : kFieldMap)
        parts.append(step.record.text(spec.field).toUtf8().toPercentEncoding());
    return parts.join('\t') + '\n';
}

std::optional<WorkerStep> decodeStep(const QByteArray &line)
{
    const QByteArrayList parts = line.split('\t');
    // Empty fields still count, as split keeps empty parts; with fifteen fields a step has exactly
    // 19.
    if (parts.size() != 4 + qsizetype(std::size(kFieldMap)))
        return std::nullopt;
    WorkerStep step;
    const auto kind = std::find(std::begin(kKinds), std::end(kKinds), parts[0]);
    const auto action = std::find(std::begin(kActions), std::end(kActions), parts[1]);
    if (kind == std::end(kKinds) || action == std::end(kActions))
        return std::nullopt;
    step.kind = WorkerStep::Kind(kind - std::begin(kKinds));
    step.action = Action(action - std::begin(kActions));
    step.at = parts[2].toLongLong();
    step.message = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[3]));
    qsizetype i = 4;
    for (const FieldSpec &spec : kFieldMap)
        step.record.setValue(spec.field, QString::fromUtf8(QByteArray::fromPercentEncoding(parts[i++])));
    return step;
}

QList<WorkerStep> decodeSteps(const QByteArray &output)
{
    QList<WorkerStep> steps;
    // Only whole lines: a worker killed mid-write leaves a part of one.
    const qsizetype end = output.lastIndexOf('\n');
    // Without any newline this splits an empty array into one empty line, which decodeStep
    // rejects, so the list comes back empty.
    for (const QByteArray &line : output.left(end < 0 ? 0 : end).split('\n')) {
        if (const std::optional<WorkerStep> step = decodeStep(line))
            steps.append(*step);
    }
    return steps;
}

AddressRecord workRecord(const QString &tag)
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("%1 of %2").arg(QLatin1String(spec.column), tag));
    r.setValue(Field::Age, QStringLiteral("42"));
    r.setValue(Field::EMail, tag + QStringLiteral("@example.org"));
    // The length of the tag decides: "m1" has two characters and gives Male, "m10" has three and
    // gives Female.
    r.setValue(Field::Sex, tag.size() % 2 ? QStringLiteral("Female") : QStringLiteral("Male"));
    r.setValue(Field::Comments, QStringLiteral("line one\nline two of %1\n").arg(tag));
    return r;
}

} // namespace kinroll::test
