/*
 * Puts a counting wrapper around one chosen store, which from a given call on answers with an
 * injected failure in place of the real result. FailingStores installs an opener that opens the
 * real SQLite or PostgreSQL store for the location and wraps only the one whose turn it is. The
 * reads and writes of that store then share a single counter. The opener keeps a pointer to its
 * FailingStores object, which is why the destructor takes the opener out again.
 */
#include "tests/support/failing_store.h"

#include "data/open_register.h"
#include "data/postgres/postgres_address_store.h"
#include "data/sqlite/sqlite_address_store.h"

#include <memory>
#include <utility>

namespace kinroll::test {

namespace {

class FailingStore final : public AddressStore
{
public:
    FailingStore(std::unique_ptr<AddressStore> real, int failOn) : m_real(std::move(real)), m_failOn(failOn)
    {
    }

    ReadResult<StoredRow> first() override
    {
        return read<StoredRow>([&] { return m_real->first(); });
    }
    ReadResult<StoredRow> last() override
    {
        return read<StoredRow>([&] { return m_real->last(); });
    }
    ReadResult<StoredRow> next(RowKey after) override
    {
        return read<StoredRow>([&] { return m_real->next(after); });
    }
    ReadResult<StoredRow> previous(RowKey before) override
    {
        return read<StoredRow>([&] { return m_real->previous(before); });
    }
    ReadResult<StoredRow> row(RowKey key) override
    {
        return read<StoredRow>([&] { return m_real->row(key); });
    }
    ReadResult<StoredRow> findById(qint16 id) override
    {
        return read<StoredRow>([&] { return m_real->findById(id); });
    }
    ReadResult<int> largestId() override
    {
        return read<int>([&] { return m_real->largestId(); });
    }

    WriteResult insert(const AddressRecord &record) override
    {
        return write([&] { return m_real->insert(record); });
    }
    WriteResult update(RowKey key, const AddressRecord &record,
                       const AddressRecord *asRead = nullptr) override
    {
        return write([&] { return m_real->update(key, record, asRead); });
    }
    WriteResult remove(RowKey key, const AddressRecord *asRead = nullptr) override
    {
        return write([&] { return m_real->remove(key, asRead); });
    }
    WriteResult insertAll(const std::vector<AddressRecord> &records) override
    {
        return write([&] { return m_real->insertAll(records); });
    }
    // One call, however many rows it visits.
    ReadResult<qsizetype> scan(const std::function<bool(const StoredRow &)> &visit) override
    {
        return read<qsizetype>([&] { return m_real->scan(visit); });
    }
    // These three answer from the real store and use up no call.
    QString name() const override { return m_real->name(); }
    bool sharedServer() const override { return m_real->sharedServer(); }
    TextCapacity capacity() const override { return m_real->capacity(); }

private:
    // Counts the call before comparing: with m_failOn 3, calls 1 and 2 pass and the third fails,
    // and as the count only grows, so does every later one.
    bool failsNow() { return ++m_calls >= m_failOn; }

    template <class T, class Call> ReadResult<T> read(Call call)
    {
        // The real call waits in a lambda, so a failing one never reaches the real store and a
        // failed write leaves its data as it was.
        return failsNow() ? ReadResult<T>::failure(kInjectedFailure) : call();
    }
    template <class Call> WriteResult write(Call call)
    {
        return failsNow() ? WriteResult{WriteOutcome::Failed, kInjectedFailure, 0} : call();
    }

    std::unique_ptr<AddressStore> m_real;
    int m_failOn;
    int m_calls = 0;
};

} // namespace

FailingStores::FailingStores(int store, int call)
{
    setStoreOpenerForTesting([this, store, call](const RegisterLocation &location) -> OpenedStore {
        OpenedStore opened = location.onServer() ? openPostgresStore(location.server, location.credentials)
                                                 : openSqliteStore(location.file);
        // The count goes up even when the opening failed, so a failed opening can use up the
        // chosen turn and leave nothing wrapped.
        if (++m_opened != store || !opened.found())
            return opened;
        return OpenedStore::of(std::make_unique<FailingStore>(std::move(opened).value(), call));
    });
}

FailingStores::~FailingStores()
{
    setStoreOpenerForTesting(nullptr);
}

} // namespace kinroll::test
