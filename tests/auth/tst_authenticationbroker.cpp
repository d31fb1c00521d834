/*
 * Tests AuthenticationBroker, which hands out the secret for one side of an account through a
 * callback. For password sides it reads the stored password. For OAuth sides it decodes the stored
 * authorization and refreshes it at the provider's token URL. Here both Google and Microsoft point
 * that URL at a FakeTokenEndpoint. The tests check the access-token cache and its expiry margin,
 * storage of a rotated refresh token, and aborts through invalidate, forget and destruction. They
 * also check transient() and which client secret a refresh sends.
 */
#include "AuthenticationBroker.h"
#include "CredentialStore.h"
#include "FakeTokenEndpoint.h"
#include "KeyringSupport.h"
#include "OAuthClient.h"
#include "TestAccounts.h"

#include <QTest>
#include <QUuid>

#include <memory>

using namespace quillbrook;
using quillbrook::test::makeServer;

namespace {

const QString aborted = QStringLiteral("アカウントの情報取得を中断しました。");
const QString badBlob =
    QStringLiteral("OAuth認可が不正です。パスワードへは切り替えません。再認可してください。");

// Shared through a shared_ptr with the callback, so a callback that fires late, or never, touches
// no destroyed local. calls catches a callback that runs more than once.
struct Acquired
{
    bool done = false;
    int calls = 0;
    QString secret;
    QString error;
};

constexpr Authentication plain = Authentication::Plain;
constexpr Authentication login = Authentication::Login;
constexpr Authentication oauth = Authentication::OAuth2;

ServerSettings server(Authentication authentication,
                      const QString& provider = QStringLiteral("google"))
{
    return makeServer(993, authentication, provider);
}

// A new UUID per account keeps credential entries and cache keys apart between tests and between
// accounts in one test. Both sides are built alike, and only SMTP moves to port 465.
Account account(Authentication authentication, const QString& provider = QStringLiteral("google"))
{
    Account result;
    result.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    result.email = QStringLiteral("user@example.com");
    result.imap = server(authentication, provider);
    result.smtp = server(authentication, provider);
    result.smtp.port = 465;
    return result;
}

QString blob(const QString& token)
{
    return OAuthClient::encodeRefreshToken(token);
}

} // namespace

class AuthenticationBrokerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CredentialStore> store;
    std::unique_ptr<FakeTokenEndpoint> endpoint;
    std::unique_ptr<AuthenticationBroker> broker;

    std::shared_ptr<Acquired> acquire(const Account& target, ServerSide side = ServerSide::Imap)
    {
        auto result = std::make_shared<Acquired>();
        broker->acquire(target, side, [result](QString secret, QString error) {
            ++result->calls;
            result->done = true;
            result->secret = secret;
            result->error = error;
        });
        return result;
    }

    static bool finished(const std::shared_ptr<Acquired>& result)
    {
        return QTest::qWaitFor([&] { return result->done; }, 20000);
    }

    // An OAuth account whose stored IMAP authorization is `refreshToken`.
    Account storedOAuthAccount(const QString& refreshToken,
                               const QString& provider = QStringLiteral("google"))
    {
        // Only the IMAP side gets an entry. The SMTP side of the same account has none.
        const Account result = account(oauth, provider);
        const QString error =
            storeNow(*store, secretKey(result.id, ServerSide::Imap, oauth), blob(refreshToken));
        if (!error.isEmpty())
            qWarning("storing the authorization failed");
        return result;
    }

