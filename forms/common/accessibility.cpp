#include "forms/common/accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVariant>
#include <QWidget>

namespace kinroll {

namespace {

// Which of the interfaces below a widget wants.
constexpr char kAccessibleKind[] = "kinrollAccessibleKind";
// On a value label: the caption that labels it. On a caption: that it labels value labels.
constexpr char kCaption[] = "kinrollCaption";
enum class Kind { ValueLabel = 1, Hidden, Window, Caption, NamedList, Panel, Separator, Notification };

// A text a reader can read but not change, for controls whose own interface offers none.
// Each character has its place on screen: a reader reviewing the screen reads a text only
// where it finds it drawn, and the control's name otherwise.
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
    QRect characterRect(int offset) const override
    {
        const QString whole = shownText();
        if (offset < 0 || offset >= whole.size())
            return QRect();
        const QWidget *w = textWidget();
        const QFontMetrics metrics(w->font());
        const QRect line =
            QStyle::alignedRect(w->layoutDirection(), textAlignment(),
                                QSize(metrics.horizontalAdvance(whole), metrics.height()), textArea());
        const QRect drawn(line.left() + metrics.horizontalAdvance(whole.left(offset)), line.top(),
                          metrics.horizontalAdvance(whole.at(offset)), line.height());
        return QRect(w->mapToGlobal(drawn.topLeft()), drawn.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        for (int i = 0; i < characterCount(); ++i) {
            if (characterRect(i).contains(point))
                return i;
        }
        return -1;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

protected:
    virtual QString shownText() const = 0;
    virtual const QWidget *textWidget() const = 0;
    // Where the text is drawn in the widget, on one line.
    virtual QRect textArea() const = 0;
    virtual Qt::Alignment textAlignment() const = 0;
};

QLabel *captionOf(const QWidget *widget)
{
    return qobject_cast<QLabel *>(widget->property(kCaption).value<QObject *>());
}

// Whether a visible sibling drawn over `widget` hides the whole of it.
bool covered(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    if (!parent)
        return false;
    const QObjectList &siblings = parent->children();
    for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(widget)) + 1; i < siblings.size(); ++i) {
        const auto *above = qobject_cast<const QWidget *>(siblings.at(i));
        if (above && !above->isWindow() && above->isVisible() &&
            above->geometry().contains(widget->geometry()))
            return true;
    }
    return false;
}

bool seen(const QWidget *widget)
{
    return widget->isVisible() && !covered(widget);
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

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

protected:
    QLabel *label() const { return static_cast<QLabel *>(widget()); }
    QString shownText() const override { return label()->text(); }
    const QWidget *textWidget() const override { return label(); }
    QRect textArea() const override { return label()->contentsRect(); }
    Qt::Alignment textAlignment() const override { return label()->alignment(); }
};

// A label showing a value, named and labelled by its caption. Covered whole by another
// control, it is not there for a reader, as it is not for the eye.
class ValueLabel : public Label
{
public:
    using Label::Label;

    QString text(QAccessible::Text t) const override
    {
        if (covered(label()))
            return QString();
        if (t == QAccessible::Value)
            return label()->text();
        if (t == QAccessible::Name) {
            if (const QLabel *caption = captionOf(label()))
                return caption->text();
        }
        return Label::text(t);
    }
    using Label::text;

    QAccessible::State state() const override
    {
        QAccessible::State s = Label::state();
        if (covered(label()))
            s.invisible = true;
        return s;
    }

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

protected:
    QString shownText() const override { return covered(label()) ? QString() : label()->text(); }
};

// A caption: what it labels are its buddy, as for any label, and the value labels beside
// it, those a reader can see.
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
        if (QWidget *buddy = label()->buddy(); buddy && seen(buddy))
            found.append({QAccessible::queryAccessibleInterface(buddy), QAccessible::Labelled});
        for (QLabel *value : label()->window()->findChildren<QLabel *>()) {
            if (captionOf(value) == label() && value != label()->buddy() && seen(value))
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
    const QWidget *textWidget() const override { return list(); }
    QRect textArea() const override
    {
        QStyleOptionComboBox option;
        option.initFrom(list());
        option.editable = false;
        return list()->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                               list());
    }
    Qt::Alignment textAlignment() const override { return Qt::AlignLeft | Qt::AlignVCenter; }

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

// A plain widget in a role of its own; a window's name is its caption.
class WithRole : public QAccessibleWidget
{
public:
    using QAccessibleWidget::QAccessibleWidget;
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
        return new WithRole(widget, QAccessible::Window);
    case Kind::Panel:
        return new WithRole(widget, QAccessible::Pane);
    case Kind::Separator:
        return new WithRole(widget, QAccessible::Separator);
    case Kind::Notification:
        return new WithRole(widget, QAccessible::Notification);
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

// A box is disabled for a reader only: Qt keeps calling it editable.
class ReadOnlyWhileDisabled : public QObject
{
public:
    explicit ReadOnlyWhileDisabled(QWidget *box) : QObject(box) { box->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange) {
            auto *box = static_cast<QWidget *>(watched);
            if (auto *line = qobject_cast<QLineEdit *>(box))
                line->setReadOnly(!line->isEnabled());
            else if (auto *multi = qobject_cast<QPlainTextEdit *>(box))
                multi->setReadOnly(!multi->isEnabled());
        }
        return false;
    }
};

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
    mark<WithRole>(window, Kind::Window);
}

void readAsPanel(QWidget *strip)
{
    mark<WithRole>(strip, Kind::Panel);
}

void readAsSeparator(QWidget *line)
{
    mark<WithRole>(line, Kind::Separator);
}

void readOnlyWhileDisabled(QWidget *box)
{
    new ReadOnlyWhileDisabled(box);
}

void announce(QWidget *window, const QString &text)
{
    // A widget of no size: it draws nothing and takes no click and no focus.
    static const QString kNote = QStringLiteral("kinrollAnnouncement");
    auto *note = window->findChild<QWidget *>(kNote, Qt::FindDirectChildrenOnly);
    if (!note) {
        note = new QWidget(window);
        note->setObjectName(kNote);
        note->setGeometry(0, 0, 0, 0);
        note->setFocusPolicy(Qt::NoFocus);
        note->hide();
        mark<WithRole>(note, Kind::Notification);
    }
    note->hide();
    note->setAccessibleName(text);
    note->show();
}

} // namespace kinroll
