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
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace kinroll::bench;

namespace {

// The figures of one benchmark at one argument. Every repetition that succeeds adds one entry, so
// an entry's position stands for its round. A single failed repetition sets `failed`, and
// Collector::find() then withholds the good rounds as well.
struct Samples
{
    std::vector<double> times; // per round, microseconds
    // Keyed by counter name, such as `store_us`. Entry i of two counters comes from the same round
    // as long as every round reports both, and Table::ratio() pairs them on that footing.
    std::map<std::string, std::vector<double>> counters;
    bool failed = false;
    std::string error; // why it failed, as the benchmark said
};

// Takes a copy because it sorts. With an even count it averages the two middle values: {4, 1, 3,
// 2} gives 2.5. No values give 0, which Table reads as "not measured".
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Keeps each round's figures; prints a dot per run so a long run shows it is alive.
class Collector : public benchmark::BenchmarkReporter
{
public:
    // The library runs the benchmarks only if this returns true. The context is not printed here,
    // since main() writes its own machine line.
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // With repetitions the library also reports aggregates such as mean and standard
            // deviation. Taken as rounds, they would distort the medians.
            if (run.run_type != Run::RT_Iteration)
                continue;
            // The first run of a name and argument creates its entry. The argument is text, "100"
            // for Arg(100) and empty for a benchmark without one, and Table has to ask with the
            // same text.
            Samples &s = samples[run.run_name.function_name][run.run_name.args];
            if (run.error_occurred) {
                s.failed = true;
                s.error = run.error_message;
                // Progress and errors go to stderr, so that redirected stdout holds the table
                // alone.
                std::fprintf(stderr, "\n%s/%s: %s\n", run.run_name.function_name.c_str(),
                             run.run_name.args.c_str(), run.error_message.c_str());
                continue;
            }
            // The accumulated time is in seconds over all iterations: 0.003 s in 300 iterations is
            // stored as 10 microseconds. For a benchmark built on Turns this is the sum of its
            // sides, which is why the table reads the counters for single sides.
            s.times.push_back(run.real_accumulated_time / double(run.iterations) * 1e6);
            for (const auto &[name, counter] : run.counters)
                s.counters[name].push_back(counter.value);
        }
        std::fputc('.', stderr);
    }

    // Null stands for both "did not run" and "failed in some round", so callers need one test for
    // a missing figure. The pointer leads into `samples` and holds as long as the collector does.
    const Samples *find(const std::string &name, const std::string &args) const
    {
        const auto byName = samples.find(name);
        if (byName == samples.end())
            return nullptr;
        const auto byArgs = byName->second.find(args);
        if (byArgs == byName->second.end() || byArgs->second.failed)
            return nullptr;
        return &byArgs->second;
    }

    // Why a benchmark of that name failed, empty when none of its runs did.
    std::string errorOf(const std::string &name) const
    {
        const auto byName = samples.find(name);
        if (byName != samples.end()) {
            // Goes through the arguments in text order and returns the first failure it meets, so
            // one message stands for all sizes.
            for (const auto &[args, s] : byName->second) {
                if (s.failed)
                    return s.error;
            }
        }
        return std::string();
    }

    std::map<std::string, std::map<std::string, Samples>> samples;
};

// The processor's name comes from Linux's /proc. Where that file or its "model name" line is
// missing, the text stays "unknown processor" and the rest is still filled in.
std::string machine()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    QString model = QStringLiteral("unknown processor");
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        // Files in /proc report a size of 0, so the content is read in one go instead of looping
        // until atEnd().
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                model = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
                // The line is repeated for each logical CPU; the first is enough.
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

// Turns the collected rounds into printed lines. Each line is written at once, while check() sorts
// failed and absent bars into two lists that bars() prints at the end and measured() turns into
// the exit code. Throughout, a figure of 0 or less means "not measured".
class Table
{
public:
    explicit Table(const Collector &collector) : m_c(collector) {}

