#include "forms/common/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QVariant>
#include <QWidget>

namespace kinroll {

namespace {

// Which of the interfaces below a widget wants.
constexpr char kAccessibleKind[] = "kinrollAccessibleKind";
enum class Kind { ValueLabel = 1, Hidden, Window };

class ValueLabel : public QAccessibleWidget
{
public:
    explicit ValueLabel(QLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return static_cast<QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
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

} // namespace

void readAsValue(QLabel *label, const char *name)
{
    mark<ValueLabel>(label, Kind::ValueLabel);
    label->setAccessibleName(QString::fromUtf8(name));
}

void hideFromScreenReaders(QWidget *widget)
{
    mark<Hidden>(widget, Kind::Hidden);
}

void announceAsWindow(QWidget *window)
{
    mark<Window>(window, Kind::Window);
}

} // namespace kinroll
