#pragma once

// The benchmark groups, registered by the programs that run them.

#include <chrono>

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

// Lookup, browse step, insert, update and delete: the store and the C floor.
void registerStoreBenchmarks(const BenchRounds &rounds);
// The record form's lookup and browse step beside the bare form floor; opening the
// form in Create and View; Create, Modify and Delete. Needs a QApplication.
void registerFormBenchmarks(const BenchRounds &rounds);
// Lookup, browse step and insert on the PostgreSQL store beside the same statements
// through libpq directly, on a server reached through a Unix socket.
void registerServerBenchmarks(const BenchRounds &rounds);
// Whole-process start-up and peak memory: the bench launcher and the Qt baseline.
void registerProcessBenchmarks(const BenchRounds &rounds);

// Benchmarks with untimed set-up in each round time themselves (UseManualTime):
// pausing Google Benchmark's timers costs more than some of the actions timed.
using Clock = std::chrono::steady_clock;
inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Two ways of doing the same action, timed in turns within one benchmark (which goes
// first alternates), so that both see the same machine: their ratio stays sound when
// other work on the machine slows both. Reported as counters `<a>_us` and `<b>_us`.
class PairTimer
{
public:
    template <typename A, typename B> void round(benchmark::State &state, A &&a, B &&b)
    {
        double first = 0;
        double second = 0;
        if (m_rounds++ % 2) {
            first = timed(a);
            second = timed(b);
        } else {
            second = timed(b);
            first = timed(a);
        }
        m_first += first;
        m_second += second;
        setIterationTime(state, first + second);
    }
    void report(benchmark::State &state, const char *a, const char *b) const;

private:
    template <typename F> static double timed(F &&f)
    {
        const auto start = Clock::now();
        f();
        return secondsSince(start);
    }
    static void setIterationTime(benchmark::State &state, double seconds);

    long m_rounds = 0;
    double m_first = 0;
    double m_second = 0;
};

// Points the program at the register of `rows`: its database, and its folder as the
// working directory with a counter file one past the largest id.
void useRegisterForForm(int rows);

} // namespace kinroll::bench
