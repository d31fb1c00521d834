#include "FlowedText.h"

#include <QStringList>

namespace quillbrook {

namespace {

struct Line
{
    int depth = 0;
    QString text;
    bool flowed = false;
};

Line parsedLine(QString text, bool delSp)
{
    if (text.endsWith(QLatin1Char('\r'))) {
        text.chop(1);
    }
    Line line;
    while (line.depth < text.size() && text.at(line.depth) == QLatin1Char('>')) {
        ++line.depth;
    }
    text.remove(0, line.depth);
    // §4.4: a space after the quote marks (or at the start) is stuffing.
    if (text.startsWith(QLatin1Char(' '))) {
        text.remove(0, 1);
    }
    // §4.3: the signature separator stays a hard break.
    line.flowed = text.endsWith(QLatin1Char(' ')) && text != QLatin1String("-- ");
    if (line.flowed && delSp) {
        text.chop(1);
    }
    line.text = text;
    return line;
}

QString withQuoteMarks(int depth, const QString& paragraph)
{
    if (depth == 0) {
        return paragraph;
    }
    return QString(depth, QLatin1Char('>')) + QLatin1Char(' ') + paragraph;
}

} // namespace

QString unflowedText(const QString& text, bool delSp)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList paragraphs;
    QString paragraph;
    int depth = 0;
    bool open = false; // the previous line was flowed into `paragraph`
    for (const QString& raw : lines) {
        const Line line = parsedLine(raw, delSp);
        if (open && line.depth != depth) {
            // §4.5: a quote depth change ends the paragraph even after a
            // soft break.
            paragraphs.append(withQuoteMarks(depth, paragraph));
            paragraph.clear();
            open = false;
        }
        paragraph += line.text;
        depth = line.depth;
        open = line.flowed;
        if (!open) {
            paragraphs.append(withQuoteMarks(depth, paragraph));
            paragraph.clear();
        }
    }
    if (open) {
        paragraphs.append(withQuoteMarks(depth, paragraph));
    }
    return paragraphs.join(QLatin1Char('\n'));
}

} // namespace quillbrook
