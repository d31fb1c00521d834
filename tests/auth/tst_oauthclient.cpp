/*
 * Tests OAuthClient and TokenResponse against local fakes. A FakeTokenEndpoint serves scripted
 * token answers, and sendToLoopback plays the browser that hits the client's loopback redirect
 * listener. The Harness struct connects one client to the endpoint and records its four signals. A
 * test calls authorize or refresh, drives the listener, waits until tokensReady or failed has
 * fired, and then inspects the emitted values and the requests the endpoint received. The pure
 * helpers (token text checks, refresh blob encoding and response parsing) are tested directly from
 * data tables. The Japanese constants are the exact user-facing texts the client must emit.
 */
#include "FakeTokenEndpoint.h"
#include "LoopbackBrowser.h"
#include "LoopbackRequest.h"
#include "OAuthClient.h"
#include "TokenResponse.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

#include <memory>

// Allows Answer values to sit in QTest data columns, such as the Answers list used by
// refresh_data.
Q_DECLARE_METATYPE(FakeTokenEndpoint::Answer)

using namespace quillbrook;

namespace {

using Answers = QList<FakeTokenEndpoint::Answer>;

// These texts are compared exactly with the failed signal and with TokenResponse::read results, so
// any change in the client's wording must be made here too.
const QString microsoftInvalidClient = QStringLiteral(
    "Microsoft OAuthアプリの登録情報が拒否されました (invalid_client)。アプリ登録が"
    "「モバイル アプリケーションとデスクトップ アプリケーション」で、リダイレクトURIが "
    "http://localhost であることと、システム設定またはビルド時の.envのOutlookクライアントIDが"
    "アプリケーション（クライアント）IDに一致することを確認してください。public clientでは"
    "クライアントシークレットは不要です。");
const QString googleInvalidClient =
    QStringLiteral("Google OAuthアプリの登録情報が拒否されました (invalid_client)。Desktop app用の"
                   "クライアントIDと、登録情報のclient_secretを確認してください。");
const QString googleSecretMissing = QStringLiteral(
    "Google Desktopアプリのclient_secretが必要です。システム設定のGmail OAuth設定、またはビルド時"
    "の.envの既定クライアント設定を確認してください。秘密情報をチャットやログへ貼り付けないで"
    "ください。");
const QString genericFailure = QStringLiteral("OAuthトークンを取得できませんでした。TLS、ネットワー"
                                              "ク、アプリ登録と同意設定を確認してください。");
const QString invalidResponse =
    QStringLiteral("OAuthトークン応答が不正か、継続利用の認可がありません。再認可してください。");
const QString expiredGrant = QStringLiteral("OAuth認可が失効しています。再認可してください。");
const QString missingScope = QStringLiteral("IMAP/SMTPに必要なOAuth権限が許可されていません。");
const QString timedOut = QStringLiteral("OAuth認可がタイムアウトしました。");
const QString denied = QStringLiteral("OAuth認可が拒否または取り消されました。");
const QString ipv6PortTaken = QStringLiteral(
    "OAuth用loopbackポートをIPv6 (::1) で開けません。"
    "別のプログラムが同じポートを使用している可能性があります。もう一度お試しください。");

// These are the exact bytes the listener must send back. okPage answers any accepted redirect,
// including an error redirect from the provider, and badPage answers every rejected request.
const QByteArray okPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
    "Cache-Control: no-store\r\n\r\nReturn to Quillbrook. You may close this tab.";
const QByteArray badPage = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n"
                           "Cache-Control: no-store\r\n\r\nInvalid OAuth callback.";

// The space-separated scope list expected in the Microsoft authorization URL and in Microsoft
// refresh requests.
const QString microsoftScopes =
    QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All "
                   "https://outlook.office.com/SMTP.Send offline_access");

// Points both providers at the local token endpoint. The tests only parse the authorization URL
// and never request it, so its port-9 address is never contacted.
OAuthConfiguration localConfiguration(const QUrl& tokenUrl)
{
    OAuthConfiguration configuration;
    const QUrl authorization(QStringLiteral("http://127.0.0.1:9/authorize"));
    configuration.google = {authorization, tokenUrl};
    configuration.microsoft = {authorization, tokenUrl};
    return configuration;
}

// Listening on port 0 asks the system for any free port. Failure means no usable ::1 address
// exists.
bool hasIpv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// A port that `squatter` holds on ::1, as another local program could, and
// that is free on 127.0.0.1 for the client; 0 when none was found.
quint16 portHeldOnIpv6(QTcpServer& squatter)
{
    // Each attempt takes a fresh system port on ::1 and keeps it only if the same number can also
    // be bound on 127.0.0.1. The probe is destroyed at the end of the iteration, which frees the
    // IPv4 port again for the client.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!squatter.listen(QHostAddress::LocalHostIPv6, 0))
            return 0;
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, squatter.serverPort()))
            return squatter.serverPort();
        // On a clash the ::1 port is released before the next attempt, because calling listen on a
        // server that is already listening fails.
        squatter.close();
    }
    return 0;
}

// Returns a well-formed Bearer answer with a 3600-second lifetime. `extra` is spliced in before
// the closing brace, so it must start with a comma.
QByteArray tokenBody(const QByteArray& extra)
{
    return "{\"access_token\":\"ya29.a-b_c~d+e/f==\",\"token_type\":\"Bearer\",\"expires_in\":"
           "3600,\"refresh_token\":\"1//refresh\"" +
           extra + "}";
}

} // namespace

