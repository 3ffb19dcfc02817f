#pragma once

// What kinroll-tool says: errors and summaries on standard error (a progress line there
// only on a terminal), data on standard output or into a file.

#include "tool/kinroll_tool.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <optional>

namespace kinroll {

// Progress shows from this many items on, every kProgressStep of them.
inline constexpr int kProgressFrom = 2000;
inline constexpr int kProgressStep = 1000;
// Data goes out in pieces of about this size, so a large register is never held whole.
inline constexpr qsizetype kWriteChunk = 1 << 20;

// `text` with control characters (C0, DEL, C1) shown as "\\x1b" and bidirectional
// controls and line separators as "<U+202E>", so that what a file holds can neither
// steer a terminal nor reorder what it shows.
QString visibleText(const QString &text);

class Output
{
public:
    explicit Output(const ToolStreams &s) : m_s(s) {}

    void error(const QString &line);
    void say(const QString &line);
    void out(const QByteArray &bytes);
    // Standard output written through to the end; else the reason it failed.
    std::optional<QString> finishOut();
    bool outIsTerminal() const { return m_s.outIsTerminal; }
    void progress(const char *what, int done, int total = -1);
    void clearProgress();
    // How a command ends: `failure` when there is one, else `summary`; the exit status.
    int ended(const QString &failure, const QString &summary);

    QIODevice *in() const { return m_s.in; }
    QIODevice *outDevice() const { return m_s.out; }

private:
    ToolStreams m_s;
    bool m_progressShown = false;
    QString m_outError;
};

// Writes through QSaveFile, so a failed export leaves an existing file as it was.
// FILE "-" is standard output.
class Sink
{
public:
    Sink(const QString &file, Output &io);

    bool ok() const { return m_device && m_error.isEmpty(); }
    QString error() const { return m_error; }
    QByteArray &buffer() { return m_buffer; }
    void maybeFlush()
    {
        if (m_buffer.size() >= kWriteChunk)
            flush();
    }
    bool finish();

private:
    void flush();

    std::optional<QSaveFile> m_file;
    QIODevice *m_device = nullptr;
    Output *m_io = nullptr; // for standard output
    QString m_error;
    QByteArray m_buffer;
};

} // namespace kinroll
