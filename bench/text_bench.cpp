// What showing a record with a huge text costs: the record form shows it and lays
// out and paints the box, for prose and for text with no blank or line break, in
// the Comments box and in a one-line box. The Comments figure to hold: an unbroken
// 1 MiB text within 5 × the cost of 1 MiB of prose.

#include "forms/common/message_box.h"
#include "forms/record/frm_new.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

using namespace kinroll;

namespace {

enum Kind { Prose, Unbroken, NoBreakSpaced };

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
    }
    text.truncate(size);
    return text;
}

void BM_ShowHugeText(benchmark::State &state)
{
    const auto kind = Kind(state.range(0));
    const int mebibytes = int(state.range(1));
    const Field field = Field(state.range(2));
    frmNew form;
    form.show();
    AddressRecord huge;
    huge.setValue(field, textOf(kind, mebibytes));
    AddressRecord small;
    small.setValue(field, QStringLiteral("short"));
    QWidget *box = form.FieldControl(field);
    auto *multi = qobject_cast<QPlainTextEdit *>(box);
    for (auto _ : state) {
        state.PauseTiming();
        form.ShowRecord(small);
        QCoreApplication::processEvents();
        state.ResumeTiming();

        form.ShowRecord(huge);
        QCoreApplication::processEvents();
        (multi ? multi->viewport() : box)->repaint();
    }
    state.SetBytesProcessed(state.iterations() * qint64(mebibytes) * 1024 * 1024);
}

constexpr int kComments = int(Field::Comments);
constexpr int kAddress = int(Field::Address1);

} // namespace

BENCHMARK(BM_ShowHugeText)
    ->ArgsProduct({{Prose, Unbroken, NoBreakSpaced}, {1}, {kComments, kAddress}})
    ->ArgNames({"kind", "MiB", "field"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowHugeText)
    ->ArgsProduct({{Prose, Unbroken}, {16}, {kComments, kAddress}})
    ->ArgNames({"kind", "MiB", "field"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setMessageHandler([](const Message &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
