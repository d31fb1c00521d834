#include "FetchResponse.h"

#include "MailTexts.h"

namespace quillbrook {

namespace {

bool isNumber(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

class FetchItemReader
{
public:
    FetchItemReader(const QByteArray& text, QList<QByteArray>& literals)
        : text(text), literals(literals)
    {}

    QString read(int from, FetchedItems& items)
    {
        at = from;
        for (;;) {
            skipSpaces();
            if (at >= text.size())
                return texts::malformedResponse;
            if (text.at(at) == ')')
                return {};
            const QByteArray name = itemName().toUpper();
            if (name.isEmpty())
                return texts::malformedResponse;
            skipSpaces();
            bool read = true;
            if (name == "UID") {
                const QByteArray value = atom();
                read = isNumber(value);
                items.uid = read ? value.toLongLong() : 0;
            } else if (name == "FLAGS") {
                read = flagList(items.flags);
            } else if (name == "BODY[]") {
                // NIL is no body at all: the message counts as missing
                // rather than arriving empty.
                bool nil = false;
                read = stringValue(items.body, nil);
                items.hasBody = read && !nil;
            } else {
                const QString error = skipValue();
                if (!error.isEmpty())
                    return error;
            }
            if (!read)
                return texts::malformedResponse;
        }
    }

private:
    void skipSpaces()
    {
        while (at < text.size() && text.at(at) == ' ')
            ++at;
    }

    // An item name such as UID or BODY[HEADER.FIELDS (DATE)]<0>.
    QByteArray itemName()
    {
        const int start = at;
        int depth = 0;
        while (at < text.size()) {
            const char c = text.at(at);
            if (c == '[')
                ++depth;
            else if (c == ']')
                --depth;
            else if (depth == 0 && (c == ' ' || c == '(' || c == ')' || c == '\0'))
                break;
            ++at;
        }
        return text.mid(start, at - start);
    }

    QByteArray atom()
    {
        const int start = at;
        while (at < text.size() && text.at(at) != ' ' && text.at(at) != ')' && text.at(at) != '(' &&
               text.at(at) != '\0')
            ++at;
        return text.mid(start, at - start);
    }

    bool flagList(QList<QByteArray>& flags)
    {
        if (at >= text.size() || text.at(at) != '(')
            return false;
        ++at;
        for (;;) {
            skipSpaces();
            if (at >= text.size())
                return false;
            if (text.at(at) == ')') {
                ++at;
                return true;
            }
            const QByteArray flag = atom();
            if (flag.isEmpty())
                return false;
            flags << flag;
        }
    }

    // A literal, a quoted string or NIL.
    bool stringValue(QByteArray& value, bool& nil)
    {
        if (at >= text.size())
            return false;
        const char c = text.at(at);
        if (c == '\0')
            return takeLiteral(&value);
        if (c == '"')
            return quoted(&value);
        nil = atom().toUpper() == "NIL";
        return nil;
    }

    bool takeLiteral(QByteArray* value)
    {
        ++at;
        if (literalIndex >= literals.size())
            return false;
        if (value)
            value->swap(literals[literalIndex]);
        ++literalIndex;
        return true;
    }

    bool quoted(QByteArray* value)
    {
        ++at;
        while (at < text.size()) {
            char c = text.at(at++);
            if (c == '"')
                return true;
            if (c == '\\') {
                if (at >= text.size())
                    return false;
                c = text.at(at++);
            }
            if (value)
                value->append(c);
        }
        return false;
    }

    // Any other value: an atom, a string, or a list nested in any depth up to
    // the limit. Nesting is counted, not recursed into, so that no answer
    // can exhaust the stack.
    QString skipValue()
    {
        int depth = 0;
        do {
            skipSpaces();
            if (at >= text.size())
                return texts::malformedResponse;
            const char c = text.at(at);
            bool read = true;
            if (c == '(') {
                if (++depth > maxFetchNesting)
                    return texts::responseTooDeep;
                ++at;
            } else if (c == ')') {
                if (depth == 0)
                    return texts::malformedResponse;
                --depth;
                ++at;
            } else if (c == '\0') {
                read = takeLiteral(nullptr);
            } else if (c == '"') {
                read = quoted(nullptr);
            } else {
                read = !atom().isEmpty();
            }
            if (!read)
                return texts::malformedResponse;
        } while (depth > 0);
        return {};
    }

    const QByteArray& text;
    QList<QByteArray>& literals;
    int at = 0;
    int literalIndex = 0;
};

} // namespace

QString readFetchItems(const QByteArray& text, int from, QList<QByteArray>& literals,
                       FetchedItems& items)
{
    return FetchItemReader(text, literals).read(from, items);
}

} // namespace quillbrook
