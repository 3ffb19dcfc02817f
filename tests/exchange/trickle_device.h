#pragma once

// A pipe that hands out its bytes a few at a time, so that every line end, fold and
// quote of a file falls across the reader's pieces somewhere.

#include <QByteArray>
#include <QIODevice>

#include <algorithm>

namespace kinroll::test {

class TrickleDevice : public QIODevice
{
public:
    explicit TrickleDevice(QByteArray bytes) : m_bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        // 1, 2, 3, 1, 2, 3...: no two neighbouring bytes always arrive together.
        const qint64 n = std::min<qint64>({max, m_bytes.size() - m_pos, 1 + m_reads++ % 3});
        std::copy_n(m_bytes.constData() + m_pos, n, data);
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_pos = 0;
    qint64 m_reads = 0;
};

} // namespace kinroll::test
