#pragma once

#include <string>
#include <utility>
#include <vector>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace fervane::dialogs {

// The in-place marks of a form's checks: a field that fails gets a red
// frame and, as its accessible description, the words of its check, which a
// line under it shows as well; a field that passes shows neither.
class TFieldMarks {
public:
    // The field stacked over its line (hidden while the field passes): the
    // layout takes the field's place in a form.
    QVBoxLayout* Add(QWidget* field);
    // A line of its own for a field whose row holds other widgets; the
    // caller puts it under that row.
    QLabel* AddLine(QWidget* field);

    // Marks the fields named (the first problem of each counts) and clears
    // every other field's mark.
    void Show(const std::vector<std::pair<QWidget*, std::string>>& problems);
    // The words shown for `field`; empty while it passes.
    std::string Problem(const QWidget* field) const;

private:
    void Mark(QWidget* field, QLabel* line, const std::string& problem);

    std::vector<std::pair<QWidget*, QLabel*>> lines_;
};

}  // namespace fervane::dialogs
