#include "forms/common/accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace kinroll {

namespace {

// Which of the interfaces below a widget wants.
constexpr char kAccessibleKind[] = "kinrollAccessibleKind";
// On a value label: the caption that labels it. On a caption: that it labels value labels.
constexpr char kCaption[] = "kinrollCaption";
enum class Kind { ValueLabel = 1, Hidden, Window, Caption, NamedList };

// A text a reader can read but not change, for controls whose own interface offers none.
class ReadOnlyText : public QAccessibleTextInterface
{
public:
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString whole = shownText();
        const int end = endOffset < 0 || endOffset > whole.size() ? int(whole.size()) : endOffset;
        const int start = qBound(0, startOffset, end);
        return whole.mid(start, end - start);
    }
    int characterCount() const override { return int(shownText().size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

protected:
    virtual QString shownText() const = 0;
};

QLabel *captionOf(const QWidget *widget)
{
    return qobject_cast<QLabel *>(widget->property(kCaption).value<QObject *>());
}

// A label as a reader sees it: its text as name and as readable text.
class Label : public QAccessibleWidget, public ReadOnlyText
{
public:
    explicit Label(QLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && label()->accessibleName().isEmpty())
            return label()->text();
        return QAccessibleWidget::text(t);
    }
    using ReadOnlyText::text;

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

protected:
    QLabel *label() const { return static_cast<QLabel *>(widget()); }
    QString shownText() const override { return label()->text(); }
};

// A label showing a value, named and labelled by its caption.
class ValueLabel : public Label
{
public:
    using Label::Label;

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return label()->text();
        if (t == QAccessible::Name) {
            if (const QLabel *caption = captionOf(label()))
                return caption->text();
        }
        return Label::text(t);
    }
    using Label::text;

    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        auto found = QAccessibleWidget::relations(match);
        if (match & QAccessible::Label) {
            if (QLabel *caption = captionOf(label()); caption && caption->buddy() != label())
                found.append({QAccessible::queryAccessibleInterface(caption), QAccessible::Label});
        }
        return found;
    }
};

// A caption: what it labels are its buddy, as for any label, and the value labels beside it.
class Caption : public Label
{
public:
    using Label::Label;

    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        auto found = QAccessibleWidget::relations(match);
        if (!(match & QAccessible::Labelled))
            return found;
        if (QWidget *buddy = label()->buddy())
            found.append({QAccessible::queryAccessibleInterface(buddy), QAccessible::Labelled});
        for (QLabel *value : label()->window()->findChildren<QLabel *>()) {
            if (captionOf(value) == label() && value != label()->buddy())
                found.append({QAccessible::queryAccessibleInterface(value), QAccessible::Labelled});
        }
        return found;
    }
};

// A drop-down list as Qt presents it elsewhere, but named by its accessible name always.
class NamedList : public QAccessibleWidget, public ReadOnlyText
{
public:
    explicit NamedList(QComboBox *list) : QAccessibleWidget(list, QAccessible::ComboBox)
    {
        addControllingSignal(QStringLiteral("activated(int)"));
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return shownText();
        return QAccessibleWidget::text(t);
    }
    using ReadOnlyText::text;

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.hasPopup = true;
        s.expanded = list()->view()->isVisible();
        s.collapsed = !s.expanded;
        return s;
    }

    // The popup list, as Qt's own interface has it.
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == list()->view() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &actionName) override
    {
        if (actionName == showMenuAction() || actionName == pressAction()) {
            if (list()->view()->isVisible())
                list()->hidePopup();
            else
                list()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

protected:
    QString shownText() const override
    {
        return list()->currentIndex() >= 0 ? list()->currentText() : QString();
    }

private:
    QComboBox *list() const { return static_cast<QComboBox *>(widget()); }
};

class Hidden : public QAccessibleWidget
{
public:
    explicit Hidden(QWidget *widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
    QString text(QAccessible::Text) const override { return QString(); }
};

class Window : public QAccessibleWidget
{
public:
    // The window's name is its caption.
    explicit Window(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Window) {}
};

QAccessibleInterface *factory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    switch (Kind(widget->property(kAccessibleKind).toInt())) {
    case Kind::ValueLabel:
        if (auto *label = qobject_cast<QLabel *>(widget))
            return new ValueLabel(label);
        break;
    case Kind::Caption:
        if (auto *label = qobject_cast<QLabel *>(widget))
            return new Caption(label);
        break;
    case Kind::NamedList:
        if (auto *list = qobject_cast<QComboBox *>(widget))
            return new NamedList(list);
        break;
    case Kind::Hidden:
        return new Hidden(widget);
    case Kind::Window:
        return new Window(widget);
    }
    return nullptr;
}

// Makes the marks count; idempotent.
void installAccessibility()
{
    static const bool installed = (QAccessible::installFactory(factory), true);
    Q_UNUSED(installed);
}

template <typename Interface> void mark(QWidget *widget, Kind kind)
{
    installAccessibility();
    widget->setProperty(kAccessibleKind, int(kind));
    // Setting a text already made Qt cache its own interface for the widget; drop it so
    // that the next query asks the factory.
    QAccessibleInterface *cached = QAccessible::queryAccessibleInterface(widget);
    if (cached && !dynamic_cast<Interface *>(cached))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
}

// The control that holds the last announcement, which goes again once the focus leaves it.
// Through the application's focus signal: a filter installed on the control while it is
// handling the key that led here would see that key a second time.
void forgetOnFocusOut(QWidget *control)
{
    static QPointer<QWidget> told;
    static const bool connected = [] {
        QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget *old, QWidget *) {
            if (told && old == told) {
                told->setAccessibleDescription(QString());
                told = nullptr;
            }
        });
        return true;
    }();
    Q_UNUSED(connected);
    if (told && told != control)
        told->setAccessibleDescription(QString());
    told = control;
}

} // namespace

void readAsValue(QLabel *label, QLabel *caption)
{
    label->setProperty(kCaption, QVariant::fromValue<QObject *>(caption));
    mark<ValueLabel>(label, Kind::ValueLabel);
    mark<Caption>(caption, Kind::Caption);
}

void nameListByCaption(QComboBox *list)
{
    mark<NamedList>(list, Kind::NamedList);
}

void hideFromScreenReaders(QWidget *widget)
{
    mark<Hidden>(widget, Kind::Hidden);
}

void announceAsWindow(QWidget *window)
{
    mark<Window>(window, Kind::Window);
}

void announce(QWidget *window, const QString &text)
{
    QWidget *control = window->focusWidget() ? window->focusWidget() : window;
    // Qt tells every setting, the same text again too: a record shown twice is heard twice.
    control->setAccessibleDescription(text);
    forgetOnFocusOut(control);
}

} // namespace kinroll
