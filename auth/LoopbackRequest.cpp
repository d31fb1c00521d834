/*
 * Parses the raw bytes of one loopback HTTP request and decides whether it is the provider's
 * redirect back to us. check cuts the header block at the first empty line and splits it on CRLF.
 * It requires a three-part GET request line, then hands the target to targetIsRedirect and the
 * remaining lines to hostMatches before reading the query. Only exactly one matching state, plus
 * either one error or one token-like code, gives Denied or Code; every other shape returns the
 * default Invalid result.
 */
#include "LoopbackRequest.h"

#include "OAuthClient.h"

#include <QList>
#include <QUrlQuery>

namespace quillbrook {

namespace {

// Lines end with CRLF only; a bare LF stays inside its line.
QList<QByteArray> splitLines(const QByteArray& block)
{
    QList<QByteArray> lines;
    int start = 0;
    // Example: "a\r\nb" finds end 1, appends "a" and moves start to 3; no further CRLF ends the
    // loop.
    for (int end = block.indexOf("\r\n"); end >= 0; end = block.indexOf("\r\n", start)) {
        lines.append(block.mid(start, end - start));
        start = end + 2;
    }
    // The tail is always appended, so an empty block still yields one empty line and lines.first()
    // in check stays valid.
    lines.append(block.mid(start));
    return lines;
}

bool targetIsRedirect(const QByteArray& target, const QUrl& redirectUri, QUrl& url)
{
    // "//host/..." would be read as a network-path reference with an authority.
    if (!target.startsWith('/') || target.startsWith("//"))
        return false;
    // StrictMode rejects malformed percent-encoding. Only the path is compared, so the query
    // carrying code and state does not affect the match.
    url = QUrl::fromEncoded(target, QUrl::StrictMode);
    return url.isValid() && !url.hasFragment() &&
           url.path(QUrl::FullyDecoded) == redirectUri.path(QUrl::FullyDecoded);
}

// RFC 7230 §5.4: exactly one Host header; a request naming another host or
// port was not sent to our redirect URI (DNS rebinding, another local site).
bool hostMatches(const QList<QByteArray>& headerLines, const QUrl& redirectUri)
{
    const QString expected =
        redirectUri.host() % QLatin1Char(':') % QString::number(redirectUri.port());
    int hostLines = 0;
    bool matches = false;
    for (const QByteArray& line : headerLines) {
        if (!line.toLower().startsWith("host:"))
            continue;
        ++hostLines;
        const QString value = QString::fromLatin1(line.mid(5).trimmed());
        // A later Host line overwrites the result, but more than one line fails the count check
        // anyway.
        matches = value.compare(expected, Qt::CaseInsensitive) == 0;
    }
    return hostLines == 1 && matches;
}

} // namespace

LoopbackRequest::Result LoopbackRequest::check(const QByteArray& request, const QUrl& redirectUri,
                                               const QByteArray& state)
{
    // Bytes after the empty line are ignored; only the request line and headers are judged.
    const int headerEnd = request.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return {};
    const QList<QByteArray> lines = splitLines(request.left(headerEnd));
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || parts.at(0) != "GET")
        return {};
    QUrl url;
    if (!targetIsRedirect(parts.at(1), redirectUri, url))
        return {};
    if (!hostMatches(lines.mid(1), redirectUri))
        return {};

    const QUrlQuery query(url);
    const QStringList states =
        query.allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
    const QStringList codes = query.allQueryItemValues(QStringLiteral("code"), QUrl::FullyDecoded);
    const QStringList errors =
        query.allQueryItemValues(QStringLiteral("error"), QUrl::FullyDecoded);
    // A cleared expected state rejects every request, even one whose query carries an empty state.
    if (states.size() != 1 || states.first() != QString::fromLatin1(state) || state.isEmpty())
        return {};
    // A repeated code or error, or both at once, is treated as malformed rather than picking one.
    if (codes.size() > 1 || errors.size() > 1 || (!codes.isEmpty() && !errors.isEmpty()))
        return {};
    if (!errors.isEmpty())
        return {Verdict::Denied, {}};
    // An empty or non-printable code leaves the flow waiting instead of ending it.
    if (codes.size() == 1 && OAuthClient::isTokenText(codes.first()))
        return {Verdict::Code, codes.first()};
    return {};
}

} // namespace quillbrook
