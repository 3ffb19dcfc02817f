// Whole-process start-up and peak memory: the bench launcher (the program's own
// start-up, and in View mode the form on the largest register) against a minimal Qt
// program, each started afresh and quitting when idle.

#include "bench/benchmarks.h"

#include "bench/bench_register.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace kinroll::bench {

namespace {

struct ProcessRun
{
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
};

ProcessRun runProcess(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ProcessRun run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    // Its standard output carries its peak memory; Qt's chatter about the offscreen
    // platform stays out of the table.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[256];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, size_t(n));
    }
    close(out[0]);
    if (spawned != 0)
        return run;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = std::atol(output.c_str());
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.peakKiB > 0;
    return run;
}

std::string besideMe(const char *program)
{
    return QFile::encodeName(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                             QLatin1String(program))
        .toStdString();
}

// The launcher with `arguments` in turns with the baseline, and with `small` (the
// same on a smaller register) when given; the peaks are the largest seen.
void againstBaseline(benchmark::State &state, const std::vector<std::string> &arguments,
                     const std::vector<std::string> &small = {})
{
    std::vector<std::string> launcher{besideMe("bench_launcher")};
    launcher.insert(launcher.end(), arguments.begin(), arguments.end());
    std::vector<std::string> smallLauncher{besideMe("bench_launcher")};
    smallLauncher.insert(smallLauncher.end(), small.begin(), small.end());
    const std::vector<std::string> baseline{besideMe("bench_baseline")};
    Turns turns(small.empty() ? std::vector<std::string>{"kinroll", "baseline"}
                              : std::vector<std::string>{"kinroll", "baseline", "small"});
    long kinrollPeak = 0;
    long baselinePeak = 0;
    for (auto _ : state) {
        ProcessRun kinroll;
        ProcessRun plain;
        ProcessRun smaller;
        smaller.ok = true;
        turns.round(state, {[&] { kinroll = runProcess(launcher); }, [&] { plain = runProcess(baseline); },
                            [&] { smaller = runProcess(smallLauncher); }});
        if (!kinroll.ok || !plain.ok || !smaller.ok) {
            state.SkipWithError("a program did not run to its end");
            return;
        }
        kinrollPeak = std::max(kinrollPeak, kinroll.peakKiB);
        baselinePeak = std::max(baselinePeak, plain.peakKiB);
    }
    turns.report(state);
    state.counters["kinroll_KiB"] = double(kinrollPeak);
    state.counters["baseline_KiB"] = double(baselinePeak);
}

void startUp(benchmark::State &state)
{
    againstBaseline(state, {});
}

std::vector<std::string> viewOn(int rows)
{
    // The launcher opens the form on this register in View mode.
    return {"--view", QFile::encodeName(registerOf(rows).dir.path()).toStdString()};
}

void viewLargest(benchmark::State &state)
{
    againstBaseline(state, viewOn(32767), viewOn(kBaseSize));
}

} // namespace

void registerProcessBenchmarks(const BenchRounds &rounds)
{
    for (const auto &[name, fn] :
         {std::pair{"start-up", startUp}, std::pair{"View on 32,767 rows", viewLargest}}) {
        auto *registered =
            benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Unit(benchmark::kMillisecond);
        if (rounds.processIterations > 0)
            registered->Iterations(rounds.processIterations);
    }
}

} // namespace kinroll::bench
