/*
 * Installs a handler that appends to m_messages and puts the displaced one back on destruction, so
 * nested recorders must end in reverse order.
 */
#include "tests/support/message_recorder.h"

#include <QStringList>

namespace kinroll::test {

MessageRecorder::MessageRecorder()
{
    m_previous = setMessageHandler([this](const Message &message) { m_messages.append(message); });
}

MessageRecorder::~MessageRecorder()
{
    setMessageHandler(std::move(m_previous));
}

QStringList MessageRecorder::texts() const
{
    QStringList list;
    for (const Message &m : m_messages)
        list.append(m.text);
    return list;
}

} // namespace kinroll::test
