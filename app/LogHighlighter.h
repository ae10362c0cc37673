#pragma once

#include <QSyntaxHighlighter>

class QTextDocument;

namespace fervane::app {

// Makes error lines of the log view stand out (bold, in red) and warnings
// show in a dark amber; the text itself, and so the log files, stay as they are.
class TLogHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit TLogHighlighter(QTextDocument* document);

    enum class TKind { Plain, Error, Warning };
    static TKind KindOf(const QString& line);

protected:
    void highlightBlock(const QString& text) override;
};

}  // namespace fervane::app
