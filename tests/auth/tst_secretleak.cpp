#include "AccountRegistrar.h"
#include "AccountRepository.h"
#include "AuthenticationBroker.h"
#include "CredentialStore.h"
#include "Diagnostics.h"
#include "FakeTokenEndpoint.h"
#include "LoopbackBrowser.h"
#include "OAuthClient.h"
#include "TestAccounts.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

#include <memory>
#include <unistd.h>

using namespace quillbrook;
using quillbrook::test::filesContaining;
using quillbrook::test::makeServer;

namespace {

QString unique(const char* prefix)
{
    // A prefix plus a brace-free UUID gives a value that cannot match anything already on disk by
    // chance, so every hit in the later scan is a real leak.
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Sends this process's standard output and error into a file while it lives.
class CapturedOutput
{
public:
    explicit CapturedOutput(const QString& path)
    {
        // Flushing first makes text buffered before the redirect go to the real console, not into
        // the capture file.
        fflush(stdout);
        fflush(stderr);
        file.setFileName(path);
        // If the file cannot be opened, both saved descriptors stay -1 and the destructor leaves
        // the streams alone.
        if (!file.open(QIODevice::WriteOnly))
            return;
        savedOut = dup(STDOUT_FILENO);
        savedErr = dup(STDERR_FILENO);
        dup2(file.handle(), STDOUT_FILENO);
        dup2(file.handle(), STDERR_FILENO);
    }
    // Puts the saved descriptors back before the member `QFile` closes, so the streams never point
    // at a closed file.
    ~CapturedOutput()
    {
        fflush(stdout);
        fflush(stderr);
        if (savedOut >= 0) {
            dup2(savedOut, STDOUT_FILENO);
            close(savedOut);
        }
        if (savedErr >= 0) {
            dup2(savedErr, STDERR_FILENO);
            close(savedErr);
        }
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

private:
    QFile file;
    int savedOut = -1;
    int savedErr = -1;
};

} // namespace

// Every secret the authentication layer handles passes through it once, with
// diagnostics running, settings written, a database in use and standard
// output captured; none of them may show up in any of these places.
class SecretLeakTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;

    // Each default initializer runs once per `Secrets` object, so every test run gets new values.
    struct Secrets
    {
        QString smtpPassword = unique("pw-smtp-");
        QString refreshToken = unique("rt-");
        QString rotatedRefreshToken = unique("rt2-");
        QString accessToken = unique("at-");
        QString flowAccessToken = unique("at3-");
        QString flowRefreshToken = unique("rt3-");
        QString clientSecret = unique("cs-");
        QString authorizationCode = unique("code-");
        QString codeVerifier; // learnt from the token request
    };

    // Runs the scenario; returns what went wrong, or an empty text.
    QString runScenario(Secrets& secrets, FakeTokenEndpoint& endpoint)
    {
        // The default `QSettings` location depends on the organization and application names set
        // in `initTestCase`. `sync` makes sure the settings file exists and is scanned.
        QSettings settings;
        settings.setValue(QStringLiteral("google/clientId"), QStringLiteral("client-1"));
        settings.setValue(QStringLiteral("google/useDefault"), false);
        settings.sync();

        CredentialStore credentials(QStringLiteral("Quillbrook"));
        AccountRepository repository(work.filePath(QStringLiteral("quillbrook.sqlite")));
        AccountRegistrar registrar(&repository, &credentials);
        OAuthConfiguration configuration;
        configuration.google = {QUrl(QStringLiteral("http://127.0.0.1:9/authorize")),
                                endpoint.url()};
        AuthenticationBroker broker(&credentials, nullptr, configuration);

        Account account;
        account.email = QStringLiteral("user@example.com");
        // SMTP uses a plain password and IMAP uses OAuth2, so one account exercises both kinds of
        // stored secret.
        account.smtp = makeServer(465, Authentication::Plain);
        account.imap = makeServer(993, Authentication::OAuth2);
        QSignalSpy saved(&registrar, &AccountRegistrar::finished);
        registrar.registerAccount(account, secrets.smtpPassword,
                                  OAuthClient::encodeRefreshToken(secrets.refreshToken));
        // Argument 0 of `finished` is the new account id and argument 1 is an error text; an empty
        // error means the account was saved.
        if (!QTest::qWaitFor([&] { return !saved.isEmpty(); }, 20000) ||
            !saved.first().at(1).toString().isEmpty())
            return QStringLiteral("registering failed");
        account.id = saved.first().at(0).toString();

        SystemSettings system;
        system.googleUseDefault = false;
        system.googleClientId = QStringLiteral("client-1");
        broker.setClientSettings(system, secrets.clientSecret);
        // The three replies are used in order: by the IMAP refresh in `acquire`, by the
        // `transient` call (which gets the 401), and by the code exchange of the interactive flow.
        endpoint.script({FakeTokenEndpoint::tokens(secrets.accessToken.toLatin1(),
                                                   secrets.rotatedRefreshToken.toLatin1()),
                         FakeTokenEndpoint::json(401, "{\"error\":\"invalid_client\"}"),
                         FakeTokenEndpoint::tokens(secrets.flowAccessToken.toLatin1(),
                                                   secrets.flowRefreshToken.toLatin1())});
        QStringList results;
        int answers = 0;
        // Each answer appends both secret and error, so `results` alternates between them.
        // `answers` counts callbacks, not successes.
        const auto collect = [&](QString secret, QString error) {
            results << secret << error;
            ++answers;
        };
        broker.acquire(account, ServerSide::Imap, collect);
        broker.acquire(account, ServerSide::Smtp, collect);
        if (!QTest::qWaitFor([&] { return answers == 2; }, 20000))
            return QStringLiteral("acquiring failed");
        // Confirms the IMAP side got the refreshed access token and the SMTP side got the stored
        // password.
        if (!results.contains(secrets.accessToken) || !results.contains(secrets.smtpPassword))
            return QStringLiteral("unexpected credentials");
        // The callback counts the answer whatever it contains, so the expected 401 still lets the
        // wait finish.
        broker.transient(account.imap, OAuthClient::encodeRefreshToken(secrets.rotatedRefreshToken),
                         [&](QString, QString, QString) { ++answers; });
        if (!QTest::qWaitFor([&] { return answers == 3; }, 20000))
            return QStringLiteral("transient failed");

        // An interactive authorization through the loopback listener.
        OAuthClient client(nullptr, nullptr, configuration);
        QSignalSpy urls(&client, &OAuthClient::authorizationUrlReady);
        QSignalSpy tokens(&client, &OAuthClient::tokensReady);
        client.authorize(QStringLiteral("google"), QStringLiteral("client-1"), account.email,
                         secrets.clientSecret);
        if (urls.isEmpty())
            return QStringLiteral("no authorization url");
        // Uses the first argument of the first emitted signal, which is the authorization URL. Its
        // `redirect_uri` gives the port of the loopback listener.
        const QUrlQuery query(urls.first().first().toUrl());
        const QUrl redirect(
            query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        // Echoes the `state` value from the authorization URL, as a real browser redirect would.
        // This lets the client accept the code.
        sendToLoopback(redirect.port(),
                       "GET /?code=" + secrets.authorizationCode.toLatin1() +
                           "&state=" + query.queryItemValue(QStringLiteral("state")).toLatin1() +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(redirect.port()) +
                           "\r\n\r\n");
        if (!QTest::qWaitFor([&] { return !tokens.isEmpty(); }, 20000))
            return QStringLiteral("authorization failed");
        // Exactly three token requests are expected, one for each scripted reply; anything else
        // means a step used the endpoint differently.
        if (endpoint.requests.size() != 3)
            return QStringLiteral("unexpected token requests");
        // The verifier only exists inside the client, so it is read from the third request to be
        // added to the scan.
        secrets.codeVerifier = endpoint.requests.at(2).field(QStringLiteral("code_verifier"));
        return {};
    }

private slots:
    void initTestCase()
    {
        registerMetaTypes();
        QVERIFY(work.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Quillbrook"));
        QCoreApplication::setApplicationName(QStringLiteral("Quillbrook"));
    }

    void noSecretLeaves()
    {
        // Only inside the throw-away session: the scan reads the whole home.
        QVERIFY(qEnvironmentVariable("QUILLBROOK_SECRET_SERVICE") == QLatin1String("running"));
        const QString diagnosticsDirectory = work.filePath(QStringLiteral("diagnostics"));
        QVERIFY(diagnostics::start(diagnosticsDirectory));

        Secrets secrets;
        FakeTokenEndpoint endpoint;
        QString failure;
        {
            CapturedOutput output(work.filePath(QStringLiteral("output.txt")));
            failure = runScenario(secrets, endpoint);
        }
        diagnostics::cleanExit();
        QCOMPARE(failure, QString());

        // The secrets really went where they belong.
        QCOMPARE(endpoint.requests.at(0).field(QStringLiteral("refresh_token")),
                 secrets.refreshToken);
        QCOMPARE(endpoint.requests.at(0).field(QStringLiteral("client_secret")),
                 secrets.clientSecret);
        QCOMPARE(endpoint.requests.at(2).field(QStringLiteral("code")), secrets.authorizationCode);
        // The test requires a verifier of exactly 43 characters.
        QCOMPARE(secrets.codeVerifier.size(), 43);
        // The database, at least one diagnostics log and the settings file must exist. Otherwise
        // the scan would pass simply because nothing was written.
        QVERIFY(QFile::exists(work.filePath(QStringLiteral("quillbrook.sqlite"))));
        QVERIFY(!QDir(diagnosticsDirectory).entryList({QStringLiteral("*.log")}).isEmpty());
        QVERIFY(QFile::exists(QSettings().fileName()));

        const QStringList roots{
            work.path(), QDir::homePath(),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)};
        const QStringList all{
            secrets.smtpPassword, secrets.refreshToken,    secrets.rotatedRefreshToken,
            secrets.accessToken,  secrets.flowAccessToken, secrets.flowRefreshToken,
            secrets.clientSecret, secrets.codeVerifier,    secrets.authorizationCode};
        for (const QString& secret : all) {
            const QByteArray plain = secret.toUtf8();
            for (const QString& root : roots) {
                QCOMPARE(filesContaining(root, plain), QStringList());
                // Also searches for the base64 form, which catches secrets stored encoded rather
                // than as plain text.
                QCOMPARE(filesContaining(root, plain.toBase64()), QStringList());
            }
        }
    }
};

// Builds a `main` with a `QCoreApplication`, so no GUI is needed.
QTEST_GUILESS_MAIN(SecretLeakTest)
#include "tst_secretleak.moc"
