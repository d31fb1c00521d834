// The two browser authorizations on their own: the flow the account dialog
// starts ends exactly once, with the authorization or the reason, whatever
// the browser and the user do; a re-authorization writes the new
// authorization to the real keyring, for the other side too when one
// authorization serves both, and makes the broker use it. The token endpoint
// is local and scripted; the browser is played by the test.

#include "AuthenticationBroker.h"
#include "CredentialStore.h"
#include "FakeTokenEndpoint.h"
#include "KeyringSupport.h"
#include "LoopbackBrowser.h"
#include "OAuthClient.h"
#include "OAuthFlow.h"
#include "Reauthorization.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

// Registers ServerSettings as a metatype so that it can serve as a column type in QTest::addColumn
// in the reauthorization data table.
Q_DECLARE_METATYPE(quillbrook::ServerSettings)

using namespace quillbrook;

namespace {

// Expected reasons, compared word for word with the second argument of the flow's or the
// reauthorization's finished signal.
const QString cancelled = QStringLiteral("OAuth認可を取り消しました。");
const QString denied = QStringLiteral("OAuth認可が拒否または取り消されました。");
const QString noBrowser = QStringLiteral("外部ブラウザを開けませんでした。");
const QString noClient = QStringLiteral(
    "OAuthプロバイダまたはクライアントIDが未設定です。アプリ登録情報を設定してください。");
// Default registration for oauthSide and for starting flows; a row with an empty registration
// makes the flow end before any page is opened.
const QString clientId = QStringLiteral("flow-client");

// Stands in for the system browser: keeps the pages it was asked to open.
struct Browser
{
    // Value the opener returns to the flow; false still records the page, which is why the "no
    // browser opens" row expects one page and the noBrowser reason.
    bool works = true;
    QList<QUrl> opened;

    // The lambda captures this, so the Browser must outlive whatever holds the opener; each test
    // declares it before the flow or reauthorization that uses it, so it is destroyed after them.
    OAuthFlow::BrowserOpener opener()
    {
        return [this](const QUrl& url) {
            opened.append(url);
            return works;
        };
    }

    // Reads redirect_uri from the latest page, fully decoded so that host and port parse; requires
    // at least one opened page.
    QUrl redirect() const
    {
        return QUrl(QUrlQuery(opened.last())
                        .queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    }

    // The provider sends the browser back with `query` and the page's state.
    QByteArray comeBack(const QByteArray& query) const
    {
        // Echoes the state of the latest page, so the loopback listener treats the request as the
        // answer to that page.
        const QByteArray state =
            QUrlQuery(opened.last()).queryItemValue(QStringLiteral("state")).toLatin1();
        const QUrl target = redirect();
        // Writes a raw HTTP GET to the loopback port and returns the reply bytes; the tests only
        // check that they start with a 200 status line.
        return sendToLoopback(quint16(target.port()),
                              "GET /?" + query + "&state=" + state +
                                  " HTTP/1.1\r\nHost: " + target.host().toLatin1() + ':' +
                                  QByteArray::number(target.port()) + "\r\n\r\n");
    }
};

// Listening succeeds only if no one holds the port; the probe closes when it goes out of scope, so
// the check leaves the port free.
bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

// Builds one OAuth2 TLS side for the microsoft provider; changing user or registration makes it
// differ from the IMAP side built with the defaults.
ServerSettings oauthSide(const QString& user, const QString& registration = clientId)
{
    ServerSettings side;
    side.host = QStringLiteral("127.0.0.1");
    side.port = 993;
    side.user = user;
    side.authentication = Authentication::OAuth2;
    side.encryption = Encryption::Tls;
    side.oauthProvider = QStringLiteral("microsoft");
    side.oauthClientId = registration;
    return side;
}

} // namespace

class OAuthFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endsExactlyOnce_data();
    void endsExactlyOnce();
    void reauthorizationStoresTheNewAuthorization_data();
    void reauthorizationStoresTheNewAuthorization();

private:
    // Both providers point at the same scripted token endpoint, so rows and tests share its script
    // and request list and must clear it first.
    OAuthConfiguration configuration;
    FakeTokenEndpoint tokenEndpoint;
};

void OAuthFlowTest::initTestCase()
{
    registerMetaTypes();
    // Nothing ever fetches this address: the test's opener only records the page.
    const QUrl authorization(QStringLiteral("http://127.0.0.1:9/authorize"));
    configuration.google = {authorization, tokenEndpoint.url()};
    configuration.microsoft = {authorization, tokenEndpoint.url()};
}

