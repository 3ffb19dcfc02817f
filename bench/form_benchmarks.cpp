// What the record form's actions cost, and the bare form floor: the C floor's read
// put into bare widgets of the form's kinds and fonts.

#include "bench/benchmarks.h"

#include "bench/bench_register.h"
#include "data/dao.h"
#include "data/module1.h"
#include "data/settings.h"
#include "forms/record/frm_new.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <vector>

namespace kinroll::bench {

void BenchRounds::apply(benchmark::internal::Benchmark *benchmark, bool write) const
{
    if (const int n = write ? writeIterations : readIterations; n > 0)
        benchmark->Iterations(n);
}

void useRegisterForForm(int rows)
{
    Register &reg = registerOf(rows);
    setDatabaseDirectoryForTesting(reg.dir.path());
    QDir::setCurrent(reg.dir.path());
    QFile counter(QStringLiteral("AccNo.cnt"));
    if (counter.open(QIODevice::WriteOnly | QIODevice::Truncate))
        counter.write(QByteArray::number(rows + 1) + "\r\n");
}

namespace {

// The form's field controls as bare widgets: not shown, nothing painted.
class BareForm
{
public:
    explicit BareForm(const frmNew &form)
    {
        for (const FieldSpec &spec : kFieldMap) {
            QWidget *source = form.FieldControl(spec.field);
            QWidget *made = nullptr;
            if (qobject_cast<QLineEdit *>(source)) {
                made = new QLineEdit(&m_parent);
            } else if (qobject_cast<QPlainTextEdit *>(source)) {
                made = new QPlainTextEdit(&m_parent);
            } else if (qobject_cast<QLabel *>(source)) {
                made = new QLabel(&m_parent);
            } else if (auto *list = qobject_cast<QComboBox *>(source)) {
                auto *copy = new QComboBox(&m_parent);
                for (int i = 0; i < list->count(); ++i)
                    copy->addItem(list->itemText(i));
                made = copy;
            }
            made->setFont(source->font());
            m_controls.push_back(made);
        }
    }

