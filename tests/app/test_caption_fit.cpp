// No text cut off and no control hidden under another, in every window, under the fonts
// the set-up installs. CTest runs this at scale 1 and again with QT_SCALE_FACTOR=2.

#include "app/frm_main.h"
#include "forms/about/frm_about.h"
#include "forms/common/kinroll_style.h"
#include "forms/record/frm_new.h"
#include "tests/record/record_fixture.h"
#include "tests/support/message_recorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyleOption>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace kinroll;
using kinroll::test::MessageRecorder;
using kinroll::test::RegisterFixture;

namespace {

// Measures the captions of a window's named widgets and looks for controls painted over by others,
// returning each finding as a line of text. For every widget, faults takes the text and its area
// from captionOf, has drawnCaption work out the pixels the glyphs need, and then uses paintedAbove
// and paintedRegion to look for covers. Fit is judged in the widget's own coordinates and covering
// in those of the window. The window tests show a window and expect an empty list, and the last
// test checks with a real click which of two overlapping widgets the pointer reaches.
QString where(const QWidget *w)
{
    return w->window()->objectName() + QLatin1Char('.') + w->objectName();
}

// Shifts a rectangle by the widget's offset in its window: a label at (10, 20) inside a frame at
// (100, 50) has its origin at (110, 70).
QRect inWindow(const QWidget *w, const QRect &r)
{
    return r.translated(w->mapTo(w->window(), QPoint(0, 0)));
}

// The text a control shows as its caption, the area it must fit in (in the control's
// own coordinates) and how it is aligned there.
struct Caption
{
    QString text;
    QRect area;
    // The default serves text boxes and lists, which are built below without an alignment of their
    // own.
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
};

// No value means there is no caption to measure. The widget may still be checked for being
// covered.
std::optional<Caption> captionOf(const QWidget *w)
{
    if (auto *label = qobject_cast<const QLabel *>(w)) {
        if (label->text().isEmpty())
            return std::nullopt;
        return Caption{label->text(), label->contentsRect(), label->alignment()};
    }
    if (auto *button = qobject_cast<const QPushButton *>(w)) {
        // The option is filled in by hand because the widgets' own initStyleOption is protected.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        QString text = button->text();
        // A single ampersand marks the shortcut letter and takes no room, so "&Modify" is measured
        // as "Modify".
        text.remove(QLatin1Char('&'));
        return Caption{text, button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button),
                       Qt::AlignCenter};
    }
    if (auto *group = qobject_cast<const QGroupBox *>(w)) {
        if (group->title().isEmpty())
            return std::nullopt;
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect title =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        // The title runs along the top edge, above the first control inside.
        int firstChildTop = group->height();
        for (const QWidget *c : group->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            firstChildTop = qMin(firstChildTop, c->y());
        // In a box 200 wide with its title starting at 8 and its first child at 15, the title may
        // use 192 by 15 pixels.
        return Caption{group->title(), QRect(title.left(), 0, group->width() - title.left(), firstChildTop),
                       Qt::AlignLeft | Qt::AlignTop};
    }
    if (auto *box = qobject_cast<const QLineEdit *>(w)) {
        // Whatever is typed must show whole, descenders included.
        QStyleOptionFrame option;
        option.initFrom(box);
        // The style takes the line width off the contents area, so a box without a frame must
        // report 0 or its room would come out too small.
        option.lineWidth =
            box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
        // A fixed sample with a capital and descenders is measured in place of the contents, so an
        // empty box is tested as well.
        return Caption{QStringLiteral("Agjpqy"),
                       box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box)};
    }
    if (auto *list = qobject_cast<const QComboBox *>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = list->isEditable();
        const QRect field =
            list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
        // The longest entry is picked by its number of characters, and the first one wins a tie.
        // The list is thus measured for more than the entry chosen at the moment.
        QString longest;
        for (int i = 0; i < list->count(); ++i)
            longest = list->itemText(i).size() > longest.size() ? list->itemText(i) : longest;
        return Caption{longest, field};
    }
    return std::nullopt;
}

