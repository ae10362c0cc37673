#include "dialogs/Widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace fervane::dialogs {

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

QLineEdit* NamedLineEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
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
    label->setBuddy(buddy);
    return label;
}

}  // namespace fervane::dialogs
