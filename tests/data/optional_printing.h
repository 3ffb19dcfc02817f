/*
 * Gives QtTest text for optional values, either the contained value's own or "nullopt".
 */
#pragma once

// Optional values in QtTest tables, with readable QCOMPARE failures.

#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<qint16>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<int>)

namespace QTest {

template <>
inline char *toString(const std::optional<qint16> &v)
{
    // Both branches return memory allocated with new[], because QtTest releases the text with
    // delete[]; a bare literal here would break that.
    return v ? QTest::toString(int(*v)) : qstrdup("nullopt");
}

template <>
inline char *toString(const std::optional<double> &v)
{
    return v ? QTest::toString(*v) : qstrdup("nullopt");
}

template <>
inline char *toString(const std::optional<int> &v)
{
    return v ? QTest::toString(*v) : qstrdup("nullopt");
}

template <>
inline char *toString(const std::optional<QString> &v)
{
    return v ? QTest::toString(*v) : qstrdup("nullopt");
}

} // namespace QTest
