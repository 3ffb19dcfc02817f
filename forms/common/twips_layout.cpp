#include "forms/common/twips_layout.h"

#include "forms/common/accessibility.h"
#include "forms/common/child.h"
#include "forms/common/keyboard.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace kinroll {

int twipsToPixels(int twips)
{
    // Dividing as double keeps the fraction for lround, which rounds halves away from zero: 100
    // twips are 6.67 and give 7 pixels, where integer division would give 6.
    return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

QRect twipsRect(int left, int top, int width, int height)
{
    // Position and size are rounded separately, so a right edge can differ by a pixel from the
    // rounded sum: left 20 and width 20 give 1 + 1 = 2, while 40 twips alone give 3.
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height));
}

void installFontSubstitutes()
{
    // The initializer of a local static runs once, so repeated calls don't add the substitutes
    // again.
    static const bool installed = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                    QStringLiteral("DejaVu Sans")});
        QFont::insertSubstitutions(QStringLiteral("Algerian"),
                                   {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
        QFont::insertSubstitutions(QStringLiteral("Rage Italic"),
                                   {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
        return true;
    }();
    (void)installed;
}

void setBackColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Button, colour);
    // The text on a fixed back colour keeps the colours it was drawn with: a dark desktop
    // palette would put its light text on the light panel. Boxes keep the desktop's.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText}) {
        palette.setColor(role, kTextColour);
        palette.setColor(QPalette::Disabled, role, kDisabledTextColour);
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QColor backColour(const QWidget *widget)
{
    return widget->palette().color(qobject_cast<const QPushButton *>(widget) ? QPalette::Button
                                                                             : QPalette::Window);
}

void keepUncovered(QWidget *control, QWidget *cover)
{
    const QWidget *window = cover->window();
    // The two controls may have different parents, so the position goes through the window they
    // share. The mask is worked out from the present geometry: both must be placed first, and a
    // later move or resize needs a new call.
    const QRect under(cover->mapFrom(window, control->mapTo(window, QPoint(0, 0))), control->size());
    cover->setMask(QRegion(cover->rect()).subtracted(QRegion(under)));
}

namespace {

// The frame a window manager puts around `window`: its own once known, else that of
// another window of the program, else none.
QMargins frameMarginsGuess(const QWidget *window)
{
    // Null margins count as not known yet, since a window can have a handle before the window
    // manager has framed it.
    if (const QWindow *own = window->windowHandle(); own && !own->frameMargins().isNull())
        return own->frameMargins();
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other != window && other->windowHandle() && !other->windowHandle()->frameMargins().isNull())
            return other->windowHandle()->frameMargins();
    }
    return QMargins();
}

// Puts the window's controls into a scroll area that fills it, each where it was: a window
// larger than the screen then shows a part of them at a time, and every control can still be
// reached. The tab order stays, and a control reached by Tab is scrolled into view.
QScrollArea *scrollControls(QWidget *window)
{
    const QString name = QStringLiteral("kinrollScrollArea");
    if (auto *area = window->findChild<QScrollArea *>(name, Qt::FindDirectChildrenOnly))
        return area;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("kinrollScrollContent"));
    content->setAutoFillBackground(true);
    content->resize(window->size());
    const QList<QWidget *> controls = window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *control : controls) {
        if (control->isWindow())
            continue;
        const bool shown = control->isVisibleTo(window);
        const QRect at = control->geometry();
        control->setParent(content);
        control->setGeometry(at);
        control->setVisible(shown);
    }
    auto *area = new QScrollArea(window);
    area->setObjectName(name);
    area->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own in the tab order.
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(content);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    area->show();
    return area;
}

