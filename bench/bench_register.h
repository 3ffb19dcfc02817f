#pragma once

// Registers of a given size for the benchmarks: ids 1..rows, filled in one
// transaction, with a store and a C floor connection on the same file.

#include "bench/c_floor.h"
#include "data/store/address_store.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kinroll::bench {

// The sizes of the table; Create needs a free id, so its largest register has one less row.
inline constexpr int kSizes[] = {100, 1000, 10000, 32767};
inline int createSize(int rows)
{
    return rows == 32767 ? 32766 : rows;
}

AddressRecord makeRecord(int id);

// Whose rows a register holds: this Kinroll's, each with its UID, or an older Kinroll's,
// without one.
enum class Uids { Stored, None };

struct Register
{
    // With `wal`, the file is switched to write-ahead logging (which it keeps) before
    // the store opens it.
    explicit Register(int rows, bool wal = false, Uids uids = Uids::Stored);
    ~Register();

    int rows;
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<AddressStore> store;
    std::unique_ptr<CFloor> floor;
};

// One register per size (and kind of rows), built on first use and kept for the run.
Register &registerOf(int rows, Uids uids = Uids::Stored);
void releaseRegisters();

// Walks forward and back around the middle of the table, never reaching an end, so
// that every step reads a row.
class MiddleWalk
{
public:
    explicit MiddleWalk(int stepsEachWay = 8) : m_steps(stepsEachWay) {}
    // True for a step forward.
    bool nextIsForward()
    {
        const bool forward = (m_done / m_steps) % 2 == 0;
        ++m_done;
        return forward;
    }

private:
    int m_steps;
    long m_done = 0;
};

} // namespace kinroll::bench
