/*
 * Runs one OAuth flow at a time, either a browser authorization or a token refresh. authorize
 * opens loopback listeners, creates state and PKCE verifier, emits the authorization URL and
 * waits. Browser connections are buffered per socket in readConnection and judged by
 * LoopbackRequest; a code goes through exchangeCode to sendTokenRequest, which refresh calls
 * directly. finishTokenReply hands the reply to TokenResponse::read and emits tokensReady, while
 * error paths go through fail, which aborts the reply, closes listeners, stops the single timer
 * and clears secrets. The `running` flag set by start rejects overlapping flows and stops late
 * events from acting after a flow ends.
 */
#include "OAuthClient.h"

#include "LoopbackRequest.h"
#include "TokenResponse.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator64>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>

namespace quillbrook {

namespace {

// Upper bounds: token characters, bytes of one browser request, and pending connections per
// listener.
constexpr int maxTokenTextLength = 65536;
constexpr int maxLoopbackRequest = 16384;
constexpr int maxPendingBrowserConnections = 4;

// Tag stored inside each refresh blob; decodeRefreshToken returns empty for any blob without
// exactly this value.
const QString refreshBlobKind = QStringLiteral("oauth-refresh-v1");

const QByteArray okAnswer = QByteArrayLiteral(
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
    "Cache-Control: no-store\r\n\r\nReturn to Quillbrook. You may close this tab.");
const QByteArray badAnswer = QByteArrayLiteral(
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n"
    "Invalid OAuth callback.");

// 256 bits from the OS generator, base64url without padding: 43 characters,
// within RFC 7636 §4.1's 43..128 unreserved characters for the verifier.
QByteArray randomValue()
{
    // Eight 32-bit words give 32 bytes; their base64 is 44 characters with one '=', so 43 once
    // padding is omitted.
    quint32 words[8];
    QRandomGenerator64::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray encodeForm(const QList<QPair<QString, QString>>& pairs)
{
    QByteArray form;
    // Values are percent-encoded, so a space becomes %20; e.g. scopes "a b" are sent as "a%20b".
    for (const auto& [key, value] : pairs) {
        if (!form.isEmpty())
            form += '&';
        form += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return form;
}

void answer(QTcpSocket* socket, const QByteArray& text)
{
    // disconnectFromHost closes only after pending written data has been sent.
    socket->write(text);
    socket->disconnectFromHost();
}

} // namespace

// Per-socket read state, held by a shared_ptr captured in the readyRead lambda so it lives as long
// as that connection.
struct OAuthClient::Connection
{
    QByteArray buffer;
    // Once set, any further bytes on the socket are drained and ignored.
    bool answered = false;
};

OAuthClient::OAuthClient(QObject* parent, QNetworkAccessManager* manager,
                         const OAuthConfiguration& configuration)
    : QObject(parent), network(manager ? manager : new QNetworkAccessManager(this)),
      ipv4Server(new QTcpServer(this)), ipv6Server(new QTcpServer(this)),
      configuration(configuration)
{
    for (QTcpServer* server : {ipv4Server, ipv6Server}) {
        server->setMaxPendingConnections(maxPendingBrowserConnections);
        connect(server, &QTcpServer::newConnection, this,
                [this, server] { acceptConnections(server); });
    }
    timer.setSingleShot(true);
    // The same timer bounds the browser wait and the token request; the running check makes a
    // timeout after the flow ended do nothing.
    connect(&timer, &QTimer::timeout, this, [this] {
        if (running)
            fail(QStringLiteral("OAuth認可がタイムアウトしました。"));
    });
}

OAuthClient::~OAuthClient()
{
    // The reply belongs to the network manager, which may outlive us.
    if (reply) {
        // Disconnecting first keeps the finished signal caused by abort from reaching a
        // half-destroyed object.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

bool OAuthClient::isTokenText(const QString& text)
{
    if (text.isEmpty() || text.size() > maxTokenTextLength)
        return false;
    // The range excludes space, control characters and all non-ASCII characters.
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7e; });
}

QString OAuthClient::encodeRefreshToken(const QString& token)
{
    if (!isTokenText(token))
        return {};
    // Compact JSON such as {"kind":"oauth-refresh-v1","refresh_token":"..."}.
    const QJsonObject blob{{QStringLiteral("kind"), refreshBlobKind},
                           {QStringLiteral("refresh_token"), token}};
    return QString::fromUtf8(QJsonDocument(blob).toJson(QJsonDocument::Compact));
}

QString OAuthClient::decodeRefreshToken(const QString& blob)
{
    // Invalid JSON or a non-object yields an empty object, so the kind check fails and empty is
    // returned.
    const QJsonObject object = QJsonDocument::fromJson(blob.toUtf8()).object();
    if (object.value(QStringLiteral("kind")).toString() != refreshBlobKind)
        return {};
    const QString token = object.value(QStringLiteral("refresh_token")).toString();
    return isTokenText(token) ? token : QString();
}

bool OAuthClient::asksForReauthorization(const QString& error)
{
    // Every such text of this component ends with the same request.
    return error.endsWith(QStringLiteral("再認可してください。"));
}

QString OAuthClient::redirectBase(const QString& provider)
{
    // RFC 8252 §7.3. Microsoft registrations name "localhost" (RFC 6761 §6.3);
    // Google's desktop clients expect the literal IPv4 loopback address.
    return provider == QLatin1String("microsoft") ? QStringLiteral("http://localhost")
                                                  : QStringLiteral("http://127.0.0.1");
}

bool OAuthClient::start(const QString& provider, const QString& clientId,
                        const QString& clientSecret)
{
    // An overlapping call is refused without a signal, since the running flow will still emit its
    // own result.
    if (running)
        return false;
    if ((provider != QLatin1String("google") && provider != QLatin1String("microsoft")) ||
        clientId.trimmed().isEmpty()) {
        emit failed(QStringLiteral("OAuthプロバイダまたはクライアントIDが未設定です。"
                                   "アプリ登録情報を設定してください。"));
        return false;
    }
    running = true;
    this->provider = provider;
    this->clientId = clientId;
    this->clientSecret = clientSecret;
    // Cleared so an authorize flow starts with no kept token; refresh stores its own after this.
    refreshToken.clear();
    tokenUrl = configuration.endpoints(provider).token;
    return true;
}

void OAuthClient::authorize(const QString& provider, const QString& clientId,
                            const QString& loginHint, const QString& clientSecret)
{
    if (!start(provider, clientId, clientSecret))
        return;
    const QString base = redirectBase(provider);
    const QString listenError = openListeners(QUrl(base).host());
    if (!listenError.isEmpty()) {
        fail(listenError);
        return;
    }
    state = randomValue();
    codeVerifier = randomValue();
    redirectUri = QUrl(base % QLatin1Char(':') % QString::number(ipv4Server->serverPort()) %
                       QLatin1Char('/'));

    // S256 challenge: SHA-256 of the verifier's bytes, base64url without padding, which gives 43
    // characters.
    const QByteArray challenge =
        QCryptographicHash::hash(codeVerifier, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    FormPairs query{
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("redirect_uri"), redirectUri.toString()},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), oauthScopes(provider).join(QLatin1Char(' '))},
        {QStringLiteral("state"), QString::fromLatin1(state)},
        {QStringLiteral("code_challenge"), QString::fromLatin1(challenge)},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    };
    if (provider == QLatin1String("microsoft"))
        query.append({QStringLiteral("response_mode"), QStringLiteral("query")});
    if (!loginHint.isEmpty())
        query.append({QStringLiteral("login_hint"), loginHint});
    if (provider == QLatin1String("google")) {
        // Without these Google issues no refresh token on a repeated consent.
        query.append({QStringLiteral("access_type"), QStringLiteral("offline")});
        query.append({QStringLiteral("prompt"), QStringLiteral("consent")});
    }
    QUrl url = configuration.endpoints(provider).authorization;
    // encodeForm already percent-encoded the values; StrictMode makes setQuery keep them as
    // written.
    url.setQuery(QString::fromLatin1(encodeForm(query)), QUrl::StrictMode);