void OAuthFlowTest::endsExactlyOnce_data()
{
    QTest::addColumn<QString>("registration");
    QTest::addColumn<bool>("browserWorks");
    // What happens while the page is open: "consent", "deny", "cancel" or nothing.
    QTest::addColumn<QString>("step");
    // Refresh token the scripted exchange returns, and whose encoding the finished signal should
    // carry.
    QTest::addColumn<QString>("refreshToken");
    QTest::addColumn<QString>("error");
    // Pages handed to the browser, and codes it brought back.
    QTest::addColumn<int>("pages");
    // Counts both authorizationReceived signals and token endpoint requests, since only a returned
    // code reaches the endpoint.
    QTest::addColumn<int>("received");

    // Only consent returns a code, so it is the only row with one received authorization and an
    // empty error.
    QTest::newRow("the user consents") << clientId << true << "consent"
                                       << "1//granted" << QString() << 1 << 1;
    QTest::newRow("the provider refuses")
        << clientId << true << "deny" << QString() << denied << 1 << 0;
    QTest::newRow("the user cancels")
        << clientId << true << "cancel" << QString() << cancelled << 1 << 0;
    QTest::newRow("no browser opens")
        << clientId << false << "" << QString() << noBrowser << 1 << 0;
    // Without a registration the flow fails before building a page, so nothing is opened (pages
    // 0).
    QTest::newRow("no registration") << QString() << true << "" << QString() << noClient << 0 << 0;
}

void OAuthFlowTest::endsExactlyOnce()
{
    QFETCH(QString, registration);
    QFETCH(bool, browserWorks);
    QFETCH(QString, step);
    QFETCH(QString, refreshToken);
    QFETCH(QString, error);
    QFETCH(int, pages);
    QFETCH(int, received);

    // The endpoint outlives each row, so earlier requests are cleared before counting this row's.
    tokenEndpoint.requests.clear();
    tokenEndpoint.script({FakeTokenEndpoint::tokens("access-1", refreshToken.toLatin1())});
    Browser browser;
    browser.works = browserWorks;
    OAuthFlow flow(configuration, nullptr, browser.opener());
    QSignalSpy finished(&flow, &OAuthFlow::finished);
    QSignalSpy authorizationReceived(&flow, &OAuthFlow::authorizationReceived);
    QCOMPARE(flow.state(), OAuthFlow::State::Ready);
    flow.start(QStringLiteral("microsoft"), registration, QStringLiteral("hanako"), QString());

    // For rows that open a page, the flow must still be waiting with no finished signal before the
    // browser comes back, so finishing early would fail here.
    if (step == QLatin1String("consent") || step == QLatin1String("deny") ||
        step == QLatin1String("cancel")) {
        QCOMPARE(flow.state(), OAuthFlow::State::WaitingForBrowser);
        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(finished.size(), 0);
    }
    if (step == QLatin1String("consent"))
        QVERIFY(browser.comeBack("code=code-1").startsWith("HTTP/1.1 200"));
    else if (step == QLatin1String("deny"))
        QVERIFY(browser.comeBack("error=access_denied").startsWith("HTTP/1.1 200"));
    else if (step == QLatin1String("cancel"))
        flow.cancel();

    // QTRY, because the code exchange and the listener's reply arrive through the event loop.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(browser.opened.size(), pages);
    QCOMPARE(finished.first().at(0).toString(), OAuthClient::encodeRefreshToken(refreshToken));
    QCOMPARE(finished.first().at(1).toString(), error);
    QCOMPARE(authorizationReceived.size(), received);
    QCOMPARE(tokenEndpoint.requests.size(), received);
    QCOMPARE(flow.state(), OAuthFlow::State::Finished);
    // Nobody listens for the browser any more.
    if (!browser.opened.isEmpty())
        QVERIFY(portIsFree(quint16(browser.redirect().port())));

    // A finished flow neither ends again nor starts over.
    flow.cancel();
    flow.start(QStringLiteral("microsoft"), clientId, QStringLiteral("hanako"), QString());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(browser.opened.size(), pages);
}

void OAuthFlowTest::reauthorizationStoresTheNewAuthorization_data()
{
    QTest::addColumn<ServerSettings>("smtp");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("error");
    // The refresh tokens the keyring holds afterwards.
    QTest::addColumn<QString>("imapToken");
    QTest::addColumn<QString>("smtpToken");

    // Plain authentication with provider and client cleared, so this SMTP side cannot share the
    // IMAP authorization.
    ServerSettings password = oauthSide(QStringLiteral("hanako"));
    password.authentication = Authentication::Plain;
    password.oauthProvider.clear();
    password.oauthClientId.clear();

    // Only a side with the same provider, user and registration gets the renewed token; every
    // other row keeps "1//smtp-old", and cancelling keeps both old tokens.
    QTest::newRow("one authorization serves both sides")
        << oauthSide(QStringLiteral("hanako")) << false << QString() << "1//renewed"
        << "1//renewed";
    QTest::newRow("the other side logs in as another user")
        << oauthSide(QStringLiteral("jiro")) << false << QString() << "1//renewed"
        << "1//smtp-old";
    QTest::newRow("the other side uses another registration")
        << oauthSide(QStringLiteral("hanako"), QStringLiteral("other-client")) << false << QString()
        << "1//renewed"
        << "1//smtp-old";
    QTest::newRow("the other side uses a password")
        << password << false << QString() << "1//renewed"
        << "1//smtp-old";
    QTest::newRow("cancelled") << oauthSide(QStringLiteral("hanako")) << true << cancelled
                               << "1//imap-old"
                               << "1//smtp-old";
}

