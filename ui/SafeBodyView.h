#pragma once

#include <QElapsedTimer>
#include <QTextBrowser>
#include <QUrl>

namespace quillbrook {

// The message body: plain text only, no resource is ever loaded, and only
// well-formed http(s) URLs become links, which are handed to the window
// instead of being followed.
//
// A large body is shown progressively: the first part at once, the rest and
// its links in slices between events, so that a 10 MB message never holds
// up the window. Lines longer than maxLineLength are broken for display:
// one line of megabytes would otherwise be laid out in one piece.
class SafeBodyView : public QTextBrowser
{
    Q_OBJECT

public:
    static constexpr int maxLineLength = 2000;
    static constexpr int firstSliceLength = 64 * 1024;
    // Links are made only in the first part of a huge body: formatting them
    // costs far more than the text, and nobody clicks through megabytes.
    static constexpr int linkedLength = 1024 * 1024;

    explicit SafeBodyView(QWidget* parent = nullptr);

    void setBodyText(const QString& text);
    // True while a large body is still being filled in.
    bool isLoading() const { return nextText >= 0; }
    QVariant loadResource(int type, const QUrl& name) override;

    static QString trimLinkCandidate(QString candidate);
    static bool isSafeLink(const QUrl& url);
    // Breaks lines longer than maxLineLength, at a space near the limit when
    // there is one.
    static QString breakLongLines(const QString& text);

signals:
    void externalLinkRequested(QUrl url);
    // The whole body, links included, is in the document.
    void bodyComplete();

protected:
    void changeEvent(QEvent* event) override;

private:
    void continueLoading();
    // Formats the links found in the document text from `from` on, until the
    // time budget is spent; returns where it stopped, or -1 at the end.
    int formatLinks(int from, qint64 budgetMs);
    void recolourLinks();

    QString body;
    int nextText = -1;
    int nextLink = -1;
    quint64 generation = 0;
};

} // namespace quillbrook