class OAuthClientTest : public QObject
{
    Q_OBJECT

private:
    // One client against a local token endpoint, with its signals recorded.
    struct Harness
    {
        // Local endpoints, with the deadlines of `timing`.
        explicit Harness(const OAuthConfiguration& timing = {})
        {
            // Only the three deadlines and the loopback port are taken from `timing`; both
            // endpoints always come from the local configuration.
            OAuthConfiguration configuration = localConfiguration(endpoint.url());
            configuration.tokenRequestMs = timing.tokenRequestMs;
            configuration.authorizationWaitMs = timing.authorizationWaitMs;
            configuration.browserRequestMs = timing.browserRequestMs;
            configuration.loopbackPort = timing.loopbackPort;
            client = std::make_unique<OAuthClient>(nullptr, nullptr, configuration);
            urls = std::make_unique<QSignalSpy>(client.get(), &OAuthClient::authorizationUrlReady);
            codes =
                std::make_unique<QSignalSpy>(client.get(), &OAuthClient::authorizationCodeReceived);
            tokens = std::make_unique<QSignalSpy>(client.get(), &OAuthClient::tokensReady);
            failures = std::make_unique<QSignalSpy>(client.get(), &OAuthClient::failed);
        }

        // Starts an interactive flow and reads back what the browser would get.
        void authorize(const QString& provider, const QString& secret = {},
                       const QString& hint = {})
        {
            // authorizationUrlReady must have fired synchronously inside authorize. The redirect
            // URI and the state are then taken from the URL the browser would open.
            client->authorize(provider, QStringLiteral("client-1"), hint, secret);
            QCOMPARE(urls->count(), 1);
            url = urls->first().first().toUrl();
            query = QUrlQuery(url);
            redirect =
                QUrl(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            state = query.queryItemValue(QStringLiteral("state")).toLatin1();
        }

        // Builds a minimal browser GET to the redirect path with the given query and a Host header
        // naming the redirect host and port.
        QByteArray redirectRequest(const QByteArray& query) const
        {
            return "GET /?" + query + " HTTP/1.1\r\nHost: " + hostHeader() +
                   "\r\nUser-Agent: test\r\n\r\n";
        }

        QByteArray hostHeader() const
        {
            return redirect.host().toLatin1() + ':' + QByteArray::number(redirect.port());
        }

        // A flow has ended once either terminal signal has fired.
        bool ended() const { return tokens->count() + failures->count() > 0; }
        QString failure() const
        {
            return failures->isEmpty() ? QString() : failures->first().first().toString();
        }
        OAuthTokens result() const
        {
            // Returns empty tokens when tokensReady never fired, so failed flows can be compared
            // against empty strings.
            return tokens->isEmpty() ? OAuthTokens() : tokens->first().first().value<OAuthTokens>();
        }

        FakeTokenEndpoint endpoint;
        std::unique_ptr<OAuthClient> client;
        std::unique_ptr<QSignalSpy> urls, codes, tokens, failures;
        QUrl url;
        QUrlQuery query;
        QUrl redirect;
        QByteArray state;
    };

private slots:
    void initTestCase() { registerMetaTypes(); }

    void tokenText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Valid text is non-empty printable ASCII without spaces and at most 65536 characters
        // long. A 65536-character string passes and a 65537-character one fails; a space, line
        // feed, DEL or é each fail.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("printable ascii") << QStringLiteral("!a~Z0/+=") << true;
        QTest::newRow("longest") << QString(65536, QLatin1Char('a')) << true;
        QTest::newRow("too long") << QString(65537, QLatin1Char('a')) << false;
        QTest::newRow("space") << QStringLiteral("a b") << false;
        QTest::newRow("line break") << QStringLiteral("ab\n") << false;
        QTest::newRow("delete") << QStringLiteral("ab\x7f") << false;
        QTest::newRow("non-ascii") << QStringLiteral("abé") << false;
    }

