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

// Times the record form's opening, lookup, browse, create, modify and delete through its own
// handlers, on a register of the benchmark's size and one of the base size in turns. Lookup and
// browse keep one form open per size and set it beside bare widgets fed from the C floor; the
// other actions open a new form in each round. Module1's handles, the database directory and the
// current directory are shared by the whole process, so a side that uses the form must first point
// them at its own register. An iteration count of zero leaves the number of rounds to the library.
void BenchRounds::apply(benchmark::internal::Benchmark *benchmark, bool write) const
{
    if (const int n = write ? writeIterations : readIterations; n > 0)
        benchmark->Iterations(n);
}

// Makes the register of `rows` the one the next Prepare() works on. The counter is rewritten to
// the id after the last, so for 1000 rows it holds 1001 whatever an earlier Create left in it.
void useRegisterForForm(int rows)
{
    Register &reg = registerOf(rows);
    setDatabaseDirectoryForTesting(reg.dir.path());
    QDir::setCurrent(reg.dir.path());
    // The name is relative, so the current directory has to be changed first, or the counter would
    // land in the previous register's folder.
    QFile counter(QStringLiteral("AccNo.cnt"));
    if (counter.open(QIODevice::WriteOnly | QIODevice::Truncate))
        counter.write(QByteArray::number(rows + 1) + "\r\n");
}

namespace {

// The form's field controls as bare widgets: not shown, nothing painted.
class BareForm
{
public:
    // Adds one widget per entry of kFieldMap, in that order. show() finds a field's widget by its
    // field index, so the map's order and the index must agree.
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
                // The items are copied because show() selects by text, and findText() would find
                // nothing in an empty list.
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
            // A null text is passed over, so the control keeps what an earlier row put there.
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
                // A text that matches no item gives -1, and the selection stays as it was.
                const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
                if (index >= 0)
                    list->setCurrentIndex(index);
            }
        }
    }

private:
    QWidget m_parent;
    // Not owning: each widget is a child of m_parent, which deletes it.
    std::vector<QWidget *> m_controls;
};

// The names stand in the order in which callers list their sides: form before bare, the
// benchmark's size before the base. At kBaseSize the base names are dropped, as they would measure
// the same size twice.
Turns formTurns(int rows, bool withBare)
{
    if (withBare)
        return rows == kBaseSize ? Turns({"form", "bare"})
                                 : Turns({"form", "bare", "form_base", "bare_base"});
    return rows == kBaseSize ? Turns({"form"}) : Turns({"form", "form_base"});
}

// A form opened once on one register beside the bare form. Each opening replaces the
// shared handles, so a side puts back the ones its form was opened with before its turn.
struct OpenForm
{
    OpenForm(int rows, FormMode mode) : rows(rows), floor(*registerOf(rows).floor)
    {
        useRegisterForForm(rows);
        // When the form does not open, `form` and `bare` both stay null; callers test `form`
        // before using either.
        form = frmNew::Prepare(mode);
        if (form)
            bare = std::make_unique<BareForm>(*form);
        // Taken after Prepare(), when the shared handles belong to this form. The copies also keep
        // its recordset and connection alive once another opening replaces the shared ones.
        table = Module1::rsAddress;
        connection = Module1::cnAddress;
    }
    void enter() const
    {
        Module1::rsAddress = table;
        Module1::cnAddress = connection;
    }

    int rows;
    CFloor &floor;
    std::unique_ptr<frmNew> form;
    std::unique_ptr<BareForm> bare;
    std::shared_ptr<Recordset> table;
    std::shared_ptr<Connection> connection;
};

