/*
 * Runs one browser authorization through its own OAuthClient. Starting moves the flow from Ready
 * to WaitingForBrowser, and a received code moves it to FetchingTokens. A failure or the arrival
 * of tokens ends it through finish.
 */
#include "OAuthFlow.h"

#include "ControllerTexts.h"
#include "OAuthClient.h"

#include <QDesktopServices>

namespace quillbrook {

OAuthFlow::OAuthFlow(const OAuthConfiguration& configuration, QObject* parent,
                     BrowserOpener openBrowser)
    : QObject(parent), client(new OAuthClient(this, nullptr, configuration)),
      openBrowser(openBrowser ? std::move(openBrowser)
                              : [](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    connect(client, &OAuthClient::authorizationUrlReady, this, [this](const QUrl& url) {
        // When no browser opens, the flag is set before the client is cancelled, so the failure
        // that follows reports the browser text rather than the cancellation.
        if (this->openBrowser(url))
            return;
        browserFailed = true;
        client->cancel();
    });
    connect(client, &OAuthClient::authorizationCodeReceived, this, [this] {
        current = State::FetchingTokens;
        emit authorizationReceived();
    });
    connect(client, &OAuthClient::failed, this, [this](const QString& error) {
        // The user must read why nothing happened, not that it was cancelled.
        finish(QString(), browserFailed ? texts::controller::browserUnavailable : error);
    });
    connect(client, &OAuthClient::tokensReady, this, [this](const OAuthTokens& tokens) {
        // Tokens are stored as the encoded refresh token, and an empty error marks success.
        finish(OAuthClient::encodeRefreshToken(tokens.refreshToken), QString());
    });
}

OAuthFlow::~OAuthFlow()
{
    // Whoever destroys a running flow no longer wants its result.
    client->disconnect(this);
}

void OAuthFlow::start(const QString& provider, const QString& clientId, const QString& loginHint,
                      const QString& clientSecret)
{
    // A flow that is running or finished ignores a new start.
    if (current != State::Ready)
        return;
    current = State::WaitingForBrowser;
    client->authorize(provider, clientId, loginHint, clientSecret);
}

void OAuthFlow::cancel()
{
    client->cancel();
}

void OAuthFlow::finish(const QString& refreshBlob, const QString& error)
{
    // This guard keeps finished to one emission, even when the client reports more than one
    // ending.
    if (current == State::Finished)
        return;
    current = State::Finished;
    emit finished(refreshBlob, error);
}

} // namespace quillbrook
