#include "forms/common/control_text.h"

#include "forms/common/exact_text.h"
#include "forms/common/message_box.h"

#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QVariant>

namespace kinroll {

namespace {

// What the control held when it was last set or marked unedited.
const char kShownText[] = "kinrollShownText";

const QString kTextCut = QStringLiteral("The text has been cut to 16 MiB, the most a box holds.");

// `text` cut to `room` units, never between the halves of a surrogate pair.
QString cutTo(const QString &text, qsizetype room)
{
    if (text.size() <= room)
        return text;
    qsizetype length = qMax<qsizetype>(room, 0);
    if (length > 0 && text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate())
        --length;
    return text.left(length);
}

QString cutToBoxLimit(const QString &text)
{
    return cutTo(text, kBoxTextLimit);
}

// A one-line box cuts an insert past its limit in time that grows with the square of
// the text (minutes for a paste of 16 MiB and one more). So every way text goes into
// the box is cut here first to what fits; what fits goes on to the box untouched.
class BoxLimit : public QObject
{
public:
    explicit BoxLimit(QLineEdit *box) : QObject(box), m_box(box) { box->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the kinds of event that bring text: the box is no QLineEdit any more while
        // it is being destroyed, and still sends others then.
        if (watched != m_box || !bringsText(event->type()) || m_box->isReadOnly())
            return false;
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->matches(QKeySequence::Paste))
                return insertCut(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
            // The box types only a printable text; anything else is a key of its own.
            const QString typed = key->text();
            if (!typed.isEmpty() && typed.at(0).isPrint())
                return insertCut(typed);
            return false;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton &&
                QGuiApplication::clipboard()->supportsSelection() &&
                m_box->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
                const QString selection = QGuiApplication::clipboard()->text(QClipboard::Selection);
                if (selection.size() > room(false)) {
                    m_box->deselect();
                    return insertCut(selection);
                }
            }
            return false;
        case QEvent::ContextMenu:
            return contextMenu(static_cast<QContextMenuEvent *>(event));
        case QEvent::Drop:
            return drop(static_cast<QDropEvent *>(event));
        case QEvent::InputMethod:
            return inputMethod(static_cast<QInputMethodEvent *>(event));
        default:
            return false;
        }
    }

private:
    static bool bringsText(QEvent::Type type)
    {
        return type == QEvent::KeyPress || type == QEvent::MouseButtonRelease || type == QEvent::ContextMenu ||
               type == QEvent::Drop || type == QEvent::InputMethod;
    }

    // What the box can take in place of its selection (or with it kept).
    qsizetype room(bool selectionGoes) const
    {
        qsizetype kept = m_box->text().size();
        if (selectionGoes && m_box->hasSelectedText())
            kept -= m_box->selectedText().size();
        return kBoxTextLimit - kept;
    }

    // False when `text` fits: the box inserts it as its own. Else puts in what fits and
    // says so; true, for the box must not see the text whole.
    bool insertCut(const QString &text)
    {
        const qsizetype fits = room(true);
        if (text.size() <= fits)
            return false;
        m_box->insert(cutTo(text, fits));
        tellCut();
        return true;
    }

    void tellCut() { showMessage(kTextCut, QString(), MessageIcon::None, m_box->window()); }