    // A browser that never comes back ends the flow through the timeout handler's fail call.
    timer.start(configuration.authorizationWaitMs);
    emit authorizationUrlReady(url);
}

void OAuthClient::refresh(const QString& provider, const QString& clientId,
                          const QString& refreshToken, const QString& clientSecret)
{
    if (!start(provider, clientId, clientSecret))
        return;
    // Checked after start so running is set and fail emits failed, ending this flow like any
    // other.
    if (!isTokenText(refreshToken)) {
        fail(QStringLiteral("保存済みOAuth認可が不正です。再認可してください。"));
        return;
    }
    this->refreshToken = refreshToken;
    FormPairs pairs{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), refreshToken},
    };
    // Microsoft receives the scope again on refresh; Google receives none.
    if (provider == QLatin1String("microsoft"))
        pairs.append({QStringLiteral("scope"), oauthScopes(provider).join(QLatin1Char(' '))});
    sendTokenRequest(pairs);
}

void OAuthClient::cancel()
{
    if (running)
        fail(QStringLiteral("OAuth認可を取り消しました。"));
}

QString OAuthClient::openListeners(const QString& redirectHost)
{
    // The IPv4 listener is always opened, and its port, system-chosen when loopbackPort is 0,
    // becomes the redirect port.
    if (!ipv4Server->listen(QHostAddress::LocalHost, configuration.loopbackPort))
        return QStringLiteral("OAuth用loopbackポートを開けません。");
    // A browser may resolve "localhost" to ::1 first (RFC 6761 §6.3): whoever
    // listened there on our port would receive the redirect instead of us.
    if (redirectHost != QLatin1String("localhost") ||
        ipv6Server->listen(QHostAddress::LocalHostIPv6, ipv4Server->serverPort()))
        return {};
    // Without an IPv6 loopback nobody can listen on ::1 and no browser
    // connects there.
    const QAbstractSocket::SocketError error = ipv6Server->serverError();
    // These errors mean the system has no IPv6 loopback, so IPv4 alone suffices; any other error,
    // such as the port being taken, fails the flow.
    if (error == QAbstractSocket::UnsupportedSocketOperationError ||
        error == QAbstractSocket::SocketAddressNotAvailableError)
        return {};
    return QStringLiteral(
        "OAuth用loopbackポートをIPv6 (::1) で開けません。"
        "別のプログラムが同じポートを使用している可能性があります。もう一度お試しください。");
}

