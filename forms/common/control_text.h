#pragma once

// The value of a record form control as text, exactly: what is put into a box
// comes back character for character, whatever it holds (no-break spaces, NUL,
// CR-LF, lone CR, U+2028, U+2029...), and a box holds up to kBoxTextLimit.

#include "data/address_record.h"

#include <QString>

class QWidget;

namespace kinroll {

// In UTF-16 code units, so any text of 16 MiB in any encoding fits.
inline constexpr int kBoxTextLimit = kTextLimit;

// Readies a control once, before anyone types into it: the box limit, and for a
// multi-line box the bookkeeping that keeps its line ends as they were.
void prepareTextControl(QWidget *control);

// A box's or label's text; the chosen entry of a list, empty when none is chosen.
QString controlText(const QWidget *control);
// A text past kBoxTextLimit is cut there. A list chooses the entry equal to `text`, and
// none when it has no such entry.
void setControlText(QWidget *control, const QString &text);
// Whether setControlText(control, text) would leave the control as it is.
bool controlShows(const QWidget *control, const QString &text);
// Empty boxes, nothing chosen in a list; labels are left alone.
void clearControlText(QWidget *control);

// Whether `current`, the control's text as just read (controlText), differs from what
// it held when it was last marked unedited; true for a control never marked. A huge
// text is read once.
bool controlEdited(const QWidget *control, const QString &current);
void markControlUnedited(QWidget *control);

} // namespace kinroll
