// The refresh queue with several accounts against one real Dovecot, each
// account behind a gate of its own that can hold the server's answers once
// message texts are being fetched: two refreshes at a time, cancelling while
// a run fetches and while another waits for its credentials (an OAuth account
// whose token endpoint does not answer yet), a failing account, and deleting
// an account while it refreshes.

#include "ApplicationController.h"
#include "CacheSeeding.h"
#include "CredentialStore.h"
#include "FakeTokenEndpoint.h"
#include "FolderModel.h"
#include "KeyringSupport.h"
#include "MainWindow.h"
#include "OAuthClient.h"
#include "TestServers.h"

#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUuid>

#include <unistd.h>

using namespace quillbrook;

namespace {

// A proxy in front of Dovecot's plaintext port. While `gated`, a connection
// that asked for message bodies gets no more of the server's answers; they
// are kept and delivered when the gate opens.
class GateProxy : public QTcpServer
{
public:
    explicit GateProxy(quint16 target) : target(target) { listen(QHostAddress::LocalHost, 0); }

    int connections = 0;
    bool gated = false;

    // Some connection waits at the gate.
    bool holding() const
    {
        for (const auto& link : links) {
            if (link->fetching && !link->held.isEmpty())
                return true;
        }
        return false;
    }
    // Connections still open.
    int open() const
    {
        int count = 0;
        for (const auto& link : links)
            count += link->client && link->client->state() == QAbstractSocket::ConnectedState;
        return count;
    }

    void release()
    {
        gated = false;
        for (const auto& link : links) {
            if (link->client && !link->held.isEmpty())
                link->client->write(link->held);
            link->held.clear();
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        auto link = std::make_shared<Link>();
        links.append(link);
        auto* client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        auto* upstream = new QTcpSocket(this);
        link->client = client;
        upstream->connectToHost(QHostAddress::LocalHost, target);
        connect(client, &QTcpSocket::readyRead, this, [link, client, upstream] {
            const QByteArray bytes = client->readAll();
            // The session's text fetch, or the body connection's.
            if (bytes.contains("BODY.PEEK[TEXT]") || bytes.contains("BODY.PEEK[]"))
                link->fetching = true;
            upstream->write(bytes);
        });
        connect(upstream, &QTcpSocket::readyRead, this, [this, link, client, upstream] {
            const QByteArray bytes = upstream->readAll();
            if (gated && link->fetching)
                link->held += bytes;
            else
                client->write(bytes);
        });
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    }

private:
    struct Link
    {
        QPointer<QTcpSocket> client;
        bool fetching = false;
        QByteArray held;
    };

    quint16 target;
    QList<std::shared_ptr<Link>> links;
};

const QStringList users{QStringLiteral("taro"), QStringLiteral("hanako"), QStringLiteral("jiro")};

} // namespace

class RefreshSchedulingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void twoAtATimeAndCancel();
    void requestsWhileRunningWaitTheirTurn();
    void failingAccountShowsItsError();
    void deletingDuringRefresh();

private:
    // Messages numbered from `first`, newer than any delivered before.
    void deliver(const QString& user, int first, int count);
    QString password(int index) const { return users.at(index) + QStringLiteral("-pw"); }
    QString toolTipOf(const QString& accountId) const;
    bool listed(const QString& accountId) const;
    QString status() const { return window->statusBar()->currentMessage(); }
    bool idle() const
    {
        return window->findChild<QAction*>(QStringLiteral("refreshAction"))->isEnabled();
    }

    QTemporaryDir directory;
    test::DovecotServer dovecot;
    FakeTokenEndpoint tokenEndpoint;
    // Accounts 0-2 use passwords; account 3 uses OAuth.
    QList<Account> accounts;
    std::vector<std::unique_ptr<GateProxy>> gates;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ApplicationController> controller;
};

