/*
 * Builds the dialogs' input controls and labels. A builder creates its widget under the given
 * parent, which then owns and deletes it; with a null parent the caller must. Two builders return
 * private subclasses as their Qt base class, whose virtual size hints tell the layout how much
 * room to give. The digit and line counts set size only and do not limit what can be typed.
 */
#include "dialogs/Widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace fervane::dialogs {

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

QLineEdit* NamedLineEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

namespace {

// Its size hint follows the font: wide enough for its digits, no wider.
class TNumberEdit : public QLineEdit {
public:
    TNumberEdit(QWidget* parent, int digits) : QLineEdit(parent), digits_(digits)
    {
        // Fixed makes the layout hold the field at sizeHint() instead of stretching it across the
        // row.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QFontMetrics metrics = fontMetrics();
        const QMargins margins = textMargins();
        // The cursor and the frame's inner margin, as the line edit keeps them.
        const int width = metrics.horizontalAdvance(QString(digits_, '0')) + 2 * 2 + margins.left() + margins.right()
                        + metrics.horizontalAdvance(' ');
        const QSize full = QLineEdit::sizeHint();
        // The style adds its frame, then the clamps make the height exactly that of a plain line
        // edit and cap the width at a plain one's, so a large digit count stops growing there.
        return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, metrics.height()), this)
            .expandedTo(QSize(0, full.height()))
            .boundedTo(QSize(full.width(), full.height()));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int digits_;
};

// Its size hint follows the font: room for its lines of an address each.
class TLinesEdit : public QPlainTextEdit {
public:
    TLinesEdit(QWidget* parent, int lines) : QPlainTextEdit(parent), lines_(lines) {}
    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        // With 3 lines, a spacing of 16 and a document margin of 4 this is 48 + 8 = 56, before the
        // frame.
        const int height = fontMetrics().lineSpacing() * lines_ + static_cast<int>(2 * document()->documentMargin());
        return {fontMetrics().averageCharWidth() * 60 + frame, height + frame};
    }
    // The width may shrink to Qt's own minimum, but the height never goes below the requested
    // lines.
    QSize minimumSizeHint() const override { return {QPlainTextEdit::minimumSizeHint().width(), sizeHint().height()}; }

private:
    int lines_;
};

}  // namespace

QLineEdit* NumberEdit(QWidget* parent, const char* name, int digits)
{
    auto* edit = new TNumberEdit(parent, digits);
    edit->setObjectName(name);
    return edit;
}

QPlainTextEdit* LinesEdit(QWidget* parent, const char* name, int lines)
{
    auto* edit = new TLinesEdit(parent, lines);
    edit->setObjectName(name);
    return edit;
}

QCheckBox* NamedCheckBox(QWidget* parent, const char* name, const char* caption)
{
    auto* box = new QCheckBox(Q(caption), parent);
    box->setObjectName(name);
    return box;
}

QLabel* BuddyLabel(QWidget* parent, const char* caption, QWidget* buddy)
{
    auto* label = new QLabel(Q(caption), parent);
    // The access key comes from an ampersand in the caption; without one the buddy has no effect
    // on the keyboard.
    label->setBuddy(buddy);
    return label;
}

}  // namespace fervane::dialogs
