// The AT-SPI client lives here alone: GLib's headers and Qt's keywords do not mix.
#include <atspi/atspi.h>

#include "tests/gui/screen_reader.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>

namespace kinroll::test {

namespace {

// Runs a private session bus and AT-SPI bus on the test's X display and reads programs over them
// through libatspi. The constructor must bring up the daemon, the accessibility bus and the client
// in that order, then register the listeners. From then on window() polls the object tree and
// copies it into plain values, while onEvent() fills process-wide statics that takeEvents()
// empties. Both calls pump GLib's main context themselves, because no GLib loop is run here to
// dispatch events.
constexpr char kLauncher[] = "/usr/libexec/at-spi-bus-launcher";
// The constructor registers each string by itself. A type added here reports detail1 as its value
// in onEvent() unless the event carries a string.
constexpr const char *kEventTypes[] = {"object:property-change:accessible-description",
                                       "object:state-changed:focused", "object:state-changed:showing"};

// Takes over a GLib string: copies it, then frees it, so a getter's result can be passed in
// directly. Null gives an empty string, and g_free accepts null.
QString taken(gchar *text)
{
    const QString out = QString::fromUtf8(text ? text : "");
    g_free(text);
    return out;
}

// FALSE keeps each iteration from blocking, so the loop ends as soon as no source is ready.
// onEvent() runs from inside this call.
void drainMainContext()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Getter errors are not collected: a string that could not be read ends up empty, just like one
// that is really empty. The fields are fetched one after another, so an object that changes
// meanwhile can show a mixture of old and new.
SpokenObject describe(AtspiAccessible *object)
{
    SpokenObject out;
    if (!object)
        return out;
    out.role = taken(atspi_accessible_get_role_name(object, nullptr));
    out.name = taken(atspi_accessible_get_name(object, nullptr));
    out.description = taken(atspi_accessible_get_description(object, nullptr));
    if (AtspiText *text = atspi_accessible_get_text_iface(object)) {
        out.hasText = true;
        // An end offset of -1 means up to the end of the text.
        out.text = taken(atspi_text_get_text(text, 0, -1, nullptr));
        g_object_unref(text);
    }
    if (GArray *relations = atspi_accessible_get_relation_set(object, nullptr)) {
        for (guint i = 0; i < relations->len; ++i) {
            AtspiRelation *relation = g_array_index(relations, AtspiRelation *, i);
            if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY) {
                for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
                    AtspiAccessible *target = atspi_relation_get_target(relation, t);
                    out.labelledBy << taken(atspi_accessible_get_name(target, nullptr));
                    g_object_unref(target);
                }
            }
            // The array stores bare pointers, so freeing it below releases its storage but not the
            // relations; each needs its own unref.
            g_object_unref(relation);
        }
        g_array_free(relations, TRUE);
    }
    if (AtspiStateSet *states = atspi_accessible_get_state_set(object)) {
        out.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        out.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        g_object_unref(states);
    }
    return out;
}

// Appends the object before its children, which gives depth-first order with the root first. The
// depth test comes after the append: an object at depth 31 is still listed, but its children are
// not. The limit also ends the walk should the tree contain a cycle.
void collect(AtspiAccessible *object, QList<SpokenObject> &out, int depth = 0)
{
    out << describe(object);
    if (depth > 30)
        return;
    const gint children = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < children; ++i) {
        if (AtspiAccessible *child = atspi_accessible_get_child_at_index(object, i, nullptr)) {
            collect(child, out, depth + 1);
            g_object_unref(child);
        }
    }
}

// This list, the time stamp and the clock are process-wide because onEvent() is registered without
// user data and so has no bus object to write to.
QList<SpokenEvent> &carried()
{
    static QList<SpokenEvent> events;
    return events;
}
qint64 &lastEventAt()
{
    static qint64 at = 0;
    return at;
}
// Started by the constructor before it registers a listener, since onEvent() stamps events with
// the elapsed time.
QElapsedTimer &clock()
{
    static QElapsedTimer timer;
    return timer;
}

// The value is the event's own string if it has one, else the source's description for a
// description change, else detail1: gaining focus gives "1", losing it "0". The source is read
// while the event is handled, so it shows the object as it is then, not as it was when the event
// was sent.
void onEvent(AtspiEvent *event, void *)
{
    SpokenEvent spoken;
    spoken.type = QString::fromUtf8(event->type);
    spoken.source = describe(event->source);
    if (G_VALUE_HOLDS_STRING(&event->any_data))
        spoken.value = QString::fromUtf8(g_value_get_string(&event->any_data));
    else if (spoken.type.startsWith(QLatin1String("object:property-change:accessible-description")))
        spoken.value = spoken.source.description;
    else
        spoken.value = QString::number(event->detail1);
    carried() << spoken;
    // Each event moves the stamp that takeEvents() measures its quiet time from.
    lastEventAt() = clock().elapsed();
}

// The client connects once a process: libatspi keeps its bus for good.
bool clientStarted = false;

} // namespace

