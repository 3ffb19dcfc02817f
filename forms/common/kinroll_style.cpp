#include "forms/common/kinroll_style.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

namespace kinroll {

namespace {

class KinrollStyle : public QProxyStyle
{
public:
    KinrollStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // Fusion marks a focused button only by tinting its outline with the highlight colour,
    // too faint on the blue panel. A black frame inside the edge holds 7.7:1 on the panel
    // colour and 5.3:1 on pure red.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element == CE_PushButton && (option->state & State_HasFocus))
            drawFocusFrame(painter, subElementRect(SE_PushButtonFocusRect, option, widget));
    }

    // A focused box shows only its caret otherwise: Fusion tints its outline, 1.09:1 against
    // the plain one. The frame takes the outline's place, so nothing moves.
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // A button in a back colour of the layout's own (one that fills its background) has a
        // flat face in that colour, inside Fusion's outline; Fusion lightens and shades it.
        if (element == PE_PanelButtonCommand && qobject_cast<const QPushButton *>(widget) &&
            widget->autoFillBackground()) {
            const QColor face = option->palette.color(QPalette::Button);
            const bool down = option->state & (State_Sunken | State_On);
            painter->fillRect(option->rect.adjusted(1, 1, -1, -1), down ? face.darker(110) : face);
            return;
        }
        if (!(option->state & State_HasFocus))
            return;
        if (element == PE_FrameLineEdit ||
            (element == PE_Frame && qobject_cast<const QPlainTextEdit *>(widget)))
            drawFocusFrame(painter, option->rect);
    }

    // The list's own focus mark is Fusion's faint tint as well.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control == CC_ComboBox && (option->state & State_HasFocus))
            drawFocusFrame(painter, option->rect);
    }

    // A frame's title takes the boxes' text colour otherwise, which a dark desktop palette
    // makes light; the title lies on the frame's own back colour.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_GroupBox_TextLabelColor && option)
            return int(option->palette.color(QPalette::WindowText).rgba());
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    static void drawFocusFrame(QPainter *painter, const QRect &frame)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(Qt::black, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(frame.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

} // namespace

QStyle *createKinrollStyle()
{
    return new KinrollStyle;
}

} // namespace kinroll