void RefreshSchedulingTest::deliver(const QString& user, int first, int count)
{
    const QString cur = dovecot.mailDirectory(user) + QStringLiteral("/cur");
    QVERIFY(QDir().mkpath(cur));
    for (int i = first; i < first + count; ++i) {
        QFile file(cur + QStringLiteral("/%1.M%1P1.test:2,").arg(2000 + i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(seeding::rawMessage(
            QStringLiteral("送信者 <s@example.jp>"), user + QStringLiteral("@example.jp"),
            QStringLiteral("%1 へのメール %2").arg(user).arg(i), QStringLiteral("本文"),
            QDateTime::currentDateTimeUtc().addSecs(60 * i - 3600)));
    }
    if (geteuid() == 0)
        QProcess::execute(
            QStringLiteral("chown"),
            {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), dovecot.mailDirectory(user)});
}

void RefreshSchedulingTest::initTestCase()
{
    registerMetaTypes();
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbrook"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbrook"));
    test::trustTestCertificateAuthority();
    for (int i = 0; i < users.size(); ++i)
        dovecot.addUser(users.at(i), password(i));
    QCOMPARE(dovecot.start(), QString());
    for (const QString& user : users)
        deliver(user, 1, 3);

    CredentialStore credentials(QStringLiteral("Quillbrook"));
    QList<seeding::SeedAccount> seeds;
    for (int i = 0; i < 4; ++i) {
        gates.push_back(std::make_unique<GateProxy>(dovecot.plainPort()));
        Account account;
        account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString user = users.at(qMin(i, 2));
        account.email = QStringLiteral("%1%2@example.jp").arg(user).arg(i);
        account.imap.host = QStringLiteral("127.0.0.1");
        account.imap.port = gates.back()->serverPort();
        account.imap.user = user;
        account.imap.encryption = Encryption::None;
        account.smtp = account.imap;
        account.smtp.port = 465;
        if (i == 3) {
            account.imap.authentication = Authentication::OAuth2;
            account.imap.oauthProvider = QStringLiteral("google");
            account.imap.oauthClientId = QStringLiteral("test-client");
            QCOMPARE(storeNow(credentials,
                              secretKey(account.id, ServerSide::Imap, Authentication::OAuth2),
                              OAuthClient::encodeRefreshToken(QStringLiteral("1//stored"))),
                     QString());
        } else {
            QCOMPARE(storeNow(credentials,
                              secretKey(account.id, ServerSide::Imap, Authentication::Plain),
                              password(i)),
                     QString());
        }
        accounts.append(account);
        // Fetched before: nothing refreshes until the test asks.
        MailFolder inbox;
        inbox.name = QStringLiteral("INBOX");
        inbox.separator = QLatin1Char('/');
        seeds.append({account, {{inbox, 1, {}}}});
    }
    const QString path = directory.filePath(QStringLiteral("scheduling.sqlite"));
    QCOMPARE(seeding::seedDatabase(path, seeds), QString());
    QSettings().setValue(QStringLiteral("refresh/parallelUpdates"), 2);

    OAuthConfiguration configuration;
    configuration.google = {QUrl(QStringLiteral("http://127.0.0.1:9/authorize")),
                            tokenEndpoint.url()};
    window = std::make_unique<MainWindow>(false);
    window->show();
    controller = std::make_unique<ApplicationController>(
        window.get(), path, QCoreApplication::applicationDirPath() + QStringLiteral("/sasl2"),
        nullptr, configuration);
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("folderTree"));
    QTRY_COMPARE(tree->model()->rowCount(), 4);
    QTRY_VERIFY(idle());
}

void RefreshSchedulingTest::cleanupTestCase()
{
    controller.reset();
    window.reset();
}

QString RefreshSchedulingTest::toolTipOf(const QString& accountId) const
{
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("folderTree"));
    for (int row = 0; row < tree->model()->rowCount(); ++row) {
        const QModelIndex index = tree->model()->index(row, 0);
        if (index.data(FolderModel::AccountIdRole).toString() == accountId)
            return index.data(Qt::ToolTipRole).toString();
    }
    return QStringLiteral("<not listed>");
}

bool RefreshSchedulingTest::listed(const QString& accountId) const
{
    return toolTipOf(accountId) != QStringLiteral("<not listed>");
}

