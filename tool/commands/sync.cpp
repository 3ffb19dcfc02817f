// kinroll-tool sync: the register and one CardDAV address book kept in step, both ways.

#include "carddav/card_book.h"
#include "data/counter_file.h"
#include "sync/sync_run.h"
#include "tool/command_table.h"
#include "tool/sync_book.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

#include <QUrl>

#include <memory>

namespace kinroll {

namespace {

using sync::LeftAlone;
using sync::Step;

// Gives the wording that runSync puts in front of the contact, in the conditional for a dry run:
// CreateCard yields "would write a new card for" or "wrote a new card for". StatusOnly and
// DropStatus keep the empty text, which runSync takes as a sign to print no line.
QString stepText(Step step, bool dryRun)
{
    const char *text = "";
    switch (step) {
    case Step::CreateCard:
        text = dryRun ? "would write a new card for" : "wrote a new card for";
        break;
    case Step::ReplaceCard:
        text = dryRun ? "would update the card of" : "updated the card of";
        break;
    case Step::RemoveCard:
        text = dryRun ? "would delete the card of" : "deleted the card of";
        break;
    case Step::CreateRecord:
        text = dryRun ? "would create a record for" : "created a record for";
        break;
    case Step::ChangeRecord:
        text = dryRun ? "would change the record of" : "changed the record of";
        break;
    case Step::RemoveRecord:
        text = dryRun ? "would delete the record of" : "deleted the record of";
        break;
    case Step::StatusOnly:
    case Step::DropStatus:
        break;
    }
    return QLatin1String(text);
}

// Names a contact by its href if it has one, otherwise by its UID: a contact "Ann" with no href
// and UID u1 becomes "Ann (UID u1)".
QString contactText(const QString &name, const QString &href, const QString &uid)
{
    const QString who = name.isEmpty() ? QStringLiteral("(no name)") : name;
    // Both values go into one arg() call, so a percent sign in the name or href is not taken for a
    // place marker.
    return href.isEmpty() ? QStringLiteral("%1 (UID %2)").arg(who, uid)
                          : QStringLiteral("%1 (%2)").arg(who, href);
}

// Explains one contact that was passed over. A nameless card is told by its href and a shared UID
// by the UID alone, since no single contact stands for it.
QString leftText(const LeftAlone &left)
{
    const QString who = contactText(left.name, left.href, left.uid);
    switch (left.why) {
    case LeftAlone::Why::Conflict:
        return QStringLiteral("changed on both sides, left as it is: %1; --prefer kinroll or --prefer server "
                              "settles it")
            .arg(who);
    case LeftAlone::Why::NoName:
        return QStringLiteral("not taken: the card %1 has no name").arg(left.href);
    case LeftAlone::Why::IdsRanOut:
        return QStringLiteral("not taken, no id is left for it: %1").arg(who);
    case LeftAlone::Why::SharedUid:
        return QStringLiteral("left alone: two records or two cards have the UID %1").arg(left.uid);
    }
    return QString();
}

} // namespace

// Checks the options, opens the address book, then the register, and reads the id counter; a
// failure in any of these returns before sync::runSync is called. Afterwards it reports from the
// RunReport: steps done, contacts left, the counter, and last the summary or the reason the run
// ended.
int runSync(const CommandLine &line, Output &io)
{
    sync::RunOptions options;
    // Without the option, options.prefer keeps its default. The match is exact, so "Server" is
    // refused as a usage error before anything is opened.
    if (line.has(kPrefer)) {
        const QString prefer = line.value(kPrefer);
        if (prefer == QLatin1String("kinroll")) {
            options.prefer = sync::Prefer::Kinroll;
        } else if (prefer == QLatin1String("server")) {
            options.prefer = sync::Prefer::Server;
        } else {
            io.error(QStringLiteral("--prefer takes kinroll or server, not \"%1\".").arg(prefer));
            return kToolUsage;
        }
    }
    options.allowEmpty = line.has(kAllowEmpty);
    options.dryRun = line.has(kDryRun);

    const SyncBook found = readSyncBook(line, loadCardDavSettings());
    // These messages are shown even when a book was found; when none was, the return below adds no
    // text of its own.
    for (const QString &said : found.said)
        io.error(said);
    if (!found.book)
        return kToolFailed;
    const carddav::BookSettings &book = *found.book;
    carddav::DavResult<std::unique_ptr<carddav::CardBook>> opened = carddav::openCardBook(book);
    if (!opened.ok()) {
        io.error(QStringLiteral("Nothing has been synced: %1.").arg(opened.error.message));
        return kToolFailed;
    }
    // The book stays owned by opened, which must therefore outlive every use of server, down to
    // the summary.
    carddav::CardBook &server = *opened.value;
    if (book.url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
        io.error(QStringLiteral("warning: %1 is addressed by plain HTTP: the password and the contacts "
                                "travel unprotected.")
                     .arg(server.name()));

    // A dry run opens the register for reading only.
    std::unique_ptr<AddressStore> store =
        options.dryRun ? openForReading(registerLocation(line.place), io) : openForWriting(line.place, io);
    if (!store)
        return kToolFailed;
    const CounterReading counter = readCounter(counterPath(line.place));
    if (counter.status == CounterReading::Status::Unreadable) {
        io.error(counter.error);
        return kToolFailed;
    }
    options.book = found.key;
    const bool shared = store->sharedServer();
    // Captures counter and shared by reference, so both must live until sync::runSync returns.
    options.idPlanner = [&](int count, IdPlan *made) {
        return createRulePlanner(counter, shared, count, made);
    };
    options.progress = [&](const char *what, int done, int total) { io.progress(what, done, total); };

    const sync::RunReport report = sync::runSync(*store, server, options);
    io.clearProgress();

    for (const sync::Done &done : report.done) {
        const QString text = stepText(done.step, options.dryRun);
        // Steps without wording are skipped here, yet they still count as entries in report.done.
        if (text.isEmpty())
            continue;
        const QString said = text + QLatin1Char(' ') + contactText(done.name, done.href, done.uid);
        // In a dry run the steps are the output itself and are listed without the verbose option;
        // a real run tells them only when it is given.
        if (options.dryRun)
            io.out(visibleText(said).toUtf8() + '\n');
        else if (line.has(kVerbose))
            io.say(said);
    }
    for (const LeftAlone &left : report.leftAlone)
        io.error(leftText(left));
    for (const sync::Deferred &deferred : report.deferred)
        io.error(QStringLiteral("left for the next sync, as its card changed on the server meanwhile: %1")
                     .arg(contactText(deferred.name, deferred.href, deferred.uid)));

    // The counter goes past the last id given, as after Create.
    if (!report.idsGiven.empty()) {
        // The highest id is searched for, so the order of idsGiven does not matter here. The check
        // above keeps max_element from returning end(), which must not be dereferenced.
        const CounterAdvance advanced = advanceCounterPast(
            *std::max_element(report.idsGiven.begin(), report.idsGiven.end()), counterPath(line.place));
        // A failure here is reported but does not end the run, as the records are already stored.
        if (advanced.status == CounterAdvance::Status::Failed)
            io.error(QStringLiteral("The records have been stored, but the id counter could not be "
                                    "advanced. %1")
                         .arg(advanced.error));
    }

    // Each arg() call with a number fills the lowest marker left, so the six counts must stay in
    // the order of %3 to %8.
    QString summary =
        QStringLiteral(
            "%1 with %2: to the server %3 new, %4 updated, %5 deleted; in Kinroll %6 new, %7 changed, "
            "%8 deleted.")
            .arg(options.dryRun ? QStringLiteral("Would sync") : QStringLiteral("Synced"), server.name())
            .arg(report.count(Step::CreateCard))
            .arg(report.count(Step::ReplaceCard))
            .arg(report.count(Step::RemoveCard))
            .arg(report.count(Step::CreateRecord))
            .arg(report.count(Step::ChangeRecord))
            .arg(report.count(Step::RemoveRecord));
    if (!report.idsGiven.empty())
        summary +=
            QStringLiteral(" New ids %1 to %2.").arg(report.idsGiven.front()).arg(report.idsGiven.back());
    const int conflicts =
        int(std::count_if(report.leftAlone.begin(), report.leftAlone.end(),
                          [](const LeftAlone &l) { return l.why == LeftAlone::Why::Conflict; }));
    if (conflicts)
        summary += QStringLiteral(" Changed on both sides: %1.").arg(conflicts);
    // Conflicts have their own sentence and are taken out here: five left alone, two of them
    // conflicts, and one deferred give 4.
    if (const int others = int(report.leftAlone.size()) - conflicts + int(report.deferred.size()))
        summary += QStringLiteral(" Left for later: %1.").arg(others);
    // A stop outranks an error, and the summary is then not shown.
    if (!report.stop.isEmpty())
        return io.ended(report.stop, QString());
    // With no step done, the error stands alone, without a summary full of zeros.
    if (!report.error.isEmpty() && report.done.empty())
        return io.ended(QStringLiteral("Nothing has been synced: %1").arg(report.error), QString());
    if (!report.error.isEmpty()) {
        io.say(summary);
        // A full stop is added only if the error lacks one, so the next sentence follows cleanly.
        return io.ended(
            QStringLiteral("The sync stopped part way: %1 What was done is kept; the next sync goes "
                           "on from there.")
                .arg(report.error.endsWith(QLatin1Char('.')) ? report.error
                                                             : report.error + QLatin1Char('.')),
            QString());
    }
    return io.ended(QString(), summary);
}

} // namespace kinroll
