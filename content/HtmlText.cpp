/*
 * Converts an HTML body into plain text in one forward scan, without building a tree. Converter
 * looks for each '<'. Comments, doctypes and processing instructions are skipped, and raw-text
 * elements such as script and style are skipped to their end tag. Every other tag becomes a line
 * or paragraph break, a list marker, a cell tab or a change of preformatted depth. Text between
 * tags goes to TextWriter, which decodes character references and collapses white space outside
 * pre. It holds requested breaks until the next visible text, so empty elements add no blank
 * lines. Malformed markup never fails: a '<' that starts no tag stays as text.
 */
#include "HtmlText.h"

#include <QHash>
#include <QVector>

#include <algorithm>

namespace quillbrook {

namespace {

// Ordered by strength: requestBreak relies on this order to keep the strongest level asked for
// since the last word.
enum class Break {
    None,
    Line,      // the next text starts on a new line
    Paragraph, // ... after a blank line
};

struct Tag
{
    QString name; // lower case
    bool closing = false;
};

// HTML's ASCII white-space set. Other Unicode spaces, such as U+00A0, count as text and are never
// collapsed.
bool isAsciiSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r') || c == QLatin1Char('\f');
}

// The character references mail really uses; others stay as written.
const QHash<QString, QString>& namedReferences()
{
    // Lookup is case-sensitive, so "&AMP;" stays as written. "shy" maps to an empty string, which
    // word() drops entirely.
    static const QHash<QString, QString> references{
        {QStringLiteral("amp"), QStringLiteral("&")},
        {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},
        {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},
        {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("ensp"), QStringLiteral(" ")},
        {QStringLiteral("emsp"), QStringLiteral(" ")},
        {QStringLiteral("thinsp"), QStringLiteral(" ")},
        {QStringLiteral("copy"), QStringLiteral("©")},
        {QStringLiteral("reg"), QStringLiteral("®")},
        {QStringLiteral("trade"), QStringLiteral("™")},
        {QStringLiteral("yen"), QStringLiteral("¥")},
        {QStringLiteral("euro"), QStringLiteral("€")},
        {QStringLiteral("pound"), QStringLiteral("£")},
        {QStringLiteral("cent"), QStringLiteral("¢")},
        {QStringLiteral("sect"), QStringLiteral("§")},
        {QStringLiteral("para"), QStringLiteral("¶")},
        {QStringLiteral("deg"), QStringLiteral("°")},
        {QStringLiteral("plusmn"), QStringLiteral("±")},
        {QStringLiteral("times"), QStringLiteral("×")},
        {QStringLiteral("divide"), QStringLiteral("÷")},
        {QStringLiteral("middot"), QStringLiteral("·")},
        {QStringLiteral("bull"), QStringLiteral("•")},
        {QStringLiteral("hellip"), QStringLiteral("…")},
        {QStringLiteral("ndash"), QStringLiteral("–")},
        {QStringLiteral("mdash"), QStringLiteral("—")},
        {QStringLiteral("lsquo"), QStringLiteral("‘")},
        {QStringLiteral("rsquo"), QStringLiteral("’")},
        {QStringLiteral("ldquo"), QStringLiteral("“")},
        {QStringLiteral("rdquo"), QStringLiteral("”")},
        {QStringLiteral("laquo"), QStringLiteral("«")},
        {QStringLiteral("raquo"), QStringLiteral("»")},
        {QStringLiteral("larr"), QStringLiteral("←")},
        {QStringLiteral("rarr"), QStringLiteral("→")},
        {QStringLiteral("uarr"), QStringLiteral("↑")},
        {QStringLiteral("darr"), QStringLiteral("↓")},
        {QStringLiteral("hearts"), QStringLiteral("♥")},
        {QStringLiteral("zwnj"), QString(QChar(0x200C))},
        {QStringLiteral("zwj"), QString(QChar(0x200D))},
        {QStringLiteral("shy"), QString()},
    };
    return references;
}

// The character reference at `at` ("&...;") and its length; an empty length
// when there is none, and the ampersand stands for itself.
QString characterReference(const QString& html, qsizetype at, qsizetype& length)
{
    length = 0;
    // Only a semicolon within 32 characters of the ampersand can end a reference. "&amp" with no
    // semicolon, or "a & b; c" whose name " b" is unknown, stays literal.
    const qsizetype semicolon = html.indexOf(QLatin1Char(';'), at + 1);
    if (semicolon < 0 || semicolon - at > 32) {
        return {};
    }
    const QString name = html.mid(at + 1, semicolon - at - 1);
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        // Decimal or x/X hex. "&#x41;" has the name "#x41"; the hex digits "41" give U+0041 'A',
        // and the length is 6. Empty or unparsable digits, as in "&#;", leave the text literal.
        const bool hex =
            name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
        const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
        if (!ok) {
            return {};
        }
        length = semicolon - at + 1;
        // HTML standard: NUL, surrogates and values beyond Unicode read as
        // U+FFFD.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return QString(QChar::ReplacementCharacter);
        }
        const char32_t character = code;
        return QString::fromUcs4(&character, 1);
    }
    const auto it = namedReferences().constFind(name);
    if (it == namedReferences().constEnd()) {
        return {};
    }
    length = semicolon - at + 1;
    return it.value();
}

