#pragma once

#include "OAuthConfiguration.h"
#include "Records.h"

#include <QByteArray>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;
class QTcpSocket;

namespace quillbrook {

// OAuth 2.0 for native applications: authorization code with PKCE (RFC 7636)
// and a loopback redirect (RFC 8252), plus refreshing an access token. One
// flow at a time, driven by signals on the owner thread; every flow ends with
// exactly one of tokensReady or failed.
class OAuthClient : public QObject
{
    Q_OBJECT

public:
    explicit OAuthClient(QObject* parent, QNetworkAccessManager* manager = nullptr,
                         const OAuthConfiguration& configuration = {});
    ~OAuthClient() override;

    void authorize(const QString& provider, const QString& clientId, const QString& loginHint,
                   const QString& clientSecret);
    void refresh(const QString& provider, const QString& clientId, const QString& refreshToken,
                 const QString& clientSecret);
    void cancel();
    // An authorization or refresh is under way.
    bool isRunning() const { return running; }

    // 1 to 65 536 printable ASCII characters (U+0021..U+007E).
    static bool isTokenText(const QString& text);
    // The credential-store form of a refresh token; empty for an unusable token.
    static QString encodeRefreshToken(const QString& token);
    static QString decodeRefreshToken(const QString& blob);
    // The provider's loopback redirect without its port, e.g. "http://localhost".
    static QString redirectBase(const QString& provider);
    // The error of a flow says that only a new authorization in the browser
    // helps: the stored authorization was refused or is unusable.
    static bool asksForReauthorization(const QString& error);

signals:
    void authorizationUrlReady(QUrl url);
    void authorizationCodeReceived();
    void tokensReady(quillbrook::OAuthTokens tokens);
    void failed(QString error);

private:
    using FormPairs = QList<QPair<QString, QString>>;
    struct Connection;

    bool start(const QString& provider, const QString& clientId, const QString& clientSecret);
    QString openListeners(const QString& redirectHost);
    void closeListeners();
    void acceptConnections(QTcpServer* server);
    void readConnection(QTcpSocket* socket, Connection& connection);
    void exchangeCode(const QString& code);
    void sendTokenRequest(FormPairs pairs);
    void readTokenReply();
    void finishTokenReply();
    void fail(const QString& message);
    void clearSecrets();

    QNetworkAccessManager* network;
    QTcpServer* ipv4Server;
    // Serves the same port on ::1 when the redirect names "localhost".
    QTcpServer* ipv6Server;
    QTimer timer;
    QPointer<QNetworkReply> reply;
    QString provider;
    QString clientId;
    QString clientSecret;
    QString refreshToken;
    QUrl tokenUrl;
    QUrl redirectUri;
    QByteArray state;
    QByteArray codeVerifier;
    bool running = false;

    const OAuthConfiguration configuration;
    QByteArray replyBody;
};

} // namespace quillbrook
