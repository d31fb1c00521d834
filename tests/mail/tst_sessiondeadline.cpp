// Product sessions end with an error of their own when the set-up (greeting,
// capabilities, STARTTLS, login) does not finish in time, under the normal
// retry rules. No test sets a deadline here: the product's own applies.

#include "AccountRepository.h"
#include "MailService.h"
#include "MailSessions.h"
#include "MailTexts.h"
#include "SignalLog.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace quillbrook;
using quillbrook::test::SignalLog;

namespace {

const QString saslDirectory = QStringLiteral(QUILLBROOK_SASL_DIR);
const QString password = QStringLiteral("taro-deadline-1193");

// Sends the first part of a greeting and then nothing: the client library
// waits for the line to end before it sends its first command, so its own
// time-out never starts. This is how a client stuck before its first command
// looks from outside, made deterministic.
class HalfGreetingServer : public QTcpServer
{
public:
    explicit HalfGreetingServer(QByteArray greeting) : greeting(std::move(greeting))
    {
        listen(QHostAddress::LocalHost, 0);
    }

    int connections = 0;
    QByteArray received;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->write(greeting);
        connect(socket, &QTcpSocket::readyRead, this,
                [this, socket] { received += socket->readAll(); });
    }

private:
    QByteArray greeting;
};

// An account whose IMAP and SMTP servers are both the scripted one.
Account localAccount(quint16 port)
{
    Account account;
    account.id = QStringLiteral("5d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    account.email = QStringLiteral("taro@example.jp");
    account.imap = {QStringLiteral("127.0.0.1"),
                    port,
                    QStringLiteral("taro"),
                    Authentication::Plain,
                    Encryption::None,
                    {},
                    {}};
    account.smtp = account.imap;
    return account;
}

// Logs anyone in with PLAIN; then answers every command with a line that
// never ends, one byte every half second: never silent for long enough to
// count as lost, and never done.
class DribblingServer : public QTcpServer
{
public:
    DribblingServer() { listen(QHostAddress::LocalHost, 0); }

    int connections = 0;
    QList<QByteArray> commands; // after the login, tags left out

    void closeAll()
    {
        for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
            socket->abort();
            socket->deleteLater();
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setProperty("stage", 0);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(*socket); });
        socket->write("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n");
    }

private:
    void read(QTcpSocket& socket)
    {
        while (socket.canReadLine()) {
            const QByteArray line = socket.readLine().trimmed();
            const QByteArray tag = line.left(line.indexOf(' '));
            const QByteArray command = line.mid(tag.size() + 1);
            const QByteArray pendingTag = socket.property("authenticating").toByteArray();
            if (!pendingTag.isEmpty()) {
                socket.setProperty("authenticating", QByteArray());
                socket.setProperty("loggedIn", true);
                socket.write(pendingTag + " OK logged in\r\n");
            } else if (!socket.property("loggedIn").toBool()) {
                if (command.toUpper().startsWith("AUTHENTICATE")) {
                    socket.setProperty("authenticating", tag);
                    socket.write("+ \r\n");
                } else {
                    socket.write("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + tag + " OK done\r\n");
                }
            } else {
                commands << command;
                dribble(socket);
            }
        }
    }

    void dribble(QTcpSocket& socket)
    {
        socket.write("* LIST (\\HasNoChildren) \"/\" \"");
        auto* timer = new QTimer(&socket);
        connect(timer, &QTimer::timeout, &socket, [&socket] {
            socket.write("x");
            socket.flush();
        });
        timer->start(500);
    }
};

} // namespace

class SessionDeadlineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        registerMetaTypes();
        QCOMPARE(ensureSaslPluginPath(saslDirectory), QString());
    }

    void setupEndsWithinTheDeadline_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("greeting");
        // Connections the retry rules allow: a synchronization tries its
        // session three times, a submission or deletion once.
        QTest::addColumn<int>("connections");
        QTest::newRow("synchronize")
            << QStringLiteral("synchronize") << QByteArray("* OK ready") << 3;
        QTest::newRow("save a draft") << QStringLiteral("draft") << QByteArray("* OK ready") << 1;
        QTest::newRow("delete a message")
            << QStringLiteral("delete") << QByteArray("* OK ready") << 1;
        QTest::newRow("send") << QStringLiteral("send") << QByteArray("220 scripted") << 1;
    }

    void setupEndsWithinTheDeadline()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, greeting);
        QFETCH(int, connections);

        HalfGreetingServer server(greeting);
        const Account account = localAccount(server.serverPort());

        QTemporaryDir data;
        AccountRepository store(data.filePath(QStringLiteral("quillbrook.sqlite")));
        SignalLog inserted(store, &AccountRepository::inserted);
        store.insertAccount(account);
        QVERIFY(inserted.waitFor());

        MailService service(saslDirectory);
        SignalLog synchronized(service, &MailService::synchronized);
        SignalLog submitted(service, &MailService::submissionFinished);
        SignalLog deleted(service, &MailService::messageDeleted);
        ComposeData message;
        message.from = account.email;
        message.to = QStringLiteral("hanako@example.jp");
        message.subject = QStringLiteral("締め切り");
        message.body = QStringLiteral("本文");
        MailRecord target;
        target.accountId = account.id;
        target.folder = QStringLiteral("INBOX");
        target.uidValidity = 7;
        target.uid = 1;

        QElapsedTimer elapsed;
        elapsed.start();
        QString error;
        if (operation == QLatin1String("synchronize")) {
            auto budget = std::make_shared<SyncBudget>(1);
            QVERIFY(budget->tryTake());
            service.synchronize(account, password, QStringLiteral("INBOX"), &store,
                                SyncMode::FullFolder, budget);
            QVERIFY(synchronized.waitFor(1, 120000));
            error = synchronized.first().at(4).toString();
        } else if (operation == QLatin1String("delete")) {
            service.deleteMessage(account, password, target);
            QVERIFY(deleted.waitFor(1, 60000));
            error = deleted.first().at(1).toString();
        } else {
            service.submit(account, password, message, operation == QLatin1String("draft"), false,
                           MailRecord());
            QVERIFY(submitted.waitFor(1, 60000));
            error = submitted.first().at(2).toString();
        }
        const qint64 took = elapsed.elapsed();

        QCOMPARE(error, texts::sessionSetupTimedOut);
        QCOMPARE(server.connections, connections);
        // Nothing of the login was sent: the set-up never got that far.
        QVERIFY2(!server.received.contains(password.toUtf8()), server.received.constData());
        // 20 s per attempt, then up to 15 s while KIMAP ends a connection
        // stuck in the middle of a line; far below "until the user cancels".
        QVERIFY2(took < connections * 35000 + 20000, qPrintable(QString::number(took)));
        QVERIFY2(took >= connections * 19000, qPrintable(QString::number(took)));
    }

    // A server that keeps an answer coming a byte at a time never falls
    // silent, so only the progress deadline ends the wait: the run fails
    // with its own text, and the connection stuck inside the answer is left
    // to end when the server lets go, without taking the program along.
    void answerWithoutProgressIsGivenUp()
    {
        DribblingServer server;
        const Account account = localAccount(server.serverPort());

        QTemporaryDir data;
        AccountRepository store(data.filePath(QStringLiteral("quillbrook.sqlite")));
        SignalLog inserted(store, &AccountRepository::inserted);
        store.insertAccount(account);
        QVERIFY(inserted.waitFor());

        {
            MailService service(saslDirectory);
            SignalLog synchronized(service, &MailService::synchronized);
            auto budget = std::make_shared<SyncBudget>(1);
            QVERIFY(budget->tryTake());
            service.synchronize(account, password, QStringLiteral("INBOX"), &store,
                                SyncMode::FullFolder, budget);
            QVERIFY(synchronized.waitFor(1, 180000));
            QCOMPARE(synchronized.first().at(4).toString(), texts::noProgress);
            QVERIFY(!server.commands.isEmpty());
            // The server lets go; the connection set aside ends with it,
            // before the service and its thread go.
            server.closeAll();
            QTest::qWait(1000);
        }
    }
};

QTEST_GUILESS_MAIN(SessionDeadlineTest)
#include "tst_sessiondeadline.moc"