    // The box's own menu, whose Paste goes through the cut.
    bool contextMenu(QContextMenuEvent *event)
    {
        QMenu *menu = m_box->createStandardContextMenu();
        if (!menu)
            return false;
        // The one action wired to the box's paste, whatever the menu's language.
        for (QAction *action : menu->actions()) {
            if (!QObject::disconnect(action, &QAction::triggered, m_box, &QLineEdit::paste) &&
                !QObject::disconnect(action, SIGNAL(triggered()), m_box, SLOT(paste())))
                continue;
            QLineEdit *box = m_box;
            connect(action, &QAction::triggered, box, [this, box] {
                if (!insertCut(QGuiApplication::clipboard()->text(QClipboard::Clipboard)))
                    box->paste();
            });
            break;
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
        event->accept();
        return true;
    }

    // A dropped text goes in at the drop, in place of nothing the box keeps unless it
    // moves its own selection; so only a text past the room left with the selection
    // kept is cut, and the drop then goes on with the cut text.
    bool drop(QDropEvent *event)
    {
        const QMimeData *data = event->mimeData();
        if (!data || !data->hasText())
            return false;
        const QString text = data->text();
        const bool ownMove = event->source() == m_box && event->dropAction() == Qt::MoveAction;
        const qsizetype fits = room(ownMove);
        if (text.size() <= fits)
            return false;
        QMimeData cut;
        cut.setText(cutTo(text, fits));
        QDropEvent fitting(event->position(), event->possibleActions(), &cut, event->buttons(),
                           event->modifiers());
        fitting.setDropAction(event->dropAction());
        QCoreApplication::sendEvent(m_box, &fitting);
        event->setDropAction(fitting.dropAction());
        event->setAccepted(fitting.isAccepted());
        tellCut();
        return true;
    }

    bool inputMethod(QInputMethodEvent *event)
    {
        const qsizetype fits = room(true) + event->replacementLength();
        if (event->commitString().size() <= fits)
            return false;
        QInputMethodEvent fitting(event->preeditString(), event->attributes());
        fitting.setCommitString(cutTo(event->commitString(), fits), event->replacementStart(),
                                event->replacementLength());
        QCoreApplication::sendEvent(m_box, &fitting);
        tellCut();
        return true;
    }

    QLineEdit *m_box;
};

} // namespace

void prepareTextControl(QWidget *control)
{
    if (auto *box = qobject_cast<QLineEdit *>(control)) {
        box->setMaxLength(kBoxTextLimit);
        new BoxLimit(box);
    } else if (auto *multi = qobject_cast<QPlainTextEdit *>(control))
        keepTextExact(multi);
}

QString controlText(const QWidget *control)
{
    QString text;
    if (auto *box = qobject_cast<const QLineEdit *>(control)) {
        text = box->text();
    } else if (auto *label = qobject_cast<const QLabel *>(control)) {
        text = label->text();
    } else if (auto *multi = qobject_cast<const QPlainTextEdit *>(control)) {
        text = exactText(multi);
    } else if (auto *list = qobject_cast<const QComboBox *>(control)) {
        if (list->currentIndex() >= 0)
            text = list->currentText();
    }
    // Empty text, never a null string.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

void setControlText(QWidget *control, const QString &text)
{
    if (auto *box = qobject_cast<QLineEdit *>(control)) {
        box->setText(cutToBoxLimit(text));
    } else if (auto *label = qobject_cast<QLabel *>(control)) {
        label->setText(text);
    } else if (auto *multi = qobject_cast<QPlainTextEdit *>(control)) {
        setExactText(multi, cutToBoxLimit(text));
    } else if (auto *list = qobject_cast<QComboBox *>(control)) {
        list->setCurrentIndex(list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
}

bool controlShows(const QWidget *control, const QString &text)
{
    if (auto *list = qobject_cast<const QComboBox *>(control)) {
        return list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) == list->currentIndex();
    }
    if (qobject_cast<const QLabel *>(control))
        return controlText(control) == text;
    return controlText(control) == cutToBoxLimit(text);
}

void clearControlText(QWidget *control)
{
    if (qobject_cast<QLineEdit *>(control) || qobject_cast<QPlainTextEdit *>(control)) {
        setControlText(control, QString());
    } else if (auto *list = qobject_cast<QComboBox *>(control)) {
        list->setCurrentIndex(-1);
    }
}

// By content rather than by keystroke: text put in by other code counts too, and
// a box typed back to what it showed is unedited.
bool controlEdited(const QWidget *control, const QString &current)
{
    const QVariant shown = control->property(kShownText);
    return !shown.isValid() || current != shown.toString();
}

void markControlUnedited(QWidget *control)
{
    control->setProperty(kShownText, controlText(control));
}

} // namespace kinroll