// The pixels the caption's glyphs take once aligned in its area: across, its advance;
// down, the ink of its glyphs on a line placed as the alignment places it.
QRect drawnCaption(const QWidget *w, const Caption &caption)
{
    const QFontMetricsF fm(w->font(), w);
    // The rectangle keeps the full advance of the text even where that is wider than the area,
    // which lets the caller compare the widths.
    const QRect across =
        QStyle::alignedRect(Qt::LeftToRight, caption.align,
                            QSize(w->fontMetrics().horizontalAdvance(caption.text), 1), caption.area);
    qreal lineTop = caption.area.top();
    if (caption.align & Qt::AlignBottom)
        lineTop = caption.area.top() + caption.area.height() - fm.height();
    else if (caption.align & Qt::AlignVCenter)
        lineTop = caption.area.top() + (caption.area.height() - fm.height()) / 2;
    // With an area 20 high from row 0, a line height of 16 and an ascent of 13, a centred line
    // starts at 2 and has its baseline at 15.
    const int baseline = qRound(lineTop + fm.ascent());
    // The ink is measured from the baseline, so its top is negative. On a baseline of 15, ink from
    // -9.5 to 3.2 is widened to whole pixels and takes rows 5 to 18.
    const QRectF ink = fm.tightBoundingRect(caption.text);
    const int top = baseline + int(std::floor(ink.top()));
    const int bottom = baseline + int(std::ceil(ink.bottom()));
    return QRect(QPoint(across.left(), top), QPoint(across.right(), bottom - 1));
}

// Parts a widget builds for itself (a text box's viewport, a list's popup) are its own business.
bool isInternal(const QWidget *w)
{
    // Qt gives some of its inner widgets names that begin with qt_ and leaves others unnamed. A
    // widget of the program without an object name is skipped the same way.
    return w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"));
}

// Group boxes and plain frames are not on the list: they may be covered by what they hold, but
// they still count as something that can cover a control.
bool isControl(const QWidget *w)
{
    return qobject_cast<const QLabel *>(w) || qobject_cast<const QLineEdit *>(w) ||
           qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractButton *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w);
}

// True when `over` is painted after `under`: the later sibling of their two branches
// under the lowest common ancestor.
bool paintedAbove(const QWidget *over, const QWidget *under)
{
    // Both paths run from the outermost parent down, so that they can be compared from the front.
    QList<const QWidget *> overPath, underPath;
    for (const QWidget *w = over; w; w = w->parentWidget())
        overPath.prepend(w);
    for (const QWidget *w = under; w; w = w->parentWidget())
        underPath.prepend(w);
    int i = 0;
    while (i < overPath.size() && i < underPath.size() && overPath[i] == underPath[i])
        ++i;
    // An index of 0 means the widgets share no ancestor, and the lookup of i - 1 below would be
    // out of range.
    if (i == 0 || i >= overPath.size() || i >= underPath.size())
        return false; // one contains the other
    const QObjectList &siblings = overPath[i - 1]->children();
    // Qt paints children in the order of this list, so the later branch lies on top; raising a
    // widget moves it to the end.
    return siblings.indexOf(overPath[i]) > siblings.indexOf(underPath[i]);
}

QRegion paintedRegion(const QWidget *w)
{
    // An empty mask means that none is set and the whole rectangle counts. With a mask, the parts
    // cut out of a widget do not cover what lies beneath them.
    const QRegion own = w->mask().isEmpty() ? QRegion(w->rect()) : w->mask();
    return own.translated(w->mapTo(w->window(), QPoint(0, 0)));
}

bool visibleInWindow(const QWidget *w)
{
    // Judges visibility relative to the window and leaves out children that are windows
    // themselves, as these do not lie within its surface.
    return w->isVisibleTo(w->window()) && !w->isWindow();
}