// Form and bare widgets look up the same id in a round, because only advance() changes it. type()
// is separate from lookUp() so that filling the box stays out of the timed part.
struct LookupSide : OpenForm
{
    explicit LookupSide(int rows) : OpenForm(rows, FormMode::Find) {}
    void type() { form->txtAccount->setText(QString::number(id)); }
    // Character 13 is the carriage return, as if Enter were pressed in the box.
    void lookUp() { form->txtAccount_KeyPress(QChar(13)); }
    void lookUpBare()
    {
        // Shown from Date on, whereas stepBare() starts at AddressId: here the id is the input,
        // there it changes with the row.
        if (floor.lookup(id, &row))
            bare->show(row, Field::Date);
        floor.finish();
    }
    // Wraps round within 1..rows: with 1000 rows, 999 gives 1000 and 1000 gives 1.
    void advance() { id = id % rows + 1; }

    FloorRow row;
    int id = 1;
};

void lookup(benchmark::State &state)
{
    LookupSide n(int(state.range(0)));
    // Opened last, so the shared handles now belong to the base form; this is why each form side
    // calls enter() in its set-up.
    LookupSide base(kBaseSize);
    if (!n.form || !base.form) {
        state.SkipWithError("the form did not open");
        return;
    }
    Turns turns = formTurns(n.rows, true);
    for (auto _ : state) {
        turns.round(state, {Turns::Side{[&] { n.enter(), n.type(); }, [&] { n.lookUp(); }},
                            Turns::Side{nullptr, [&] { n.lookUpBare(); }},
                            Turns::Side{[&] { base.enter(), base.type(); }, [&] { base.lookUp(); }},
                            Turns::Side{nullptr, [&] { base.lookUpBare(); }}});
        n.advance();
        base.advance();
    }
    turns.report(state);
}

struct BrowseSide : OpenForm
{
    explicit BrowseSide(int rows) : OpenForm(rows, FormMode::View)
    {
        if (!form)
            return;
        // Makes rows / 2 - 1 moves: from the first row of 1000, 499 moves reach row 500, the one
        // looked up below for the bare side.
        for (int i = 1; i < rows / 2; ++i)
            table->MoveNext();
        floor.lookup(rows / 2, &row);
        floor.finish();
        // The bare side's place in the table; stepBare() reads the next or previous row from this
        // key.
        key = row.key;
    }
    void step()
    {
        if (formWalk.nextIsForward())
            form->cmdNext_Click();
        else
            form->cmdPrevious_Click();
    }
    void stepBare()
    {
        // The key changes only when a row was read, so a failed step leaves the place as it was.
        if (bareWalk.nextIsForward() ? floor.next(key, &row) : floor.previous(key, &row)) {
            bare->show(row, Field::AddressId);
            key = row.key;
        }
        floor.finish();
    }

    FloorRow row;
    qint64 key = 0;
    // Each side has its own walk, so its direction follows from its own steps and not from the
    // order of the turns.
    MiddleWalk formWalk;
    MiddleWalk bareWalk;
};

void browse(benchmark::State &state)
{
    BrowseSide n(int(state.range(0)));
    BrowseSide base(kBaseSize);
    if (!n.form || !base.form) {
        state.SkipWithError("the form did not open");
        return;
    }
    Turns turns = formTurns(n.rows, true);
    for (auto _ : state) {
        turns.round(state, {Turns::Side{[&] { n.enter(); }, [&] { n.step(); }},
                            Turns::Side{nullptr, [&] { n.stepBare(); }},
                            Turns::Side{[&] { base.enter(); }, [&] { base.step(); }},
                            Turns::Side{nullptr, [&] { base.stepBare(); }}});
    }
    turns.report(state);
}

// One action on a form opened afresh for each round, on the register of the
// benchmark's size and on the base register in turns. `setUp` opens the form (and
// whatever else the action needs), `act` is timed, `after` checks and tidies up.
struct FreshForm
{
    std::function<bool(int rows, std::unique_ptr<frmNew> &form)> setUp;
    std::function<void(std::unique_ptr<frmNew> &form)> act;
    std::function<bool(int rows)> after;
};