void OAuthClient::closeListeners()
{
    ipv4Server->close();
    ipv6Server->close();
}

void OAuthClient::acceptConnections(QTcpServer* server)
{
    // One newConnection signal can stand for several queued sockets, so all are taken.
    while (server->hasPendingConnections()) {
        QTcpSocket* socket = server->nextPendingConnection();
        // One byte above the limit lets readConnection see an oversized request.
        socket->setReadBufferSize(maxLoopbackRequest + 1);
        // The socket deletes itself on disconnect; the single shot below has the socket as context
        // and is dropped if the socket goes first.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A browser sends its request at once; a connection that does not is
        // dropped so that it cannot hold the listener's attention.
        QTimer::singleShot(configuration.browserRequestMs, socket,
                           [socket] { socket->disconnectFromHost(); });
        auto connection = std::make_shared<Connection>();
        connect(socket, &QTcpSocket::readyRead, this,
                [this, socket, connection] { readConnection(socket, *connection); });
        // Data may have arrived before readyRead was connected and would otherwise be missed.
        if (socket->bytesAvailable() > 0)
            readConnection(socket, *connection);
    }
}

void OAuthClient::readConnection(QTcpSocket* socket, Connection& connection)
{
    if (connection.answered) {
        socket->readAll();
        return;
    }
    connection.buffer += socket->readAll();
    // More than 16384 bytes or a non-loopback peer ends the connection with a 400.
    connection.answered =
        connection.buffer.size() > maxLoopbackRequest || !socket->peerAddress().isLoopback();
    if (connection.answered) {
        answer(socket, badAnswer);
        return;
    }
    // Keeps buffering until the whole header block has arrived.
    if (!connection.buffer.contains("\r\n\r\n"))
        return;
    connection.answered = true;
    // Requests after the flow ended, or after the listeners closed on a received code, are
    // refused.
    if (!running || !ipv4Server->isListening()) {
        answer(socket, badAnswer);
        return;
    }
    const LoopbackRequest::Result result =
        LoopbackRequest::check(connection.buffer, redirectUri, state);
    connection.buffer.clear();
    switch (result.verdict) {
    case LoopbackRequest::Verdict::Invalid:
        answer(socket, badAnswer);
        return;
    case LoopbackRequest::Verdict::Denied:
        answer(socket, okAnswer);
        // The browser still gets the success page; the flow ends as failed.
        fail(QStringLiteral("OAuth認可が拒否または取り消されました。"));
        return;
    case LoopbackRequest::Verdict::Code:
        answer(socket, okAnswer);
        exchangeCode(result.code);
        return;
    }
}

