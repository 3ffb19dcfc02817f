#include "forms/common/exact_text.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <vector>

namespace kinroll {

namespace {

// A run this long with no place to break a line makes word-boundary wrapping
// search the whole run again for every line it lays out; such a text wraps
// anywhere instead. Far above any word of prose.
constexpr int kLongRun = 512;

// Every character sequence the text document turns into a paragraph break.
enum class LineEnd : quint8 { Lf, CrLf, Cr, ParagraphSeparator, FrameStart, FrameEnd };

constexpr char16_t kParagraphSeparator = 0x2029;
constexpr char16_t kFrameStart = 0xfdd0;
constexpr char16_t kFrameEnd = 0xfdd1;

QStringView lineEndText(LineEnd end)
{
    static const char16_t cr[] = u"\r\n";
    static const char16_t others[] = {kParagraphSeparator, kFrameStart, kFrameEnd};
    switch (end) {
    case LineEnd::Lf:
        return QStringView(cr + 1, 1);
    case LineEnd::CrLf:
        return QStringView(cr, 2);
    case LineEnd::Cr:
        return QStringView(cr, 1);
    case LineEnd::ParagraphSeparator:
        return QStringView(others, 1);
    case LineEnd::FrameStart:
        return QStringView(others + 1, 1);
    case LineEnd::FrameEnd:
        return QStringView(others + 2, 1);
    }
    return QStringView(cr + 1, 1);
}

// The same reading as QTextCursor::insertText: CR-LF is one break.
std::vector<LineEnd> lineEndsOf(QStringView text)
{
    std::vector<LineEnd> ends;
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text[i].unicode()) {
        case u'\r':
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
                ends.push_back(LineEnd::CrLf);
                ++i;
            } else {
                ends.push_back(LineEnd::Cr);
            }
            break;
        case u'\n':
            ends.push_back(LineEnd::Lf);
            break;
        case kParagraphSeparator:
            ends.push_back(LineEnd::ParagraphSeparator);
            break;
        case kFrameStart:
            ends.push_back(LineEnd::FrameStart);
            break;
        case kFrameEnd:
            ends.push_back(LineEnd::FrameEnd);
            break;
        default:
            break;
        }
    }
    return ends;
}

bool breaksLine(QChar c)
{
    // No-break spaces join words as letters do.
    return c.isSpace() && c != QChar(0x00a0) && c != QChar(0x2007) && c != QChar(0x202f);
}

bool hasLongRun(QStringView text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = breaksLine(c) ? 0 : run + 1;
        if (run > kLongRun)
            return true;
    }
    return false;
}

// Keeps a multi-line box's text exact. The document holds every character as
// given except line ends, which it turns into paragraph breaks; so this keeps,
// for each break, the sequence it stands for. Breaks typed or pasted take the
// line-end style the text already uses (LF when it has none).
class ExactText : public QObject
{
    Q_OBJECT

public:
    explicit ExactText(QPlainTextEdit *edit) : QObject(edit), m_edit(edit)
    {
        setObjectName(QStringLiteral("kinrollExactText"));
        m_blocks = edit->document()->blockCount();
        connect(edit->document(), &QTextDocument::contentsChange, this, &ExactText::contentsChange);
        edit->installEventFilter(this);
    }

    static ExactText *of(const QPlainTextEdit *edit)
    {
        return edit->findChild<ExactText *>(QStringLiteral("kinrollExactText"), Qt::FindDirectChildrenOnly);
    }

