#pragma once

// The import's byte reader beside the text reader on the same file: item by item the
// same places, warnings and left-out values, each value's bytes the UTF-8 of its text.

#include "exchange/import_items.h"

#include <QTest>

namespace kinroll::test {

inline void compareBytesWithText(ImportReader &text, ImportReader &bytes)
{
    ImportItem t, b;
    int items = 0;
    while (text.next(t)) {
        QVERIFY(bytes.next(b));
        QVERIFY(b.inBytes);
        QCOMPARE(b.number, t.number);
        QCOMPARE(b.line, t.line);
        QCOMPARE(b.warnings, t.warnings);
        QCOMPARE(b.leftBehind, t.leftBehind);
        QCOMPARE(b.leftOut, t.leftOut);
        for (const FieldSpec &spec : kFieldMap) {
            const std::optional<QString> &value = t.record.value(spec.field);
            QCOMPARE(b.bytes.given(fieldIndex(spec.field)), bool(value));
            QCOMPARE(b.bytes.at(fieldIndex(spec.field)).toByteArray(), value ? value->toUtf8() : QByteArray());
            QVERIFY(!b.record.value(spec.field));
        }
        QCOMPARE(b.bytes.at(ItemBytes::kUid).toByteArray(), t.record.uid().toUtf8());
        // The import makes text of a few values of the item it was handed.
        b.record.setValue(Field::LastName, QStringLiteral("made by the import"));
        ++items;
    }
    QVERIFY(!bytes.next(b));
    QVERIFY(items > 0);
    QCOMPARE(bytes.error(), text.error());
    QCOMPARE(bytes.takeNotes(), text.takeNotes());
}

} // namespace kinroll::test
