// An IMAP session whose first command never leaves the client library (in
// plaintext and before STARTTLS: no answer after the greeting; with implicit
// TLS: no handshake, so no greeting) is given up quickly and opened again.

#include "MailSessions.h"
#include "TestServers.h"

#include <KIMAP/Session>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

using namespace quillbrook;

namespace {

// Checks that an IMAP session stalled before its first command is given up and opened again. A
// proxy leaves its first few connections silent, after a greeting or, for implicit TLS, with none,
// and relays later ones to a local Dovecot. Each row runs withImapSession on a worker thread while
// the main thread pumps events for the proxy. The row then compares the returned error, whether
// the body saw an authenticated session, how many connections arrived and how long it took.
const QString saslDirectory = QStringLiteral(QUILLBROOK_SASL_DIR);

// The first `silent` connections get a greeting (unless `greet` is false, as
// a TLS server waiting for the handshake) and then silence; later ones are
// relayed to the real server.
class SilentFirstProxy : public QTcpServer
{
public:
    // target is the real server's port, silent how many first connections get no relay, and greet
    // whether those get a greeting line first.
    SilentFirstProxy(quint16 target, int silent, bool greet)
        : target(target), silent(silent), greet(greet)
    {
        listen(QHostAddress::LocalHost, 0);
    }

    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        // Counting before comparing: with silent 2, connections 1 and 2 stay mute and the third is
        // relayed. Mute sockets stay open as children of the proxy.
        if (++connections <= silent) {
            if (greet)
                client->write("* OK ready\r\n");
            return;
        }
        auto* server = new QTcpSocket(this);
        server->connectToHost(QHostAddress::LocalHost, target);
        // Bytes are relayed both ways, and a disconnect on either side closes the other, so the
        // client sees the real server end the session.
        connect(client, &QTcpSocket::readyRead, server,
                [client, server] { server->write(client->readAll()); });
        connect(server, &QTcpSocket::readyRead, client,
                [client, server] { client->write(server->readAll()); });
        connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
    }

private:
    quint16 target;
    int silent;
    bool greet;
};

} // namespace

class StalledSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(ensureSaslPluginPath(saslDirectory), QString());
        test::trustTestCertificateAuthority();
        dovecot.addUser(QStringLiteral("taro"), QStringLiteral("pw-stall"));
        QCOMPARE(dovecot.start(), QString());
    }

    void stalledSessionIsOpenedAgain_data()
    {
        QTest::addColumn<Encryption>("encryption");
        QTest::addColumn<int>("silent");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("connections");
        QTest::newRow("one stalled connection") << Encryption::None << 1 << true << 2;
        QTest::newRow("two stalled connections") << Encryption::None << 2 << true << 3;
        // Five silent connections outlast every attempt: the session fails after three
        // connections, the most this row allows.
        QTest::newRow("every connection stalls") << Encryption::None << 5 << false << 3;
        QTest::newRow("STARTTLS, one stalled connection") << Encryption::StartTls << 1 << true << 2;
        QTest::newRow("TLS, one stalled connection") << Encryption::Tls << 1 << true << 2;
        QTest::newRow("TLS, two stalled connections") << Encryption::Tls << 2 << true << 3;
    }

    void stalledSessionIsOpenedAgain()
    {
        QFETCH(Encryption, encryption);
        QFETCH(int, silent);
        QFETCH(bool, succeeds);
        QFETCH(int, connections);
        // Implicit TLS goes to the TLS port without a greeting, because the client waits for a
        // handshake before any greeting can come.
        const bool implicitTls = encryption == Encryption::Tls;
        SilentFirstProxy proxy(implicitTls ? dovecot.tlsPort() : dovecot.plainPort(), silent,
                               !implicitTls);
        ServerSettings server;
        server.host = QStringLiteral("127.0.0.1");
        server.port = proxy.serverPort();
        server.user = QStringLiteral("taro");
        server.authentication = Authentication::Plain;
        server.encryption = encryption;
        bool bodyRan = false;
        QElapsedTimer clock;
        clock.start();
        QString error;
        // The proxy lives on the main thread, so the session runs elsewhere; a plain blocking wait
        // here would leave the proxy unserved.
        QThread* worker = QThread::create([&] {
            error = withImapSession(
                server, QStringLiteral("pw-stall"),
                [&](KIMAP::Session& session) {
                    // True only when the body ran on an authenticated session.
                    bodyRan = session.state() == KIMAP::Session::Authenticated;
                    return QString();
                },
                false);
        });
        worker->start();
        // Polls every 10 ms and serves the proxy's events in between until the worker ends.
        while (!worker->wait(10))
            QCoreApplication::processEvents();
        delete worker;
        QCOMPARE(error.isEmpty(), succeeds);
        QCOMPARE(bodyRan, succeeds);
        QCOMPARE(proxy.connections, connections);
        // Well before the 20 s set-up deadline of a session.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    }

private:
    test::DovecotServer dovecot;
};

QTEST_MAIN(StalledSessionTest)
#include "tst_stalledsession.moc"
