#pragma once

// Stores that fail on a chosen call, handed to the windows through the store opener,
// as a file that is lost or a disk that breaks after some reads would.

#include "data/store/address_store.h"

#include <QString>

namespace kinroll::test {

// The reason every injected failure gives.
inline const QString kInjectedFailure = QStringLiteral("disk I/O error");

// For its lifetime, every store opened is the real one, except that the
// `store`-th opened (from 1) fails its `call`-th call (from 1, reads and writes
// alike) and every call after it. The record form opens one store in each opening,
// which both its cursors use.
class FailingStores
{
public:
    FailingStores(int store, int call);
    ~FailingStores();
    FailingStores(const FailingStores &) = delete;
    FailingStores &operator=(const FailingStores &) = delete;

    int opened() const { return m_opened; }

private:
    int m_opened = 0;
};

} // namespace kinroll::test