    void tokenText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(OAuthClient::isTokenText(text), valid);
    }

    // Only a JSON object with kind "oauth-refresh-v1" and a valid token string decodes. Anything
    // else, including a plain password or another kind, yields an empty token.
    void refreshBlob_data()
    {
        QTest::addColumn<QString>("blob");
        QTest::addColumn<QString>("token");
        QTest::newRow("current kind")
            << QStringLiteral("{\"kind\":\"oauth-refresh-v1\",\"refresh_token\":\"1//abc\"}")
            << QStringLiteral("1//abc");
        QTest::newRow("other kind")
            << QStringLiteral("{\"kind\":\"oauth-refresh-v2\",\"refresh_token\":\"1//abc\"}")
            << QString();
        QTest::newRow("no kind") << QStringLiteral("{\"refresh_token\":\"1//abc\"}") << QString();
        QTest::newRow("token with space")
            << QStringLiteral("{\"kind\":\"oauth-refresh-v1\",\"refresh_token\":\"a b\"}")
            << QString();
        QTest::newRow("token not a string")
            << QStringLiteral("{\"kind\":\"oauth-refresh-v1\",\"refresh_token\":5}") << QString();
        QTest::newRow("a bare password") << QStringLiteral("hunter2") << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void refreshBlob()
    {
        QFETCH(QString, blob);
        QFETCH(QString, token);
        QCOMPARE(OAuthClient::decodeRefreshToken(blob), token);
    }

    void refreshBlobEncoding()
    {
        QCOMPARE(OAuthClient::encodeRefreshToken(QStringLiteral("1//abc")),
                 QStringLiteral("{\"kind\":\"oauth-refresh-v1\",\"refresh_token\":\"1//abc\"}"));
        // Encoding returns an empty string for empty or invalid token text. A 65536-character
        // token survives a full round trip.
        QCOMPARE(OAuthClient::encodeRefreshToken(QString()), QString());
        QCOMPARE(OAuthClient::encodeRefreshToken(QStringLiteral("a b")), QString());
        const QString token = QString(65536, QLatin1Char('x'));
        QCOMPARE(OAuthClient::decodeRefreshToken(OAuthClient::encodeRefreshToken(token)), token);
    }

    // Each row gives the provider, the HTTP status, the network-error flag, the body, and the
    // refresh token already held (non-empty only for refresh flows). It then gives the expected
    // error, refresh token and lifetime in seconds.
    void tokenResponse_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("networkError");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("keptRefreshToken");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<qint64>("lifetime");

        const QString g = QStringLiteral("google");
        const QString m = QStringLiteral("microsoft");
        const QString kept = QStringLiteral("1//kept");
        const QString issued = QStringLiteral("1//refresh");

        QTest::newRow("valid") << g << 200 << false << tokenBody({}) << QString() << QString()
                               << issued << qint64(3600);
        QTest::newRow("token type in lower case")
            << g << 200 << false
            << QByteArray("{\"access_token\":\"at\",\"token_type\":\"bearer\",\"expires_in\":60,"
                          "\"refresh_token\":\"rt\"}")
            << QString() << QString() << QStringLiteral("rt") << qint64(60);
        QTest::newRow("interactive without refresh token")
            << g << 200 << false
            << QByteArray("{\"access_token\":\"at\",\"token_type\":\"Bearer\",\"expires_in\":60}")
            << QString() << invalidResponse << QString() << qint64(0);
        // A refresh answer may omit refresh_token, in which case the held token carries over.
        QTest::newRow("refresh without refresh token keeps the old one")
            << g << 200 << false
            << QByteArray("{\"access_token\":\"at\",\"token_type\":\"Bearer\",\"expires_in\":60}")
            << kept << QString() << kept << qint64(60);
        // An explicit empty refresh_token is rejected rather than replaced by the held token.
        QTest::newRow("empty refresh token is not the old one")
            << g << 200 << false
            << QByteArray("{\"access_token\":\"at\",\"token_type\":\"Bearer\",\"expires_in\":60,"
                          "\"refresh_token\":\"\"}")
            << kept << invalidResponse << QString() << qint64(0);
        // The lifetime is cut to 604800 seconds (7 × 86400) whatever the server states, so
        // 10000000 becomes 604800.
        QTest::newRow("lifetime capped at seven days")
            << g << 200 << false
            << QByteArray(
                   "{\"access_token\":\"at\",\"token_type\":\"Bearer\",\"expires_in\":10000000,"
                   "\"refresh_token\":\"rt\"}")
            << QString() << QString() << QStringLiteral("rt") << qint64(604800);
        // expires_in must be a positive JSON integer. The value 0, the string "3600" and 1.5 are
        // all rejected.
        QTest::newRow("expires_in 0")
            << g << 200 << false
            << QByteArray("{\"access_token\":\"at\",\"token_type\":\"Bearer\",\"expires_in\":0,"
                          "\"refresh_token\":\"rt\"}")
            << QString() << invalidResponse << QString() << qint64(0);
        QTest::newRow("expires_in as text")
            << g << 200 << false
            << QByteArray(
                   "{\"access_token\":\"at\",\"token_type\":\"Bearer\",\"expires_in\":\"3600\","
                   "\"refresh_token\":\"rt\"}")
            << QString() << invalidResponse << QString() << qint64(0);
        QTest::newRow("expires_in fractional")
            << g << 200 << false
            << QByteArray("{\"access_token\":\"at\",\"token_type\":\"Bearer\",\"expires_in\":1.5,"
                          "\"refresh_token\":\"rt\"}")
            << QString() << invalidResponse << QString() << qint64(0);
        QTest::newRow("not a bearer token")
            << g << 200 << false
            << QByteArray("{\"access_token\":\"at\",\"token_type\":\"mac\",\"expires_in\":60,"
                          "\"refresh_token\":\"rt\"}")
            << QString() << invalidResponse << QString() << qint64(0);
        // The access token may use only b64token characters, with '=' allowed only as trailing
        // padding. "a!t" and "a=t" fail, while tokenBody's token ending in "==" passes.
        QTest::newRow("access token outside b64token")
            << g << 200 << false
            << QByteArray("{\"access_token\":\"a!t\",\"token_type\":\"Bearer\",\"expires_in\":60,"
                          "\"refresh_token\":\"rt\"}")
            << QString() << invalidResponse << QString() << qint64(0);
        QTest::newRow("padding inside the access token")
            << g << 200 << false
            << QByteArray("{\"access_token\":\"a=t\",\"token_type\":\"Bearer\",\"expires_in\":60,"
                          "\"refresh_token\":\"rt\"}")
            << QString() << invalidResponse << QString() << qint64(0);
        // A body that is not a JSON object gives the generic failure, not the invalid-response
        // text.
        QTest::newRow("body not json") << g << 200 << false << QByteArray("<html>") << QString()
                                       << genericFailure << QString() << qint64(0);
        QTest::newRow("body a json array") << g << 200 << false << QByteArray("[1]") << QString()
                                           << genericFailure << QString() << qint64(0);
        QTest::newRow("google scope granted")
            << g << 200 << false << tokenBody(",\"scope\":\"https://mail.google.com/\"")
            << QString() << QString() << issued << qint64(3600);
        QTest::newRow("google scope missing")
            << g << 200 << false << tokenBody(",\"scope\":\"email profile\"") << QString()
            << missingScope << QString() << qint64(0);
        QTest::newRow("microsoft short scope names")
            << m << 200 << false << tokenBody(",\"scope\":\"IMAP.AccessAsUser.All SMTP.Send\"")
            << QString() << QString() << issued << qint64(3600);
        QTest::newRow("microsoft full scope names")
            << m << 200 << false
            << tokenBody(QByteArray(",\"scope\":\"") + microsoftScopes.toLatin1() + "\"")
            << QString() << QString() << issued << qint64(3600);
        QTest::newRow("microsoft without SMTP.Send")
            << m << 200 << false << tokenBody(",\"scope\":\"IMAP.AccessAsUser.All offline_access\"")
            << QString() << missingScope << QString() << qint64(0);
        QTest::newRow("google short scope name is not enough")
            << g << 200 << false << tokenBody(",\"scope\":\"mail.google.com\"") << QString()
            << missingScope << QString() << qint64(0);
        // An "error" field of invalid_grant decides the result even when the status is 200.
        QTest::newRow("invalid_grant")
            << g << 400 << false << QByteArray("{\"error\":\"invalid_grant\"}") << kept
            << expiredGrant << QString() << qint64(0);
        QTest::newRow("invalid_grant even with status 200")
            << g << 200 << false << QByteArray("{\"error\":\"invalid_grant\"}") << kept
            << expiredGrant << QString() << qint64(0);
        // The "client_secret is missing" description maps to the secret hint only for Google. The
        // same body from Microsoft gets the general invalid_request text.
        QTest::newRow("google without client secret")
            << g << 400 << true
            << QByteArray("{\"error\":\"invalid_request\","
                          "\"error_description\":\"client_secret is missing.\"}")
            << QString() << googleSecretMissing << QString() << qint64(0);
        QTest::newRow("google invalid_client")
            << g << 401 << true << QByteArray("{\"error\":\"invalid_client\"}") << QString()
            << googleInvalidClient << QString() << qint64(0);
        QTest::newRow("microsoft invalid_client")
            << m << 401 << true << QByteArray("{\"error\":\"invalid_client\"}") << QString()
            << microsoftInvalidClient << QString() << qint64(0);
        QTest::newRow("microsoft invalid_request")
            << m << 400 << true
            << QByteArray("{\"error\":\"invalid_request\","
                          "\"error_description\":\"client_secret is missing.\"}")
            << QString()
            << QStringLiteral("OAuthアプリまたは要求の設定に問題があります (invalid_request)。"
                              "登録種別・権限・redirect URIを確認してください。")
            << QString() << qint64(0);
        // invalid_scope and unauthorized_client share that general text, with their own error code
        // inserted.
        QTest::newRow("invalid_scope")
            << g << 400 << true << QByteArray("{\"error\":\"invalid_scope\"}") << QString()
            << QStringLiteral("OAuthアプリまたは要求の設定に問題があります (invalid_scope)。"
                              "登録種別・権限・redirect URIを確認してください。")
            << QString() << qint64(0);
        QTest::newRow("unauthorized_client")
            << m << 400 << true << QByteArray("{\"error\":\"unauthorized_client\"}") << QString()
            << QStringLiteral("OAuthアプリまたは要求の設定に問題があります (unauthorized_client)。"
                              "登録種別・権限・redirect URIを確認してください。")
            << QString() << qint64(0);
        // A network error takes precedence over a well-formed token body.
        QTest::newRow("server error") << g << 500 << true << QByteArray("oops") << QString()
                                      << genericFailure << QString() << qint64(0);
        QTest::newRow("network error with a token body")
            << g << 200 << true << tokenBody({}) << QString() << genericFailure << QString()
            << qint64(0);
    }

    void tokenResponse()
    {
        QFETCH(QString, provider);
        QFETCH(int, status);
        QFETCH(bool, networkError);
        QFETCH(QByteArray, body);
        QFETCH(QString, keptRefreshToken);
        QFETCH(QString, error);
        QFETCH(QString, refreshToken);
        QFETCH(qint64, lifetime);

        // A fixed UTC receipt time makes expiresAt exactly the receipt time plus the expected
        // lifetime.
        const QDateTime received(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        OAuthTokens tokens;
        QCOMPARE(TokenResponse::read(provider, {status, networkError, body}, keptRefreshToken,
                                     received, tokens),
                 error);
        QCOMPARE(tokens.refreshToken, refreshToken);
        // A failure must leave no access token behind.
        if (error.isEmpty()) {
            QVERIFY(!tokens.accessToken.isEmpty());
            QCOMPARE(tokens.expiresAt, received.addSecs(lifetime));
            QCOMPARE(tokens.expiresAt.timeSpec(), Qt::UTC);
        } else {
            QVERIFY(tokens.accessToken.isEmpty());
        }
    }

    void authorize_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("loginHint");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("hostHeaderCase");
        QTest::addColumn<bool>("overIpv6");
        QTest::newRow("google with secret")
            << QStringLiteral("google") << QStringLiteral("GOCSPX-secret")
            << QStringLiteral("user@example.com") << QStringLiteral("127.0.0.1") << QByteArray()
            << false;
        QTest::newRow("microsoft public client")
            << QStringLiteral("microsoft") << QString() << QString() << QStringLiteral("localhost")
            << QByteArray() << false;
        QTest::newRow("host header in upper case")
            << QStringLiteral("microsoft") << QString() << QString() << QStringLiteral("localhost")
            << QByteArray("LOCALHOST") << false;
        // The browser resolved "localhost" to ::1.
        QTest::newRow("microsoft redirect over IPv6")
            << QStringLiteral("microsoft") << QString() << QString() << QStringLiteral("localhost")
            << QByteArray() << true;
    }

    // The whole interactive flow: URL, browser redirect, code exchange.
    void authorize()
    {
        QFETCH(QString, provider);
        QFETCH(QString, secret);
        QFETCH(QString, loginHint);
        QFETCH(QString, host);
        QFETCH(QByteArray, hostHeaderCase);
        QFETCH(bool, overIpv6);
        if (overIpv6 && !hasIpv6Loopback())
            QSKIP("This machine has no IPv6 loopback address.");
        const QHostAddress browser(overIpv6 ? QHostAddress::LocalHostIPv6
                                            : QHostAddress::LocalHost);

        Harness flow;
        flow.endpoint.script({FakeTokenEndpoint::tokens("at-1", "rt-1", 3600)});
        flow.authorize(provider, secret, loginHint);

        // Parameters in their order, with the provider's extras.
        QStringList expectedKeys{QStringLiteral("client_id"),
                                 QStringLiteral("redirect_uri"),
                                 QStringLiteral("response_type"),
                                 QStringLiteral("scope"),
                                 QStringLiteral("state"),
                                 QStringLiteral("code_challenge"),
                                 QStringLiteral("code_challenge_method")};
        // The parameter order must match exactly: Microsoft adds response_mode, a login hint adds
        // login_hint, and Google appends access_type and prompt last.
        if (provider == QLatin1String("microsoft"))
            expectedKeys << QStringLiteral("response_mode");
        if (!loginHint.isEmpty())
            expectedKeys << QStringLiteral("login_hint");
        if (provider == QLatin1String("google"))
            expectedKeys << QStringLiteral("access_type") << QStringLiteral("prompt");
        QStringList keys;
        for (const auto& item : flow.query.queryItems())
            keys << item.first;
        QCOMPARE(keys, expectedKeys);
        QCOMPARE(flow.url.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(flow.url.path(), QStringLiteral("/authorize"));
        QCOMPARE(flow.redirect.scheme(), QStringLiteral("http"));
        QCOMPARE(flow.redirect.host(), host);
        QCOMPARE(flow.redirect.path(), QStringLiteral("/"));
        QVERIFY(flow.redirect.port() > 0);
        // Expects 43 characters, the length of 32 bytes in unpadded base64url.
        QCOMPARE(flow.state.size(), 43);
        QCOMPARE(flow.query.queryItemValue(QStringLiteral("code_challenge_method")),
                 QStringLiteral("S256"));
        QCOMPARE(flow.query.queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded),
                 loginHint);
        const QString scope =
            flow.query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded);
        QCOMPARE(scope, provider == QLatin1String("google")
                            ? QStringLiteral("https://mail.google.com/")
                            : microsoftScopes);
        // The encoded URL must carry the whole scope value percent-encoded, spaces included.
        QVERIFY(flow.url.toEncoded().contains("scope=" + QUrl::toPercentEncoding(scope)));

        // The code is sent percent-encoded and must reach the token request decoded as
        // "4/0Abc-def".
        QByteArray request = flow.redirectRequest("code=4%2F0Abc-def&state=" + flow.state);
        if (!hostHeaderCase.isEmpty())
            request.replace(flow.redirect.host().toLatin1(), hostHeaderCase);
        QCOMPARE(sendToLoopback(flow.redirect.port(), request, nullptr, browser), okPage);
        // authorizationCodeReceived has already fired when the page comes back. The token exchange
        // finishes later, so the end of the flow is polled.
        QCOMPARE(flow.codes->count(), 1);
        QTRY_VERIFY(flow.ended());
        QCOMPARE(flow.failure(), QString());
        QCOMPARE(flow.result().accessToken, QStringLiteral("at-1"));
        QCOMPARE(flow.result().refreshToken, QStringLiteral("rt-1"));

        QCOMPARE(flow.endpoint.requests.size(), 1);
        const FakeTokenEndpoint::Request& sent = flow.endpoint.requests.first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QVERIFY(sent.headerLines.contains("Content-Type: application/x-www-form-urlencoded"));
        QCOMPARE(sent.field(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
        QCOMPARE(sent.field(QStringLiteral("code")), QStringLiteral("4/0Abc-def"));
        QCOMPARE(sent.field(QStringLiteral("redirect_uri")),
                 flow.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QCOMPARE(sent.field(QStringLiteral("client_id")), QStringLiteral("client-1"));
        // client_secret is sent only when one was given, so the Microsoft public client sends
        // none.
        QCOMPARE(sent.hasField(QStringLiteral("client_secret")), !secret.isEmpty());
        QCOMPARE(sent.field(QStringLiteral("client_secret")), secret);
        // RFC 7636 §4.2: the challenge is the S256 of the verifier sent now.
        const QByteArray verifier = sent.field(QStringLiteral("code_verifier")).toLatin1();
        QCOMPARE(verifier.size(), 43);
        QCOMPARE(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
                 flow.query.queryItemValue(QStringLiteral("code_challenge")).toLatin1());
        // The verifier and the state must be separate random values.
        QVERIFY(verifier != flow.state);

        // The listener is closed once the code arrived.
        bool closed = false;
        // Sending the same request again finds no listener: no bytes come back and the connection
        // is closed.
        QCOMPARE(sendToLoopback(flow.redirect.port(), request, &closed, browser), QByteArray());
        QVERIFY(closed);
    }

    void ipv6PortTakenFirst_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("error");
        // "localhost" may lead the browser to whoever holds ::1.
        QTest::newRow("microsoft redirect to localhost")
            << QStringLiteral("microsoft") << ipv6PortTaken;
        // The redirect names 127.0.0.1, which the client holds.
        QTest::newRow("google redirect to 127.0.0.1") << QStringLiteral("google") << QString();
    }

    // Another local program listening on ::1 on the client's port never gets
    // the browser's redirect: the flow either fails before the browser is
    // sent anywhere, or its redirect cannot lead to ::1.
    void ipv6PortTakenFirst()
    {
        QFETCH(QString, provider);
        QFETCH(QString, error);
        if (!hasIpv6Loopback())
            QSKIP("This machine has no IPv6 loopback address.");
        QTcpServer squatter;
        OAuthConfiguration taken;
        // The client is told to use the port the squatter already holds on ::1.
        taken.loopbackPort = portHeldOnIpv6(squatter);
        QVERIFY(taken.loopbackPort != 0);

        Harness flow(taken);
        flow.endpoint.script({FakeTokenEndpoint::tokens("at-1", "rt-1")});
        if (error.isEmpty()) {
            flow.authorize(provider);
            QCOMPARE(flow.redirect.host(), QStringLiteral("127.0.0.1"));
            QCOMPARE(flow.redirect.port(), int(taken.loopbackPort));
            QCOMPARE(sendToLoopback(taken.loopbackPort,
                                    flow.redirectRequest("code=c&state=" + flow.state)),
                     okPage);
            QTRY_VERIFY(flow.ended());
            QCOMPARE(flow.failure(), QString());
        } else {
            // For Microsoft, authorize fails synchronously, before any URL is emitted.
            flow.client->authorize(provider, QStringLiteral("client-1"), {}, {});
            QCOMPARE(flow.failures->count(), 1);
            QCOMPARE(flow.failure(), error);
            QCOMPARE(flow.urls->count(), 0);
            QVERIFY(!flow.client->isRunning());
            // The IPv4 half was given up too.
            bool closed = false;
            QCOMPARE(sendToLoopback(taken.loopbackPort, "GET / HTTP/1.1\r\n\r\n", &closed),
                     QByteArray());
            QVERIFY(closed);
        }
        // No connection ever reached the program holding ::1.
        QVERIFY(!squatter.hasPendingConnections());
    }

    // Two flows in a row must differ in both state and PKCE challenge.
    void freshValuesPerFlow()
    {
        Harness first;
        first.authorize(QStringLiteral("google"));
        Harness second;
        second.authorize(QStringLiteral("google"));
        QVERIFY(first.state != second.state);
        QVERIFY(first.query.queryItemValue(QStringLiteral("code_challenge")) !=
                second.query.queryItemValue(QStringLiteral("code_challenge")));
    }

    // Each row is a template. hostileRedirect fills in the placeholders per flow, because state,
    // host and port are only known after authorize has run.
    void hostileRedirect_data()
    {
        QTest::addColumn<QByteArray>("request");
        const QByteArray tail = " HTTP/1.1\r\nHost: {host}\r\n\r\n";
        QTest::newRow("state differs in one character") << "GET /?code=c&state={badstate}" + tail;
        QTest::newRow("two state parameters") << "GET /?code=c&state={state}&state={state}" + tail;
        QTest::newRow("no state") << "GET /?code=c" + tail;
        QTest::newRow("fragment") << "GET /?code=c&state={state}#x" + tail;
        QTest::newRow("other path") << "GET /callback?code=c&state={state}" + tail;
        QTest::newRow("network-path target") << "GET //evil/?code=c&state={state}" + tail;
        QTest::newRow("absolute target") << "GET http://{host}/?code=c&state={state}" + tail;
        QTest::newRow("POST") << "POST /?code=c&state={state}" + tail;
        QTest::newRow("double space in request line") << "GET  /?code=c&state={state}" + tail;
        QTest::newRow("foreign port in Host")
            << QByteArray("GET /?code=c&state={state} HTTP/1.1\r\nHost: {hostname}:1\r\n\r\n");
        QTest::newRow("foreign Host") << QByteArray(
            "GET /?code=c&state={state} HTTP/1.1\r\nHost: evil.example:{port}\r\n\r\n");
        QTest::newRow("no Host") << QByteArray("GET /?code=c&state={state} HTTP/1.1\r\n\r\n");
        QTest::newRow("two Host headers") << QByteArray(
            "GET /?code=c&state={state} HTTP/1.1\r\nHost: {host}\r\nhost: {host}\r\n\r\n");
        QTest::newRow("code and error") << "GET /?code=c&error=x&state={state}" + tail;
        QTest::newRow("two codes") << "GET /?code=c&code=d&state={state}" + tail;
        QTest::newRow("two errors") << "GET /?error=x&error=y&state={state}" + tail;
        QTest::newRow("neither code nor error") << "GET /?state={state}" + tail;
        QTest::newRow("code with a space") << "GET /?code=a%20b&state={state}" + tail;
        QTest::newRow("request line with bare line feed")
            << QByteArray("GET /?code=c&state={state}\nX: HTTP/1.1\r\nHost: {host}\r\n\r\n");
        // The X-Pad header is left unfinished. hostileRedirect pads the request to 16385 bytes
        // without the blank line that ends the headers.
        QByteArray oversized = "GET /?code=c&state={state} HTTP/1.1\r\nHost: {host}\r\nX-Pad: ";
        QTest::newRow("oversized request") << oversized;
    }

    // A stray or hostile local request gets 400 and cannot end the flow; the
    // browser's real redirect still succeeds afterwards.
    void hostileRedirect()
    {
        QFETCH(QByteArray, request);
        Harness flow;
        flow.endpoint.script({FakeTokenEndpoint::tokens("at-1", "rt-1")});
        flow.authorize(QStringLiteral("google"));

        QByteArray badState = flow.state;
        // Setting index 10 to 'A', or to 'B' if it already was 'A', gives a state that differs in
        // exactly one character.
        badState[10] = badState.at(10) == 'A' ? 'B' : 'A';
        request.replace("{badstate}", badState)
            .replace("{state}", flow.state)
            .replace("{host}", flow.hostHeader())
            .replace("{hostname}", flow.redirect.host().toLatin1())
            .replace("{port}", QByteArray::number(flow.redirect.port()));
        // Pads the request to exactly 16385 bytes; for example, a 120-byte template gets 16265
        // bytes of 'a'.
        if (QByteArray(QTest::currentDataTag()) == "oversized request")
            request += QByteArray(16385 - request.size(), 'a');

        bool closed = false;
        // Every row must get badPage and a closed connection, with no code signal, no end of the
        // flow and no token request.
        QCOMPARE(sendToLoopback(flow.redirect.port(), request, &closed), badPage);
        QVERIFY(closed);
        QCOMPARE(flow.codes->count(), 0);
        QVERIFY(!flow.ended());
        QVERIFY(flow.endpoint.requests.isEmpty());

        // The listener is still running, so the genuine redirect sent afterwards still completes
        // the flow.
        QCOMPARE(sendToLoopback(flow.redirect.port(),
                                flow.redirectRequest("code=c&state=" + flow.state)),
                 okPage);
        QTRY_VERIFY(flow.ended());
        QCOMPARE(flow.failure(), QString());
    }

    // A connection that never completes its request is dropped after the
    // listener's deadline without an answer, and the flow goes on.
    void incompleteRequest()
    {
        OAuthConfiguration quick;
        // A 100 ms deadline lets the listener drop the stalled connection quickly.
        quick.browserRequestMs = 100;
        Harness flow(quick);
        flow.endpoint.script({FakeTokenEndpoint::tokens("at-1", "rt-1")});
        flow.authorize(QStringLiteral("google"));

        bool closed = false;
        const QByteArray partial = "GET /?code=c&state=" + flow.state + " HTTP/1.1\r\nHost: ";
        // The partial request never sends the blank line that ends its headers, so the listener
        // closes the connection after its deadline without answering.
        QCOMPARE(sendToLoopback(flow.redirect.port(), partial, &closed), QByteArray());
        QVERIFY(closed);
        QVERIFY(!flow.ended());

        QCOMPARE(sendToLoopback(flow.redirect.port(),
                                flow.redirectRequest("code=c&state=" + flow.state)),
                 okPage);
        QTRY_VERIFY(flow.ended());
        QCOMPARE(flow.failure(), QString());
    }

    void providerDenied()
    {
        Harness flow;
        flow.authorize(QStringLiteral("microsoft"));
        // An error redirect with the right state still gets okPage. It ends the flow at once with
        // the denied text, and no token request is made.
        QCOMPARE(sendToLoopback(flow.redirect.port(),
                                flow.redirectRequest("error=access_denied&state=" + flow.state)),
                 okPage);
        QCOMPARE(flow.failures->count(), 1);
        QCOMPARE(flow.failure(), denied);
        QCOMPARE(flow.tokens->count(), 0);
        QVERIFY(flow.endpoint.requests.isEmpty());
    }

    void interactiveFlowNeedsRefreshToken()
    {
        Harness flow;
        // The code exchange answers without a refresh token, which an interactive flow rejects.
        flow.endpoint.script({FakeTokenEndpoint::tokens("at-1", {})});
        flow.authorize(QStringLiteral("google"));
        sendToLoopback(flow.redirect.port(), flow.redirectRequest("code=c&state=" + flow.state));
        QTRY_VERIFY(flow.ended());
        QCOMPARE(flow.failure(), invalidResponse);
        QCOMPARE(flow.tokens->count(), 0);
    }

    void cancelClosesListener()
    {
        Harness flow;
        flow.authorize(QStringLiteral("google"));
        // cancel emits failed synchronously with the cancellation text and closes the listener.
        flow.client->cancel();
        QCOMPARE(flow.failures->count(), 1);
        QCOMPARE(flow.failure(), QStringLiteral("OAuth認可を取り消しました。"));
        bool closed = false;
        QCOMPARE(sendToLoopback(flow.redirect.port(),
                                flow.redirectRequest("code=c&state=" + flow.state), &closed),
                 QByteArray());
        QVERIFY(closed);
        // A second cancel on an idle client emits nothing more.
        flow.client->cancel();
        QCOMPARE(flow.failures->count(), 1);
    }

    void authorizationWaitExpires()
    {
        OAuthConfiguration quick;
        // 50 ms is the entire wait for the browser. No redirect is sent, so the flow ends with the
        // timeout text.
        quick.authorizationWaitMs = 50;
        Harness flow(quick);
        flow.authorize(QStringLiteral("google"));
        QTRY_VERIFY(flow.ended());
        QCOMPARE(flow.failure(), timedOut);
    }

    void secondStartIgnored()
    {
        Harness flow;
        // The endpoint never answers, so the first refresh stays running for the rest of the test.
        flow.endpoint.script({FakeTokenEndpoint::silent()});
        flow.client->refresh(QStringLiteral("google"), QStringLiteral("client-1"),
                             QStringLiteral("rt"), {});
        flow.client->authorize(QStringLiteral("google"), QStringLiteral("client-1"), {}, {});
        flow.client->refresh(QStringLiteral("google"), QStringLiteral("client-1"),
                             QStringLiteral("rt"), {});
        // While the client is busy, authorize emits no URL and the second refresh sends no
        // request, so only the first request reaches the endpoint.
        QCOMPARE(flow.urls->count(), 0);
        QTRY_COMPARE(flow.endpoint.requests.size(), 1);
        QVERIFY(!flow.ended());
        // cancel ends the running refresh with a single failure.
        flow.client->cancel();
        QCOMPARE(flow.failures->count(), 1);
    }

    void refusedStart_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<QString>("error");
        // An unknown provider and a whitespace-only client id share one message. A refresh token
        // that fails the token-text rule gets its own message.
        const QString unset = QStringLiteral(
            "OAuthプロバイダまたはクライアントIDが未設定です。アプリ登録情報を設定してください。");
        QTest::newRow("unknown provider")
            << QStringLiteral("yahoo") << QStringLiteral("c") << QStringLiteral("rt") << unset;
        QTest::newRow("blank client id")
            << QStringLiteral("google") << QStringLiteral("  ") << QStringLiteral("rt") << unset;
        QTest::newRow("unusable refresh token")
            << QStringLiteral("google") << QStringLiteral("c") << QStringLiteral("a b")
            << QStringLiteral("保存済みOAuth認可が不正です。再認可してください。");
    }

    void refusedStart()
    {
        QFETCH(QString, provider);
        QFETCH(QString, clientId);
        QFETCH(QString, refreshToken);
        QFETCH(QString, error);
        Harness flow;
        flow.client->refresh(provider, clientId, refreshToken, {});
        // The refusal is synchronous and sends nothing to the endpoint.
        QCOMPARE(flow.failures->count(), 1);
        QCOMPARE(flow.failure(), error);
        QVERIFY(flow.endpoint.requests.isEmpty());
        // The client is idle again.
        flow.endpoint.script({FakeTokenEndpoint::tokens("at", "rt")});
        flow.client->refresh(QStringLiteral("google"), QStringLiteral("c"), QStringLiteral("rt"),
                             {});
        QTRY_COMPARE(flow.tokens->count(), 1);
    }

    void refresh_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<int>("requests");

        const QString g = QStringLiteral("google");
        const QString m = QStringLiteral("microsoft");
        QTest::newRow("rotated refresh token")
            << g << Answers{FakeTokenEndpoint::tokens("at-2", "rt-2")} << QString()
            << QStringLiteral("at-2") << QStringLiteral("rt-2") << 1;
        // Microsoft omits refresh_token here, so the "rt-old" token passed to refresh is kept.
        QTest::newRow("old refresh token kept")
            << m << Answers{FakeTokenEndpoint::tokens("at-2", {})} << QString()
            << QStringLiteral("at-2") << QStringLiteral("rt-old") << 1;
        QTest::newRow("invalid_grant")
            << g << Answers{FakeTokenEndpoint::json(400, "{\"error\":\"invalid_grant\"}")}
            << expiredGrant << QString() << QString() << 1;
        QTest::newRow("invalid_client")
            << m << Answers{FakeTokenEndpoint::json(401, "{\"error\":\"invalid_client\"}")}
            << microsoftInvalidClient << QString() << QString() << 1;
        // A body of 131072 'x' bytes plus its JSON wrapper is larger than the accepted limit.
        QTest::newRow("oversized body")
            << g
            << Answers{FakeTokenEndpoint::json(200, "{\"a\":\"" + QByteArray(131072, 'x') + "\"}")}
            << QStringLiteral("OAuth応答がサイズ上限を超えています。") << QString() << QString()
            << 1;
        // The pad makes the whole body exactly 131072 bytes. The body with an empty pad is
        // measured and the difference is filled with 'x', so a body of exactly 131072 bytes is
        // still accepted.
        QTest::newRow("largest accepted body")
            << g
            << Answers{FakeTokenEndpoint::json(
                   200,
                   tokenBody(",\"pad\":\"" +
                             QByteArray(131072 - tokenBody(",\"pad\":\"\"").size(), 'x') + "\""))}
            << QString() << QStringLiteral("ya29.a-b_c~d+e/f==") << QStringLiteral("1//refresh")
            << 1;
        // The 307 answer counts as a failure, and the second scripted answer is never requested.
        QTest::newRow("redirect not followed")
            << g
            << Answers{FakeTokenEndpoint::raw("HTTP/1.1 307 Temporary Redirect\r\nLocation: "
                                              "/token\r\nContent-Length: 0\r\n\r\n"),
                       FakeTokenEndpoint::tokens("at-2", "rt-2")}
            << genericFailure << QString() << QString() << 1;
        // Qt's HTTP stack sends a request once more when the connection closed
        // before any answer; the second attempt gets the endpoint's 500.
        QTest::newRow("connection closed without answer")
            << g << Answers{FakeTokenEndpoint::raw({})} << genericFailure << QString() << QString()
            << 2;
        // The endpoint takes the request but never replies, so only the token deadline ends the
        // flow.
        QTest::newRow("slow answer")
            << g << Answers{FakeTokenEndpoint::silent()} << timedOut << QString() << QString() << 1;
    }

    void refresh()
    {
        QFETCH(QString, provider);
        QFETCH(Answers, answers);
        QFETCH(QString, error);
        QFETCH(QString, accessToken);
        QFETCH(QString, refreshToken);
        QFETCH(int, requests);

        OAuthConfiguration quick;
        quick.tokenRequestMs = 300; // the "slow answer" row waits for this deadline
        Harness flow(quick);
        flow.endpoint.script(answers);
        // before and after bracket the moment the client reads its clock. The check expects a
        // 3600-second lifetime, so expiresAt must fall one hour after that window.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        flow.client->refresh(provider, QStringLiteral("client-1"), QStringLiteral("rt-old"),
                             QStringLiteral("s3cret"));
        QTRY_VERIFY(flow.ended());
        const QDateTime after = QDateTime::currentDateTimeUtc();
        // Exactly one terminal signal fires per flow.
        QCOMPARE(flow.tokens->count() + flow.failures->count(), 1);
        QCOMPARE(flow.failure(), error);
        QCOMPARE(flow.result().accessToken, accessToken);
        QCOMPARE(flow.result().refreshToken, refreshToken);
        if (error.isEmpty()) {
            QVERIFY(flow.result().expiresAt >= before.addSecs(3600));
            QVERIFY(flow.result().expiresAt <= after.addSecs(3600));
        }

        // Redirects are not followed.
        QCOMPARE(flow.endpoint.requests.size(), requests);
        // The first request always carries the refresh grant with the given token, client id and
        // secret, whatever the answer was.
        const FakeTokenEndpoint::Request& sent = flow.endpoint.requests.first();
        QCOMPARE(sent.field(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
        QCOMPARE(sent.field(QStringLiteral("refresh_token")), QStringLiteral("rt-old"));
        QCOMPARE(sent.field(QStringLiteral("client_id")), QStringLiteral("client-1"));
        QCOMPARE(sent.field(QStringLiteral("client_secret")), QStringLiteral("s3cret"));
        // Only Microsoft repeats the scope on refresh; Google's request has no scope field at all.
        QCOMPARE(sent.field(QStringLiteral("scope")),
                 provider == QLatin1String("microsoft") ? microsoftScopes : QString());
        QCOMPARE(sent.hasField(QStringLiteral("scope")), provider == QLatin1String("microsoft"));
    }
};

QTEST_GUILESS_MAIN(OAuthClientTest)
#include "tst_oauthclient.moc"
