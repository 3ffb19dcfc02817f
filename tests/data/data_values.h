/*
 * Lets QtTest tables hold and compare the store's result types and optionals. The metatype
 * declarations allow them as columns, operator== decides whether two read results match, and the
 * toString specializations give QCOMPARE its failure text. Those strings are allocated with new[],
 * as qstrdup does, because QtTest frees them with delete[].
 */
#pragma once

// Data values in QtTest tables, with readable QCOMPARE failures.

#include "data/store/address_store.h"

#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<qint16>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(kinroll::WriteOutcome)

namespace kinroll {

// Same outcome, and the same value or reason.
template <class T> bool operator==(const ReadResult<T> &a, const ReadResult<T> &b)
{
    // One found and one not is unequal, and value is read only once both are known to be found.
    if (a.found() || b.found())
        return a.found() && b.found() && a.value() == b.value();
    return a.failed() == b.failed() && a.error() == b.error();
}

} // namespace kinroll

namespace QTest {

template <> inline char *toString(const kinroll::ReadResult<int> &r)
{
    if (r.found())
        return QTest::toString(r.value());
    return r.missing() ? qstrdup("none") : QTest::toString(QStringLiteral("failed: ") + r.error());
}

template <> inline char *toString(const std::optional<qint16> &v)
{
    return v ? QTest::toString(int(*v)) : qstrdup("nullopt");
}

template <> inline char *toString(const std::optional<double> &v)
{
    return v ? QTest::toString(*v) : qstrdup("nullopt");
}

template <> inline char *toString(const std::optional<int> &v)
{
    return v ? QTest::toString(*v) : qstrdup("nullopt");
}

template <> inline char *toString(const std::optional<QString> &v)
{
    return v ? QTest::toString(*v) : qstrdup("nullopt");
}

template <> inline char *toString(const kinroll::WriteOutcome &o)
{
    static const char *const names[] = {"Done",   "IdTaken", "RowGone", "Changed",
                                        "Failed", "Unknown", "Damaged"};
    // The enum's number is the index, so the names must stay in the order of WriteOutcome.
    return qstrdup(names[int(o)]);
}

} // namespace QTest