    // The median of a counter (or of the round times when `counter` is empty).
    double value(const std::string &name, int rows, const std::string &counter) const
    {
        // 0 rows asks for a benchmark registered without an argument, whose key is the empty text.
        const Samples *s = m_c.find(name, rows ? std::to_string(rows) : std::string());
        if (!s)
            return 0;
        if (counter.empty())
            return median(s->times);
        const auto found = s->counters.find(counter);
        return found == s->counters.end() ? 0 : median(found->second);
    }
    // The median over rounds of one counter over another, both from the same round.
    double ratio(const std::string &name, int rows, const std::string &a, const std::string &b) const
    {
        // Dividing within a round cancels what slowed both sides of it alike. For a = {10, 20, 12}
        // and b = {5, 10, 4} the ratios are 2, 2 and 3, so the result is 2, where the medians
        // alone would give 12 / 5 = 2.4.
        const Samples *s = m_c.find(name, rows ? std::to_string(rows) : std::string());
        if (!s || !s->counters.count(a) || !s->counters.count(b))
            return 0;
        const std::vector<double> &x = s->counters.at(a);
        const std::vector<double> &y = s->counters.at(b);
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            // A round whose divisor is 0 is left out; if that leaves none, median() returns 0 and
            // the ratio counts as not measured.
            if (y[i] > 0)
                ratios.push_back(x[i] / y[i]);
        }
        return median(ratios);
    }

    void heading(const char *title) const
    {
        // The column titles are fixed text, while line() walks kSizes: a change to the sizes or
        // their order has to be made here too.
        std::printf("\n%-36s %10s %10s %10s %10s\n", title, "100", "1,000", "10,000", "32,767");
    }

    // Asks `figure` once per size, in the order of kSizes. `format` goes straight to printf, so it
    // must take exactly one double, and a width of 10 keeps the columns aligned.
    void line(const std::string &label, const std::function<double(int)> &figure,
              const char *format = "%10.1f")
    {
        std::printf("%-36s", label.c_str());
        for (int rows : kSizes) {
            const double v = figure(rows);
            // A dash also stands for a computed figure that comes out at 0 or below, such as a
            // difference of two medians.
            if (v > 0)
                std::printf(format, v);
            else
                std::printf("%10s", "-");
        }
        std::printf("\n");
    }

    // An action of the program: its median at each size and, measured in turns with
    // it, its ratio to itself at 100 rows. `side` names its counters: `<side>_us` and
    // `<side>_base_us`.
    void action(const std::string &label, const std::string &name, const std::string &side)
    {
        const std::string own = side + "_us";
        const std::string base = side + "_base_us";
        line(label, [&](int rows) { return value(name, rows, own); });
        // Without a turn at 100 rows (a benchmark of its own size only), the medians' ratio.
        const auto flatness = [&](int rows) {
            // The base size is its own yardstick. turnsWithBase() adds no `_base` side there, so
            // there would be no pair to divide.
            if (rows == kBaseSize)
                return 1.0;
            const double paired = ratio(name, rows, own, base);
            const double at100 = value(name, kBaseSize, own);
            // The paired ratio comes first, then the ratio of medians: 12 microseconds at this
            // size and 10 at 100 rows give 1.2. With neither at hand the result is 0, which
            // check() lists as missing.
            return paired > 0 ? paired : at100 > 0 ? value(name, rows, own) / at100 : 0;
        };
        line("      x itself at 100 rows", flatness, "%10.2f");
        // The bar is put on the largest size alone; the sizes between are printed but not judged.
        check(label + ": 32,767 rows against 100", flatness(32767), 1.1);
    }

    // A pair: the program's side, its floor, and their ratio round by round.
    // `flat`: with the action's own flatness line and bar.
    void pair(const std::string &label, const std::string &name, const char *own, const char *floor,
              const char *floorLabel, double bar, bool flat = true)
    {
        const std::string a = std::string(own) + "_us";
        const std::string b = std::string(floor) + "_us";
        // action() prints the same medians as the plain line and adds the flatness line with its
        // bar.
        if (flat)
            action(label, name, own);
        else
            line(label, [&](int rows) { return value(name, rows, a); });
        line(std::string("      ") + floorLabel, [&](int rows) { return value(name, rows, b); });
        line(
            std::string("      x ") + floorLabel, [&](int rows) { return ratio(name, rows, a, b); },
            "%10.2f");
        // Every size is judged separately, so one pair can put several entries into the closing
        // list.
        for (int rows : kSizes)
            check(label + " against " + floorLabel + " at " + std::to_string(rows) + " rows",
                  ratio(name, rows, a, b), bar);
    }

    // A value equal to the bar passes. The comparison uses the unrounded value but the text shows
    // two decimals, so 1.204 against 1.2 is listed as "1.20 > 1.2".
    void check(const std::string &what, double value, double bar)
    {
        if (value <= 0)
            m_missing.push_back(what);
        else if (value > bar)
            m_over.push_back(what + QStringLiteral(": %1 > %2").arg(value, 0, 'f', 2).arg(bar).toStdString());
    }

    // A whole-process command on one register beside its floor, in milliseconds; without
    // a bar (kNoBar), shown for what it costs only.
    static constexpr double kNoBar = 0;
    void command(const std::string &label, const std::string &name, const char *floorLabel, double bar)
    {
        // These benchmarks have no size argument, hence the 0. Counters are in microseconds, so
        // dividing by 1000 gives milliseconds.
        const double own = value(name, 0, "tool_us") / 1000;
        const double floor = value(name, 0, "floor_us") / 1000;
        const double r = ratio(name, 0, "tool_us", "floor_us");
        std::printf("%-36s %10.1f %10.1f   x %.2f  (%s%s)\n", label.c_str(), own, floor, r, floorLabel,
                    bar == kNoBar ? "; no bar" : "");
        // Returning before check() keeps a command without a bar out of both lists, and so out of
        // the exit code, even when it failed.
        if (bar == kNoBar)
            return;
        const std::string error = m_c.errorOf(name);
        // substr(2) drops the label's two-space indent, so a label needs at least two characters:
        // a shorter one makes substr throw. The benchmark's own error is added only when there is
        // no ratio to show.
        check(label.substr(2) + " against " + floorLabel + (r <= 0 && !error.empty() ? " (" + error + ")" : ""),
              r, bar);
    }

    // Whether every row with a bar was measured.
    bool measured() const { return m_missing.empty(); }

    // Belongs after the last check(), because it prints the lists as they stand at the call.
    void bars() const
    {
        std::printf("\n");
        if (m_over.empty() && m_missing.empty()) {
            std::printf("Every bar holds.\n");
            return;
        }
        for (const std::string &s : m_over)
            std::printf("OVER THE BAR  %s\n", s.c_str());
        for (const std::string &s : m_missing)
            std::printf("NOT MEASURED  %s\n", s.c_str());
    }