void OAuthFlowTest::reauthorizationStoresTheNewAuthorization()
{
    QFETCH(ServerSettings, smtp);
    QFETCH(bool, cancel);
    QFETCH(QString, error);
    QFETCH(QString, imapToken);
    QFETCH(QString, smtpToken);

    Account account;
    // A fresh id per row keeps this row's keys apart from earlier rows' entries in the real
    // keyring.
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = QStringLiteral("hanako@example.jp");
    account.imap = oauthSide(QStringLiteral("hanako"));
    account.smtp = smtp;
    CredentialStore credentials(QStringLiteral("Quillbrook"));
    const QString imapKey = secretKey(account.id, ServerSide::Imap, Authentication::OAuth2);
    const QString smtpKey = secretKey(account.id, ServerSide::Smtp, Authentication::OAuth2);
    // storeNow returns an empty string on success, so any keyring error shows up in the
    // comparison.
    QCOMPARE(storeNow(credentials, imapKey,
                      OAuthClient::encodeRefreshToken(QStringLiteral("1//imap-old"))),
             QString());
    QCOMPARE(storeNow(credentials, smtpKey,
                      OAuthClient::encodeRefreshToken(QStringLiteral("1//smtp-old"))),
             QString());

    // The broker holds an access token from the old authorization.
    AuthenticationBroker broker(&credentials, nullptr, configuration);
    tokenEndpoint.requests.clear();
    // Trace: the first acquire uses response 0 (access-old); consent uses response 1, the code
    // exchange giving "1//renewed"; the acquire after it uses response 2 with that token. When
    // cancelled, only response 0 is consumed.
    tokenEndpoint.script({FakeTokenEndpoint::tokens("access-old", QByteArray()),
                          FakeTokenEndpoint::tokens("access-new", "1//renewed"),
                          FakeTokenEndpoint::tokens("access-after", QByteArray())});
    QString secret;
    QString failure;
    broker.acquire(account, ServerSide::Imap,
                   [&secret, &failure](const QString& value, const QString& error) {
                       secret = value;
                       failure = error;
                   });
    // acquire answers through its callback later, so the test waits for a secret and prints the
    // failure if none comes.
    QTRY_VERIFY2(!secret.isEmpty(), qPrintable(failure));
    QCOMPARE(secret, QStringLiteral("access-old"));

    Browser browser;
    // The IMAP side uses OAuth2, so a reauthorization applies to it.
    QVERIFY(Reauthorization::applies(account, ServerSide::Imap));
    Reauthorization renewal(account, ServerSide::Imap, &credentials, &broker, configuration,
                            nullptr, browser.opener());
    QSignalSpy finished(&renewal, &Reauthorization::finished);
    renewal.start(QString());
    // The page is opened synchronously within start.
    QCOMPARE(browser.opened.size(), 1);
    // The browser offers the side's own user.
    QCOMPARE(QUrlQuery(browser.opened.first()).queryItemValue(QStringLiteral("login_hint")),
             QStringLiteral("hanako"));
    if (cancel)
        renewal.cancel();
    else
        QVERIFY(browser.comeBack("code=code-2").startsWith("HTTP/1.1 200"));
    // Both consent and cancel must end with exactly one finished signal, whose only checked
    // argument is the reason.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toString(), error);

    QCOMPARE(readNow(credentials, imapKey).value, OAuthClient::encodeRefreshToken(imapToken));
    QCOMPARE(readNow(credentials, smtpKey).value, OAuthClient::encodeRefreshToken(smtpToken));

    // The next login uses the authorization the keyring holds now, not a
    // token cached from the old one.
    secret.clear();
    broker.acquire(account, ServerSide::Imap,
                   [&secret](const QString& value, const QString&) { secret = value; });
    QTRY_VERIFY(!secret.isEmpty());
    // When cancelled, the broker still serves its cached access-old with no new request; otherwise
    // the renewal must drop the cached token, forcing request 2 with the renewed refresh token.
    if (cancel) {
        QCOMPARE(secret, QStringLiteral("access-old"));
        QCOMPARE(tokenEndpoint.requests.size(), 1);
    } else {
        QCOMPARE(secret, QStringLiteral("access-after"));
        QCOMPARE(tokenEndpoint.requests.size(), 3);
        QCOMPARE(tokenEndpoint.requests.at(2).field(QStringLiteral("refresh_token")),
                 QStringLiteral("1//renewed"));
    }
}

// No widgets are used; QTRY still spins the event loop that the flow, listener and broker need.
QTEST_GUILESS_MAIN(OAuthFlowTest)
#include "tst_oauthflow.moc"