    // Converts the floor's texts and sets them, fields `from`..Comments.
    void show(const FloorRow &row, Field from)
    {
        for (int i = fieldIndex(from); i < kFieldCount; ++i) {
            if (!row.text[size_t(i)])
                continue;
            const QString text = QString::fromUtf8(row.text[size_t(i)], row.bytes[size_t(i)]);
            QWidget *control = m_controls[size_t(i)];
            if (auto *box = qobject_cast<QLineEdit *>(control)) {
                box->setText(text);
            } else if (auto *multi = qobject_cast<QPlainTextEdit *>(control)) {
                multi->setPlainText(text);
            } else if (auto *label = qobject_cast<QLabel *>(control)) {
                label->setText(text);
            } else if (auto *list = qobject_cast<QComboBox *>(control)) {
                const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
                if (index >= 0)
                    list->setCurrentIndex(index);
            }
        }
    }

private:
    QWidget m_parent;
    std::vector<QWidget *> m_controls;
};

std::unique_ptr<frmNew> prepared(benchmark::State &state, FormMode mode)
{
    auto form = frmNew::Prepare(mode);
    if (!form)
        state.SkipWithError("the form did not open");
    return form;
}

void lookup(benchmark::State &state)
{
    const int rows = int(state.range(0));
    useRegisterForForm(rows);
    auto form = prepared(state, FormMode::Find);
    if (!form)
        return;
    BareForm bare(*form);
    CFloor &floor = *registerOf(rows).floor;
    FloorRow row;
    PairTimer pair;
    int id = 0;
    for (auto _ : state) {
        id = id % rows + 1;
        form->txtAccount->setText(QString::number(id));
        pair.round(
            state, [&] { form->txtAccount_KeyPress(QChar(13)); },
            [&] {
                if (floor.lookup(id, &row))
                    bare.show(row, Field::Date);
                floor.finish();
            });
    }
    pair.report(state, "form", "bare");
}

void browse(benchmark::State &state)
{
    const int rows = int(state.range(0));
    useRegisterForForm(rows);
    auto form = prepared(state, FormMode::View);
    if (!form)
        return;
    for (int i = 1; i < rows / 2; ++i)
        Module1::rsAddress->MoveNext();
    BareForm bare(*form);
    CFloor &floor = *registerOf(rows).floor;
    FloorRow row;
    floor.lookup(rows / 2, &row);
    floor.finish();
    qint64 key = row.key;
    MiddleWalk formWalk;
    MiddleWalk bareWalk;
    PairTimer pair;
    for (auto _ : state) {
        pair.round(
            state,
            [&] {
                if (formWalk.nextIsForward())
                    form->cmdNext_Click();
                else
                    form->cmdPrevious_Click();
            },
            [&] {
                if (bareWalk.nextIsForward() ? floor.next(key, &row) : floor.previous(key, &row)) {
                    bare.show(row, Field::AddressId);
                    key = row.key;
                }
                floor.finish();
            });
    }
    pair.report(state, "form", "bare");
}

void openForm(benchmark::State &state, FormMode mode)
{
    useRegisterForForm(int(state.range(0)));
    for (auto _ : state) {
        const auto start = Clock::now();
        auto form = frmNew::Prepare(mode);
        state.SetIterationTime(secondsSince(start));
        if (!form) {
            state.SkipWithError("the form did not open");
            break;
        }
    }
}

void openCreate(benchmark::State &state)
{
    openForm(state, FormMode::Create);
}

void openView(benchmark::State &state)
{
    openForm(state, FormMode::View);
}

// On a register with one free id, the next.
void formCreate(benchmark::State &state)
{
    const int rows = createSize(int(state.range(0)));
    Register &reg = registerOf(rows);
    useRegisterForForm(rows);
    const QString nextId = QString::number(rows + 1).leftJustified(5, QLatin1Char(' '));
    for (auto _ : state) {
        auto form = frmNew::Prepare(FormMode::Create);
        if (!form) {
            state.SkipWithError("the form did not open");
            break;
        }
        for (const char *box :
             {"txtLast", "txtFirst", "txtMail", "txtAge", "txtAddress", "txtCity", "txtState", "txtZip"})
            form->findChild<QLineEdit *>(QString::fromLatin1(box))->setText(QStringLiteral("x@y"));
        form->ComboSex->setCurrentIndex(0);
        form->lblAccount->setText(nextId);

        const auto start = Clock::now();
        form->cmdCreate_Click();
        state.SetIterationTime(secondsSince(start));

        const ReadResult<StoredRow> row = reg.store->findById(qint16(rows + 1));
        if (!row.found()) {
            state.SkipWithError("the record was not stored");
            break;
        }
        reg.store->remove(row->key);
    }
}

// A form in `mode` that has looked up the middle row.
std::unique_ptr<frmNew> lookedUpMiddle(FormMode mode, int rows)
{
    auto form = frmNew::Prepare(mode);
    if (form) {
        form->txtAccount->setText(QString::number(rows / 2));
        form->txtAccount_KeyPress(QChar(13));
    }
    return form;
}

void formModify(benchmark::State &state)
{
    const int rows = int(state.range(0));
    useRegisterForForm(rows);
    int turn = 0;
    for (auto _ : state) {
        auto form = lookedUpMiddle(FormMode::Modify, rows);
        if (!form) {
            state.SkipWithError("the form did not open");
            break;
        }
        form->findChild<QLineEdit *>(QStringLiteral("txtCity"))
            ->setText(++turn % 2 ? QStringLiteral("elsewhere") : QStringLiteral("here"));
        const auto start = Clock::now();
        form->cmdCreate_Click();
        state.SetIterationTime(secondsSince(start));
    }
}

void formDelete(benchmark::State &state)
{
    const int rows = int(state.range(0));
    Register &reg = registerOf(rows);
    useRegisterForForm(rows);
    const AddressRecord middle = makeRecord(rows / 2);
    for (auto _ : state) {
        auto form = lookedUpMiddle(FormMode::Delete, rows);
        if (!form) {
            state.SkipWithError("the form did not open");
            break;
        }
        const auto start = Clock::now();
        form->cmdCreate_Click();
        state.SetIterationTime(secondsSince(start));
        if (!reg.store->findById(qint16(rows / 2)).missing() || !reg.store->insert(middle).ok()) {
            state.SkipWithError("the record was not deleted");
            break;
        }
    }
}

} // namespace

void registerFormBenchmarks(const BenchRounds &rounds)
{
    const struct
    {
        const char *name;
        void (*fn)(benchmark::State &);
        bool write;
    } all[] = {
        {"form lookup", lookup, false}, {"form browse", browse, false}, {"open Create", openCreate, true},
        {"open View", openView, true},  {"Create", formCreate, true},   {"Modify", formModify, true},
        {"Delete", formDelete, true},
    };
    for (const auto &b : all) {
        auto *registered =
            benchmark::RegisterBenchmark(b.name, b.fn)->UseManualTime()->Unit(benchmark::kMicrosecond);
        for (int rows : kSizes)
            registered->Arg(rows);
        rounds.apply(registered, b.write);
    }
}

} // namespace kinroll::bench
