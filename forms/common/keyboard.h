#pragma once

// Keys as the platform the windows were drawn for handles them.

class QKeyEvent;
class QPlainTextEdit;
class QPushButton;

namespace kinroll {

// Tab and Shift+Tab without Ctrl or Alt: the keys that move the focus along the tab order.
bool movesFocus(const QKeyEvent &event);

// Enter and Return press the button while it has the focus, as Space does, without
// making it a default button: Enter typed into a box still presses nothing.
void pressOnEnter(QPushButton *button);

// Tab and Shift+Tab leave the box for the next or previous control; Ctrl+Tab types a tab.
void tabLeavesBox(QPlainTextEdit *box);

} // namespace kinroll
