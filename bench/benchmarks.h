#pragma once

// The benchmark groups, registered by the programs that run them.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace benchmark {
class State;
namespace internal {
class Benchmark;
}
} // namespace benchmark

namespace kinroll::bench {

// Fixed iterations per round for the table (0: Google Benchmark decides).
struct BenchRounds
{
    int readIterations = 0;
    int writeIterations = 0;
    int processIterations = 0;
    void apply(benchmark::internal::Benchmark *benchmark, bool write) const;
};

// A benchmark run once at every register size of kSizes, timing itself.
struct SizedBenchmark
{
    const char *name;
    void (*fn)(benchmark::State &);
    bool write;
};
void registerAtEverySize(std::initializer_list<SizedBenchmark> all, const BenchRounds &rounds);

// Lookup, browse step, insert, update and delete: the store and the C floor.
void registerStoreBenchmarks(const BenchRounds &rounds);
// The record form's lookup and browse step beside the bare form floor; opening the
// form in Create and View; Create, Modify and Delete. Needs a QApplication.
void registerFormBenchmarks(const BenchRounds &rounds);
// Lookup, browse step and insert on the PostgreSQL store beside the same statements
// through libpq directly, on a server reached through a Unix socket.
void registerServerBenchmarks(const BenchRounds &rounds);
// Drops the server benchmarks' databases and stops a server they started.
void releaseServerRegisters();
// kinroll-tool's export, import and search on 32,767 records, whole processes, beside
// the sqlite3 program and SQLite's C interface.
void registerToolBenchmarks();
// Whole-process start-up and peak memory: the bench launcher and the Qt baseline.
void registerProcessBenchmarks(const BenchRounds &rounds);

// Benchmarks with untimed set-up in each round time themselves (UseManualTime):
// pausing Google Benchmark's timers costs more than some of the actions timed.
using Clock = std::chrono::steady_clock;
inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Several ways of doing an action (or one action on registers of two sizes), timed in
// turns within one benchmark, each round starting with the next side, so that all see
// the same machine: their ratios stay sound when other work on the machine slows them
// all. Each side is reported as a counter `<name>_us`, its mean time per round.
class Turns
{
public:
    explicit Turns(std::vector<std::string> names);
    // Runs and times the first `sides.size()` sides; the round's time is their sum.
    void round(benchmark::State &state, std::initializer_list<std::function<void()>> sides);
    // The same with an untimed set-up before each side's timed action.
    struct Side
    {
        std::function<void()> setUp;
        std::function<void()> action;
    };
    void round(benchmark::State &state, std::initializer_list<Side> sides);
    void report(benchmark::State &state) const;

private:
    void run(benchmark::State &state, const std::vector<Side> &sides);

    std::vector<std::string> m_names;
    std::vector<double> m_seconds;
    std::vector<long> m_rounds;
    long m_turn = 0;
};

// The size every action is compared with, in turns, for its flatness.
inline constexpr int kBaseSize = 100;

// The sides of a benchmark on a register of `rows`: `own` and `floor` on it, then
// both again on the base register (named `<side>_base`) when that is another.
Turns turnsWithBase(int rows, const std::string &own, const std::string &floor);

// One register's part of a benchmark that does an action two ways: the store's and
// its floor's. Each round may be prepared, untimed, and checked afterwards.
struct SidePair
{
    virtual ~SidePair() = default;
    virtual void beforeRound() {}
    virtual void store() = 0;
    virtual void floor() = 0;
    // False stops the benchmark.
    virtual bool afterRound() { return true; }
};

// Rounds of `n`'s two ways, in turns with `base`'s (null when `n` is on the base
// register); a failed round stops the benchmark with `failure`.
void roundsInTurns(benchmark::State &state, Turns &turns, SidePair &n, SidePair *base, const char *failure);

// Points the program at the register of `rows`: its database, and its folder as the
// working directory with a counter file one past the largest id.
void useRegisterForForm(int rows);

} // namespace kinroll::bench
