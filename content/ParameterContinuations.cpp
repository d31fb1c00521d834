/*
 * Rewrites a MIME parameter list so that RFC 2231 continuations become one extended parameter.
 * joinParameterContinuations matches every "; name*N[*]=value" segment and groups the segments by
 * lowercased name. For each name whose segments run 0..n-1 with a charset in segment 0, it cuts
 * those segments out and appends "; name*=" with the joined value; all other text stays where it
 * was. protectExtendedUnderscores separately percent-encodes underscores in unquoted extended
 * values.
 */
#include "ParameterContinuations.h"

#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace quillbrook {

namespace {

struct Segment
{
    int index = 0;
    bool extended = false;
    QByteArray value;
    // These are the offsets of the whole match, leading ";" and white space included, so removing
    // the span also drops the separator. The text comes from fromLatin1, one character per byte,
    // so the offsets index the original bytes as well.
    qsizetype start = 0;
    qsizetype end = 0;
};

const QRegularExpression& segmentPattern()
{
    // ; name*N[*]=value, the value a token or a quoted string
    static const QRegularExpression pattern(QStringLiteral(
        "\\s*;\\s*([^\\s;=*\"]+)\\*([0-9]+)(\\*?)\\s*=\\s*(\"(?:[^\"\\\\]|\\\\.)*\"|[^;\\s]*)"));
    return pattern;
}

QByteArray unquoted(const QByteArray& value)
{
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"')) {
        return value;
    }
    QByteArray result;
    for (qsizetype i = 1; i < value.size() - 1; ++i) {
        // A backslash just before the closing quote is kept as a plain character, because the loop
        // stops before that quote.
        if (value.at(i) == '\\' && i + 1 < value.size() - 1) {
            ++i;
        }
        result += value.at(i);
    }
    return result;
}

QMap<QString, QList<Segment>> segmentsByName(const QString& text)
{
    QMap<QString, QList<Segment>> segments;
    auto it = segmentPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        segments[match.captured(1).toLower()].append(
            {match.captured(2).toInt(), !match.captured(3).isEmpty(),
             unquoted(match.captured(4).toLatin1()), match.capturedStart(), match.capturedEnd()});
    }
    return segments;
}

// Segments 0..n-1 with a charset in segment 0: the only form to rewrite.
bool isJoinable(QList<Segment>& segments)
{
    // The sort also leaves the caller's list in index order for joinedValue. Indexes 1,0,2 become
    // 0,1,2 and pass the check; indexes 0,2 fail at position 1.
    std::sort(segments.begin(), segments.end(),
              [](const Segment& a, const Segment& b) { return a.index < b.index; });
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (segments.at(i).index != i) {
            return false;
        }
    }
    return segments.size() > 1 && segments.constFirst().extended &&
           segments.constFirst().value.count('\'') >= 2;
}

QByteArray joinedValue(const QList<Segment>& segments)
{
    QByteArray value;
    for (const Segment& segment : segments) {
        // Extended segments are already percent-encoded. Plain segments are encoded here so the
        // whole result reads as one extended value: "b c" becomes "b%20c".
        value += segment.extended ? segment.value : segment.value.toPercentEncoding();
    }
    return value;
}

} // namespace

QByteArray joinParameterContinuations(const QByteArray& value)
{
    // Without any "*0" in the value no name can have a segment 0, so nothing is parsed.
    if (!value.contains("*0")) {
        return value;
    }
    const QString text = QString::fromLatin1(value);
    QMap<QString, QList<Segment>> segments = segmentsByName(text);
    QList<Segment> removed;
    QByteArray appended;
    for (auto it = segments.begin(); it != segments.end(); ++it) {
        if (isJoinable(it.value())) {
            removed += it.value();
            appended += "; " + it.key().toLatin1() + "*=" + joinedValue(it.value());
        }
    }
    if (removed.isEmpty()) {
        return value;
    }
    // Removing spans from the last one backwards keeps the offsets of the earlier spans valid.
    std::sort(removed.begin(), removed.end(),
              [](const Segment& a, const Segment& b) { return a.start > b.start; });
    QByteArray result = value;
    for (const Segment& segment : removed) {
        result.remove(segment.start, segment.end - segment.start);
    }
    return result + appended;
}

QByteArray protectExtendedUnderscores(const QByteArray& value)
{
    if (!value.contains('_') || !value.contains('*')) {
        return value;
    }
    // The pattern matches "; name*=" or "; name*N*=" before an unquoted value. A quoted value
    // matches as an empty value and stays unchanged. %5F decodes back to the same underscore.
    static const QRegularExpression extended(
        QStringLiteral("(;\\s*[^\\s;=*\"]+(?:\\*[0-9]+)?\\*\\s*=\\s*)([^;\\s\"]*)"));
    const QString text = QString::fromLatin1(value);
    QString result;
    qsizetype copied = 0;
    auto it = extended.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text.mid(copied, match.capturedStart(2) - copied);
        result += match.captured(2).replace(QLatin1Char('_'), QStringLiteral("%5F"));
        copied = match.capturedEnd(2);
    }
    result += text.mid(copied);
    return result.toLatin1();
}

} // namespace quillbrook
