// Create: check the boxes, store the new record, advance the id counter.

#include "forms/record/frm_new.h"

#include "data/counter_file.h"
#include "data/dao.h"
#include "data/module1.h"
#include "data/number_reading.h"
#include "data/record_checks.h"
#include "data/store/id_rules.h"
#include "forms/common/message_box.h"

#include <QLabel>
#include <QWidget>

namespace kinroll {

namespace {

QString noMoreIds(const QString &reason)
{
    return QStringLiteral("No more ids can be given: %1. The record has not been stored.").arg(reason);
}

QString shownId(const QString &nextIdText)
{
    return nextIdText.trimmed();
}

// After the store refused `takenIdText` as taken: show the next free id in `nextId`,
// so that pressing the button again stores the record, or say that none is left.
void offerNextFreeId(AddressStore &store, QLabel *nextId, const QString &takenIdText, QWidget *parent)
{
    const ReadResult<int> largestRead = store.largestId();
    if (largestRead.failed()) {
        showMessage(QStringLiteral("The id %1 is already taken by a stored record, and no free id could be "
                                   "found: %2. The record has not been stored.")
                        .arg(shownId(takenIdText), largestRead.error()),
                    QString(), MessageIcon::None, parent);
        return;
    }
    const std::optional<int> largest =
        largestRead.found() ? std::optional<int>(largestRead.value()) : std::nullopt;
    const std::optional<QString> freeId = idAfterTaken(largest);
    if (!freeId) {
        const QString lastGiven = QStringLiteral("the last id, %1, has already been given").arg(kLastId);
        showMessage(
            noMoreIds(readId(takenIdText) == kLastId
                          ? lastGiven
                          : QStringLiteral("the id %1 is taken and %2").arg(shownId(takenIdText), lastGiven)),
            QString(), MessageIcon::None, parent);
        return;
    }
    const QString freeIdText = *freeId;
    nextId->setText(freeIdText);
    showMessage(QStringLiteral("The id %1 is already taken by a stored record, so nothing has been stored. "
                               "The record now gets the next free id, %2: press \"Create Address\" again "
                               "to store it.")
                    .arg(shownId(takenIdText), shownId(freeIdText)),
                QString(), MessageIcon::None, parent);
}

} // namespace

bool frmNew::CreateAddress()
{
    AddressRecord record = ReadRecord();
    if (const RecordCheck *failing = firstFailingCheck(record)) {
        showMessage(QString::fromLatin1(failing->message), QString(), MessageIcon::None, this);
        FieldControl(failing->field)->setFocus(Qt::OtherFocusReason);
        return false;
    }

    // An id that cannot be advanced is no id a lookup can find either: refuse it
    // before anything is stored.
    const QString nextIdText = lblAccount->text();
    if (!readId(nextIdText)) {
        showMessage(noMoreIds(QStringLiteral("the next id, %1, lies past the last id, %2")
                                  .arg(shownId(nextIdText))
                                  .arg(kLastId)),
                    QString(), MessageIcon::None, this);
        return false;
    }
    record.setValue(Field::AddressId, nextIdText);

    Recordset &table = *Module1::rsAddress;
    table.AddNew();
    for (const FieldSpec &spec : kFieldMap)
        table.setField(QString::fromLatin1(spec.column), record.text(spec.field));
    const WriteResult stored = table.Update();
    if (stored.outcome == WriteOutcome::Unknown) {
        table.CancelUpdate();
        showMessage(QStringLiteral("Whether the record was stored cannot be known yet: %1. Kinroll will find "
                                   "out once the server can be reached again; what you typed is still here.")
                        .arg(stored.error),
                    QString(), MessageIcon::None, this);
        return false;
    }
    // A commit that went unanswered before, settled by this very try, is told first.
    // "The same record" asks what the store asks; both records hold every field. A
    // first try that was not stored leaves this one, edited or not, in its place.
    if (const std::optional<UnknownWriteVerdict> verdict = dbAddress->store().takeUnknownWriteVerdict();
        verdict && stored.ok() && (!verdict->stored || verdict->record == record)) {
        showMessage(verdict->stored
                        ? QStringLiteral("The record had been stored after all, with the id %1; it has not "
                                         "been stored twice.")
                              .arg(shownId(nextIdText))
                        : QStringLiteral("The earlier try had not stored the record; it has been stored now, "
                                         "with the id %1.")
                              .arg(shownId(nextIdText)),
                    QString(), MessageIcon::None, this);
    } else if (verdict) {
        ShowUnknownWriteVerdict(*verdict);
    }
    if (!stored.ok()) {
        // Nothing was stored; what was typed stays for another try.
        table.CancelUpdate();
        if (stored.outcome == WriteOutcome::IdTaken)
            offerNextFreeId(dbAddress->store(), lblAccount, nextIdText, this);
        else if (stored.outcome == WriteOutcome::Damaged)
            ShowDamaged(stored);
        else
            showMessage(QStringLiteral("The record could not be stored: %1. Nothing has been stored; "
                                       "what you typed is still here.")
                            .arg(stored.error),
                        QString(), MessageIcon::None, this);
        return false;
    }

    // Only now, the record stored, does the counter move on. The last id is handed out
    // once; from then on every new id is taken.
    const std::optional<qint16> advanced = advancedValue(nextIdText);
    if (!advanced)
        return true;
    const CounterWrite written = writeCounter(*advanced);
    if (!written.ok) {
        // The row is stored under this id; the taken-id check keeps it from being given again.
        showMessage(QStringLiteral("The record has been stored with the id %1, but the id counter could not "
                                   "be advanced. %2")
                        .arg(shownId(nextIdText), written.error),
                    QString(), MessageIcon::None, this);
    }
    return true;
}

} // namespace kinroll
