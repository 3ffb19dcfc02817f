#pragma once

// What a read gives back: a value, no value, or a failure with its reason. A failed
// read never looks like "no row"; the caller has to say which case it handles.

#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace kinroll {

template <class T> class ReadResult
{
public:
    static ReadResult of(T value) { return ReadResult(std::move(value)); }
    static ReadResult none() { return ReadResult(State::Missing, QString()); }
    // An empty reason still counts as a failure.
    static ReadResult failure(QString reason) { return ReadResult(State::Failed, std::move(reason)); }

    bool found() const { return m_state == State::Found; }
    bool missing() const { return m_state == State::Missing; }
    bool failed() const { return m_state == State::Failed; }

    // Only after found(): anything else is a fault in the caller and stops the program.
    const T &value() const &
    {
        check();
        return *m_value;
    }
    T &value() &
    {
        check();
        return *m_value;
    }
    T &&value() &&
    {
        check();
        return std::move(*m_value);
    }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }

    // For failed(): the engine's reason, fit to show after an introduction.
    const QString &error() const { return m_error; }

private:
    enum class State { Found, Missing, Failed };

    explicit ReadResult(T value) : m_state(State::Found), m_value(std::move(value)) {}
    ReadResult(State state, QString error) : m_state(state), m_error(std::move(error)) {}

    void check() const
    {
        if (m_state != State::Found)
            qFatal("ReadResult: value() of a read that %s",
                   m_state == State::Missing ? "found nothing" : "failed");
    }

    State m_state;
    std::optional<T> m_value;
    QString m_error;
};

} // namespace kinroll
