#include "SafeBodyView.h"

#include <QEvent>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>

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
    const QString decoded = QUrl::fromPercentEncoding(url.toEncoded(QUrl::FullyEncoded));
    for (const QChar c : decoded) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

void SafeBodyView::setBodyText(const QString& text)
{
    clear();
    setCurrentCharFormat(QTextCharFormat());
    setPlainText(text);
    const QString plain = document()->toPlainText();
    QRegularExpressionMatchIterator matches = linkExpression().globalMatch(plain);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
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
    moveCursor(QTextCursor::Start);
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
