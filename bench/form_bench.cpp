// What the record form's actions cost on registers of 10, 1,000 and 32,767 rows:
// the program's start-up, opening the form, a browse step, a lookup and a Create.

#include "app/frm_main.h"
#include "app/kinroll_app.h"
#include "bench/bench_register.h"
#include "data/module1.h"
#include "data/settings.h"
#include "forms/common/message_box.h"
#include "forms/record/frm_new.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

using namespace kinroll;
using namespace kinroll::bench;

namespace {

// Points the program at `reg`: its database, and its folder as the working directory
// with a counter file one past the largest id.
Register &useRegister(int rows)
{
    Register &reg = registerOf(rows);
    setDatabaseDirectoryForTesting(reg.dir.path());
    // The counter file is named relative to the working directory, so the change of folder has to
    // come first. For 10 rows the file holds 11.
    QDir::setCurrent(reg.dir.path());
    QFile counter(QStringLiteral("AccNo.cnt"));
    if (counter.open(QIODevice::WriteOnly | QIODevice::Truncate))
        counter.write(QByteArray::number(rows + 1) + "\r\n");
    return reg;
}

void BM_StartKinroll(benchmark::State &state)
{
    useRegister(10);
    auto *app = qApp;
    for (auto _ : state) {
        // The menu is destroyed at the end of each pass, so the time covers building, showing and
        // destroying it.
        std::unique_ptr<frmMain> menu = startKinroll(*static_cast<QApplication *>(app));
        benchmark::DoNotOptimize(menu.get());
    }
}

void BM_OpenForm(benchmark::State &state)
{
    useRegister(int(state.range(0)));
    const auto mode = static_cast<FormMode>(state.range(1));
    for (auto _ : state) {
        // Opening and destroying the form are both timed. A null form stops the benchmark with an
        // error.
        auto form = frmNew::Prepare(mode);
        if (!form)
            state.SkipWithError("the form did not open");
    }
}

void BM_BrowseNext(benchmark::State &state)
{
    useRegister(int(state.range(0)));
    // Opened once, outside the loop, so that only the steps are timed.
    auto form = frmNew::Prepare(FormMode::View);
    for (auto _ : state)
        form->cmdNext_Click();
}

void BM_Lookup(benchmark::State &state)
{
    Register &reg = useRegister(int(state.range(0)));
    auto form = frmNew::Prepare(FormMode::Find);
    int id = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Goes round the ids in a circle: with 10 rows, 9 gives 10 and 10 gives 1, so the id asked
        // for is one the register was filled with.
        id = id % reg.rows + 1;
        form->txtAccount->setText(QString::number(id));
        state.ResumeTiming();
        // 13 is the carriage return, as sent by the Enter key.
        form->txtAccount_KeyPress(QChar(13));
    }
}

void BM_Create(benchmark::State &state)
{
    Register &reg = useRegister(int(state.range(0)));
    // The first id after the filled ones, padded to five characters: 10 rows give "11" and three
    // spaces.
    const QString nextId = QString::number(reg.rows + 1).leftJustified(5, QLatin1Char(' '));
    for (auto _ : state) {
        state.PauseTiming();
        // Opening and filling the form happen while the clock is stopped.
        auto form = frmNew::Prepare(FormMode::Create);
        for (const char *box :
             {"txtLast", "txtFirst", "txtMail", "txtAge", "txtAddress", "txtCity", "txtState", "txtZip"})
            form->findChild<QLineEdit *>(QString::fromLatin1(box))->setText(QStringLiteral("x@y"));
        form->ComboSex->setCurrentIndex(0);
        // Sets the same id in every pass, whatever number the form shows by itself. The removal
        // below frees it again.
        form->lblAccount->setText(nextId);
        state.ResumeTiming();

        form->cmdCreate_Click();

        state.PauseTiming();
        // Checks that the record was stored, then removes it, so that the next pass finds the same
        // number of rows. With 32,766 rows the id is 32,767, the largest a qint16 holds.
        if (const ReadResult<StoredRow> row = reg.store->findById(qint16(reg.rows + 1)); row.found())
            reg.store->remove(row->key);
        else
            state.SkipWithError("the record was not stored");
        state.ResumeTiming();
    }
}

} // namespace

// Benchmark arguments are integers, so the modes travel as such and BM_OpenForm casts them back.
constexpr int kCreate = int(FormMode::Create);
constexpr int kView = int(FormMode::View);

BENCHMARK(BM_StartKinroll)->Unit(benchmark::kMicrosecond);
// Three sizes times two modes make six runs.
BENCHMARK(BM_OpenForm)
    ->ArgsProduct({{10, 1000, 32767}, {kCreate, kView}})
    ->ArgNames({"rows", "mode"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BrowseNext)->Arg(10)->Arg(1000)->Arg(32767)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup)->Arg(10)->Arg(1000)->Arg(32767)->Unit(benchmark::kMicrosecond);
// A full register has no id left to create; 32,766 rows leave one.
BENCHMARK(BM_Create)->Arg(10)->Arg(1000)->Arg(32766)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setMessageHandler([](const Message &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Released before the registers, whose folders are deleted with them.
    Module1::Release();
    releaseRegisters();
    return 0;
}
