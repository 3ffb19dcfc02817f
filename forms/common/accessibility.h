#pragma once

// What a screen reader hears where a widget alone would say too little or too much.
// The looks never change.

class QComboBox;
class QLabel;
class QString;
class QWidget;

namespace kinroll {

// A label that shows a value: named after `caption`, the label beside it that labels it,
// its text offered as its value and as a text a reader can read.
void readAsValue(QLabel *label, QLabel *caption);

// A drop-down list named by its accessible name whatever is chosen, the choice its value.
// Qt on Unix would name it by the choice once there is one.
void nameListByCaption(QComboBox *list);

// Left out for assistive technology, though still shown: part of a text that another
// control speaks whole.
void hideFromScreenReaders(QWidget *widget);

// A plain top-level widget that a screen reader should announce as a window.
void announceAsWindow(QWidget *window);

// A strip that groups controls, read as a panel: as a frame, a reader would take it for a window.
void readAsPanel(QWidget *strip);
// A drawn line, read as a separator.
void readAsSeparator(QWidget *line);

// A box that reads as read-only, not editable, whenever it is disabled.
void readOnlyWhileDisabled(QWidget *box);

// Tells a screen reader `text` once, as a notification of the window that appears: the
// focus stays where it was and nothing on screen changes. (A changed name or description
// of the focused control Qt 6.4 sends in a form that Orca 43 refuses to speak.)
void announce(QWidget *window, const QString &text);

} // namespace kinroll
