/*
 * Shows a message body as plain text without loading any resource, and turns only checked http(s)
 * URLs into links, which are emitted rather than followed. setBodyText breaks overlong lines and
 * shows up to the first 64 Ki characters at once. For a larger body, it chains zero-delay timer
 * slices through continueLoading, which append the rest and call formatLinks on the first
 * megabyte. A generation counter lets a new body abandon any slices still queued for the old one.
 * recolourLinks reapplies the palette's link colour after a palette change.
 */
#include "SafeBodyView.h"

#include <QEvent>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace quillbrook {

namespace {

const QRegularExpression& linkExpression()
{
    static const QRegularExpression expression(
        QStringLiteral("(?<![A-Za-z0-9_])https?://[^\\s<>\"']+"),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

} // namespace

SafeBodyView::SafeBodyView(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setAcceptRichText(false);
    // Nothing here is ever undone; recording every slice would only cost.
    document()->setUndoRedoEnabled(false);
    // With openLinks off the browser navigates nowhere; only URLs that pass isSafeLink reach the
    // window.
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (isSafeLink(url))
            emit externalLinkRequested(url);
    });
}

QVariant SafeBodyView::loadResource(int, const QUrl&)
{
    // Nothing a message contains may make the view fetch anything.
    return QVariant();
}

QString SafeBodyView::trimLinkCandidate(QString candidate)
{
    while (!candidate.isEmpty()) {
        const QChar last = candidate.back();
        const bool punctuation = QStringLiteral(".,;:!?").contains(last);
        const bool closingParen =
            last == QLatin1Char(')') && candidate.count(QLatin1Char('(')) < candidate.count(last);
        const bool closingBracket =
            last == QLatin1Char(']') && candidate.count(QLatin1Char('[')) < candidate.count(last);
        if (!punctuation && !closingParen && !closingBracket)
            break;
        candidate.chop(1);
    }
    return candidate;
}

bool SafeBodyView::isSafeLink(const QUrl& url)
{
    if (!url.isValid() || url.isRelative() || url.host(QUrl::FullyDecoded).isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        return false;
    if (!url.userInfo().isEmpty())
        return false;
    // Decoding the percent escapes catches control characters hidden as %0A or %7F, which the
    // encoded form would not show.
    const QString decoded = QUrl::fromPercentEncoding(url.toEncoded(QUrl::FullyEncoded));
    for (const QChar c : decoded) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QString SafeBodyView::breakLongLines(const QString& text)
{
    QString result;
    int lineStart = 0;
    bool changed = false;
    // The loop runs to i == size so that the last line, which has no newline, is also measured.
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != QLatin1Char('\n'))
            continue;
        int start = lineStart;
        while (i - start > maxLineLength) {
            // Prefer a space in the last quarter of the allowed length.
            int cut = start + maxLineLength;
            // With maxLineLength 2000, a 5000-character line without spaces is cut at 2000 and
            // 4000. With a space at offset 1800, the first cut falls just after the space, since
            // 1800 exceeds 1500.
            const int space = text.lastIndexOf(QLatin1Char(' '), cut - 1);
            if (space > start + maxLineLength * 3 / 4)
                cut = space + 1;
            // The result is built only once a cut is needed; until then the input text is returned
            // unchanged.
            if (!changed) {
                result.reserve(text.size() + text.size() / maxLineLength + 1);
                result = text.left(start);
                changed = true;
            }
            result += QStringView(text).mid(start, cut - start);
            result += QLatin1Char('\n');
            start = cut;
        }
        if (changed)
            result += QStringView(text).mid(start, i - start + (i < text.size() ? 1 : 0));
        lineStart = i + 1;
    }
    return changed ? result : text;
}

void SafeBodyView::setBodyText(const QString& text)
{
    // Bumping the generation makes any slice queued for the previous body do nothing.
    ++generation;
    clear();
    setCurrentCharFormat(QTextCharFormat());
    body = breakLongLines(text);
    // A body that fits in the first slice is shown and linked in one go, with no time budget.
    if (body.size() <= firstSliceLength) {
        setPlainText(body);
        formatLinks(0, -1);
        body.clear();
        nextText = -1;
        nextLink = -1;
        moveCursor(QTextCursor::Start);
        emit bodyComplete();
        return;
    }
    // The first part now, the rest between events.
    const int cut = body.lastIndexOf(QLatin1Char('\n'), firstSliceLength) + 1;
    nextText = cut > 0 ? cut : firstSliceLength;
    setPlainText(body.left(nextText));
    // Zero marks the link scan as pending, starting from the body's first character.
    nextLink = 0;
    moveCursor(QTextCursor::Start);
    const quint64 current = generation;
    QTimer::singleShot(0, this, [this, current] {
        if (current == generation)
            continueLoading();
    });
}

