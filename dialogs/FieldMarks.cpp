/*
 * Shows the failed checks of a form next to the fields concerned. Add and AddLine register a field
 * with a hidden label in lines_; Show walks that list and gives Mark the first problem of each
 * field, or an empty text to lift the mark. A problem for a field that was not registered is
 * passed over.
 */
#include "dialogs/FieldMarks.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

namespace fervane::dialogs {
namespace {

// Readable on light and dark backgrounds alike.
const QColor kErrorColour(0xd3, 0x2f, 0x2f);
constexpr const char* kOwnStyle = "fervaneOwnStyleSheet";

}  // namespace

// The field needs its object name and its style sheet before this call: the frame's selector uses
// the name, and the style sheet saved here is the one a lifted mark restores.
QLabel* TFieldMarks::AddLine(QWidget* field)
{
    auto* line = new QLabel(field->parentWidget());
    line->setObjectName(field->objectName() + "Problem");
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, kErrorColour);
    line->setPalette(palette);
    line->hide();
    // The field's own style sheet (a password character) stays under the mark.
    field->setProperty(kOwnStyle, field->styleSheet());
    lines_.emplace_back(field, line);
    return line;
}

QVBoxLayout* TFieldMarks::Add(QWidget* field)
{
    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    stack->addWidget(field);
    stack->addWidget(AddLine(field));
    return stack;
}

void TFieldMarks::Show(const std::vector<std::pair<QWidget*, std::string>>& problems)
{
    for (const auto& [field, line] : lines_) {
        const auto first = std::find_if(problems.begin(), problems.end(),
                                        [field = field](const auto& problem) { return problem.first == field; });
        Mark(field, line, first == problems.end() ? std::string() : first->second);
    }
}

std::string TFieldMarks::Problem(const QWidget* field) const
{
    // isHidden asks about the line itself, so a problem is still reported while the whole dialog
    // or page is not on screen.
    for (const auto& [marked, line] : lines_)
        if (marked == field)
            return line->isHidden() ? std::string() : line->text().toStdString();
    return {};
}

void TFieldMarks::Mark(QWidget* field, QLabel* line, const std::string& problem)
{
    const QString text = QString::fromStdString(problem);
    const bool failed = !problem.empty();
    if (line->text() == text && line->isHidden() == !failed)
        return;  // nothing changed: no new style, no new layout
    line->setText(text);
    line->setVisible(failed);
    field->setAccessibleDescription(text);
    field->setProperty("invalid", failed);
    // The frame on the field alone, not on the scroll bars of a memo.
    const QString own = field->property(kOwnStyle).toString();
    // For a field edtPassword with its own "lineedit-password-character: 42" this gives
    // "#edtPassword { lineedit-password-character: 42; border: 1px solid #d32f2f; ... }".
    field->setStyleSheet(failed ? QString("#%1 { %2%3border: 1px solid %4; border-radius: 2px; padding: 1px }")
                                      .arg(field->objectName(), own, own.isEmpty() ? "" : "; ",
                                           kErrorColour.name())
                                : own);
}

}  // namespace fervane::dialogs
