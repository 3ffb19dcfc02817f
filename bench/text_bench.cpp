// What showing a record with a huge text costs, browsing onto it and away from it:
// the record form shows the record, then the box is painted once, as the event loop
// would after a lookup or a Next. Texts of prose, of letters with no blank or line
// break, of words joined by no-break spaces, and of short lines of prose, in the
// Comments box and in a one-line box. The figure to hold: showing any record up to
// the 16 MiB limit within 5 × showing 1 MiB of prose in Comments; each row prints
// its median and that ratio ("x_prose"). Last, what painting such a box again costs.

#include "forms/common/message_box.h"
#include "forms/record/frm_new.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace kinroll;

namespace {

enum Kind { Prose, Unbroken, NoBreakSpaced, Lines };
enum Step { Onto, Away };

QString textOf(Kind kind, int mebibytes)
{
    const qsizetype size = qsizetype(mebibytes) * 1024 * 1024; // characters, each one byte stored
    QString text;
    text.reserve(size + 64);
    switch (kind) {
    case Prose:
        while (text.size() < size)
            text += QStringLiteral("The quick brown fox jumps over the lazy dog, again and again. ");
        break;
    case Unbroken:
        while (text.size() < size)
            text += QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
        break;
    case NoBreakSpaced:
        while (text.size() < size)
            text += QStringLiteral("word") + QChar(0x00a0);
        break;
    case Lines:
        while (text.size() < size)
            text += QStringLiteral("The quick brown fox jumps over the lazy dog, again and again.\n");
        break;
    }
    text.truncate(size);
    return text;
}

AddressRecord smallRecord()
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("short"));
    r.setValue(Field::Sex, QStringLiteral("Male"));
    return r;
}

// The median time of showing 1 MiB of prose in Comments, once its row has run.
double g_proseMedian = 0;

void BM_BrowseHugeText(benchmark::State &state)
{
    const auto kind = Kind(state.range(0));
    const int mebibytes = int(state.range(1));
    const Field field = Field(state.range(2));
    const auto step = Step(state.range(3));
    frmNew form;
    form.show();
    const AddressRecord small = smallRecord();
    AddressRecord huge = small;
    huge.setValue(field, textOf(kind, mebibytes));
    const AddressRecord &from = step == Onto ? small : huge;
    const AddressRecord &to = step == Onto ? huge : small;
    QWidget *box = form.FieldControl(field);
    auto *multi = qobject_cast<QPlainTextEdit *>(box);
    QWidget *painted = multi ? multi->viewport() : box;
    // A repaint paints whatever the window has pending, so nothing is left for the loop.
    const auto show = [&](const AddressRecord &r) {
        form.ShowRecord(r);
        painted->repaint();
        QCoreApplication::processEvents();
    };
    std::vector<double> seconds;
    for (auto _ : state) {
        show(from);
        const auto start = std::chrono::steady_clock::now();
        show(to);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds.push_back(took.count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    if (kind == Prose && mebibytes == 1 && field == Field::Comments && step == Onto)
        g_proseMedian = median;
    state.counters["median_ms"] = median * 1000;
    if (g_proseMedian > 0)
        state.counters["x_prose"] = median / g_proseMedian;
}

// The process's resident memory now, in MiB; 0 when unreadable.
double residentMiB()
{
    double kib = 0;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                kib = line.mid(6).trimmed().split(' ').first().toDouble();
        }
    }
    return kib / 1024;
}

// A box that already shows a huge text painted again, as a blinking cursor, a focus
// change or a window on top asks for.
void BM_RepaintHugeText(benchmark::State &state)
{
    const auto kind = Kind(state.range(0));
    const Field field = Field(state.range(1));
    frmNew form;
    form.show();
    AddressRecord huge = smallRecord();
    huge.setValue(field, textOf(kind, 16));
    form.ShowRecord(huge);
    QWidget *box = form.FieldControl(field);
    auto *multi = qobject_cast<QPlainTextEdit *>(box);
    QWidget *painted = multi ? multi->viewport() : box;
    painted->repaint();
    QCoreApplication::processEvents();
    for (auto _ : state)
        painted->repaint();
    // What the process holds while the box shows the text.
    state.counters["resident_MiB"] = residentMiB();
}

constexpr int kComments = int(Field::Comments);
constexpr int kAddress = int(Field::Address1);

} // namespace

// The first row is the yardstick the others are measured against.
BENCHMARK(BM_BrowseHugeText)
    ->ArgsProduct({{Prose, Unbroken, NoBreakSpaced, Lines}, {1}, {kComments, kAddress}, {Onto}})
    ->ArgNames({"kind", "MiB", "field", "step"})
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowseHugeText)
    ->ArgsProduct({{Prose, Unbroken, NoBreakSpaced, Lines}, {16}, {kComments, kAddress}, {Onto, Away}})
    ->ArgNames({"kind", "MiB", "field", "step"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_RepaintHugeText)
    ->ArgsProduct({{Prose, Unbroken, Lines}, {kComments, kAddress}})
    ->ArgNames({"kind", "field"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setMessageHandler([](const Message &) {});
    benchmark::Initialize(&argc, argv);
    {
        // Fonts, glyph caches and the allocator warmed up before the first row, the
        // yardstick, is timed.
        frmNew form;
        form.show();
        AddressRecord warm = smallRecord();
        warm.setValue(Field::Comments, textOf(Prose, 1));
        warm.setValue(Field::Address1, textOf(Prose, 1));
        form.ShowRecord(warm);
        form.repaint();
        QCoreApplication::processEvents();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