void OAuthClient::exchangeCode(const QString& code)
{
    // Closing listeners first makes later browser requests fail the isListening check in
    // readConnection.
    closeListeners();
    timer.stop();
    emit authorizationCodeReceived();
    // Checked after the emit because a slot of authorizationCodeReceived may cancel the flow.
    if (running)
        sendTokenRequest({
            {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("code"), code},
            {QStringLiteral("redirect_uri"), redirectUri.toString()},
            {QStringLiteral("code_verifier"), QString::fromLatin1(codeVerifier)},
        });
    // Cleared once used, so a second redirect could not match state even if one arrived.
    state.clear();
    codeVerifier.clear();
}

void OAuthClient::sendTokenRequest(FormPairs pairs)
{
    pairs.append({QStringLiteral("client_id"), clientId});
    // Public clients (Microsoft) have no secret and must not send an empty one.
    if (!clientSecret.isEmpty())
        pairs.append({QStringLiteral("client_secret"), clientSecret});

    QNetworkRequest request(tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    // A token endpoint that redirects is not trusted with the code or secret.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The transfer timeout and the timer share tokenRequestMs; whichever fires first ends the
    // request.
    request.setTransferTimeout(configuration.tokenRequestMs);
    replyBody.clear();
    // reply is a QPointer and becomes null if the manager deletes the reply.
    reply = network->post(request, encodeForm(pairs));
    // One byte above the limit lets readTokenReply detect an oversized body.
    reply->setReadBufferSize(TokenResponse::maxBodySize + 1);
    connect(reply, &QNetworkReply::readyRead, this, &OAuthClient::readTokenReply);
    connect(reply, &QNetworkReply::finished, this, &OAuthClient::finishTokenReply);
    timer.start(configuration.tokenRequestMs);
}

void OAuthClient::readTokenReply()
{
    if (!reply)
        return;
    replyBody += reply->readAll();
    // fail aborts and nulls reply, so the later finished handling returns at its null check.
    if (replyBody.size() > TokenResponse::maxBodySize)
        fail(QStringLiteral("OAuth応答がサイズ上限を超えています。"));
}

void OAuthClient::finishTokenReply()
{
    // Reads the last bytes first; this may fail the flow and null reply.
    readTokenReply();
    if (!reply)
        return;
    TokenResponse::Reply result;
    // Status is 0 when no HTTP response arrived.
    result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.networkError = reply->error() != QNetworkReply::NoError;
    result.body = replyBody;
    replyBody.clear();
    reply->disconnect(this);
    reply->deleteLater();
    reply = nullptr;
    timer.stop();
    // A flow that has already ended emits no second result.
    if (!running)
        return;

    OAuthTokens tokens;
    // The stored refresh token is passed as the kept one, so a refresh reply without refresh_token
    // keeps it; in authorize flows it is empty, so the reply must carry one.
    const QString error = TokenResponse::read(provider, result, refreshToken,
                                              QDateTime::currentDateTimeUtc(), tokens);
    if (!error.isEmpty()) {
        fail(error);
        return;
    }
    // running is cleared before the emit so a slot may start the next flow.
    running = false;
    clearSecrets();
    emit tokensReady(tokens);
}

void OAuthClient::fail(const QString& message)
{
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
    closeListeners();
    timer.stop();
    running = false;
    clearSecrets();
    // Emitted last, after all state is reset, so a slot can start a new flow at once.
    emit failed(message);
}

// provider and clientId stay set; only the secret values and buffered reply are dropped.
void OAuthClient::clearSecrets()
{
    state.clear();
    codeVerifier.clear();
    clientSecret.clear();
    refreshToken.clear();
    replyBody.clear();
}

} // namespace quillbrook