// The place drawn for a window can lie partly off a smaller screen or one at a larger scale
// factor: there the window opens moved just enough to lie wholly on the screen its place
// belongs to. A window larger than the screen opens at its top left, as large as the screen
// lets it, its controls scrolled. Only its first showing: a window the user moved stays where
// it was put.
class KeepOnScreen : public QObject
{
public:
    explicit KeepOnScreen(QWidget *window) : QObject(window), m_window(window)
    {
        // placeClientArea looks for this name to avoid attaching a second filter.
        setObjectName(QStringLiteral("kinrollKeepOnScreen"));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            m_frameUnknown = frameMarginsGuess(m_window).isNull();
            fit(frameMarginsGuess(m_window), true);
        } else if (m_frameUnknown &&
                   (event->type() == QEvent::Paint || event->type() == QEvent::WindowActivate)) {
            // The first window shown had no frame to go by; its own is known once it is mapped.
            const QMargins frame = frameMarginsGuess(m_window);
            if (!frame.isNull()) {
                m_frameUnknown = false;
                fit(frame, false);
            }
        }
        return false;
    }

private:
    // `now` is false in the middle of a paint, where the controls must not move house yet.
    void fit(const QMargins &frame, bool now)
    {
        const QRect client = m_window->geometry();
        auto *area = m_window->findChild<QScrollArea *>(QStringLiteral("kinrollScrollArea"),
                                                        Qt::FindDirectChildrenOnly);
        const QSize drawn = area ? area->widget()->size() : client.size();
        const QRect outer = QRect(client.topLeft(), drawn).marginsAdded(frame);
        QScreen *screen = QGuiApplication::screenAt(client.topLeft());
        if (!screen)
            screen = QGuiApplication::screenAt(client.center());
        if (!screen)
            screen = m_window->screen();
        if (!screen)
            return;
        const QRect room = screen->availableGeometry();
        if (outer.width() > room.width() || outer.height() > room.height()) {
            if (now)
                scroll(frame, room);
            else
                QMetaObject::invokeMethod(
                    this, [this, frame, room] { scroll(frame, room); }, Qt::QueuedConnection);
            return;
        }
        // It fits: moved no further than onto the screen.
        const auto shift = [](int low, int high, int roomLow, int roomHigh) {
            int by = 0;
            if (high > roomHigh)
                by = roomHigh - high;
            if (low + by < roomLow)
                by = roomLow - low;
            return by;
        };
        const QPoint by(shift(outer.left(), outer.right(), room.left(), room.right()),
                        shift(outer.top(), outer.bottom(), room.top(), room.bottom()));
        if (!by.isNull())
            m_window->setGeometry(client.translated(by));
    }

    void scroll(const QMargins &frame, const QRect &room)
    {
        QScrollArea *area = scrollControls(m_window);
        const QSize drawn = area->widget()->size();
        const QSize inside = room.marginsRemoved(frame).size();
        // A scroll bar takes room of its own, and may make the other one needed.
        const int bar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
        bool across = drawn.width() > inside.width();
        const bool down = drawn.height() + (across ? bar : 0) > inside.height();
        across = across || drawn.width() + (down ? bar : 0) > inside.width();
        const QSize size(qMin(drawn.width() + (down ? bar : 0), inside.width()),
                         qMin(drawn.height() + (across ? bar : 0), inside.height()));
        if (m_window->minimumSize() == m_window->maximumSize())
            m_window->setFixedSize(size);
        else
            m_window->setMinimumSize(qMin(m_window->minimumWidth(), size.width()),
                                     qMin(m_window->minimumHeight(), size.height()));
        m_window->setGeometry(QRect(room.topLeft() + QPoint(frame.left(), frame.top()), size));
    }

    QWidget *m_window;
    bool m_shown = false;
    bool m_frameUnknown = false;
};

} // namespace

void placeClientArea(QWidget *window, int left, int top, int width, int height)
{
    const QRect r = twipsRect(left, top, width, height);
    // Client-area placement: the frame is the window manager's to add.
    window->setGeometry(r);
    // A repeated call moves the window but keeps the first filter, which still remembers whether
    // the window has been shown.
    if (!window->findChild<KeepOnScreen *>(QStringLiteral("kinrollKeepOnScreen"), Qt::FindDirectChildrenOnly))
        new KeepOnScreen(window);
}

