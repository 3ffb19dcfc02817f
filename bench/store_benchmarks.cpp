// The store's lookup, browse step, insert, update and delete, each in turns with the
// same action of the C floor on the same file, and with both on the register of 100
// rows; the lookup and the browse step also on registers whose rows have no UID.

#include "bench/benchmarks.h"

#include "bench/bench_register.h"
#include "data/dao.h"
#include "data/sqlite/sqlite_address_store.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace kinroll::bench {

// Times several named actions against each other, keeping a sum of seconds and a count of rounds
// for each name. The slots follow the order of the names, so the sides handed to round have to
// come in that same order.
Turns::Turns(std::vector<std::string> names)
    : m_names(std::move(names)), m_seconds(m_names.size(), 0.0), m_rounds(m_names.size(), 0)
{
}

// Wraps plain actions as sides with an empty setUp, which run skips.
void Turns::round(benchmark::State &state, std::initializer_list<std::function<void()>> sides)
{
    std::vector<Side> withoutSetUp;
    for (const std::function<void()> &action : sides)
        withoutSetUp.push_back({nullptr, action});
    run(state, withoutSetUp);
}

void Turns::round(benchmark::State &state, std::initializer_list<Side> sides)
{
    run(state, std::vector<Side>(sides));
}

// Runs each side once per round, starting one place further on each time: with four sides, turn 0
// runs 0, 1, 2, 3 and turn 1 runs 1, 2, 3, 0. Over many rounds no side keeps the place that
// profits or suffers from what ran before it.
void Turns::run(benchmark::State &state, const std::vector<Side> &sides)
{
    // A side without a name, or a name without a side, is left out, which keeps the indexing below
    // within both lists.
    const size_t n = std::min(sides.size(), m_names.size());
    double total = 0;
    for (size_t k = 0; k < n; ++k) {
        const size_t side = (size_t(m_turn) + k) % n;
        // Set-up runs before the clock starts, so its cost shows up in no figure.
        if (sides[side].setUp)
            sides[side].setUp();
        const auto start = Clock::now();
        sides[side].action();
        const double seconds = secondsSince(start);
        m_seconds[side] += seconds;
        ++m_rounds[side];
        total += seconds;
    }
    ++m_turn;
    // The framework is told the sum of all sides as the iteration's time. This needs a benchmark
    // registered with UseManualTime, as registerAtEverySize does.
    state.SetIterationTime(total);
}

// Publishes the mean per round in microseconds: 0.003 s over 300 rounds gives 10. The counter is
// the name plus "_us", and a side that never ran gets none, which also avoids a division by zero.
void Turns::report(benchmark::State &state) const
{
    for (size_t side = 0; side < m_names.size(); ++side) {
        if (m_rounds[side] > 0)
            state.counters[m_names[side] + "_us"] = m_seconds[side] / double(m_rounds[side]) * 1e6;
    }
}

// At the base size the second pair would be the same register again, so two names are enough. The
// order, own, floor, own_base, floor_base, is the one in which roundsInTurns passes its actions.
Turns turnsWithBase(int rows, const std::string &own, const std::string &floor)
{
    if (rows == kBaseSize)
        return Turns({own, floor});
    return Turns({own, floor, own + "_base", floor + "_base"});
}

// Drives one or two side pairs through the loop. beforeRound and afterRound stay outside the timed
// actions, so they can prepare and clean up rows at no cost to the figures. The caller passes base
// only when turns was made with four names.
void roundsInTurns(benchmark::State &state, Turns &turns, SidePair &n, SidePair *base, const char *failure)
{
    for (auto _ : state) {
        n.beforeRound();
        if (base) {
            base->beforeRound();
            turns.round(state, {[&] { n.store(); }, [&] { n.floor(); }, [&] { base->store(); },
                                [&] { base->floor(); }});
        } else {
            turns.round(state, {[&] { n.store(); }, [&] { n.floor(); }});
        }
        if (!n.afterRound() || (base && !base->afterRound())) {
            state.SkipWithError(failure);
            break;
        }
    }
    turns.report(state);
}

