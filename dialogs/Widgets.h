#pragma once

#include <QString>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// Small helpers the dialogs share for building their controls.
namespace fervane::dialogs {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline QString Q(const char* text) { return QString::fromUtf8(text); }
std::string Text(const QLineEdit* edit);

QLineEdit* NamedLineEdit(QWidget* parent, const char* name);
// A line edit as wide as `digits` digits of its font (a port, a time-out),
// whatever font and style are in use.
QLineEdit* NumberEdit(QWidget* parent, const char* name, int digits);
// A memo as high as `lines` lines of its font, as wide as a long address.
QPlainTextEdit* LinesEdit(QWidget* parent, const char* name, int lines);
QCheckBox* NamedCheckBox(QWidget* parent, const char* name, const char* caption);
// A label whose access key moves the focus to `buddy`.
QLabel* BuddyLabel(QWidget* parent, const char* caption, QWidget* buddy);

}  // namespace fervane::dialogs
