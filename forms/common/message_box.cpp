#include "forms/common/message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QWindow>

namespace kinroll {

namespace {

MessageHandler &currentHandler()
{
    // Built on first use, so it is ready however early a caller asks.
    static MessageHandler handler;
    return handler;
}

QMessageBox::Icon toQt(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Qt makes a box as wide as its title's text and 50 px. A window manager's title bar holds
// the window's icon and up to three buttons beside the title, with their gaps about six
// times as wide as the bar is high, and cuts a short title such as "  End!" to an ellipsis;
// so the box leaves that room, the bar's height taken from a window already framed.
void leaveRoomForTitle(QMessageBox &box, const QWidget *parent)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    int bar = 0;
    if (parent && parent->window()->windowHandle())
        bar = parent->window()->windowHandle()->frameMargins().top();
    if (bar <= 0)
        bar = 2 * metrics.height();
    const QMargins margins = grid->contentsMargins();
    const int room =
        metrics.horizontalAdvance(box.windowTitle()) + 6 * bar - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

void showMessage(const QString &text, const QString &title, MessageIcon icon, QWidget *parent)
{
    const Message message{text, title.isNull() ? kApplicationTitle : title, icon};
    if (currentHandler()) {
        currentHandler()(message);
        return;
    }
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(toQt(message.icon), message.title, message.text, QMessageBox::Ok, parent);
    leaveRoomForTitle(box, parent);
    box.exec();
}

MessageHandler setMessageHandler(MessageHandler handler)
{
    // A moved-from std::function holds an unspecified value, so the next line must assign it.
    MessageHandler previous = std::move(currentHandler());
    currentHandler() = std::move(handler);
    return previous;
}

} // namespace kinroll
