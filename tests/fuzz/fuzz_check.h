#pragma once

// What the fuzz targets share: a failed rule stops the run with the input's reading,
// so libFuzzer keeps the input as a crash.

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace kinroll::fuzz {

[[noreturn]] inline void fail(const char *rule, const QString &detail)
{
    std::fprintf(stderr, "rule broken: %s\n%s\n", rule, detail.toUtf8().constData());
    std::abort();
}

inline QString describe(double v)
{
    return QString::number(v, 'g', 17);
}

inline QString describe(std::optional<double> v)
{
    return v ? QString::number(*v, 'g', 17) : QStringLiteral("nullopt");
}

inline QString describe(std::optional<qint16> v)
{
    return v ? QString::number(*v) : QStringLiteral("nullopt");
}

// The leading number written out again the plain way: skip blanks, tabs and line
// feeds; an optional sign; digits with at most one point; 0 without digits.
inline double expectedLeadingNumber(const QString &text)
{
    std::string number;
    bool digits = false;
    bool point = false;
    for (const QChar c : text) {
        if (c == u' ' || c == u'\t' || c == u'\n')
            continue;
        const char16_t u = c.unicode();
        const bool sign = number.empty() && (u == u'+' || u == u'-');
        const bool digit = u >= u'0' && u <= u'9';
        const bool firstPoint = u == u'.' && !point;
        if (!sign && !digit && !firstPoint)
            break;
        digits = digits || digit;
        point = point || firstPoint;
        number.push_back(char(u));
    }
    // strtod rounds correctly, in the "C" locale nothing here changes.
    return digits ? std::strtod(number.c_str(), nullptr) : 0.0;
}

// The input's bytes as text two ways: each byte one character, and as UTF-8 (which
// brings in non-ASCII digits, blanks and signs).
template <typename F> void forEachReading(const uint8_t *data, size_t size, F check)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    check(QString::fromLatin1(bytes, qsizetype(size)));
    check(QString::fromUtf8(bytes, qsizetype(size)));
}

} // namespace kinroll::fuzz
