/*
 * Changes how single widgets answer Enter and Tab by hanging event filters on them, and classifies
 * Tab keys for callers. Each filter is a child of the widget it watches, so it is deleted along
 * with it. A filter takes a key by returning true, which keeps the widget's own key handling from
 * seeing it.
 */
#include "forms/common/keyboard.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>

namespace kinroll {

namespace {

bool isEnter(const QKeyEvent &event)
{
    // Keypad Enter carries KeypadModifier, so that bit is ignored; with Shift, Ctrl or Alt held
    // the result is false.
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
           !(event.modifiers() & ~Qt::KeypadModifier);
}

class EnterPresses : public QObject
{
public:
    explicit EnterPresses(QPushButton *button) : QObject(button), m_button(button) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (isEnter(*key)) {
                // A held key presses once.
                if (!key->isAutoRepeat() && m_button->isEnabled())
                    m_button->click();
                // Taken even when nothing was clicked, so an auto-repeat doesn't reach the
                // button's own handling.
                return true;
            }
        }
        return false;
    }

private:
    QPushButton *m_button;
};

class CtrlTabTypesTab : public QObject
{
public:
    explicit CtrlTabTypesTab(QPlainTextEdit *box) : QObject(box), m_box(box) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_box && event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
                if (!m_box->isReadOnly())
                    m_box->insertPlainText(QStringLiteral("\t"));
                // A read-only box takes the key too, but nothing is typed.
                return true;
            }
        }
        return false;
    }

private:
    QPlainTextEdit *m_box;
};

} // namespace

bool movesFocus(const QKeyEvent &event)
{
    return (event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) &&
           !(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

void pressOnEnter(QPushButton *button)
{
    button->installEventFilter(new EnterPresses(button));
}

void tabLeavesBox(QPlainTextEdit *box)
{
    // This covers Tab without Ctrl; the filter sees Ctrl+Tab before the box does.
    box->setTabChangesFocus(true);
    box->installEventFilter(new CtrlTabTypesTab(box));
}

} // namespace kinroll
