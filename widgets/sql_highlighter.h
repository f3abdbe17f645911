#pragma once
// Colours for the SQL editor, from the engine's own tokenizer (so that they agree with what
// runs): keywords, 'strings', numbers, [names] and "names", #dates#, comments. A string, a
// quoted name or a /* comment */ that goes on over a line break keeps its colour on the next
// lines (the block state says which one is open).
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace pdx::widgets {

class SqlHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    enum class Kind { Keyword, String, Number, Name, Date, Comment };
    explicit SqlHighlighter(QTextDocument* document);

    static QTextCharFormat formatOf(Kind kind);

protected:
    void highlightBlock(const QString& text) override;
};

}  // namespace pdx::widgets
