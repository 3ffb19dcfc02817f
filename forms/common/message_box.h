#pragma once

// Every message Kinroll shows goes through showMessage, so that tests can record
// the messages and answer them at once instead of blocking on a modal box.

#include <QString>

#include <functional>

class QWidget;

namespace kinroll {

// The title of every message box that names none, and of the main window.
inline const QString kApplicationTitle = QStringLiteral("Kinroll");

enum class MessageIcon { None, Information, Warning, Critical };

struct Message
{
    QString text;
    QString title;
    MessageIcon icon = MessageIcon::None;
};

// Shows a modal box with an OK button only. A null title means kApplicationTitle.
void showMessage(const QString &text, const QString &title = QString(), MessageIcon icon = MessageIcon::None,
                 QWidget *parent = nullptr);

using MessageHandler = std::function<void(const Message &)>;

// Replaces the real box; an empty handler puts the real one back. Returns the previous handler.
MessageHandler setMessageHandler(MessageHandler handler);

} // namespace kinroll
