/*
 * Turns what a command says into bytes on the standard streams or in a file. Messages go through
 * say(), which wipes a progress line and escapes the text first. Data gathers in a Sink's buffer
 * and leaves through flush(), to the sink's own file or through Output::out(). Write failures are
 * kept until asked for, so finish() has to come last: it writes the remainder and tells whether an
 * error was kept.
 */
#include "tool/tool_output.h"

#include <QFileDevice>

#include <algorithm>

namespace kinroll {

QString visibleText(const QString &text)
{
    const auto hidden = [](char16_t c) {
        return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
               (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    };
    if (std::none_of(text.cbegin(), text.cend(), [&](QChar c) { return hidden(c.unicode()); }))
        return text;
    QString shown;
    shown.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!hidden(u))
            shown += c;
        else if (u < 0xA0)
            shown += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("<U+%1>").arg(uint(u), 4, 16, QLatin1Char('0')).toUpper();
    }
    return shown;
}

void Output::error(const QString &line)
{
    say(QStringLiteral("kinroll-tool: ") + line);
}

void Output::say(const QString &line)
{
    clearProgress();
    // Only the newline added here ends the line: one inside `line` has already become \x0a.
    m_s.err->write(visibleText(line).toUtf8() + '\n');
}

void Output::out(const QByteArray &bytes)
{
    // The first failure is kept and later writes are dropped, so output does not resume after a
    // gap.
    if (m_outError.isEmpty() && m_s.out->write(bytes) != bytes.size())
        m_outError = m_s.out->errorString();
}

std::optional<QString> Output::finishOut()
{
    if (auto *file = qobject_cast<QFileDevice *>(m_s.out); file && m_outError.isEmpty() && !file->flush())
        m_outError = file->errorString();
    if (m_outError.isEmpty())
        return std::nullopt;
    return m_outError;
}

void Output::progress(const char *what, int done, int total)
{
    // With a total of 5000 this shows at 0, 1000, 2000 and so on; with the total unknown (-1),
    // nothing shows before 2000.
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
        m_io = &io;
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
    // Without commit() QSaveFile discards what was written, so after a failed write the old file
    // stays.
    if (m_file && m_error.isEmpty() && !m_file->commit())
        m_error = m_file->errorString();
    if (m_io && m_error.isEmpty()) {
        if (const std::optional<QString> failed = m_io->finishOut())
            m_error = *failed;
    }
    return m_error.isEmpty();
}

void Sink::flush()
{
    if (m_io) {
        m_io->out(m_buffer);
    } else if (m_device && m_error.isEmpty() && m_device->write(m_buffer) != m_buffer.size()) {
        m_error = m_device->errorString();
    }
    // Cleared even after a failure, so unwritten data does not pile up.
    m_buffer.clear();
}

} // namespace kinroll
