#pragma once

// Orca itself, what a user of a screen reader really hears: Orca 43 on the test's own
// D-Bus session bus and AT-SPI bus, speaking through speech-dispatcher's dummy module.
// What it says is read from its debug file, whose SPEECH OUTPUT lines are the speech.

#include "tests/gui/x_session.h"

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kinroll::test {

class OrcaSpeech
{
public:
    // Starts speech-dispatcher and Orca with `busEnvironment` (ScreenReaderBus::environment())
    // on `x`. Check skipReason() and error() before use.
    OrcaSpeech(const XSession &x, const QMap<QString, QString> &busEnvironment);
    ~OrcaSpeech();
    OrcaSpeech(const OrcaSpeech &) = delete;
    OrcaSpeech &operator=(const OrcaSpeech &) = delete;

    // Why Orca cannot be run here: it is not installed, or another Orca of this user runs
    // (Orca allows one a user on the whole machine). Empty when it runs.
    QString skipReason() const { return m_skipReason; }
    // Why Orca, though there, did not start.
    QString error() const { return m_error; }

    // What Orca has said since the last call, utterance by utterance, once it has been
    // quiet for `quietMs`.
    QStringList takeSpeech(int quietMs = 1200);

    // The language every program of the test speaks: Orca's messages and Kinroll's dates.
    static QMap<QString, QString> locale();

private:
    bool startSpeechDispatcher(const QProcessEnvironment &env);

    QTemporaryDir m_dir;
    QProcess m_speechDispatcher;
    QProcess m_orca;
    QString m_log;
    qint64 m_read = 0;
    QString m_skipReason;
    QString m_error;
};

} // namespace kinroll::test