namespace {

QFont makeFont(const FontSpec &spec)
{
    QFont font(QString::fromLatin1(spec.family));
    font.setPointSizeF(spec.pointSize);
    font.setBold(spec.bold);
    font.setStyleHint(QFont::SansSerif);
    if (spec.standInStretch != 100 && QFontInfo(font).family() != font.family())
        font.setStretch(spec.standInStretch);
    return font;
}

Qt::Alignment toQt(TextAlign align)
{
    switch (align) {
    case TextAlign::Centre:
    case TextAlign::Middle:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    case TextAlign::Right:
        return Qt::AlignRight | Qt::AlignVCenter;
    case TextAlign::Left:
        break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

QWidget *makeControl(const ControlSpec &spec, QWidget *parent)
{
    const QString text = QString::fromUtf8(spec.text);
    switch (spec.kind) {
    case ControlKind::Frame: {
        // Its title is measured as it is set: with the frame's own font, the default
        // font is never loaded at all.
        auto *frame = new QGroupBox(parent);
        frame->setFont(makeFont(spec.font));
        frame->setTitle(text);
        return frame;
    }
    case ControlKind::Strip: {
        auto *strip = new QFrame(parent);
        strip->setFrameShape(QFrame::Panel);
        strip->setFrameShadow(QFrame::Sunken);
        readAsPanel(strip);
        return strip;
    }
    case ControlKind::Label: {
        auto *label = new QLabel(text, parent);
        label->setAlignment((toQt(spec.align) & Qt::AlignHorizontal_Mask) |
                            (spec.align == TextAlign::Middle ? Qt::AlignVCenter : Qt::AlignTop));
        return label;
    }
    case ControlKind::Picture:
        return new QLabel(parent);
    case ControlKind::TextBox: {
        auto *box = new QLineEdit(text, parent);
        box->setAlignment(toQt(spec.align));
        readOnlyWhileDisabled(box);
        return box;
    }
    case ControlKind::MultiLineBox: {
        auto *box = new QPlainTextEdit(text, parent);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        tabLeavesBox(box);
        readOnlyWhileDisabled(box);
        return box;
    }
    case ControlKind::DropDownList: {
        auto *list = new QComboBox(parent);
        list->setEditable(false);
        return list;
    }
    case ControlKind::Button: {
        auto *button = new QPushButton(text, parent);
        button->setAutoDefault(false);
        button->setDefault(false);
        pressOnEnter(button);
        return button;
    }
    case ControlKind::Line: {
        auto *line = new QFrame(parent);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        readAsSeparator(line);
        return line;
    }
    }
    return nullptr;
}

bool hasBackColour(ControlKind kind)
{
    return kind == ControlKind::Frame || kind == ControlKind::Strip || kind == ControlKind::Button;
}

} // namespace

void buildControls(QWidget *window, std::initializer_list<ControlSpec> controls)
{
    // Must come before the first makeFont, whose family check depends on the substitutes.
    installFontSubstitutes();
    for (const ControlSpec &spec : controls) {
        QWidget *parent = window;
        // The lookup goes by object name, which is why each control is named as soon as it is
        // made.
        if (spec.container) {
            // A container must come before its controls.
            parent = child<QWidget>(window, spec.container);
        }
        QWidget *control = makeControl(spec, parent);
        control->setObjectName(QString::fromLatin1(spec.name));
        control->setGeometry(twipsRect(spec.left, spec.top, spec.width, spec.height));
        control->setFont(makeFont(spec.font));
        // These kinds get the panel colour when the row names none; other kinds are filled only
        // when it names one.
        if (spec.backColour || hasBackColour(spec.kind))
            setBackColour(control, spec.backColour.value_or(kPanelColour));
        if (spec.foreColour) {
            // Labels draw text with WindowText, buttons with ButtonText and boxes with Text, so
            // all three are set. Starting from the control's present palette keeps the back colour
            // set just above.
            QPalette palette = control->palette();
            palette.setColor(QPalette::WindowText, *spec.foreColour);
            palette.setColor(QPalette::ButtonText, *spec.foreColour);
            palette.setColor(QPalette::Text, *spec.foreColour);
            control->setPalette(palette);
        }
    }
}

} // namespace kinroll
