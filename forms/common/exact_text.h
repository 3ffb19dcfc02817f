#pragma once

// A multi-line box's text kept exact: the box's document turns every line end into
// a paragraph break, so the sequence each break stands for is kept beside it.

#include <QString>

class QPlainTextEdit;

namespace kinroll {

// Starts the bookkeeping for `edit`; done once, later calls find it in place.
void keepTextExact(QPlainTextEdit *edit);
// Puts `text` into the box in place of all it held.
void setExactText(QPlainTextEdit *edit, const QString &text);
// The box's text, exactly as it was put in and edited since; a box never readied
// gives its plain text.
QString exactText(const QPlainTextEdit *edit);

} // namespace kinroll
