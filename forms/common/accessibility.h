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

// Tells a screen reader `text` once, as a change of the description of the window's focused
// control: nothing moves and nothing on screen changes. The description goes again when the
// focus leaves the control, so that it is not read later as part of it.
void announce(QWidget *window, const QString &text);

} // namespace kinroll