void RefreshSchedulingTest::twoAtATimeAndCancel()
{
    gates[0]->gated = true;
    gates[1]->gated = true;
    tokenEndpoint.script({FakeTokenEndpoint::silent()});
    window->findChild<QAction*>(QStringLiteral("refreshAction"))->trigger();

    // The first two accounts in display order fetch; the third waits.
    QTRY_VERIFY_WITH_TIMEOUT(gates[0]->holding() && gates[1]->holding(), 30000);
    QTest::qWait(300);
    QCOMPARE(gates[2]->connections, 0);
    QCOMPARE(tokenEndpoint.requests.size(), 0);

    // When one ends the third starts, and after it the fourth, which waits
    // for its access token.
    gates[1]->release();
    QTRY_VERIFY_WITH_TIMEOUT(gates[2]->connections > 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(tokenEndpoint.requests.size(), 1, 30000);
    QVERIFY(gates[0]->holding());
    QCOMPARE(toolTipOf(accounts[1].id), QString());
    QCOMPARE(toolTipOf(accounts[2].id), QString());
    QVERIFY(!idle());

    // Cancel: the run that fetches ends, the one waiting for its credentials
    // is dropped, and the token that arrives later starts nothing.
    emit window->cancelRefreshRequested();
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
    QTRY_COMPARE(gates[0]->open(), 0);
    tokenEndpoint.answerHeld(FakeTokenEndpoint::tokens("ya29.late", QByteArray()));
    QTest::qWait(500);
    QCOMPARE(gates[3]->connections, 0);
    QVERIFY(idle());
    QCOMPARE(toolTipOf(accounts[3].id), QString());
    gates[0]->release();
}

void RefreshSchedulingTest::requestsWhileRunningWaitTheirTurn()
{
    QTRY_VERIFY(idle());
    deliver(accounts[0].imap.user, 10, 2);
    int runs = 0;
    const QString started = accounts[0].email + QStringLiteral(" のデータを取得中...");
    connect(window->statusBar(), &QStatusBar::messageChanged, this,
            [&runs, started](const QString& text) { runs += text == started; });
    gates[0]->gated = true;
    emit window->targetRefreshRequested(accounts[0].id, QString(), false);
    QTRY_VERIFY_WITH_TIMEOUT(gates[0]->holding(), 30000);
    QCOMPARE(runs, 1);
    // Asked for while the account refreshes (a folder opened, a message
    // sent, the user): none is lost, and the account runs once more for all
    // of them, as the widest of them.
    emit window->targetRefreshRequested(accounts[0].id, QStringLiteral("INBOX"), false);
    emit window->targetRefreshRequested(accounts[0].id, QString(), false);
    emit window->targetRefreshRequested(accounts[0].id, QStringLiteral("INBOX"), false);
    emit window->targetRefreshRequested(accounts[0].id, QStringLiteral("Trash"), false);
    gates[0]->release();
    QTRY_COMPARE_WITH_TIMEOUT(runs, 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
    QTest::qWait(500);
    window->statusBar()->disconnect(this);
    QCOMPARE(runs, 2);
    QCOMPARE(toolTipOf(accounts[0].id), QString());
}

void RefreshSchedulingTest::failingAccountShowsItsError()
{
    CredentialStore credentials(QStringLiteral("Quillbrook"));
    const QString key = secretKey(accounts[2].id, ServerSide::Imap, Authentication::Plain);
    QCOMPARE(storeNow(credentials, key, QStringLiteral("wrong")), QString());
    QTRY_VERIFY(idle());
    emit window->targetRefreshRequested(accounts[2].id, QString(), false);
    QTRY_VERIFY_WITH_TIMEOUT(!toolTipOf(accounts[2].id).isEmpty(), 30000);
    QVERIFY(toolTipOf(accounts[2].id).contains(QStringLiteral("直近の更新に失敗しました: ")));
    QTRY_VERIFY(status().startsWith(QStringLiteral("更新に失敗しました: ")));
    QTRY_VERIFY(idle());

    // With the right password the next refresh succeeds and clears the mark.
    QCOMPARE(storeNow(credentials, key, password(2)), QString());
    emit window->targetRefreshRequested(accounts[2].id, QString(), false);
    QTRY_COMPARE_WITH_TIMEOUT(toolTipOf(accounts[2].id), QString(), 30000);
    QTRY_VERIFY(idle());
}

void RefreshSchedulingTest::deletingDuringRefresh()
{
    const Account& doomed = accounts[1];
    CredentialStore credentials(QStringLiteral("Quillbrook"));
    const QStringList keys{secretKey(doomed.id, ServerSide::Imap, Authentication::Plain),
                           secretKey(doomed.id, ServerSide::Imap, Authentication::OAuth2),
                           secretKey(doomed.id, ServerSide::Smtp, Authentication::Plain),
                           secretKey(doomed.id, ServerSide::Smtp, Authentication::OAuth2)};
    // Every kind of secret the account could have left behind.
    for (int i = 1; i < keys.size(); ++i)
        QCOMPARE(storeNow(credentials, keys.at(i),
                          OAuthClient::encodeRefreshToken(QStringLiteral("1//left-%1").arg(i))),
                 QString());

    QTRY_VERIFY(idle());
    deliver(doomed.imap.user, 4, 2);
    gates[1]->gated = true;
    emit window->targetRefreshRequested(doomed.id, QString(), false);
    QTRY_VERIFY_WITH_TIMEOUT(gates[1]->holding(), 30000);
    const int connections = gates[1]->connections;
    // A second request for the account waits in the queue.
    emit window->targetRefreshRequested(doomed.id, QStringLiteral("INBOX"), true);

    emit window->deleteAccountRequested(doomed.id);
    QTRY_VERIFY(!listed(doomed.id));
    // The run is cancelled, every secret of the account is removed, and the
    // queued request went with the account: it never connects.
    QTRY_COMPARE_WITH_TIMEOUT(gates[1]->open(), 0, 30000);
    for (const QString& key : keys)
        QTRY_VERIFY_WITH_TIMEOUT(!readNow(credentials, key, false).error.isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
    gates[1]->release();
    QTest::qWait(500);
    QCOMPARE(gates[1]->connections, connections);
    // Every removal succeeded: no warning.
    QCOMPARE(window->findChildren<QMessageBox*>().size(), 0);

    // The queue serves the other accounts as before.
    emit window->targetRefreshRequested(accounts[0].id, QString(), false);
    QTRY_COMPARE_WITH_TIMEOUT(toolTipOf(accounts[0].id), QString(), 30000);
    QTRY_VERIFY(idle());
    QCOMPARE(gates[1]->connections, connections);
}

QTEST_MAIN(RefreshSchedulingTest)
#include "tst_refreshscheduling.moc"
