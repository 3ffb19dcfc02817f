#pragma once

#include "forms/common/message_box.h"

#include <QList>

namespace kinroll::test {

// Replaces the real message box for its lifetime: every message is recorded and
// answered at once.
class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    const QList<Message> &messages() const { return m_messages; }
    QStringList texts() const;
    void clear() { m_messages.clear(); }

private:
    QList<Message> m_messages;
    MessageHandler m_previous;
};

} // namespace kinroll::test
