#include "forms/common/kinroll_style.h"

#include <QPainter>
#include <QProxyStyle>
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
        if (element != CE_PushButton || !(option->state & State_HasFocus))
            return;
        const QRect frame = subElementRect(SE_PushButtonFocusRect, option, widget);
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
