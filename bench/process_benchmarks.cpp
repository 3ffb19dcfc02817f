// Whole-process start-up and peak memory: the bench launcher (the program's own
// start-up, and in View mode the form on the largest register) against a minimal Qt
// program, each started afresh and quitting when idle.

#include "bench/benchmarks.h"

#include "bench/bench_register.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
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
    const auto start = std::chrono::steady_clock::now();
    // The programs' own chatter (Qt's warnings about the offscreen platform) stays out of the table.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::string besideMe(const char *program)
{
    return QFile::encodeName(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                             QLatin1String(program))
        .toStdString();
}

void timeProcess(benchmark::State &state, const std::vector<std::string> &arguments)
{
    long peak = 0;
    for (auto _ : state) {
        const ProcessRun run = runProcess(arguments);
        if (!run.ok) {
            state.SkipWithError("the program did not run to its end");
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakKiB);
    }
    state.counters["peak_KiB"] = double(peak);
}

void startKinroll(benchmark::State &state)
{
    timeProcess(state, {besideMe("bench_launcher")});
}

void startBaseline(benchmark::State &state)
{
    timeProcess(state, {besideMe("bench_baseline")});
}

void viewLargest(benchmark::State &state)
{
    // The launcher opens the form on this register in View mode.
    Register &reg = registerOf(32767);
    timeProcess(state,
                {besideMe("bench_launcher"), "--view", QFile::encodeName(reg.dir.path()).toStdString()});
}

} // namespace

void registerProcessBenchmarks(const BenchRounds &rounds)
{
    for (const auto &[name, fn] :
         {std::pair{"start-up/kinroll", startKinroll}, std::pair{"start-up/baseline", startBaseline},
          std::pair{"View 32,767/kinroll", viewLargest}}) {
        auto *registered =
            benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Unit(benchmark::kMillisecond);
        if (rounds.processIterations > 0)
            registered->Iterations(rounds.processIterations);
    }
}

} // namespace kinroll::bench
