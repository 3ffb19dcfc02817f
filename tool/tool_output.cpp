#include "tool/tool_output.h"

#include <algorithm>

namespace kinroll {

void Output::error(const QString &line)
{
    say(QStringLiteral("kinroll-tool: ") + line);
}

void Output::say(const QString &line)
{
    clearProgress();
    m_s.err->write(line.toUtf8() + '\n');
}

void Output::progress(const char *what, int done, int total)
{
    if (!m_s.errIsTerminal || done % kProgressStep != 0 || std::max(done, total) < kProgressFrom)
        return;
    QString text = QStringLiteral("\r%1 %2").arg(QLatin1String(what)).arg(done);
    if (total >= 0)
        text += QStringLiteral(" of %1").arg(total);
    m_s.err->write(text.toUtf8());
    m_progressShown = true;
}

void Output::clearProgress()
{
    if (m_progressShown)
        m_s.err->write("\r\033[K");
    m_progressShown = false;
}

int Output::ended(const QString &failure, const QString &summary)
{
    if (!failure.isEmpty()) {
        error(failure);
        return kToolFailed;
    }
    say(summary);
    return kToolOk;
}

Sink::Sink(const QString &file, Output &io)
{
    if (file == QLatin1String("-")) {
        m_device = io.outDevice();
    } else {
        m_file.emplace(file);
        m_device = &*m_file;
        if (!m_file->open(QIODevice::WriteOnly)) {
            m_error = m_file->errorString();
            m_device = nullptr;
        }
    }
}

bool Sink::finish()
{
    flush();
    if (m_file && m_error.isEmpty() && !m_file->commit())
        m_error = m_file->errorString();
    return m_error.isEmpty();
}

void Sink::flush()
{
    if (m_device && m_error.isEmpty() && m_device->write(m_buffer) != m_buffer.size())
        m_error = m_device->errorString();
    m_buffer.clear();
}

} // namespace kinroll