void SafeBodyView::continueLoading()
{
    // The text up to the end of the linked part first, then its links while
    // the document is still small (each format change costs more the larger
    // the document), then the rest of the text.
    const int linkPhaseStart = qMin(body.size(), linkedLength);
    // Links are scanned only once the text up to the linked limit is in the document, 15 ms per
    // slice. formatLinks places cursors in that text, so the text must already exist.
    const bool linksDue = nextLink >= 0 && nextText >= linkPhaseStart;
    if (linksDue) {
        nextLink = formatLinks(nextLink, 15);
    } else if (nextText < body.size()) {
        int length = qMin(body.size() - nextText, 32 * 1024);
        // Text appended before the link phase stops at the phase limit, so the links are formatted
        // while the document is smallest.
        if (nextText < linkPhaseStart)
            length = qMin(length, linkPhaseStart - nextText);
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(body.mid(nextText, length), QTextCharFormat());
        nextText += length;
    }
    // Loading is done only when all text is in and formatLinks has reported the end.
    if (nextText >= body.size() && nextLink < 0) {
        nextText = -1;
        body.clear();
        emit bodyComplete();
        return;
    }
    const quint64 current = generation;
    QTimer::singleShot(0, this, [this, current] {
        if (current == generation)
            continueLoading();
    });
}

int SafeBodyView::formatLinks(int from, qint64 budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    // `body` is the document's text position for position (one separator
    // per line break), without copying the document out each slice.
    QRegularExpressionMatchIterator matches = linkExpression().globalMatch(body, from);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    int stoppedAt = -1;
    while (matches.hasNext()) {
        // A negative budget means no limit. When the budget runs out, the next match's start is
        // returned so the following slice resumes there.
        if (budgetMs >= 0 && clock.elapsed() >= budgetMs) {
            stoppedAt = matches.peekNext().capturedStart();
            break;
        }
        const QRegularExpressionMatch match = matches.next();
        // Matches come in order, so the first one past the linked limit ends the scan with -1.
        if (match.capturedStart() >= linkedLength)
            break;
        const QString candidate = trimLinkCandidate(match.captured());
        if (!isSafeLink(QUrl(candidate, QUrl::StrictMode)))
            continue;
        const int start = match.capturedStart();
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(candidate);
        link.setForeground(palette().link());
        link.setFontUnderline(true);
        cursor.setPosition(start);
        cursor.setPosition(start + candidate.size(), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(link);
        // Non-ASCII in a link is how look-alike hosts hide: make it stand out.
        QTextCharFormat warning;
        warning.setForeground(Qt::red);
        warning.setFontWeight(QFont::Bold);
        // Each run of non-ASCII characters is merged red and bold over the link format, for
        // example a Cyrillic letter in a host.
        int i = 0;
        while (i < candidate.size()) {
            if (candidate.at(i).unicode() < 0x80) {
                ++i;
                continue;
            }
            int end = i;
            while (end < candidate.size() && candidate.at(end).unicode() >= 0x80)
                ++end;
            cursor.setPosition(start + i);
            cursor.setPosition(start + end, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(warning);
            i = end;
        }
    }
    cursor.endEditBlock();
    return stoppedAt;
}

void SafeBodyView::changeEvent(QEvent* event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        recolourLinks();
}

void SafeBodyView::recolourLinks()
{
    const QBrush link = palette().link();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Skips non-links, the bold non-ASCII warning runs so they stay red, and fragments
            // already in the link colour.
            if (!format.isAnchor() || format.fontWeight() >= QFont::Bold ||
                format.foreground() == link)
                continue;
            QTextCharFormat recoloured;
            recoloured.setForeground(link);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(recoloured);
        }
    }
    cursor.endEditBlock();
}

} // namespace quillbrook