class TextWriter
{
public:
    // Writes html[begin, end) through word(), one run at a time. Outside pre, white space only
    // sets `space`, so any run of it becomes at most one space. Inside pre, each LF becomes a
    // newline, CR is dropped, and spaces and tabs stay inside runs. An '&' that decodes to nothing
    // starts an ordinary run.
    void text(const QString& html, qsizetype begin, qsizetype end, bool preformatted)
    {
        qsizetype i = begin;
        while (i < end) {
            const QChar c = html.at(i);
            if (c == QLatin1Char('&')) {
                qsizetype length = 0;
                const QString decoded = characterReference(html, i, length);
                if (length > 0) {
                    word(decoded);
                    i += length;
                    continue;
                }
            }
            if (preformatted && (c == QLatin1Char('\n') || c == QLatin1Char('\r'))) {
                if (c == QLatin1Char('\n')) {
                    newline();
                }
                ++i;
                continue;
            }
            if (!preformatted && isAsciiSpace(c)) {
                space = true;
                ++i;
                continue;
            }
            // A run of characters that are written as they are.
            qsizetype run = i + 1;
            while (run < end && html.at(run) != QLatin1Char('&') &&
                   (preformatted
                        ? html.at(run) != QLatin1Char('\n') && html.at(run) != QLatin1Char('\r')
                        : !isAsciiSpace(html.at(run)))) {
                ++run;
            }
            word(html.mid(i, run - i));
            i = run;
        }
    }

    // Written at once, unlike requestBreak, so consecutive <br> tags give several line breaks. Any
    // pending break is cancelled, because this newline stands in its place.
    void newline()
    {
        trimTrailingSpaces();
        out += QLatin1Char('\n');
        pending = Break::None;
        space = false;
    }

    // Only raises the pending level. A <p> followed by a <div> still leaves a Paragraph break, and
    // nothing is written until text arrives.
    void requestBreak(Break level)
    {
        if (level > pending) {
            pending = level;
        }
        space = false;
    }

    void cellSeparator()
    {
        // Trailing spaces are trimmed first, so the tab follows the previous cell's text directly.
        trimTrailingSpaces();
        // The first cell of a row follows the row's line break instead.
        if (pending == Break::None && !out.isEmpty() && !out.endsWith(QLatin1Char('\n'))) {
            out += QLatin1Char('\t');
        }
        space = false;
    }

    void marker(const QString& text)
    {
        word(text);
        space = false;
    }