namespace {

// Makes the floor's field values count as used, so the compiler cannot drop the reads that are
// being measured.
void touch(const FloorRow &row)
{
    for (int i = 0; i < kFieldCount; ++i) {
        benchmark::DoNotOptimize(row.text[size_t(i)]);
        benchmark::DoNotOptimize(row.bytes[size_t(i)]);
    }
}

// A benchmark of `Side` on the register of its size, in turns with the base register.
template <typename Side> void storeInTurns(benchmark::State &state)
{
    const int rows = int(state.range(0));
    // Both pairs live until the rounds are over, and whatever their destructors restore is written
    // after the last timing. The base pair is built only when it is needed, as building one can
    // already read the register.
    Side n(rows);
    std::optional<Side> base;
    if (rows != kBaseSize)
        base.emplace(kBaseSize);
    Turns turns = turnsWithBase(rows, "store", "floor");
    roundsInTurns(state, turns, n, base ? &*base : nullptr, Side::kFailure);
}

template <Uids kUids> struct LookupSide : SidePair
{
    static constexpr const char *kFailure = "lookup failed";
    explicit LookupSide(int rows) : reg(registerOf(rows, kUids)) {}
    void store() override { benchmark::DoNotOptimize(reg.store->findById(qint16(id))); }
    void floor() override
    {
        if (reg.floor->lookup(id, &row))
            touch(row);
        reg.floor->finish();
    }
    bool afterRound() override
    {
        id = id % reg.rows + 1;
        return true;
    }

    Register &reg;
    FloorRow row;
    int id = 1;
};

template <Uids kUids> struct BrowseSide : SidePair
{
    static constexpr const char *kFailure = "the walk reached an end";
    explicit BrowseSide(int rows) : reg(registerOf(rows, kUids)), table(reg.store)
    {
        for (int i = 1; i < rows / 2; ++i)
            table.MoveNext();
        reg.floor->lookup(rows / 2, &row);
        reg.floor->finish();
        key = row.key;
    }
    void store() override
    {
        if (storeWalk.nextIsForward())
            table.MoveNext();
        else
            table.MovePrevious();
    }
    void floor() override
    {
        if (floorWalk.nextIsForward() ? reg.floor->next(key, &row) : reg.floor->previous(key, &row)) {
            touch(row);
            key = row.key;
        }
        reg.floor->finish();
    }
    bool afterRound() override { return !table.eof() && !table.bof(); }

    Register &reg;
    Recordset table;
    FloorRow row;
    qint64 key = 0;
    MiddleWalk storeWalk;
    MiddleWalk floorWalk;
};

// Free ids in every register: negative ids are never filled in.
constexpr int kStoreFreeId = -1;
// Differs from the store's id because both new rows are in the register together until afterRound
// removes them.
constexpr int kFloorFreeId = -2;

// Each timed side only inserts and notes its outcome. afterRound then removes the rows by the keys
// received, so the register is back at its size before the next round.
struct InsertSide : SidePair
{
    static constexpr const char *kFailure = "insert failed";
    explicit InsertSide(int rows)
        : reg(registerOf(rows)), storeRecord(makeRecord(kStoreFreeId)),
          floorRecord(bench::floorRecord(makeRecord(kFloorFreeId)))
    {
    }
    void store() override { stored = reg.store->insert(storeRecord); }
    void floor() override { floorDone = reg.floor->insert(floorRecord, &floorKey); }
    // Takes the rows out again; false when an insert failed.
    bool afterRound() override
    {
        const bool ok = stored.ok() && floorDone;
        if (stored.ok())
            reg.store->remove(stored.key);
        if (floorDone)
            reg.floor->remove(floorKey);
        // Cleared so that the next afterRound judges only what its own round wrote.
        stored = WriteResult();
        floorDone = false;
        return ok;
    }

    Register &reg;
    AddressRecord storeRecord;
    FloorRecord floorRecord;
    WriteResult stored;
    qint64 floorKey = 0;
    bool floorDone = false;
};

// Two versions of a row, written in turn so that each update changes it.
std::array<AddressRecord, 2> versionsOf(int id)
{
    // The versions differ in the city alone. Index 0 is the one ~UpdateSide writes back at the
    // end.
    std::array<AddressRecord, 2> versions{makeRecord(id), makeRecord(id)};
    versions[1].setValue(Field::City, QStringLiteral("elsewhere"));
    return versions;
}

// The store and the floor each change a row of their own in the middle.
struct UpdateSide : SidePair
{
    static constexpr const char *kFailure = "update failed";
    explicit UpdateSide(int rows)
        : reg(registerOf(rows)), storeVersions(versionsOf(rows / 2)),
          floorPlain(versionsOf(rows / 2 + 1)), floorVersions{floorRecord(floorPlain[0]),
                                                              floorRecord(floorPlain[1])},
          storeKey(reg.store->findById(qint16(rows / 2))->key),
          floorKey(reg.store->findById(qint16(rows / 2 + 1))->key)
    {
    }
    // Puts version 0 back into both rows, through the store even for the floor's row, so that
    // later benchmarks do not meet "elsewhere".
    ~UpdateSide() override
    {
        reg.store->update(storeKey, storeVersions[0]);
        reg.store->update(floorKey, floorPlain[0]);
    }
    // Raised before the first write, so round 1 writes version 1, round 2 version 0, and so on.
    // Both sides use the same version in a round.
    void beforeRound() override { ++turn; }
    // The flag is only ever and-ed, so one failed update by either side keeps it false and
    // afterRound ends the run.
    void store() override { ok &= reg.store->update(storeKey, storeVersions[size_t(turn % 2)]).ok(); }
    void floor() override { ok &= reg.floor->update(floorKey, floorVersions[size_t(turn % 2)]); }
    bool afterRound() override { return ok; }

