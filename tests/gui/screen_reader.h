#pragma once

// What a screen reader is given: a D-Bus session bus and an AT-SPI bus of the test's own
// beside its X server, and a client on them (the AT-SPI C library), as Orca sees programs.

#include "tests/gui/x_session.h"

#include <QList>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

namespace kinroll::test {

// One accessible object as the bus gives it.
struct SpokenObject
{
    QString role; // AT-SPI's role name: "label", "text", "combo box", "push button", ...
    QString name;
    QString description;
    QString text; // through the text interface; empty when the object has none
    bool hasText = false;
    QStringList labelledBy; // the names of the objects that label it
    bool showing = false;
    bool focused = false;
};

// One event the bus carried.
struct SpokenEvent
{
    // "object:property-change:accessible-description", "object:state-changed:focused",
    // "object:state-changed:showing"
    QString type;
    QString value; // the new description; for a state change, "1" or "0"
    SpokenObject source;
};

class ScreenReaderBus
{
public:
    // Starts both buses and the client. Check error() before use.
    explicit ScreenReaderBus(const XSession &x);
    ~ScreenReaderBus();
    ScreenReaderBus(const ScreenReaderBus &) = delete;
    ScreenReaderBus &operator=(const ScreenReaderBus &) = delete;

    // Empty once started; a reason to skip, since only a missing part fails here.
    QString error() const { return m_error; }

    // What a program needs to be heard on the bus, for LaunchOptions::environment.
    QMap<QString, QString> environment() const;

    // The objects of the window titled `title` of process `pid`, depth first, the window
    // itself first; empty when it did not appear within the time.
    QList<SpokenObject> window(qint64 pid, const QString &title, int timeoutMs = 15000) const;

    // The events carried since the last call, once the bus has been quiet for `quietMs`.
    QList<SpokenEvent> takeEvents(int quietMs = 700) const;

private:
    QProcess m_sessionBus;
    QString m_address;
    QString m_error;
};

} // namespace kinroll::test