private slots:
    void initTestCase() { registerMetaTypes(); }

    void init()
    {
        store = std::make_unique<CredentialStore>(QStringLiteral("Quillbrook"));
        endpoint = std::make_unique<FakeTokenEndpoint>();
        OAuthConfiguration configuration;
        const QUrl authorization(QStringLiteral("http://127.0.0.1:9/authorize"));
        // Both providers' token URLs go to the fake endpoint, so every refresh becomes a recorded
        // request.
        configuration.google = {authorization, endpoint->url()};
        configuration.microsoft = {authorization, endpoint->url()};
        broker = std::make_unique<AuthenticationBroker>(store.get(), nullptr, configuration);
    }

    // The broker goes first, before the endpoint it talks to and the store it reads.
    void cleanup()
    {
        broker.reset();
        endpoint.reset();
        store.reset();
    }

    void password_data()
    {
        QTest::addColumn<Authentication>("authentication");
        QTest::addColumn<ServerSide>("side");
        QTest::addColumn<QString>("password");
        QTest::newRow("PLAIN over IMAP") << plain << ServerSide::Imap << QStringLiteral("pw-imap");
        QTest::newRow("LOGIN over SMTP") << login << ServerSide::Smtp << QStringLiteral("pw-smtp");
    }

    void password()
    {
        QFETCH(Authentication, authentication);
        QFETCH(ServerSide, side);
        QFETCH(QString, password);
        const Account target = account(authentication);
        QCOMPARE(storeNow(*store, secretKey(target.id, side, authentication), password), QString());
        const auto result = acquire(target, side);
        QVERIFY(finished(result));
        QCOMPARE(result->error, QString());
        QCOMPARE(result->secret, password);
        // Password sides never reach the token endpoint.
        QVERIFY(endpoint->requests.isEmpty());
    }

    void missingPassword()
    {
        const auto result = acquire(account(plain));
        QVERIFY(finished(result));
        QCOMPARE(result->secret, QString());
        QVERIFY(!result->error.isEmpty());
    }

    void refused_data()
    {
        QTest::addColumn<Account>("target");
        QTest::addColumn<QString>("error");
        Account noHost = account(plain);
        noHost.imap.host.clear();
        QTest::newRow("invalid account")
            << noHost
            << QStringLiteral("サーバ、ポート番号、アカウント名を正しく入力してください。");
        Account noProvider = account(oauth);
        noProvider.imap.oauthProvider.clear();
        QTest::newRow("oauth without provider")
            << noProvider
            << QStringLiteral("OAuthのプロバイダとアプリ登録情報を設定し、認可してください。");
    }

    void refused()
    {
        QFETCH(Account, target);
        QFETCH(QString, error);
        const auto result = acquire(target);
        // Done is checked without waiting, because a refusal reaches the callback inside acquire()
        // itself.
        QVERIFY(result->done);
        QCOMPARE(result->error, error);
        QCOMPARE(result->secret, QString());
    }

    // The second acquisition within the token's lifetime is served from the
    // cache; the rotated refresh token replaced the stored one.
    void cachedAccessToken()
    {
        const Account target = storedOAuthAccount(QStringLiteral("rt-1"));
        endpoint->script({FakeTokenEndpoint::tokens("at-1", "rt-2", 3600)});
        const auto first = acquire(target);
        QVERIFY(finished(first));
        QCOMPARE(first->error, QString());
        QCOMPARE(first->secret, QStringLiteral("at-1"));
        QCOMPARE(endpoint->requests.size(), 1);
        // The first refresh sends the stored refresh token rt-1.
        QCOMPARE(endpoint->requests.first().field(QStringLiteral("refresh_token")),
                 QStringLiteral("rt-1"));

        const auto second = acquire(target);
        QVERIFY(second->done); // at once, without the credential store
        QCOMPARE(second->secret, QStringLiteral("at-1"));
        QCOMPARE(endpoint->requests.size(), 1);

        // The SMTP side has its own entry and cache key.
        const auto smtp = acquire(target, ServerSide::Smtp);
        QVERIFY(finished(smtp));
        QVERIFY(!smtp->error.isEmpty());
        QCOMPARE(endpoint->requests.size(), 1);
    }

    void expiringToken_data()
    {
        QTest::addColumn<int>("lifetime");
        QTest::addColumn<int>("requests");
        // The rows show that a token with 60 seconds or less to live is refreshed on the next
        // acquisition, while one with 600 seconds is served from the cache.
        QTest::newRow("30 s left: refreshed again") << 30 << 2;
        QTest::newRow("60 s left: refreshed again") << 60 << 2;
        QTest::newRow("10 min left: cached") << 600 << 1;
    }

    void expiringToken()
    {
        QFETCH(int, lifetime);
        QFETCH(int, requests);
        const Account target = storedOAuthAccount(QStringLiteral("rt-1"));
        endpoint->script({FakeTokenEndpoint::tokens("at-1", "rt-1", lifetime),
                          FakeTokenEndpoint::tokens("at-2", "rt-1", lifetime)});
        const auto first = acquire(target);
        QVERIFY(finished(first));
        QCOMPARE(first->secret, QStringLiteral("at-1"));
        const auto second = acquire(target);
        QVERIFY(finished(second));
        QCOMPARE(second->error, QString());
        QCOMPARE(second->secret, requests == 1 ? QStringLiteral("at-1") : QStringLiteral("at-2"));
        QCOMPARE(endpoint->requests.size(), requests);
    }

    // The rotated refresh token is in the store when the access token is
    // handed out: a store of its own, with its own queue, reads it there.
    void rotatedTokenStoredFirst()
    {
        const Account target = storedOAuthAccount(QStringLiteral("rt-1"));
        endpoint->script({FakeTokenEndpoint::tokens("at-2", "rt-2")});
        CredentialStore observer(QStringLiteral("Quillbrook"));
        auto seen = std::make_shared<StoredValue>();
        bool observed = false;
        const QString key = secretKey(target.id, ServerSide::Imap, oauth);
        // The store is read inside the callback, so the entry must already hold rt-2 when the
        // access token is handed over.
        broker->acquire(target, ServerSide::Imap, [&, seen](QString secret, QString error) {
            QCOMPARE(error, QString());
            QCOMPARE(secret, QStringLiteral("at-2"));
            observer.read(
                key,
                [&, seen](QString value, QString readError) {
                    *seen = {value, readError};
                    observed = true;
                },
                false);
        });
        QVERIFY(QTest::qWaitFor([&] { return observed; }, 20000));
        QCOMPARE(seen->error, QString());
        QCOMPARE(seen->value, blob(QStringLiteral("rt-2")));
    }

    void unchangedRefreshTokenKept()
    {
        const Account target =
            storedOAuthAccount(QStringLiteral("rt-1"), QStringLiteral("microsoft"));
        // The Microsoft-style answer carries no refresh_token, so the stored authorization must
        // stay rt-1.
        endpoint->script({FakeTokenEndpoint::tokens("at-1", {})});
        const auto result = acquire(target);
        QVERIFY(finished(result));
        QCOMPARE(result->secret, QStringLiteral("at-1"));
        QCOMPARE(readNow(*store, secretKey(target.id, ServerSide::Imap, oauth)).value,
                 blob(QStringLiteral("rt-1")));
    }

    // invalidate while the refresh runs: the acquisition ends as aborted, the
    // late tokens are neither cached nor written over the stored entry.
    void invalidateDuringRefresh()
    {
        const Account target = storedOAuthAccount(QStringLiteral("rt-1"));
        // The first request is held unanswered. The second scripted answer is there only for the
        // acquisition made after invalidate.
        endpoint->script({FakeTokenEndpoint::silent(), FakeTokenEndpoint::tokens("at-3", "rt-3")});
        const auto result = acquire(target);
        // Waits until the refresh request really reached the endpoint before invalidating.
        QTRY_COMPARE(endpoint->requests.size(), 1);
        broker->invalidate(target.id);
        // The late answer arrives after invalidate and must be dropped.
        endpoint->answerHeld(FakeTokenEndpoint::tokens("at-2", "rt-2"));
        QVERIFY(finished(result));
        QCOMPARE(result->error, aborted);
        QCOMPARE(result->secret, QString());
        QCOMPARE(readNow(*store, secretKey(target.id, ServerSide::Imap, oauth)).value,
                 blob(QStringLiteral("rt-1")));

        const auto next = acquire(target);
        QVERIFY(finished(next));
        // at-3 comes from a new request, so neither the late at-2 was cached nor the aborted
        // acquisition reused.
        QCOMPARE(next->secret, QStringLiteral("at-3"));
        QCOMPARE(endpoint->requests.size(), 2);
        // The aborted acquisition's callback ran exactly once, and the late answer did not call it
        // again.
        QCOMPARE(result->calls, 1);
    }

    void invalidateDropsCache()
    {
        const Account target = storedOAuthAccount(QStringLiteral("rt-1"));
        const Account other = storedOAuthAccount(QStringLiteral("rt-9"));
        // Answers are used in request order: target, other, then target again after invalidate.
        endpoint->script({FakeTokenEndpoint::tokens("at-1", "rt-1"),
                          FakeTokenEndpoint::tokens("at-9", "rt-9"),
                          FakeTokenEndpoint::tokens("at-2", "rt-1")});
        QVERIFY(finished(acquire(target)));
        QVERIFY(finished(acquire(other)));
        broker->invalidate(target.id);
        const auto again = acquire(target);
        QVERIFY(finished(again));
        QCOMPARE(again->secret, QStringLiteral("at-2"));
        const auto untouched = acquire(other);
        // Done at once, because other's cached token survives invalidate(target.id).
        QVERIFY(untouched->done);
        QCOMPARE(untouched->secret, QStringLiteral("at-9"));
        QCOMPARE(endpoint->requests.size(), 3);
    }

    void forgetCancelsRefresh()
    {
        const Account target = storedOAuthAccount(QStringLiteral("rt-1"));
        endpoint->script({FakeTokenEndpoint::silent()});
        const auto result = acquire(target);
        // Waits until the held refresh request is recorded before forget runs.
        QTRY_COMPARE(endpoint->requests.size(), 1);
        broker->forget(target.id);
        QVERIFY(finished(result));
        QCOMPARE(result->error, QStringLiteral("OAuth認可を取り消しました。"));
        QCOMPARE(result->secret, QString());
    }

    // A failed refresh never falls back to the password of the same server.
    void refreshFailureGivesNoPassword()
    {
        const Account target = storedOAuthAccount(QStringLiteral("rt-1"));
        // A password is stored for the same side under the plain key, to prove that it is never
        // handed out instead.
        QCOMPARE(storeNow(*store, secretKey(target.id, ServerSide::Imap, plain),
                          QStringLiteral("old-password")),
                 QString());
        endpoint->script({FakeTokenEndpoint::json(400, "{\"error\":\"invalid_grant\"}")});
        const auto result = acquire(target);
        QVERIFY(finished(result));
        QCOMPARE(result->error, QStringLiteral("OAuth認可が失効しています。再認可してください。"));
        QCOMPARE(result->secret, QString());
    }

    void storedBlobOfOtherKind()
    {
        const Account target = account(oauth);
        // A stored authorization of another kind is refused before any request is made.
        QCOMPARE(
            storeNow(*store, secretKey(target.id, ServerSide::Imap, oauth),
                     QStringLiteral("{\"kind\":\"oauth-refresh-v2\",\"refresh_token\":\"rt\"}")),
            QString());
        const auto result = acquire(target);
        QVERIFY(finished(result));
        QCOMPARE(result->error, badBlob);
        QVERIFY(endpoint->requests.isEmpty());
    }

    void destroyedDuringRefresh()
    {
        const Account target = storedOAuthAccount(QStringLiteral("rt-1"));
        endpoint->script({FakeTokenEndpoint::silent()});
        const auto result = acquire(target);
        QTRY_COMPARE(endpoint->requests.size(), 1);
        // The broker is destroyed while its refresh request is held.
        broker.reset();
        endpoint->answerHeld(FakeTokenEndpoint::tokens("at-2", "rt-2"));
        // Leaves time for the late answer to reach a callback, if any were still attached.
        QTest::qWait(100);
        QVERIFY(!result->done);
    }

    void transient_data()
    {
        QTest::addColumn<Authentication>("authentication");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<QString>("refreshBlob");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        // Each row gives the secret typed in, the expected access token, the new authorization,
        // the expected error and the expected number of token requests.
        QTest::newRow("password unchanged")
            << login << QStringLiteral("pw") << QStringLiteral("pw") << QString() << QString() << 0;
        QTest::newRow("oauth authorization refreshed")
            << oauth << blob(QStringLiteral("rt-1")) << QStringLiteral("at-1")
            << blob(QStringLiteral("rt-2")) << QString() << 1;
        QTest::newRow("oauth with a password typed in")
            << oauth << QStringLiteral("pw") << QString() << QString() << badBlob << 0;
        // authenticationFromStored(3) gives an authentication the broker does not know.
        QTest::newRow("unknown authentication")
            << authenticationFromStored(3) << QStringLiteral("pw") << QString() << QString()
            << QStringLiteral("不明な認証方式です。") << 0;
    }

    void transient()
    {
        QFETCH(Authentication, authentication);
        QFETCH(QString, secret);
        QFETCH(QString, accessToken);
        QFETCH(QString, refreshBlob);
        QFETCH(QString, error);
        QFETCH(int, requests);
        endpoint->script({FakeTokenEndpoint::tokens("at-1", "rt-2")});
        // Starts from OAuth settings with a provider and then overrides only the authentication
        // kind.
        ServerSettings settings = server(oauth);
        settings.authentication = authentication;
        bool done = false;
        QString gotSecret, gotBlob, gotError;
        broker->transient(settings, secret, [&](QString s, QString b, QString e) {
            gotSecret = s;
            gotBlob = b;
            gotError = e;
            done = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
        QCOMPARE(gotError, error);
        QCOMPARE(gotSecret, accessToken);
        QCOMPARE(gotBlob, refreshBlob);
        QCOMPARE(endpoint->requests.size(), requests);
    }

    void clientSecret_data()
    {
        QTest::addColumn<bool>("handOver");
        QTest::addColumn<bool>("useDefault");
        QTest::addColumn<QString>("configuredId");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("sent");
        // Every row expects client_id client-1 in the request. Only Google, with the handed-over
        // client id matching client-1, gets the handed-over secret. Another id or a Microsoft
        // account sends no secret. Without setClientSettings, the built-in Google secret is sent.
        QTest::newRow("own registration of the account")
            << true << false << QStringLiteral("client-1") << QStringLiteral("google")
            << QStringLiteral("own-secret");
        QTest::newRow("account of another registration")
            << true << false << QStringLiteral("client-2") << QStringLiteral("google") << QString();
        QTest::newRow("microsoft is a public client") << true << false << QStringLiteral("client-1")
                                                      << QStringLiteral("microsoft") << QString();
        QTest::newRow("nothing handed over: the built-in secret")
            << false << true << QString() << QStringLiteral("google")
            << builtInGoogleClientSecret();
    }

    // The Google secret sent with a refresh is the one that belongs to the
    // stored authorization's client id.
    void clientSecret()
    {
        QFETCH(bool, handOver);
        QFETCH(bool, useDefault);
        QFETCH(QString, configuredId);
        QFETCH(QString, provider);
        QFETCH(QString, sent);
        if (handOver) {
            SystemSettings settings;
            settings.googleUseDefault = useDefault;
            settings.googleClientId = configuredId;
            broker->setClientSettings(settings, QStringLiteral("own-secret"));
        }
        const Account target = storedOAuthAccount(QStringLiteral("rt-1"), provider);
        endpoint->script({FakeTokenEndpoint::tokens("at-1", "rt-1")});
        QVERIFY(finished(acquire(target)));
        QCOMPARE(endpoint->requests.size(), 1);
        const FakeTokenEndpoint::Request& request = endpoint->requests.first();
        QCOMPARE(request.field(QStringLiteral("client_id")), QStringLiteral("client-1"));
        // An absent field also reads as empty. Checking hasField tells a missing client_secret
        // apart from one sent empty.
        QCOMPARE(request.hasField(QStringLiteral("client_secret")), !sent.isEmpty());
        QCOMPARE(request.field(QStringLiteral("client_secret")), sent);
    }
};

QTEST_GUILESS_MAIN(AuthenticationBrokerTest)
#include "tst_authenticationbroker.moc"