    // Trailing spaces and newlines are stripped in turn, so output ending in "text \n \n" comes
    // out as "text".
    QString result()
    {
        trimTrailingSpaces();
        while (out.endsWith(QLatin1Char('\n'))) {
            out.chop(1);
            trimTrailingSpaces();
        }
        return out;
    }

private:
    // Pending breaks turn into newlines only here. The newlines already at the end are counted, so
    // out "a\n" with a pending Paragraph gets one more '\n' to make "a\n\n". At the very start of
    // the output the break is dropped. Otherwise one space is inserted when white space came
    // before and the output does not already end in white space.
    void word(const QString& text)
    {
        if (text.isEmpty()) {
            return;
        }
        if (pending != Break::None && !out.isEmpty()) {
            trimTrailingSpaces();
            const int wanted = pending == Break::Paragraph ? 2 : 1;
            int have = 0;
            for (qsizetype i = out.size() - 1; i >= 0 && out.at(i) == QLatin1Char('\n'); --i) {
                ++have;
            }
            for (; have < wanted; ++have) {
                out += QLatin1Char('\n');
            }
        } else if (space && !out.isEmpty() && !out.endsWith(QLatin1Char('\n')) &&
                   !out.endsWith(QLatin1Char(' ')) && !out.endsWith(QLatin1Char('\t'))) {
            out += QLatin1Char(' ');
        }
        pending = Break::None;
        space = false;
        out += text;
    }

    void trimTrailingSpaces()
    {
        while (out.endsWith(QLatin1Char(' '))) {
            out.chop(1);
        }
    }

    QString out;
    Break pending = Break::None;
    bool space = false;
};

// Reads the tag that starts at `at` ('<'); returns the position after it, or
// -1 when the '<' starts no tag and stands for itself.
qsizetype readTag(const QString& html, qsizetype at, Tag& tag)
{
    // The name must start with an ASCII letter and hold only ASCII letters and digits, so "< b"
    // and "<3" are left as text.
    qsizetype i = at + 1;
    tag.closing = i < html.size() && html.at(i) == QLatin1Char('/');
    if (tag.closing) {
        ++i;
    }
    const qsizetype nameStart = i;
    while (i < html.size() && (html.at(i).isLetterOrNumber() && html.at(i).unicode() < 0x80)) {
        ++i;
    }
    if (i == nameStart || !html.at(nameStart).isLetter()) {
        return -1;
    }
    tag.name = html.mid(nameStart, i - nameStart).toLower();
    // Attributes, with '>' allowed inside quoted values.
    QChar quote;
    for (; i < html.size(); ++i) {
        const QChar c = html.at(i);
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i + 1;
        }
    }
    // An unterminated tag runs to the end of the text and swallows everything after it.
    return html.size();
}

// The end of a raw-text element (script, style, title, ...) whose start tag
// ends at `from`: the position after its end tag, or the end of the text.
qsizetype afterRawText(const QString& html, qsizetype from, const QString& name)
{
    // The search for "</name" ignores case, so "</SCRIPT>" ends a script. Without an end tag, the
    // rest of the document is skipped.
    const QString endTag = QLatin1String("</") + name;
    const qsizetype end = html.indexOf(endTag, from, Qt::CaseInsensitive);
    if (end < 0) {
        return html.size();
    }
    const qsizetype close = html.indexOf(QLatin1Char('>'), end);
    return close < 0 ? html.size() : close + 1;
}

// Comments end only at "-->", so a '>' inside one does not end it. Doctypes and processing
// instructions end at the first '>'. Unterminated markup consumes the rest of the text.
qsizetype afterMarkup(const QString& html, qsizetype at)
{
    if (html.midRef(at, 4) == QLatin1String("<!--")) {
        const qsizetype end = html.indexOf(QLatin1String("-->"), at + 4);
        return end < 0 ? html.size() : end + 3;
    }
    const qsizetype end = html.indexOf(QLatin1Char('>'), at);
    return end < 0 ? html.size() : end + 1;
}

bool isOneOf(const QString& name, std::initializer_list<const char*> names)
{
    for (const char* candidate : names) {
        if (name == QLatin1String(candidate)) {
            return true;
        }
    }
    return false;
}

