#include "forms/common/control_text.h"

#include "forms/common/exact_text.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVariant>

namespace kinroll {

namespace {

// What the control held when it was last set or marked unedited.
const char kShownText[] = "kinrollShownText";

// `text` cut to kBoxTextLimit, never between the halves of a surrogate pair.
QString cutToBoxLimit(const QString &text)
{
    if (text.size() <= kBoxTextLimit)
        return text;
    qsizetype length = kBoxTextLimit;
    if (text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate())
        --length;
    return text.left(length);
}

} // namespace

void prepareTextControl(QWidget *control)
{
    if (auto *box = qobject_cast<QLineEdit *>(control))
        box->setMaxLength(kBoxTextLimit);
    else if (auto *multi = qobject_cast<QPlainTextEdit *>(control))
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
        const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            list->setCurrentIndex(index);
    }
}

bool controlShows(const QWidget *control, const QString &text)
{
    if (auto *list = qobject_cast<const QComboBox *>(control)) {
        const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        return index < 0 || index == list->currentIndex();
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