ScreenReaderBus::ScreenReaderBus(const XSession &x)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed (the Debian package dbus)");
        return;
    }
    if (!QFile::exists(QString::fromLatin1(kLauncher))) {
        m_error = QStringLiteral("%1 is not installed (the Debian package at-spi2-core)").arg(kLauncher);
        return;
    }
    // Set only after atspi_init() succeeds, so a bus that failed earlier does not block another
    // attempt, while one that connected does, even after its destruction.
    if (clientStarted) {
        m_error = QStringLiteral("one screen-reader bus a test process");
        return;
    }
    // The session bus starts the AT-SPI bus (at-spi-bus-launcher, its own bus and the
    // registry) when first asked for it, with the session's environment: the same DISPLAY and HOME.
    m_sessionBus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_sessionBus.setProcessEnvironment(x.environment());
    m_sessionBus.setStandardErrorFile(QProcess::nullDevice());
    // With --nofork the daemon stays the direct child, which the destructor's terminate() relies
    // on; the address is printed to descriptor 1, the output read below.
    m_sessionBus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
    QDeadlineTimer deadline(20000);
    QByteArray address;
    // The address may arrive in pieces; only the newline shows that it is complete.
    while (!address.contains('\n') && !deadline.hasExpired()) {
        // At least 1 ms is passed, because a negative timeout would wait without limit.
        if (!m_sessionBus.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        address += m_sessionBus.readAllStandardOutput();
    }
    if (!address.contains('\n')) {
        m_error = QStringLiteral("dbus-daemon --session did not start");
        return;
    }
    m_address = QString::fromUtf8(address.trimmed());

    // Qt looks for the AT-SPI bus but does not start it: ask for it once, which starts it.
    QProcess ask;
    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    ask.setProcessEnvironment(env);
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"),
               QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
               QStringLiteral("org.a11y.Bus.GetAddress")});
    // A dbus-send that could not be started also fails the wait, so this covers a missing tool as
    // well as an error reply.
    if (!ask.waitForFinished(20000) || ask.exitCode() != 0) {
        m_error = QStringLiteral("the AT-SPI bus did not start: %1")
                      .arg(QString::fromLocal8Bit(ask.readAllStandardError()).trimmed());
        return;
    }

    // The client finds the AT-SPI bus through the session bus or the X server's root window.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    // The client runs inside the test process, so it is that process's own environment that has to
    // change, before atspi_init() reads it.
    qputenv("DISPLAY", x.display().toUtf8());
    // 1 means the library was already initialised, which is accepted.
    if (atspi_init() > 1) {
        m_error = QStringLiteral("the AT-SPI client could not connect");
        return;
    }
    clientStarted = true;
    clock().start();
    // Before the program starts: Qt sends only the events someone listens for.
    AtspiEventListener *listener = atspi_event_listener_new(onEvent, nullptr, nullptr);
    for (const char *type : kEventTypes) {
        GError *error = nullptr;
        if (!atspi_event_listener_register(listener, type, &error)) {
            m_error = QStringLiteral("cannot listen for %1: %2")
                          .arg(QString::fromLatin1(type), QString::fromUtf8(error ? error->message : ""));
            g_clear_error(&error);
            return;
        }
    }
}

// Waits up to 5 seconds for a polite end, then kills the daemon and waits again so that it is
// reaped.
ScreenReaderBus::~ScreenReaderBus()
{
    if (m_sessionBus.state() != QProcess::NotRunning) {
        // The AT-SPI bus launcher ends with the session bus it was started by.
        m_sessionBus.terminate();
        if (!m_sessionBus.waitForFinished(5000)) {
            m_sessionBus.kill();
            m_sessionBus.waitForFinished(5000);
        }
    }
}

QMap<QString, QString> ScreenReaderBus::environment() const
{
    return {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address},
            {QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")}};
}

// Looks at least once, even with a timeout of 0, then every 100 ms. The title must match exactly
// and the window must be showing; the first match ends both loops.
QList<SpokenObject> ScreenReaderBus::window(qint64 pid, const QString &title, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        drainMainContext();
        AtspiAccessible *desktop = atspi_get_desktop(0);
        const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
        QList<SpokenObject> found;
        for (gint a = 0; a < apps && found.isEmpty(); ++a) {
            AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
            if (!app)
                continue;
            if (atspi_accessible_get_process_id(app, nullptr) == guint(pid)) {
                // What the program says now, not what an earlier look kept.
                atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
                const gint windows = atspi_accessible_get_child_count(app, nullptr);
                for (gint w = 0; w < windows && found.isEmpty(); ++w) {
                    AtspiAccessible *window = atspi_accessible_get_child_at_index(app, w, nullptr);
                    if (!window)
                        continue;
                    // A cheap look at the window alone; the whole tree is walked only for the one
                    // that matches.
                    const SpokenObject seen = describe(window);
                    if (seen.name == title && seen.showing)
                        collect(window, found);
                    g_object_unref(window);
                }
            }
            g_object_unref(app);
        }
        g_object_unref(desktop);
        if (!found.isEmpty())
            return found;
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return {};
}

// Quiet is counted from the later of this call's start and the last event. With quietMs 700, a
// call at 1000 ms returns at about 1700 if nothing arrives, or at about 1900 if the last event
// came at 1200. After 15 seconds it returns what there is, quiet or not.
QList<SpokenEvent> ScreenReaderBus::takeEvents(int quietMs) const
{
    QDeadlineTimer deadline(15000);
    const qint64 start = clock().elapsed();
    while (!deadline.hasExpired()) {
        drainMainContext();
        const qint64 now = clock().elapsed();
        if (now - qMax(start, lastEventAt()) >= quietMs)
            break;
        QThread::msleep(20);
    }
    QList<SpokenEvent> events;
    // Swapping with an empty list hands over the events and clears the shared store in one step.
    events.swap(carried());
    return events;
}

} // namespace kinroll::test
