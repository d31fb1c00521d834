#pragma once

#include "OAuthConfiguration.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace quillbrook {

class OAuthClient;

// One interactive authorization in the user's browser. It owns its OAuth
// client, so a result can only reach the flow that asked for it, and it ends
// exactly once with `finished`, whatever happens in between.
class OAuthFlow : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Ready,             // not started
        WaitingForBrowser, // the page is open, the loopback listener waits
        FetchingTokens,    // the browser came back with a code
        Finished,
    };
    // Opens the authorization page; false when no browser could be started.
    using BrowserOpener = std::function<bool(const QUrl&)>;

    // Without `openBrowser` the page opens in the system browser.
    explicit OAuthFlow(const OAuthConfiguration& configuration, QObject* parent = nullptr,
                       BrowserOpener openBrowser = {});
    ~OAuthFlow() override;

    State state() const { return current; }
    // Only a flow that is Ready starts.
    void start(const QString& provider, const QString& clientId, const QString& loginHint,
               const QString& clientSecret);
    // Ends a running flow with the client's cancellation text.
    void cancel();

signals:
    void authorizationReceived();
    // The authorization in its credential-store form, or why there is none.
    void finished(QString refreshBlob, QString error);

private:
    void finish(const QString& refreshBlob, const QString& error);

    OAuthClient* client;
    const BrowserOpener openBrowser;
    State current = State::Ready;
    // The browser could not be opened: the cancellation that follows says so.
    bool browserFailed = false;
};

} // namespace quillbrook
