#pragma once

// What the import stores of each item: its values, UTF-8 whatever the file held.

#include "exchange/import_items.h"
#include "exchange/text_input.h"

#include <QTest>

namespace kinroll::test {

// Reads `reader` to its end: at least one item, no error, every value UTF-8.
inline void verifyValuesAreUtf8(ImportReader &reader)
{
    ImportItem item;
    int items = 0;
    while (reader.next(item)) {
        ++items;
        for (int i = 0; i <= kFieldCount; ++i)
            QVERIFY2(utf8Text(item.bytes.at(i)), qPrintable(QStringLiteral("item %1, value %2").arg(items).arg(i)));
    }
    QVERIFY2(reader.error().isEmpty(), qPrintable(reader.error()));
    QVERIFY(items > 0);
}

} // namespace kinroll::test
