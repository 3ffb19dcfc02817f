// kinroll_bench_table: every benchmark in alternated rounds (the order of all runs
// shuffled each round), then one table of medians, ratios and bars.
//   kinroll_bench_table [--rounds N] [Google Benchmark flags]

#include "bench/bench_register.h"
#include "bench/benchmarks.h"
#include "data/module1.h"
#include "forms/common/message_box.h"

#include <QApplication>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace kinroll::bench;

namespace {

struct Samples
{
    std::vector<double> times; // microseconds
    std::vector<double> peakKiB;
    bool failed = false;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Keeps each round's figure; prints a dot per run so a long run shows it is alive.
class Collector : public benchmark::BenchmarkReporter
{
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            Samples &s = samples[run.run_name.function_name][run.run_name.args];
            if (run.error_occurred) {
                s.failed = true;
                std::fprintf(stderr, "\n%s/%s: %s\n", run.run_name.function_name.c_str(),
                             run.run_name.args.c_str(), run.error_message.c_str());
                continue;
            }
            const double perIteration = run.real_accumulated_time / double(run.iterations);
            s.times.push_back(perIteration * 1e6);
            if (const auto peak = run.counters.find("peak_KiB"); peak != run.counters.end())
                s.peakKiB.push_back(peak->second.value);
        }
        std::fputc('.', stderr);
    }

    std::map<std::string, std::map<std::string, Samples>> samples;
};

std::string machine()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    QString model = QStringLiteral("unknown processor");
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                model = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
        }
    }
    return QStringLiteral("%1, %2 logical CPUs, %3 %4")
        .arg(model)
        .arg(QThread::idealThreadCount())
        .arg(QSysInfo::kernelType(), QSysInfo::kernelVersion())
        .toStdString();
}

class Table
{
public:
    explicit Table(const Collector &collector) : m_c(collector) {}

    double at(const std::string &name, int rows) const
    {
        const auto byName = m_c.samples.find(name);
        if (byName == m_c.samples.end())
            return 0;
        const auto byRows = byName->second.find(std::to_string(rows));
        if (byRows == byName->second.end() || byRows->second.failed)
            return 0;
        return median(byRows->second.times);
    }
    double single(const std::string &name, bool memory = false) const
    {
        const auto byName = m_c.samples.find(name);
        if (byName == m_c.samples.end() || byName->second.empty() || byName->second.begin()->second.failed)
            return 0;
        const Samples &s = byName->second.begin()->second;
        return median(memory ? s.peakKiB : s.times);
    }

    // One action: its median at each size, its ratio to itself at 100 rows and, when
    // it has one, to its floor.
    void action(const char *title, const std::string &name, const char *floorKind, double floorBar,
                double flatBar = 1.1)
    {
        std::printf("%-22s", title);
        const double first = at(name + kindOf(name), kSizes[0]);
        for (int rows : kSizes)
            std::printf(" %10.1f", at(name + kindOf(name), rows));
        const double last = at(name + kindOf(name), kSizes[3]);
        const double flat = first > 0 ? last / first : 0;
        std::printf("  %6.2f", flat);
        check(std::string(title) + ": 32,767 rows vs 100", flat, flatBar);
        if (floorKind) {
            std::printf(" |");
            for (int rows : kSizes) {
                const double own = at(name + kindOf(name), rows);
                const double floor = at(name + "/" + floorKind, rows);
                const double ratio = floor > 0 ? own / floor : 0;
                std::printf(" %5.2f", ratio);
                check(std::string(title) + " vs its floor at " + std::to_string(rows) + " rows", ratio,
                      floorBar);
            }
        }
        std::printf("\n");
    }

    void floorLine(const char *title, const std::string &name)
    {
        std::printf("%-22s", title);
        for (int rows : kSizes)
            std::printf(" %10.1f", at(name, rows));
        std::printf("\n");
    }

    void check(const std::string &what, double value, double bar)
    {
        if (value <= 0)
            m_missing.push_back(what);
        else if (value > bar)
            m_over.push_back(what + QStringLiteral(": %1 > %2").arg(value, 0, 'f', 2).arg(bar).toStdString());
    }