// Both pointers live outside the loop and are passed by reference, so the form that `setUp` stores
// is the one `act` works on. A failed set-up on either size clears `ready` for good and ends the
// run after that round.
void freshFormRounds(benchmark::State &state, int rows, int baseRows, const FreshForm &f)
{
    Turns turns = formTurns(rows, false);
    std::unique_ptr<frmNew> form;
    std::unique_ptr<frmNew> baseForm;
    bool ready = true;
    for (auto _ : state) {
        turns.round(state,
                    {Turns::Side{[&] { ready &= f.setUp(rows, form); }, [&] { f.act(form); }},
                     Turns::Side{[&] { ready &= f.setUp(baseRows, baseForm); }, [&] { f.act(baseForm); }}});
        // Runs while the forms are still open. With equal sizes `after` is called once: a second
        // removeCreated() on the same register would find no record and fail the round.
        const bool tidy = ready && f.after(rows) && (rows == baseRows || f.after(baseRows));
        // Closing the forms here keeps their destruction untimed and leaves both pointers empty
        // for the next round.
        form.reset();
        baseForm.reset();
        if (!tidy) {
            state.SkipWithError("the action did not do its work");
            break;
        }
    }
    turns.report(state);
}

void openForm(benchmark::State &state, FormMode mode)
{
    const int rows = int(state.range(0));
    // Set-up only switches the register, so the timed part is Prepare() alone. The pointer it
    // assigns to is empty by then, and no older form's destruction is counted.
    freshFormRounds(state, rows, kBaseSize,
                    {[](int r, std::unique_ptr<frmNew> &) {
                         useRegisterForForm(r);
                         return true;
                     },
                     [mode](std::unique_ptr<frmNew> &form) { form = frmNew::Prepare(mode); },
                     [](int) { return true; }});
}

void openCreate(benchmark::State &state)
{
    openForm(state, FormMode::Create);
}

void openView(benchmark::State &state)
{
    openForm(state, FormMode::View);
}

// A form in Create on the register of `rows`, filled in for the id after the last.
bool readyToCreate(int rows, std::unique_ptr<frmNew> &form)
{
    useRegisterForForm(rows);
    form = frmNew::Prepare(FormMode::Create);
    if (!form)
        return false;
    // The boxes are found by object name, so a box renamed in the form must be renamed here too.
    for (const char *box :
         {"txtLast", "txtFirst", "txtMail", "txtAge", "txtAddress", "txtCity", "txtState", "txtZip"})
        form->findChild<QLineEdit *>(QString::fromLatin1(box))->setText(QStringLiteral("x@y"));
    form->ComboSex->setCurrentIndex(0);
    // Padded to five characters: 1001 gets one trailing space, and a five-digit id stays as it is.
    form->lblAccount->setText(QString::number(rows + 1).leftJustified(5, QLatin1Char(' ')));
    return true;
}

// Removes the record a Create or an insert gave the id after the last; false when there was none.
bool removeCreated(int rows)
{
    // The id must fit a qint16, whose largest value is 32767, so `rows` may be 32766 at most.
    const ReadResult<StoredRow> row = registerOf(rows).store->findById(qint16(rows + 1));
    return row.found() && registerOf(rows).store->remove(row->key).ok();
}

// On a register with one free id, the next.
void formCreate(benchmark::State &state)
{
    // Every round creates the same id: removeCreated() takes the record out, and the next set-up
    // writes the counter anew.
    freshFormRounds(
        state, createSize(int(state.range(0))), kBaseSize,
        {readyToCreate, [](std::unique_ptr<frmNew> &form) { form->cmdCreate_Click(); }, removeCreated});
}

