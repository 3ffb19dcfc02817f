/*
 * Hands each message to the installed handler or, when there is none, blocks on a modal
 * QMessageBox. Either way the default title is already filled in.
 */
#include "forms/common/message_box.h"

#include <QApplication>
#include <QMessageBox>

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

} // namespace

void showMessage(const QString &text, const QString &title, MessageIcon icon, QWidget *parent)
{
    // An empty title that isn't null stays empty.
    const Message message{text, title.isNull() ? kApplicationTitle : title, icon};
    if (currentHandler()) {
        currentHandler()(message);
        return;
    }
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(toQt(message.icon), message.title, message.text, QMessageBox::Ok, parent);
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