    void load(const QString &text)
    {
        m_loading = true;
        QTextDocument *doc = m_edit->document();
        const QTextOption::WrapMode mode =
            hasLongRun(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
        {
            // The box's plain-text layout lays a paragraph out at once, and twice, when an
            // edit leaves as many paragraphs as there were and changes only one of them;
            // otherwise it only marks the paragraphs for layout when they are shown. So the
            // box holds two empty paragraphs in between, and the text then replaces them
            // as one edit: each paragraph is laid out once, when it first shows. Nothing
            // is laid out in between, so a new wrap mode costs nothing either.
            const QSignalBlocker quiet(m_edit);
            doc->setPlainText(QStringLiteral("\n"));
            if (mode != m_edit->wordWrapMode())
                m_edit->setWordWrapMode(mode);
        }
        // The box's own cursor goes to the start, the text goes in after the break and the
        // break then goes: the cursor stays at the start, as for a text put in whole, and
        // nothing asks for the new text's layout before it is shown.
        m_edit->setTextCursor(QTextCursor(doc));
        const bool undo = doc->isUndoRedoEnabled();
        doc->setUndoRedoEnabled(false);
        QTextCursor edit(doc);
        edit.beginEditBlock();
        edit.setPosition(1);
        edit.insertText(text);
        edit.setPosition(0);
        edit.setPosition(1, QTextCursor::KeepAnchor);
        edit.removeSelectedText();
        edit.endEditBlock();
        doc->setUndoRedoEnabled(undo);
        doc->setModified(false);
        m_loading = false;
        m_ends = lineEndsOf(text);
        m_blocks = doc->blockCount();
        m_tracked = m_ends.size() + 1 == size_t(m_blocks);
        m_source = text;
        m_changed = false;
    }

    QString text() const
    {
        if (!m_changed)
            return m_source;
        const QTextDocument *doc = m_edit->document();
        const LineEnd style = lineEndStyle();
        QString out;
        size_t i = 0;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next(), ++i) {
            out += block.text();
            if (block.next().isValid())
                out += lineEndText(m_tracked && i < m_ends.size() ? m_ends[i] : style);
        }
        return out;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Shift+Enter would put a U+2028 into the text; a typed break is a line end.
        if (watched == m_edit && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->matches(QKeySequence::InsertLineSeparator) &&
            !m_edit->isReadOnly()) {
            m_edit->insertPlainText(QStringLiteral("\n"));
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    LineEnd lineEndStyle() const
    {
        for (LineEnd end : m_ends) {
            if (end == LineEnd::Lf || end == LineEnd::CrLf)
                return end;
        }
        return LineEnd::Lf;
    }

    void contentsChange(int position, int removed, int added)
    {
        Q_UNUSED(removed);
        if (m_loading)
            return;
        m_changed = true;
        // Before the box lays the change out, which comes after this.
        if (m_edit->wordWrapMode() != QTextOption::WrapAnywhere && madeLongRun(position, added))
            m_edit->setWordWrapMode(QTextOption::WrapAnywhere);
        const QTextDocument *doc = m_edit->document();
        const int blocks = doc->blockCount();
        QTextBlock block = doc->findBlock(position);
        if (!block.isValid()) {
            m_tracked = false;
            m_blocks = blocks;
            return;
        }
        // Nothing before `position` changed, so the breaks from its block on are the
        // ones that went and came.
        const int first = block.blockNumber();
        int came = 0;
        for (; block.isValid(); block = block.next()) {
            if (!block.next().isValid() || block.position() + block.length() - 1 >= position + added)
                break;
            ++came;
        }
        const int went = m_blocks - blocks + came;
        m_blocks = blocks;
        if (went < 0 || size_t(first) + size_t(went) > m_ends.size()) {
            m_tracked = false;
            return;
        }
        // The style is looked for only when breaks came: a typed letter needs none.
        const LineEnd style = came > 0 ? lineEndStyle() : LineEnd::Lf;
        m_ends.erase(m_ends.begin() + first, m_ends.begin() + first + went);
        m_ends.insert(m_ends.begin() + first, size_t(came), style);
    }

    // Whether an edit at `position` made a run too long for word wrapping: a short
    // paste, a key or a deleted blank can lengthen a run as well as a long paste. A
    // run through the changed text that is too long shows as one within kLongRun of it.
    bool madeLongRun(int position, int added) const
    {
        QTextDocument *doc = m_edit->document();
        // Placed while the document reports its change, the cursor lays nothing out.
        QTextCursor around(doc);
        around.setPosition(qMax(0, position - kLongRun - 1));
        around.setPosition(qMin(doc->characterCount() - 1, position + added + kLongRun + 1),
                           QTextCursor::KeepAnchor);
        // Paragraph breaks come back as U+2029, which breaks a run as a line end does.
        return hasLongRun(around.selectedText());
    }

    QPlainTextEdit *m_edit;
    QString m_source;
    std::vector<LineEnd> m_ends;
    int m_blocks = 1;
    bool m_tracked = true;
    bool m_loading = false;
    bool m_changed = false;
};

ExactText *exactTextOf(QPlainTextEdit *edit)
{
    ExactText *exact = ExactText::of(edit);
    return exact ? exact : new ExactText(edit);
}

} // namespace

void keepTextExact(QPlainTextEdit *edit)
{
    exactTextOf(edit);
}

void setExactText(QPlainTextEdit *edit, const QString &text)
{
    exactTextOf(edit)->load(text);
}

QString exactText(const QPlainTextEdit *edit)
{
    const ExactText *exact = ExactText::of(edit);
    return exact ? exact->text() : edit->toPlainText();
}

} // namespace kinroll

#include "exact_text.moc"