// Create through the form in turns with the store's insert of a record on the same
// file: what the form adds to the write (its checks, the counter).
void createBesideInsert(benchmark::State &state)
{
    const int rows = createSize(int(state.range(0)));
    std::unique_ptr<frmNew> form;
    bool ready = true;
    bool inserted = true;
    // Whether a side has run, its record still to be checked and removed.
    bool created = false;
    // Gives true when there is nothing to remove. The flag is cleared before the removal, so no
    // record is removed twice.
    const auto tidy = [&] {
        const bool was = created;
        created = false;
        return !was || removeCreated(rows);
    };
    Turns turns({"form", "insert"});
    for (auto _ : state) {
        // Both sides write the id rows + 1 to one file, so each set-up first removes the record of
        // the side that ran before it.
        turns.round(state, {Turns::Side{[&] { ready &= tidy() && readyToCreate(rows, form); },
                                        [&] {
                                            form->cmdCreate_Click();
                                            created = true;
                                        }},
                            Turns::Side{[&] { ready &= tidy(); },
                                        [&] {
                                            inserted &=
                                                registerOf(rows).store->insert(makeRecord(rows + 1)).ok();
                                            // Set even after a failed insert; tidy() then finds no
                                            // record and returns false.
                                            created = true;
                                        }}});
        form.reset();
        // tidy() is called whatever `ready` already holds, so the record of the round's last side
        // is removed before the loop goes on or stops.
        if (!(ready &= tidy()) || !inserted) {
            state.SkipWithError("the Create or the insert did not do its work");
            break;
        }
    }
    turns.report(state);
}

// A form in `mode` on the register of `rows` that has looked up its middle row.
bool lookedUpMiddle(int rows, FormMode mode, std::unique_ptr<frmNew> &form)
{
    useRegisterForForm(rows);
    form = frmNew::Prepare(mode);
    if (!form)
        return false;
    // For 1000 rows this is id 500, the same row that formDelete() checks and puts back.
    form->txtAccount->setText(QString::number(rows / 2));
    form->txtAccount_KeyPress(QChar(13));
    return true;
}

void formModify(benchmark::State &state)
{
    // Shared by both sizes and raised by one in each set-up that gets its form.
    int turn = 0;
    freshFormRounds(state, int(state.range(0)), kBaseSize,
                    {[&turn](int rows, std::unique_ptr<frmNew> &form) {
                         if (!lookedUpMiddle(rows, FormMode::Modify, form))
                             return false;
                         // Turns 1 to 4 give "elsewhere", "here", "here", "elsewhere", and then
                         // the pattern repeats.
                         form->findChild<QLineEdit *>(QStringLiteral("txtCity"))
                             ->setText(++turn % 4 < 2 ? QStringLiteral("elsewhere") : QStringLiteral("here"));
                         return true;
                     },
                     [](std::unique_ptr<frmNew> &form) { form->cmdCreate_Click(); },
                     [](int) { return true; }});
}

void formDelete(benchmark::State &state)
{
    freshFormRounds(
        state, int(state.range(0)), kBaseSize,
        {[](int rows, std::unique_ptr<frmNew> &form) { return lookedUpMiddle(rows, FormMode::Delete, form); },
         [](std::unique_ptr<frmNew> &form) { form->cmdCreate_Click(); },
         [](int rows) {
             // The row must be gone, and is then inserted again under the same id, or the next
             // round's lookup would have nothing to delete.
             AddressStore &store = *registerOf(rows).store;
             return store.findById(qint16(rows / 2)).missing() && store.insert(makeRecord(rows / 2)).ok();
         }});
}

} // namespace

void registerFormBenchmarks(const BenchRounds &rounds)
{
    // The flag is false for the two benchmarks that keep their forms open and true for those that
    // open one afresh in each round.
    registerAtEverySize(
        {
            {"form lookup", lookup, false},
            {"form browse", browse, false},
            {"open Create", openCreate, true},
            {"open View", openView, true},
            {"Create", formCreate, true},
            {"Create beside insert", createBesideInsert, true},
            {"Modify", formModify, true},
            {"Delete", formDelete, true},
        },
        rounds);
}

} // namespace kinroll::bench