// Collects everything instead of stopping at the first finding, so one failed run lists all the
// places. Each pair in designedCovers names the covering widget first and the covered one second.
QStringList faults(const QWidget *window, const QList<std::pair<QString, QString>> &designedCovers = {})
{
    QStringList out;
    const QList<QWidget *> all = window->findChildren<QWidget *>();
    for (const QWidget *w : all) {
        if (isInternal(w))
            continue;
        const std::optional<Caption> caption = captionOf(w);
        if (caption) {
            const QRect drawn = drawnCaption(w, *caption);
            // Rows are compared edge by edge, because a caption can be short enough for its area
            // and still stick out at one side when it is aligned there.
            if (drawn.top() < caption->area.top() || drawn.bottom() > caption->area.bottom())
                out << QStringLiteral("%1: \"%2\" takes rows %3 to %4 of %5 to %6")
                           .arg(where(w), caption->text)
                           .arg(drawn.top())
                           .arg(drawn.bottom())
                           .arg(caption->area.top())
                           .arg(caption->area.bottom());
            if (drawn.width() > caption->area.width())
                out << QStringLiteral("%1: \"%2\" is %3 px wide in %4 px")
                           .arg(where(w), caption->text)
                           .arg(drawn.width())
                           .arg(caption->area.width());
        }
        // This comes after the measuring on purpose: a hidden widget's caption must fit too, but
        // it cannot be covered.
        if (!isControl(w) || !visibleInWindow(w))
            continue;
        // A label is covered when its caption is; any other control anywhere.
        const QRect mustShow =
            inWindow(w, caption && qobject_cast<const QLabel *>(w) ? drawnCaption(w, *caption) : w->rect());
        for (const QWidget *other : all) {
            if (other == w || !visibleInWindow(other) || isInternal(other) || !paintedAbove(other, w))
                continue;
            if (designedCovers.contains({other->objectName(), w->objectName()}))
                continue;
            if (paintedRegion(other).intersects(mustShow))
                out << QStringLiteral("%1 is covered by %2").arg(where(w), other->objectName());
        }
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(kinroll::FormMode)

class TestCaptionFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { m_register = std::make_unique<RegisterFixture>(); }
    void cleanup() { m_register.reset(); }

    void menu();
    void recordForm_data();
    void recordForm();
    void about();
    void relationBoxTakesClicksOverTheFrame();

private:
    std::unique_ptr<RegisterFixture> m_register;
};

void TestCaptionFit::initTestCase()
{
    QApplication::setStyle(createKinrollStyle());
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    // Fonts given in points turn into pixels through this value: at 96 a size of 9 pt is 12 px.
    // Another value would change every measured width and height.
    QCOMPARE(screen->logicalDotsPerInch(), 96.0);
    // Puts into the log which of the two scales this run was made at.
    qInfo("device pixel ratio %.1f", screen->devicePixelRatio());
}

void TestCaptionFit::menu()
{
    frmMain menu;
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    const QStringList found = faults(&menu);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void TestCaptionFit::recordForm_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::newRow("Create") << FormMode::Create;
    QTest::newRow("Modify") << FormMode::Modify;
    QTest::newRow("Delete") << FormMode::Delete;
    QTest::newRow("Find") << FormMode::Find;
    QTest::newRow("View") << FormMode::View;
}

void TestCaptionFit::recordForm()
{
    QFETCH(FormMode, mode);
    // A five-digit counter makes the number on the form long, so the fit is not tested with a
    // single digit.
    m_register->writeCounter("32767\r\n");
    m_register->addRows({test::sampleRecord(QStringLiteral("1    "), QStringLiteral("Quigley"))});
    MessageRecorder messages;
    auto form = test::openForm(mode);
    QVERIFY(form);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // In Find mode the id box lies over the next-id label by design.
    const QStringList found =
        faults(form.get(), {{QStringLiteral("txtAccount"), QStringLiteral("lblAccount")}});
    // The findings are joined into the failure text, one on each line.
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void TestCaptionFit::about()
{
    frmAbout about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    const QStringList found = faults(&about);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

// Where the Relation box runs under the action frame's edge, the box is what the pointer reaches.
void TestCaptionFit::relationBoxTakesClicksOverTheFrame()
{
    MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto *relation = form->findChild<QLineEdit *>(QStringLiteral("txtRelation"));
    auto *frame = form->findChild<QWidget *>(QStringLiteral("Frame2"));
    // Both rectangles are brought into window coordinates first, since the widgets may have
    // different parents.
    const QRect overlap = inWindow(relation, relation->rect()) & inWindow(frame, frame->rect());
    QVERIFY2(!overlap.isEmpty(), "the box and the frame overlap as designed");
    // The corners are tried along with the centre, so that a frame reaching over just part of the
    // shared area is noticed.
    for (const QPoint &p : {overlap.topLeft(), overlap.center(), overlap.bottomRight()})
        QCOMPARE(form->childAt(p), relation);

    // The click goes to the native window and not to the box, so Qt has to find the receiver
    // itself. Sent straight to the box, it would arrive whatever lay on top.
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier, overlap.center());
    QCOMPARE(form->focusWidget(), relation);
}

QTEST_MAIN(TestCaptionFit)
#include "test_caption_fit.moc"