class Converter
{
public:
    // textStart marks the first character not yet written. Text is flushed up to a tag only when
    // the tag is real. A '<' that starts no tag only advances i and stays inside the next text
    // run.
    QString convert(const QString& html)
    {
        qsizetype i = 0;
        qsizetype textStart = 0;
        while (i < html.size()) {
            const qsizetype open = html.indexOf(QLatin1Char('<'), i);
            if (open < 0) {
                break;
            }
            if (open + 1 < html.size() &&
                (html.at(open + 1) == QLatin1Char('!') || html.at(open + 1) == QLatin1Char('?'))) {
                writer.text(html, textStart, open, preformatted > 0);
                i = textStart = afterMarkup(html, open);
                continue;
            }
            Tag tag;
            const qsizetype after = readTag(html, open, tag);
            if (after < 0) {
                i = open + 1;
                continue;
            }
            writer.text(html, textStart, open, preformatted > 0);
            i = textStart = after;
            if (!tag.closing && isOneOf(tag.name, {"script", "style", "title", "template",
                                                   "textarea", "xmp", "noembed", "noframes"})) {
                i = textStart = afterRawText(html, after, tag.name);
                continue;
            }
            apply(tag);
        }
        writer.text(html, textStart, html.size(), preformatted > 0);
        return writer.result();
    }

private:
    // Opening and closing tags mostly act alike: both <p> and </p> ask for a paragraph break,
    // which is held and merged. br and the li marker act only on opening tags. Unknown tags such
    // as span or a do nothing, so their text runs on with its neighbours.
    void apply(const Tag& tag)
    {
        const QString& name = tag.name;
        if (name == QLatin1String("br")) {
            if (!tag.closing) {
                writer.newline();
            }
        } else if (name == QLatin1String("li")) {
            writer.requestBreak(Break::Line);
            if (!tag.closing) {
                writer.marker(listMarker());
            }
        } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
            list(tag);
        } else if (name == QLatin1String("td") || name == QLatin1String("th")) {
            if (!tag.closing) {
                writer.cellSeparator();
            }
        } else if (name == QLatin1String("pre")) {
            // Counts nested pre, clamped at zero, so a stray </pre> cannot stop a later <pre> from
            // keeping its white space.
            preformatted = std::max(0, preformatted + (tag.closing ? -1 : 1));
            writer.requestBreak(Break::Paragraph);
        } else if (isOneOf(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "table",
                                  "hr", "dl", "address", "figure", "fieldset"})) {
            writer.requestBreak(Break::Paragraph);
        } else if (isOneOf(name, {"div",    "tr",         "dt",     "dd",    "section", "article",
                                  "header", "footer",     "nav",    "aside", "main",    "form",
                                  "center", "caption",    "tbody",  "thead", "tfoot",   "body",
                                  "html",   "figcaption", "legend", "option"})) {
            writer.requestBreak(Break::Line);
        }
    }

    void list(const Tag& tag)
    {
        // The outermost list is set off by a paragraph break, nested ones by a line break. A
        // closing tag still sees its own list open, so the outer </ul> asks only for a line break.
        // Unmatched closing tags pop nothing.
        writer.requestBreak(lists.isEmpty() ? Break::Paragraph : Break::Line);
        if (!tag.closing) {
            lists.append(tag.name == QLatin1String("ol") ? 1 : 0);
        } else if (!lists.isEmpty()) {
            lists.removeLast();
        }
    }

    QString listMarker()
    {
        // Bullets, and any <li> outside a list, get "・" with no trailing space. Ordered lists
        // count from 1 with a post-increment, so the third <li> of an <ol> gets "3. ".
        if (lists.isEmpty() || lists.last() == 0) {
            return QStringLiteral("・");
        }
        return QString::number(lists.last()++) + QLatin1String(". ");
    }

    TextWriter writer;
    QVector<int> lists; // per open list: the next number, 0 for bullets
    int preformatted = 0;
};

} // namespace

QString htmlToText(const QString& html)
{
    // A fresh Converter for each call, so list, pre and break state never carries over between
    // bodies.
    return Converter().convert(html);
}

} // namespace quillbrook
