#pragma once

// CSV as RFC 4180 has it: fields quoted when they hold a comma, a quote or a line
// end, CRLF between rows, UTF-8.

#include "exchange/import_items.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace kinroll {

inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
// The column after the fifteen: the record's UID.
inline constexpr char kUidColumn[] = "UID";

void appendCsvRow(QByteArray &out, const std::vector<QString> &fields);
// The header row of the fifteen column names, in field order, and UID.
void appendCsvHeader(QByteArray &out);
// With `spreadsheet`, a cell a spreadsheet would run as a formula (formulaLike) is
// written after an apostrophe, which a spreadsheet shows as text.
void appendCsvRecord(QByteArray &out, const AddressRecord &record, bool spreadsheet = false);
// Whether a spreadsheet takes the text for a formula: it begins with =, +, -, @, a tab
// or a CR.
bool formulaLike(QStringView text);
// Whether a record has a formula-like field.
bool hasFormulaLike(const AddressRecord &record);

// Rows under a header of Kinroll's column names, matched regardless of case. A
// leading byte-order mark is skipped. Unknown columns are noted and ignored, and so
// is AddressId: an import gives new ids.
ImportReading readCsv(const QByteArray &bytes);

// As readCsv, a row at a time. With `spreadsheet`, the leading apostrophe of a
// formula-like cell written so is taken off.
std::unique_ptr<ImportReader> csvReader(QIODevice *in, bool spreadsheet, qsizetype limit = kTextLimit);

} // namespace kinroll
