#pragma once

// What a screen reader hears where a widget alone would say too little or too much.
// The looks never change.

class QLabel;
class QWidget;

namespace kinroll {

// A label that shows a value: named `name`, its text read as its value.
void readAsValue(QLabel *label, const char *name);

// Left out for assistive technology, though still shown: part of a text that another
// control speaks whole.
void hideFromScreenReaders(QWidget *widget);

// A plain top-level widget that a screen reader should announce as a window.
void announceAsWindow(QWidget *window);

} // namespace kinroll
