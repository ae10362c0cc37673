/*
 * Colours whole lines of the log view: Qt calls highlightBlock for a text block to be formatted,
 * KindOf sorts it by how its message begins, and plain lines keep the default look.
 */
#include "app/LogHighlighter.h"

#include <QTextCharFormat>
#include <QTextDocument>

namespace fervane::app {

TLogHighlighter::TLogHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

TLogHighlighter::TKind TLogHighlighter::KindOf(const QString& line)
{
    // After the time stamp: "ERROR !!! ..." or "Warning: ...".
    const qsizetype body = line.indexOf(QStringLiteral(" - "));
    // Skips the three characters of the first " - "; a line without one is judged from its start.
    const QStringView text = body >= 0 ? QStringView(line).mid(body + 3) : QStringView(line);
    if (text.startsWith(u"ERROR !!!"))
        return TKind::Error;
    if (text.startsWith(u"Warning:"))
        return TKind::Warning;
    return TKind::Plain;
}

void TLogHighlighter::highlightBlock(const QString& text)
{
    const TKind kind = KindOf(text);
    if (kind == TKind::Plain)
        return;
    QTextCharFormat format;
    if (kind == TKind::Error) {
        format.setForeground(QColor(0xb0, 0x00, 0x20));
        format.setFontWeight(QFont::Bold);
    } else {
        format.setForeground(QColor(0x9a, 0x5b, 0x00));
    }
    setFormat(0, int(text.size()), format);
}

}  // namespace fervane::app
