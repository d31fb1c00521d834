// Sessions, TLS and login against real Dovecot and SMTP servers on loopback.

#include "Diagnostics.h"
#include "MailService.h"
#include "MailSessions.h"
#include "SignalLog.h"
#include "TestServers.h"
#include "TokenCheckEndpoint.h"

#include <KIMAP/Session>
#include <KJob>
#include <KSMTP/Session>

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>

using namespace quillbrook;
using namespace quillbrook::test;

namespace {

// Drives withImapSession, withSmtpSession, runJob, selectMechanism and MailService against Dovecot
// and an SMTP server on loopback, covering each encryption and mechanism pair, bad certificates,
// what crosses the wire before TLS, XOAUTH2 checked through a token endpoint, deadlines and
// cancellation. initTestCase starts one good server of each kind plus one per bad certificate, and
// every test shares them through members. cleanupTestCase closes diagnostics and scans all logs
// for any password or token. Small helpers provide a job that ends on a timer, a server that never
// speaks and a proxy that records client bytes. Every ensureSaslPluginPath call passes
// saslDirectory, since another directory is refused once a path is set.
const QString saslDirectory = QStringLiteral(QUILLBROOK_SASL_DIR);
const QString alicePassword = QStringLiteral("alice-secret-8731");
const QString bobPassword = QStringLiteral("bob-secret-5519");
const QString aliceToken = QStringLiteral("ya29.alice-access-token-4471");
// Every bad-certificate row, IMAP or SMTP, TLS or STARTTLS, expects this one message.
const QString certificateMessage = QStringLiteral("TLS証明書の検証に失敗しました。");

// Authentication defaults to PLAIN for callers that pass only the encryption.
ServerSettings server(const QString& host, quint16 port, const QString& user, Encryption encryption,
                      Authentication authentication = Authentication::Plain)
{
    ServerSettings settings;
    settings.host = host;
    settings.port = port;
    settings.user = user;
    settings.encryption = encryption;
    settings.authentication = authentication;
    return settings;
}

// A job that ends by itself after `delay` ms with the given error.
class ScriptedJob : public KJob
{
public:
    ScriptedJob(int delay, int error, const QString& text) : delay(delay), code(error), text(text)
    {}
    // The timer fires on this object's thread, so the result arrives only while an event loop
    // runs; a delay of 0 still ends asynchronously.
    void start() override
    {
        QTimer::singleShot(delay, this, [this] {
            // An error code of 0 leaves the job successful, which the success row relies on.
            setError(code);
            setErrorText(text);
            emitResult();
        });
    }

private:
    int delay;
    int code;
    QString text;
};

// Accepts connections and never says a word.
class SilentServer : public QTcpServer
{
public:
    // Accepted sockets are parented to the server and never written to, so a client waits for a
    // greeting until its own deadline or a cancellation.
    SilentServer() { listen(QHostAddress::LocalHost, 0); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    }
};

// Passes bytes through to a real server and records what the client sent.
class RecordingProxy : public QTcpServer
{
public:
    // clientBytes gathers bytes from every client connection, so each test builds its own proxy.
    explicit RecordingProxy(quint16 target) : target(target) { listen(QHostAddress::LocalHost, 0); }
    QByteArray clientBytes;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        auto* upstream = new QTcpSocket(this);
        upstream->connectToHost(QHostAddress::LocalHost, target);
        connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] {
            const QByteArray bytes = client->readAll();
            clientBytes += bytes;
            upstream->write(bytes);
        });
        connect(upstream, &QTcpSocket::readyRead, this,
                [client, upstream] { client->write(upstream->readAll()); });
        // Either side closing closes the other, so a logout ends both legs.
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    }

private:
    quint16 target;
};

} // namespace

class MailTransportTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir diagnosticsDirectory;
    // Accepts only the test token; the good IMAP server is given its URL, and requests counts the
    // checks it has answered.
    TokenCheckEndpoint introspection{aliceToken.toUtf8(), "alice"};
    std::unique_ptr<DovecotServer> imap;
    std::unique_ptr<SmtpServer> smtp;
    // Keyed by certificate name; filled in initTestCase and read by badCertificatesAreRefused.
    std::map<QString, std::unique_ptr<DovecotServer>> badImap;
    std::map<QString, std::unique_ptr<SmtpServer>> badSmtp;

    // Concatenates every .log file as UTF-8; a file that fails to open is skipped.
    QString diagnosticsLog() const
    {
        QString text;
        const QDir dir(diagnosticsDirectory.path());
        for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

private slots:
    void initTestCase()
    {
        // Diagnostics start before any session so every later login is logged and covered by the
        // secret scan in cleanupTestCase.
        QVERIFY(diagnostics::start(diagnosticsDirectory.path()));
        trustTestCertificateAuthority();
        QCOMPARE(ensureSaslPluginPath(saslDirectory), QString());

        // Only this server is given the token endpoint, so XOAUTH2 is tested against it alone.
        imap = std::make_unique<DovecotServer>(QStringLiteral("server"), introspection.url());
        imap->addUser(QStringLiteral("alice"), alicePassword);
        QCOMPARE(imap->start(), QString());
        smtp = std::make_unique<SmtpServer>();
        smtp->addUser(QStringLiteral("bob"), bobPassword);
        smtp->addToken(QStringLiteral("bob"), aliceToken);
        QCOMPARE(smtp->start(), QString());
        // One IMAP and one SMTP server per certificate name, started once and shared by all
        // matching rows.
        for (const QString& certificate :
             {QStringLiteral("rogue"), QStringLiteral("wronghost"), QStringLiteral("expired")}) {
            badImap[certificate] = std::make_unique<DovecotServer>(certificate);
            badImap[certificate]->addUser(QStringLiteral("alice"), alicePassword);
            QCOMPARE(badImap[certificate]->start(), QString());
            badSmtp[certificate] = std::make_unique<SmtpServer>(certificate);
            badSmtp[certificate]->addUser(QStringLiteral("bob"), bobPassword);
            QCOMPARE(badSmtp[certificate]->start(), QString());
        }
    }

    void cleanupTestCase()
    {
        // Logs are read after cleanExit; an empty log would make the secret scan pass without
        // checking anything, hence the isEmpty check.
        diagnostics::cleanExit();
        const QString log = diagnosticsLog();
        QVERIFY(!log.isEmpty());
        for (const QString& secret : {alicePassword, bobPassword, aliceToken})
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }

    void imapLogin_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<Encryption>("encryption");
        QTest::addColumn<Authentication>("authentication");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected"); // empty = success; "*" = any error

        const QString local = QStringLiteral("127.0.0.1");
        const std::pair<Authentication, const char*> mechanisms[] = {
            {Authentication::Plain, "PLAIN"}, {Authentication::Login, "LOGIN"}};
        const std::pair<Encryption, const char*> modes[] = {{Encryption::None, "none"},
                                                            {Encryption::Tls, "TLS"},
                                                            {Encryption::StartTls, "STARTTLS"}};
        // Six rows, three encryption modes by two mechanisms; STARTTLS rows connect by host name,
        // the others by address.
        for (const auto& [encryption, mode] : modes) {
            for (const auto& [authentication, mechanism] : mechanisms) {
                QTest::addRow("%s %s", mode, mechanism)
                    << (encryption == Encryption::StartTls ? QStringLiteral("localhost") : local)
                    << encryption << authentication << alicePassword << QString();
            }
        }
        QTest::newRow("wrong password") << local << Encryption::Tls << Authentication::Plain
                                        << QStringLiteral("wrong") << QStringLiteral("*");
        // Dovecot refuses plaintext login on 127.0.0.2 and lists no AUTH= there.
        QTest::newRow("no PLAIN offered without TLS")
            << QStringLiteral("127.0.0.2") << Encryption::None << Authentication::Plain
            << alicePassword
            << QStringLiteral("サーバは指定された認証方式 PLAIN を提供していません。");
        QTest::newRow("no LOGIN offered without TLS")
            << QStringLiteral("127.0.0.2") << Encryption::None << Authentication::Login
            << alicePassword
            << QStringLiteral("サーバは指定された認証方式 LOGIN を提供していません。");
    }

    void imapLogin()
    {
        QFETCH(QString, host);
        QFETCH(Encryption, encryption);
        QFETCH(Authentication, authentication);
        QFETCH(QString, password);
        QFETCH(QString, expected);

        // Implicit TLS has its own port; STARTTLS and no encryption both use the plain port.
        const quint16 port = encryption == Encryption::Tls ? imap->tlsPort() : imap->plainPort();
        bool bodyRan = false;
        const QString error = withImapSession(
            server(host, port, QStringLiteral("alice"), encryption, authentication), password,
            [&](KIMAP::Session& session) {
                // True only if the body saw an authenticated session; a failed login must never
                // reach the body.
                bodyRan = session.state() == KIMAP::Session::Authenticated;
                return QString();
            },
            false);
        // '*' rows check only that some error came back, that it does not echo the password, and
        // that the body did not run.
        if (expected == QLatin1String("*")) {
            QVERIFY(!error.isEmpty());
            QVERIFY(!error.contains(password));
            QVERIFY(!bodyRan);
        } else {
            QCOMPARE(error, expected);
            QCOMPARE(bodyRan, expected.isEmpty());
        }
    }

    // After a successful login the body's return value becomes the session result unchanged.
    void bodyResultIsTheSessionResult()
    {
        const QString error = withImapSession(
            server(QStringLiteral("127.0.0.1"), imap->tlsPort(), QStringLiteral("alice"),
                   Encryption::Tls),
            alicePassword, [](KIMAP::Session&) { return QStringLiteral("本文の結果"); }, false);
        QCOMPARE(error, QStringLiteral("本文の結果"));
    }

    void smtpLogin_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<Encryption>("encryption");
        QTest::addColumn<Authentication>("authentication");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");

        const std::pair<Authentication, const char*> mechanisms[] = {
            {Authentication::Plain, "PLAIN"}, {Authentication::Login, "LOGIN"}};
        // Three ports per mechanism: plain, implicit TLS and STARTTLS.
        for (const auto& [authentication, mechanism] : mechanisms) {
            QTest::addRow("none %s", mechanism) << int(smtp->plainPort()) << Encryption::None
                                                << authentication << bobPassword << QString();
            QTest::addRow("TLS %s", mechanism) << int(smtp->tlsPort()) << Encryption::Tls
                                               << authentication << bobPassword << QString();
            QTest::addRow("STARTTLS %s", mechanism)
                << int(smtp->startTlsPort()) << Encryption::StartTls << authentication
                << bobPassword << QString();
        }
        QTest::newRow("wrong password")
            << int(smtp->startTlsPort()) << Encryption::StartTls << Authentication::Plain
            << QStringLiteral("wrong") << QStringLiteral("*");
        QTest::newRow("no AUTH offered without TLS")
            << int(smtp->noAuthPort()) << Encryption::None << Authentication::Plain << bobPassword
            << QStringLiteral("サーバは指定された認証方式 PLAIN を提供していません。");
        // STARTTLS sent to a port that already expects a TLS handshake must fail, whatever the
        // message.
        QTest::newRow("STARTTLS asked of an implicit TLS port")
            << int(smtp->tlsPort()) << Encryption::StartTls << Authentication::Plain << bobPassword
            << QStringLiteral("*");
    }

    void smtpLogin()
    {
        QFETCH(int, port);
        QFETCH(Encryption, encryption);
        QFETCH(Authentication, authentication);
        QFETCH(QString, password);
        QFETCH(QString, expected);

        bool bodyRan = false;
        const QString error = withSmtpSession(
            server(QStringLiteral("127.0.0.1"), quint16(port), QStringLiteral("bob"), encryption,
                   authentication),
            password,
            [&](KSmtp::Session& session) {
                bodyRan = session.state() == KSmtp::Session::Authenticated;
                return QString();
            },
            true);
        if (expected == QLatin1String("*")) {
            QVERIFY(!error.isEmpty());
            QVERIFY(!error.contains(password));
        } else {
            QCOMPARE(error, expected);
            QCOMPARE(bodyRan, expected.isEmpty());
        }
    }

    void badCertificatesAreRefused_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("useImap");
        QTest::addColumn<Encryption>("encryption");
        for (const char* certificate : {"rogue", "wronghost", "expired"}) {
            for (Encryption encryption : {Encryption::Tls, Encryption::StartTls}) {
                const char* mode = encryption == Encryption::Tls ? "TLS" : "STARTTLS";
                QTest::addRow("IMAP %s %s", certificate, mode)
                    << QString::fromLatin1(certificate) << true << encryption;
                QTest::addRow("SMTP %s %s", certificate, mode)
                    << QString::fromLatin1(certificate) << false << encryption;
            }
        }
    }

    // Each bad certificate ends with the same message and no body run; for SMTP the server must
    // also hold no message.
    void badCertificatesAreRefused()
    {
        QFETCH(QString, certificate);
        QFETCH(bool, useImap);
        QFETCH(Encryption, encryption);

        bool bodyRan = false;
        QString error;
        if (useImap) {
            const DovecotServer& bad = *badImap.at(certificate);
            error = withImapSession(
                server(QStringLiteral("localhost"),
                       encryption == Encryption::Tls ? bad.tlsPort() : bad.plainPort(),
                       QStringLiteral("alice"), encryption),
                alicePassword,
                [&](KIMAP::Session&) {
                    bodyRan = true;
                    return QString();
                },
                true);
        } else {
            const SmtpServer& bad = *badSmtp.at(certificate);
            error = withSmtpSession(
                server(QStringLiteral("localhost"),
                       encryption == Encryption::Tls ? bad.tlsPort() : bad.startTlsPort(),
                       QStringLiteral("bob"), encryption),
                bobPassword,
                [&](KSmtp::Session&) {
                    bodyRan = true;
                    return QString();
                },
                true);
        }
        QCOMPARE(error, certificateMessage);
        QVERIFY(!bodyRan);
        if (!useImap)
            QCOMPARE(badSmtp.at(certificate)->messageCount(), 0);
    }

    // Our own capability check runs only without TLS; with TLS nothing of the
    // login crosses the wire in the clear. (KIMAP itself asks for CAPABILITY
    // once before STARTTLS, to see that the server offers it.)
    void nothingOfTheLoginIsSentBeforeTls_data()
    {
        QTest::addColumn<Encryption>("encryption");
        QTest::addColumn<QList<QByteArray>>("plaintextCommands");
        QTest::newRow("STARTTLS: our stall check, the login's own check, then STARTTLS")
            << Encryption::StartTls << QList<QByteArray>{"CAPABILITY", "CAPABILITY", "STARTTLS"};
        QTest::newRow("TLS") << Encryption::Tls << QList<QByteArray>{};
        QTest::newRow("none: our mechanism check, then the login")
            << Encryption::None << QList<QByteArray>{"CAPABILITY", "AUTHENTICATE"};
    }

    void nothingOfTheLoginIsSentBeforeTls()
    {
        QFETCH(Encryption, encryption);
        QFETCH(QList<QByteArray>, plaintextCommands);
        // The proxy forwards to the TLS port for implicit TLS, otherwise to the plain port.
        RecordingProxy proxy(encryption == Encryption::Tls ? imap->tlsPort() : imap->plainPort());
        const QString error =
            withImapSession(server(QStringLiteral("127.0.0.1"), proxy.serverPort(),
                                   QStringLiteral("alice"), encryption),
                            alicePassword, {}, false);
        QCOMPARE(error, QString());
        QVERIFY(!proxy.clientBytes.isEmpty());

        // Commands up to the first TLS record (0x16) or the end of the stream.
        QList<QByteArray> commands;
        QByteArray rest = proxy.clientBytes;
        // The second word of each line is the verb after the tag; parsing stops at AUTHENTICATE or
        // LOGOUT, as later lines are not commands to compare.
        while (!rest.isEmpty() && rest.at(0) != char(0x16)) {
            const int end = rest.indexOf("\r\n");
            const QList<QByteArray> words = rest.left(end).split(' ');
            commands << words.value(1).toUpper();
            // indexOf gives -1 when no CRLF is left; left(-1) then takes the whole rest and the
            // loop ends on an empty array.
            rest = end < 0 ? QByteArray() : rest.mid(end + 2);
            if (commands.last() == "AUTHENTICATE" || commands.last() == "LOGOUT")
                break;
        }
        // With encryption the first byte after the commands must open a TLS handshake record.
        if (encryption != Encryption::None) {
            QCOMPARE(commands, plaintextCommands);
            QCOMPARE(rest.left(1), QByteArray(1, char(0x16)));
        } else {
            QCOMPARE(commands, plaintextCommands);
        }
        // The PLAIN initial response is base64 of NUL, user, NUL, password; it and the raw
        // password may appear only without encryption.
        const QByteArray plainBlob = QByteArray("\0alice\0" + alicePassword.toUtf8()).toBase64();
        QVERIFY(!proxy.clientBytes.contains(alicePassword.toUtf8()) ||
                encryption == Encryption::None);
        QVERIFY(!proxy.clientBytes.contains(plainBlob) || encryption == Encryption::None);
    }

    void xoauth2ReachesTheServers()
    {
        // A good token must cause at least one new endpoint check; a forged token must fail on
        // both protocols.
        const int before = introspection.requests;
        QCOMPARE(withImapSession(server(QStringLiteral("127.0.0.1"), imap->tlsPort(),
                                        QStringLiteral("alice"), Encryption::Tls,
                                        Authentication::OAuth2),
                                 aliceToken, {}, false),
                 QString());
        QVERIFY(introspection.requests > before);
        QVERIFY(!withImapSession(server(QStringLiteral("127.0.0.1"), imap->tlsPort(),
                                        QStringLiteral("alice"), Encryption::Tls,
                                        Authentication::OAuth2),
                                 QStringLiteral("ya29.forged"), {}, false)
                     .isEmpty());

        // The SMTP server was given the same token for its user in initTestCase.
        QCOMPARE(
            withSmtpSession(server(QStringLiteral("127.0.0.1"), smtp->tlsPort(),
                                   QStringLiteral("bob"), Encryption::Tls, Authentication::OAuth2),
                            aliceToken, {}, false),
            QString());
        QVERIFY(
            !withSmtpSession(server(QStringLiteral("127.0.0.1"), smtp->tlsPort(),
                                    QStringLiteral("bob"), Encryption::Tls, Authentication::OAuth2),
                             QStringLiteral("ya29.forged"), {}, false)
                 .isEmpty());
    }

    // In every row exactly one of mechanism and error is non-empty.
    void selectMechanism_data()
    {
        QTest::addColumn<Encryption>("encryption");
        QTest::addColumn<Authentication>("authentication");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<QString>("error");
        const QStringList all{QStringLiteral("PLAIN"), QStringLiteral("LOGIN"),
                              QStringLiteral("XOAUTH2")};
        QTest::newRow("plain") << Encryption::None << Authentication::Plain << all
                               << QStringLiteral("PLAIN") << QString();
        QTest::newRow("login") << Encryption::Tls << Authentication::Login << all
                               << QStringLiteral("LOGIN") << QString();
        QTest::newRow("xoauth2") << Encryption::StartTls << Authentication::OAuth2 << all
                                 << QStringLiteral("XOAUTH2") << QString();
        // Names are compared case-sensitively, so a lower-case plain does not satisfy PLAIN.
        QTest::newRow("case-sensitive")
            << Encryption::None << Authentication::Plain << QStringList{QStringLiteral("plain")}
            << QString() << QStringLiteral("サーバは指定された認証方式 PLAIN を提供していません。");
        // Values outside the sets, as a stored document may carry them.
        QTest::newRow("encryption 3") << encryptionFromStored(3) << Authentication::Plain << all
                                      << QString() << QStringLiteral("不明な暗号化方式です。");
        QTest::newRow("authentication 3") << Encryption::None << authenticationFromStored(3) << all
                                          << QString() << QStringLiteral("不明な認証方式です。");
        // With both values out of range, the encryption error is reported.
        QTest::newRow("encryption checked first")
            << encryptionFromStored(-1) << authenticationFromStored(7) << all << QString()
            << QStringLiteral("不明な暗号化方式です。");
    }

    void selectMechanism()
    {
        QFETCH(Encryption, encryption);
        QFETCH(Authentication, authentication);
        QFETCH(QStringList, offered);
        QFETCH(QString, mechanism);
        QFETCH(QString, error);
        const auto choice = quillbrook::selectMechanism(encryption, authentication, offered);
        QCOMPARE(choice.first, mechanism);
        QCOMPARE(choice.second, error);
    }

    // The same directory, including a spelling through .. that the test expects to resolve to it,
    // is accepted; another existing directory is refused as a change; a missing or empty path gets
    // the missing-directory message.
    void saslDirectoryRules()
    {
        QCOMPARE(ensureSaslPluginPath(saslDirectory), QString());
        QCOMPARE(ensureSaslPluginPath(saslDirectory + QStringLiteral("/../sasl2")), QString());
        QTemporaryDir other;
        QCOMPARE(ensureSaslPluginPath(other.path()),
                 QStringLiteral("実行中にSASL配置先を変更することはできません。"));
        QCOMPARE(ensureSaslPluginPath(other.filePath(QStringLiteral("missing"))),
                 QStringLiteral("SASLプラグインの配置先がありません。"));
        QCOMPARE(ensureSaslPluginPath(QString()),
                 QStringLiteral("SASLプラグインの配置先がありません。"));
    }

    // A deadline of -1 means none; 0 means one that has already passed.
    void runJobOutcomes_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("deadline");
        QTest::addColumn<QString>("expected");
        QTest::newRow("success") << 0 << 0 << QString() << -1 << QString();
        QTest::newRow("error text")
            << 0 << 100 << QStringLiteral("NO bad") << -1 << QStringLiteral("NO bad");
        // An empty error text is replaced by a fixed message.
        QTest::newRow("empty error text")
            << 0 << 100 << QString() << -1 << QStringLiteral("認証に失敗しました。");
        // Error text is cut to 1024 characters.
        QTest::newRow("long error text cut")
            << 0 << 100 << QString(5000, QLatin1Char('x')) << -1 << QString(1024, QLatin1Char('x'));
        // The job ends at 400 ms but the deadline is 150 ms; this row and the passed-deadline row
        // expect different messages.
        QTest::newRow("finishes after its deadline")
            << 400 << 0 << QString() << 150 << QStringLiteral("接続処理がタイムアウトしました。");
        QTest::newRow("deadline already passed")
            << 0 << 0 << QString() << 0 << QStringLiteral("接続テストがタイムアウトしました。");
    }

    void runJobOutcomes()
    {
        QFETCH(int, delay);
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(int, deadline);
        QFETCH(QString, expected);
        ScriptedJob job(delay, error, text);
        const QDeadlineTimer timer =
            deadline < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(deadline);
        // Ensures the zero deadline has already elapsed when runJob starts.
        if (deadline == 0)
            QTest::qWait(5);
        QCOMPARE(runJob(&job, "imap-login-tls-auth", timer), expected);
    }

    void cancellation()
    {
        SilentServer silent;
        // The flag starts at 1, so the scope cancels even a job that would succeed at once.
        std::atomic<int> flag{1};
        {
            CancellationScope scope(&flag);
            ScriptedJob job(0, 0, QString());
            QCOMPARE(runJob(&job, "imap-capability", QDeadlineTimer(QDeadlineTimer::Forever)),
                     QStringLiteral("中断しました。"));
        }

        // A login stuck on a silent server ends soon after the flag is set,
        // long before the library's own 15 s time-out.
        flag = 0;
        QString result;
        QElapsedTimer elapsed;
        // withImapSession blocks, so it runs on a worker; after 300 ms the connection is waiting
        // for a greeting that never comes.
        QThread* worker = QThread::create([&] {
            CancellationScope scope(&flag);
            result = withImapSession(server(QStringLiteral("127.0.0.1"), silent.serverPort(),
                                            QStringLiteral("alice"), Encryption::None),
                                     alicePassword, {}, false);
        });
        worker->start();
        QTest::qWait(300);
        // Timing starts just before the flag is set, so elapsed measures only the reaction to
        // cancellation.
        elapsed.start();
        flag = 1;
        // Ten seconds are allowed before the wait fails, but the check below asks for under five.
        QVERIFY(worker->wait(10000));
        delete worker;
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(result, QStringLiteral("接続処理が中断されました。"));
    }

    void connectionTest()
    {
        Account account;
        account.id = QStringLiteral("8c3f7e5a-1d2b-4c6e-9f0a-2b3c4d5e6f70");
        account.email = QStringLiteral("bob@example.jp");
        account.smtp = server(QStringLiteral("127.0.0.1"), smtp->tlsPort(), QStringLiteral("bob"),
                              Encryption::Tls);
        account.imap = server(QStringLiteral("localhost"), imap->plainPort(),
                              QStringLiteral("alice"), Encryption::StartTls);

        MailService service(saslDirectory);
        // finished carries the SMTP result first and the IMAP result second, each empty on
        // success.
        SignalLog finished(service, &MailService::finished);
        service.testConnection(account, bobPassword, alicePassword);
        QVERIFY(service.isBusy());
        // Ignored while busy: a single signal is seen, and no second one arrives within 500 ms.
        service.testConnection(account, QStringLiteral("x"), QStringLiteral("y")); // ignored
        QVERIFY(finished.waitFor(1));
        QCOMPARE(finished.at(0).at(0).toString(), QString());
        QCOMPARE(finished.at(0).at(1).toString(), QString());
        QVERIFY(!service.isBusy());
        QTest::qWait(500);
        QCOMPARE(finished.size(), 1);

        // An SMTP failure does not stop the IMAP test.
        account.smtp.port = smtp->noAuthPort();
        account.smtp.encryption = Encryption::None;
        service.testConnection(account, bobPassword, alicePassword);
        QVERIFY(finished.waitFor(2));
        QCOMPARE(finished.at(1).at(0).toString(),
                 QStringLiteral("サーバは指定された認証方式 PLAIN を提供していません。"));
        QCOMPARE(finished.at(1).at(1).toString(), QString());

        // A configuration that fails validation reaches no server.
        account.imap.host = QStringLiteral("bad host");
        service.testConnection(account, bobPassword, alicePassword);
        QVERIFY(finished.waitFor(3));
        const QString message =
            QStringLiteral("サーバ、ポート番号、アカウント名を正しく入力してください。");
        QCOMPARE(finished.at(2).at(0).toString(), message);
        QCOMPARE(finished.at(2).at(1).toString(), message);
    }

    void serverThatNeverAnswersEndsWithinTheDeadline()
    {
        SilentServer silent;
        Account account;
        account.id = QStringLiteral("8c3f7e5a-1d2b-4c6e-9f0a-2b3c4d5e6f70");
        account.email = QStringLiteral("bob@example.jp");
        account.smtp = server(QStringLiteral("127.0.0.1"), silent.serverPort(),
                              QStringLiteral("bob"), Encryption::StartTls);
        account.imap = server(QStringLiteral("127.0.0.1"), silent.serverPort(),
                              QStringLiteral("alice"), Encryption::StartTls);

        MailService service(saslDirectory);
        SignalLog finished(service, &MailService::finished);
        service.testConnection(account, bobPassword, alicePassword);
        // Each protocol has 30 s; the libraries' own 15 s time-outs may end it first.
        QVERIFY(finished.waitFor(1, 65000));
        QVERIFY(!finished.at(0).at(0).toString().isEmpty());
        QVERIFY(!finished.at(0).at(1).toString().isEmpty());
    }
};

QTEST_MAIN(MailTransportTest)
#include "tst_mailtransport.moc"
