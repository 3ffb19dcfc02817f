// store_bench, form_bench and server_bench: one group of benchmarks, Google Benchmark's own output.

#include "bench/bench_register.h"
#include "bench/benchmarks.h"
#include "data/module1.h"
#include "forms/common/message_box.h"

#include <QApplication>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    // QApplication reads this as it starts, so it has to be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kinroll::setMessageHandler([](const kinroll::Message &) {});
    const kinroll::bench::BenchRounds rounds;
#if defined(KINROLL_BENCH_FORM)
    kinroll::bench::registerFormBenchmarks(rounds);
#elif defined(KINROLL_BENCH_SERVER)
    kinroll::bench::registerServerBenchmarks(rounds);
#else
    kinroll::bench::registerStoreBenchmarks(rounds);
#endif
    // QApplication has already removed the arguments it knows, which leaves the rest to Google
    // Benchmark.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The program's own connection goes first, since releasing the registers deletes the folders
    // that hold their database files.
    kinroll::Module1::Release();
    kinroll::bench::releaseRegisters();
    kinroll::bench::releaseServerRegisters();
    return 0;
}