private:
    // Held by reference, so the collector must outlive the table.
    const Collector &m_c;
    std::vector<std::string> m_over;
    std::vector<std::string> m_missing;
};

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    // It lets the forms run without a display and replaces a value set by the user.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kinroll::setMessageHandler([](const kinroll::Message &) {});

    // An odd number makes the median a figure that was really measured, not the mean of two.
    int rounds = 11;
    std::vector<char *> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        // Text that is not a number becomes 0 in atoi and is raised to 1 round. A closing
        // `--rounds` without a value is passed on to the library like any other argument.
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            args.push_back(argv[i]);
    }
    // `args` keeps pointers into these two strings, so they must stay alive and unchanged until
    // Initialize() has read them. They follow the user's flags, and the later of two equal flags
    // wins.
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(rounds);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
    int count = int(args.size());

    BenchRounds fixed;
    fixed.readIterations = 300;
    fixed.writeIterations = 30;
    // A process start is noisy (scheduling, page cache): each round is 15 starts of each.
    fixed.processIterations = 15;
    registerStoreBenchmarks(fixed);
    registerFormBenchmarks(fixed);
    registerProcessBenchmarks(fixed);
    registerServerBenchmarks(fixed);
    registerToolBenchmarks();

    // Every register is built before the first round, so that no round pays for one.
    for (int rows : kSizes) {
        registerOf(rows);
        registerOf(rows, Uids::None);
        // Ids pass through qint16, which ends at 32,767. A Create at the largest size therefore
        // begins with 32,766 rows, as its label in the table says.
        registerOf(createSize(rows));
    }

    benchmark::Initialize(&count, args.data());
    Collector collector;
    // Passing a reporter replaces the library's own console output, so the figures reach stdout
    // only through Table.
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::fputc('\n', stderr);

    Table t(collector);
    std::printf("Kinroll benchmarks: medians of %d alternated rounds; microseconds unless marked.\n", rounds);
    std::printf("Machine: %s\n", machine().c_str());

    t.heading("Data layer (SQLite store)");
    t.pair("  lookup by id", "lookup", "store", "floor", "C floor", 1.2);
    t.pair("  browse step", "browse", "store", "floor", "C floor", 1.2);
    t.pair("  lookup by id, rows without UIDs", "lookup without UIDs", "store", "floor", "C floor", 1.2);
    t.pair("  browse step, rows without UIDs", "browse without UIDs", "store", "floor", "C floor", 1.2);
    t.pair("  insert", "insert", "store", "floor", "C floor", 1.1);
    t.pair("  update", "update", "store", "floor", "C floor", 1.1);
    t.pair("  delete", "delete", "store", "floor", "C floor", 1.1);

    // Once a run, before a register's first write: kept apart from the flatness bar.
    t.line("  opening and write, first in the run",
           [&](int rows) { return t.value("damage check", rows, "first_us"); });
    t.line("  opening and write, later", [&](int rows) { return t.value("damage check", rows, "again_us"); });
    // The difference of two medians, not a median of differences. It is printed without a bar.
    t.line("      damage check's cost", [&](int rows) {
        return t.value("damage check", rows, "first_us") - t.value("damage check", rows, "again_us");
    });

    t.heading("Data layer (PostgreSQL, Unix socket)");
    t.pair("  lookup by id", "pg_lookup", "store", "libpq", "libpq", 1.5);
    t.pair("  browse step", "pg_browse", "store", "libpq", "libpq", 1.5);
    t.pair("  insert", "pg_insert", "store", "libpq", "libpq", 1.5);
    // Both sides are openings here: the counter `held` is measured against `free`, so the ratio
    // shows what another's open write adds.
    t.pair("  opening, another's write open", "pg_open", "held", "free", "opening, no write open", 1.1);

    t.heading("Record form");
    t.pair("  lookup by id", "form lookup", "form", "bare", "bare form floor", 1.25);
    t.pair("  browse step", "form browse", "form", "bare", "bare form floor", 1.25);
    // With no floor to compare against, these actions are judged by their flatness alone.
    t.action("  open in Create", "open Create", "form");
    t.action("  open in View", "open View", "form");
    t.action("  Create (32,766 rows for 32,767)", "Create", "form");
    // The Create line above already carries a flatness bar, so this pair is held only to its ratio
    // to the insert.
    t.pair("  Create beside a store insert", "Create beside insert", "form", "insert", "store insert", 1.6,
           false);
    t.action("  Modify", "Modify", "form");
    t.action("  Delete", "Delete", "form");

    std::printf("\n%-36s %10s %10s %10s\n", "Whole process", "Kinroll", "baseline", "");
    // Lines with two or three columns do not fit line(), which prints one column per size, so they
    // are written by hand. Microseconds are divided by 1000 for milliseconds, KiB by 1024 for MiB.
    const double kinrollStart = t.value("start-up", 0, "kinroll_us") / 1000;
    const double baselineStart = t.value("start-up", 0, "baseline_us") / 1000;
    const double startRatio = t.ratio("start-up", 0, "kinroll_us", "baseline_us");
    std::printf("%-36s %10.1f %10.1f   x %.2f\n", "  start-up, ms", kinrollStart, baselineStart, startRatio);
    const double menuPeak = t.value("start-up", 0, "kinroll_KiB") / 1024;
    const double baselinePeak = t.value("start-up", 0, "baseline_KiB") / 1024;
    std::printf("%-36s %10.1f %10.1f   %+.1f MiB\n", "  peak memory, MiB: the menu", menuPeak, baselinePeak,
                menuPeak - baselinePeak);
    const double viewPeak = t.value("View on 32,767 rows", 0, "kinroll_KiB") / 1024;
    const double viewBaseline = t.value("View on 32,767 rows", 0, "baseline_KiB") / 1024;
    std::printf("%-36s %10.1f %10.1f   %+.1f MiB\n", "  peak memory, MiB: View, 32,767 rows", viewPeak,
                viewBaseline, viewPeak - viewBaseline);
    const double viewLarge = t.value("View on 32,767 rows", 0, "kinroll_us") / 1000;
    const double viewSmall = t.value("View on 32,767 rows", 0, "small_us") / 1000;
    const double viewRatio = t.ratio("View on 32,767 rows", 0, "kinroll_us", "small_us");
    std::printf("%-36s %10.1f %10.1f   x %.2f  (View on 100 rows)\n", "  View on 32,767 rows, ms", viewLarge,
                viewSmall, viewRatio);
    // A ratio of 0 from a failed run ends up under "NOT MEASURED". The memory check guards against
    // the reverse: a peak at or below the baseline's would give 0 or less, so it is raised to
    // 0.01. With a baseline of 56 MiB, a peak of 60 gives 0.5 and passes, 66 gives 1.25 and is
    // over, and 50 becomes 0.01.
    t.check("start-up against the baseline", startRatio, 1.1);
    t.check("View on 32,767 rows against View on 100 rows, whole process", viewRatio, 1.1);
    // The memory bar as a ratio to 1 (8 MiB over the baseline's peak).
    t.check("View on 32,767 rows: peak memory over the baseline's + 8 MiB",
            viewPeak > 0 && viewBaseline > 0 ? std::max(0.01, (viewPeak - viewBaseline) / 8) : 0, 1);

    std::printf("\n%-36s %10s %10s\n", "kinroll-tool, 32,767 records, ms", "Kinroll", "floor");
    t.command("  export --csv", "tool export csv", "sqlite3 -csv", 1.3);
    t.command("  export --vcard", "tool export vcard", "sqlite3 -csv", 1.6);
    t.command("  import --csv", "tool import csv", "sqlite3 .import --csv", 1);
    t.command("  import --vcard", "tool import vcard", "sqlite3 .import --csv", 1.3);
    t.command("  list --search, 11,111 found", "tool search, many hits", "sqlite3 LIKE", 1.5);
    t.command("  list --search, one found", "tool search, one hit", "sqlite3 LIKE", 1.5);
    t.bars();
    // Pushes the whole table out before the teardown starts.
    std::fflush(stdout);

    kinroll::Module1::Release();
    releaseRegisters();
    releaseServerRegisters();
    // A row not measured is a table that did not do its work; a bar not held is a figure.
    return t.measured() ? 0 : 1;
}
