#pragma once

#include <QTextBrowser>
#include <QUrl>

namespace quillbrook {

// The message body: plain text only, no resource is ever loaded, and only
// well-formed http(s) URLs become links, which are handed to the window
// instead of being followed.
class SafeBodyView : public QTextBrowser
{
    Q_OBJECT

public:
    explicit SafeBodyView(QWidget* parent = nullptr);

    void setBodyText(const QString& text);
    QVariant loadResource(int type, const QUrl& name) override;

    static QString trimLinkCandidate(QString candidate);
    static bool isSafeLink(const QUrl& url);

signals:
    void externalLinkRequested(QUrl url);

protected:
    void changeEvent(QEvent* event) override;

private:
    void recolourLinks();
};

} // namespace quillbrook