    Register &reg;
    std::array<AddressRecord, 2> storeVersions;
    std::array<AddressRecord, 2> floorPlain;
    std::array<FloorRecord, 2> floorVersions;
    RowKey storeKey;
    RowKey floorKey;
    int turn = 0;
    bool ok = true;
};

// Each round deletes rows of free ids put in beforehand.
struct DeleteSide : SidePair
{
    static constexpr const char *kFailure = "delete failed";
    explicit DeleteSide(int rows)
        : reg(registerOf(rows)), storeRecord(makeRecord(kStoreFreeId)),
          floorRecord(bench::floorRecord(makeRecord(kFloorFreeId)))
    {
    }
    void beforeRound() override
    {
        // Keys are fetched anew each round, since the rows were deleted in the round before. These
        // inserts are not timed.
        storeKey = reg.store->insert(storeRecord).key;
        reg.floor->insert(floorRecord, &floorKey);
    }
    void store() override { ok &= reg.store->remove(storeKey).ok(); }
    void floor() override { ok &= reg.floor->remove(floorKey); }
    bool afterRound() override { return ok; }

    Register &reg;
    AddressRecord storeRecord;
    FloorRecord floorRecord;
    RowKey storeKey = 0;
    qint64 floorKey = 0;
    bool ok = true;
};

// The damage check runs before a run's first write into a register: a copy under a
// name this process has never written pays for it, the register itself (written
// before) does not. Each side opens and makes a write that changes nothing (the
// removal of a row that is not there); their difference is the check's cost.
void damageCheck(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    // Kept as a pattern: arg returns a new string, so each round can fill in its own number,
    // first-write-1.mdb, then first-write-2.mdb.
    const QString copy = reg.dir.filePath(QStringLiteral("first-write-%1.mdb"));
    // Counted across repetitions: the files found sound outlive each one.
    static int copies = 0;
    QString fresh;
    const auto openAndWrite = [](const QString &path) {
        OpenedStore opened = openSqliteStore(path);
        if (opened.failed())
            qFatal("damage check benchmark: %s", qPrintable(opened.error()));
        // RowGone shows that the removal was really tried and found no row. Another outcome ends
        // the process, as the times would then mean nothing.
        if (std::move(opened).value()->remove(-1).outcome != WriteOutcome::RowGone)
            qFatal("damage check benchmark: the write did not run");
    };
    // The names become the counters first_us and again_us, which the table subtracts from each
    // other.
    Turns turns({"first", "again"});
    for (auto _ : state) {
        turns.round(state, {Turns::Side{[&] {
                                            if (!fresh.isEmpty())
                                                QFile::remove(fresh);
                                            // A new number each time gives a path not yet written
                                            // in this process. Deleting the previous copy and
                                            // making this one belong to setUp, outside the clock.
                                            fresh = copy.arg(++copies);
                                            QFile::copy(reg.path, fresh);
                                        },
                                        [&] { openAndWrite(fresh); }},
                            Turns::Side{nullptr, [&] { openAndWrite(reg.path); }}});
    }
    // setUp deletes only the copy before it, so the last one is left to remove here.
    if (!fresh.isEmpty())
        QFile::remove(fresh);
    turns.report(state);
}

} // namespace

// Registers each benchmark once per size in kSizes, so lookup on 100 rows is found later under the
// name "lookup" and the argument "100". Manual time is needed because Turns::run reports the time
// itself.
void registerAtEverySize(std::initializer_list<SizedBenchmark> all, const BenchRounds &rounds)
{
    for (const SizedBenchmark &b : all) {
        auto *registered =
            benchmark::RegisterBenchmark(b.name, b.fn)->UseManualTime()->Unit(benchmark::kMicrosecond);
        for (int rows : kSizes)
            registered->Arg(rows);
        rounds.apply(registered, b.write);
    }
}

void registerStoreBenchmarks(const BenchRounds &rounds)
{
    registerAtEverySize(
        {
            {"lookup", storeInTurns<LookupSide<Uids::Stored>>, false},
            {"browse", storeInTurns<BrowseSide<Uids::Stored>>, false},
            // An older Kinroll's register: its rows have no UID.
            {"lookup without UIDs", storeInTurns<LookupSide<Uids::None>>, false},
            {"browse without UIDs", storeInTurns<BrowseSide<Uids::None>>, false},
            {"insert", storeInTurns<InsertSide>, true},
            {"update", storeInTurns<UpdateSide>, true},
            {"delete", storeInTurns<DeleteSide>, true},
            {"damage check", damageCheck, true},
        },
        rounds);
}

} // namespace kinroll::bench