    void bars() const
    {
        if (m_over.empty() && m_missing.empty()) {
            std::printf("\nEvery bar holds.\n");
            return;
        }
        for (const std::string &s : m_over)
            std::printf("\nOVER THE BAR  %s", s.c_str());
        for (const std::string &s : m_missing)
            std::printf("\nNOT MEASURED  %s", s.c_str());
        std::printf("\n");
    }

private:
    std::string kindOf(const std::string &name) const
    {
        for (const char *kind : {"/store", "/form"}) {
            if (m_c.samples.count(name + kind))
                return kind;
        }
        return "/store";
    }

    const Collector &m_c;
    std::vector<std::string> m_over;
    std::vector<std::string> m_missing;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kinroll::setMessageHandler([](const kinroll::Message &) {});

    int rounds = 11;
    std::vector<char *> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            args.push_back(argv[i]);
    }
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(rounds);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
    int count = int(args.size());

    BenchRounds fixed;
    fixed.readIterations = 300;
    fixed.writeIterations = 30;
    fixed.processIterations = 1;
    registerStoreBenchmarks(fixed);
    registerFormBenchmarks(fixed);
    registerProcessBenchmarks(fixed);

    // Every register is built before the first round, so that no round pays for one.
    for (int rows : kSizes) {
        registerOf(rows);
        registerOf(createSize(rows));
    }

    benchmark::Initialize(&count, args.data());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::fputc('\n', stderr);

    Table t(collector);
    std::printf("Kinroll benchmarks: medians of %d alternated rounds, microseconds.\n", rounds);
    std::printf("Machine: %s\n\n", machine().c_str());
    std::printf("%-22s %10s %10s %10s %10s  %6s | %s\n", "", "100", "1,000", "10,000", "32,767", "x@100",
                "x floor at 100 / 1,000 / 10,000 / 32,767");
    std::printf("Data layer\n");
    t.action("  lookup", "lookup", "floor", 1.5);
    t.action("  browse step", "browse", "floor", 1.5);
    t.action("  insert", "insert", "floor", 1.1);
    t.action("  update", "update", "floor", 1.1);
    t.action("  delete", "delete", "floor", 1.1);
    std::printf("C floor\n");
    for (const char *name : {"lookup", "browse", "insert", "update", "delete"})
        t.floorLine((std::string("  ") + name).c_str(), std::string(name) + "/floor");
    std::printf("Record form\n");
    t.action("  lookup", "form lookup", "bare", 1.25);
    t.action("  browse step", "form browse", "bare", 1.25);
    t.action("  open in Create", "open Create", nullptr, 0);
    t.action("  open in View", "open View", nullptr, 0);
    t.action("  Create (32,766 rows)", "Create", nullptr, 0);
    t.action("  Modify", "Modify", nullptr, 0);
    t.action("  Delete", "Delete", nullptr, 0);
    std::printf("Bare form floor\n");
    t.floorLine("  lookup", "form lookup/bare");
    t.floorLine("  browse step", "form browse/bare");

    const double kinrollStart = t.single("start-up/kinroll") / 1000;
    const double baselineStart = t.single("start-up/baseline") / 1000;
    const double viewPeak = t.single("View 32,767/kinroll", true) / 1024;
    const double startPeak = t.single("start-up/kinroll", true) / 1024;
    const double baselinePeak = t.single("start-up/baseline", true) / 1024;
    std::printf("\nWhole process            Kinroll   baseline\n");
    std::printf("  start-up, ms          %8.1f   %8.1f   x %.2f\n", kinrollStart, baselineStart,
                baselineStart > 0 ? kinrollStart / baselineStart : 0);
    std::printf("  peak memory, MiB      %8.1f   %8.1f   (menu only)\n", startPeak, baselinePeak);
    std::printf("  View, 32,767 rows     %8.1f   %8.1f   +%.1f MiB\n", viewPeak, baselinePeak,
                viewPeak - baselinePeak);
    t.check("start-up vs the baseline", baselineStart > 0 ? kinrollStart / baselineStart : 0, 1.1);
    t.check("View memory over the baseline's, MiB",
            viewPeak > 0 ? std::max(0.01, viewPeak - baselinePeak) : 0, 8);
    t.bars();

    kinroll::Module1::Release();
    releaseRegisters();
    return 0;
}
