// The controller wired to the real window, the real store and the Secret
// Service: start-up from the cache, store failures and shutdown.

#include "ApplicationController.h"
#include "CacheSeeding.h"
#include "CredentialStore.h"
#include "FolderModel.h"
#include "KeyringSupport.h"
#include "MainWindow.h"
#include "SqlInspector.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <QUuid>

using namespace quillbrook;

namespace {

// Both sides point at the given loopback port with the e-mail address as user and no encryption;
// each call makes a new random id.
Account account(const QString& email, quint16 port)
{
    Account result;
    result.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    result.email = email;
    for (ServerSettings* side : {&result.imap, &result.smtp}) {
        side->host = QStringLiteral("127.0.0.1");
        side->port = port;
        side->user = email;
        side->encryption = Encryption::None;
    }
    return result;
}

// The separator '/' is the one folder names such as "Archive/2025" use.
MailFolder folder(const QString& name, qint64 unread)
{
    MailFolder result;
    result.name = name;
    result.separator = QLatin1Char('/');
    result.unread = unread;
    return result;
}

QString status(MainWindow& window)
{
    return window.statusBar()->currentMessage();
}

// The rows under the folder tree's root, which the tests compare with account labels.
QStringList topLevelTexts(MainWindow& window)
{
    auto* model = window.findChild<QTreeView*>(QStringLiteral("folderTree"))->model();
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->index(row, 0).data().toString());
    return texts;
}

QString pageRange(MainWindow& window)
{
    return window.findChild<QLabel*>(QStringLiteral("pageRange"))->text();
}

// Takes connections and never says a word: a refresh against it runs until
// it is cancelled.
class SilentServer : public QTcpServer
{
public:
    // Port 0 lets the system choose a free port, which serverPort reports.
    SilentServer() { listen(QHostAddress::LocalHost, 0); }

    // connections counts every accepted socket, open only those still connected; a deleted socket
    // leaves a null QPointer and is counted as not open.
    int connections() const { return sockets.size(); }
    int open() const
    {
        int count = 0;
        for (const auto& socket : sockets)
            count += socket && socket->state() == QAbstractSocket::ConnectedState;
        return count;
    }

protected:
    // Each socket is kept and never read or written, so a client waits for a greeting that never
    // arrives until it gives up or is stopped.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        sockets.append(socket);
    }

private:
    QList<QPointer<QTcpSocket>> sockets;
};

} // namespace

// Each test builds its own window and controller over a database in the shared directory;
// quitDuringPageLoad reuses three.sqlite, which startsFromCacheWithoutNetwork seeds, so it relies
// on running after it in declaration order.
class ControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void emptyDatabase();
    void startsFromCacheWithoutNetwork();
    void storeCannotOpen();
    void refusedReorderRestoresStoredOrder();
    void quitDuringPageLoad();
    void quitEndsTheWorkBeforeTheStoreCloses();

private:
    QTemporaryDir directory;
    QTcpServer server;
    // Counts connections to server; reset after seeding so only start-up's connections count.
    int connections = 0;
};

void ControllerTest::initTestCase()
{
    registerMetaTypes();
    QVERIFY(directory.isValid());
    // Every seeded account points here: a connection would be network
    // traffic that start-up must not cause.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Each pending connection is counted and closed at once; no reply is given.
    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++connections;
            socket->close();
        }
    });
}

// A database file that does not exist yet; with no accounts there is nothing to refresh or cancel,
// and only adding an account is enabled.
void ControllerTest::emptyDatabase()
{
    MainWindow window(false);
    ApplicationController controller(&window, directory.filePath(QStringLiteral("empty.sqlite")),
                                     QString());
    QTRY_COMPARE(status(window), QStringLiteral("アカウントを追加してください。"));
    QVERIFY(topLevelTexts(window).isEmpty());
    QVERIFY(window.findChild<QAction*>(QStringLiteral("addAccountAction"))->isEnabled());
    QVERIFY(!window.findChild<QAction*>(QStringLiteral("cancelRefreshAction"))->isEnabled());
    QVERIFY(!window.findChild<QAction*>(QStringLiteral("refreshAction"))->isEnabled());
}

void ControllerTest::startsFromCacheWithoutNetwork()
{
    const QString path = directory.filePath(QStringLiteral("three.sqlite"));
    const quint16 port = server.serverPort();
    const Account first = account(QStringLiteral("first@example.jp"), port);
    const Account second = account(QStringLiteral("second@example.jp"), port);
    const Account third = account(QStringLiteral("third@example.jp"), port);
    const QByteArray raw = seeding::rawMessage(
        QStringLiteral("送信者 <from@example.jp>"), QStringLiteral("first@example.jp"),
        QStringLiteral("件名のテスト"), QStringLiteral("本文"), QDateTime::currentDateTimeUtc());
    // Three accounts: the first with an INBOX holding one message of uid 10 and an empty
    // Archive/2025, the other two with empty inboxes; an empty string means seeding worked.
    const QString seeded = seeding::seedDatabase(
        path, {{first,
                {{folder(QStringLiteral("INBOX"), 1),
                  3,
                  {seeding::parsedMessage(first.id, QStringLiteral("INBOX"), 3, 10, raw, false)}},
                 {folder(QStringLiteral("Archive/2025"), 2), 1, {}}}},
               {second, {{folder(QStringLiteral("INBOX"), 0), 1, {}}}},
               {third, {{folder(QStringLiteral("INBOX"), 5), 1, {}}}}});
    QCOMPARE(seeded, QString());
    connections = 0;

    MainWindow window(false);
    ApplicationController controller(&window, path, QString());
    // The first label carries (1), the count given to its INBOX, though Archive/2025 was seeded
    // with 2 unread; the other labels have no count, including the third, whose INBOX was seeded
    // with 5.
    QTRY_COMPARE(topLevelTexts(window), (QStringList{QStringLiteral("first@example.jp (1)"),
                                                     QStringLiteral("second@example.jp"),
                                                     QStringLiteral("third@example.jp")}));
    // The first account's INBOX is shown from the cache.
    QTRY_COMPARE(pageRange(window), QStringLiteral("1 - 1 / 1件"));
    QCOMPARE(window.currentAccountId(), first.id);
    QCOMPARE(window.currentFolder(), QStringLiteral("INBOX"));
    QVERIFY(window.findChild<QAction*>(QStringLiteral("refreshAction"))->isEnabled());
    // Let any stray network start show itself.
    QTest::qWait(300);
    QCOMPARE(connections, 0);
    QVERIFY(!window.findChild<QAction*>(QStringLiteral("cancelRefreshAction"))->isEnabled());
}

void ControllerTest::storeCannotOpen()
{
    // A database path below a regular file can't be created.
    const QString blocker = directory.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    MainWindow window(false);
    // Creating the file would need blocker to be a directory, so the store fails to open.
    ApplicationController controller(&window, blocker + QStringLiteral("/quillbrook.sqlite"),
                                     QString());
    // The status starts with a fixed prefix followed by the store's error text.
    QTRY_VERIFY(status(window).startsWith(QStringLiteral("アカウント設定を読み込めません: ")));
    QVERIFY(!window.findChild<QAction*>(QStringLiteral("addAccountAction"))->isEnabled());
    QCOMPARE(window.findChild<QAction*>(QStringLiteral("addAccountAction"))->statusTip(),
             QStringLiteral("保存先を利用できません。"));
}

void ControllerTest::refusedReorderRestoresStoredOrder()
{
    const QString path = directory.filePath(QStringLiteral("order.sqlite"));
    const Account first = account(QStringLiteral("one@example.jp"), server.serverPort());
    const Account second = account(QStringLiteral("two@example.jp"), server.serverPort());
    QCOMPARE(seeding::seedDatabase(path, {{first, {}}, {second, {}}}), QString());
    MainWindow window(false);
    window.show();
    ApplicationController controller(&window, path, QString());
    QTRY_COMPARE(topLevelTexts(window).size(), 2);
    QSignalSpy reloaded(&window, &MainWindow::pageRequested);
    // An order that doesn't name every account is refused by the store.
    emit window.accountOrderChanged({second.id});
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<QMessageBox*>()) && box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("並び順を保存できません"));
    // Window modal, so the box blocks the main window but not the whole application.
    QVERIFY(box->windowModality() == Qt::WindowModal);
    // After the box closes, the accounts are reloaded from the store and shown in the stored
    // order.
    box->close();
    QTRY_COMPARE(status(window), QStringLiteral("アカウント設定を読み込みました。"));
    QCOMPARE(topLevelTexts(window),
             (QStringList{QStringLiteral("one@example.jp"), QStringLiteral("two@example.jp")}));
}

void ControllerTest::quitDuringPageLoad()
{
    const QString path = directory.filePath(QStringLiteral("three.sqlite"));
    MainWindow window(false);
    {
        // The inner scope destroys the controller right after the page request, before the store
        // can answer.
        ApplicationController controller(&window, path, QString());
        QTRY_COMPARE(pageRange(window), QStringLiteral("1 - 1 / 1件"));
        // Ask for the page again and quit before the store answers.
        window.requestPage(true);
    }
    // The controller is gone; whatever the store had in flight never reaches
    // the window.
    QTest::qWait(200);
    // The range text is still the one from before the request.
    QCOMPARE(pageRange(window), QStringLiteral("1 - 1 / 1件"));
    QVERIFY(window.findChild<QWidget*>(QStringLiteral("filterProgress"))->isVisible() ||
            !window.isVisible());
}

void ControllerTest::quitEndsTheWorkBeforeTheStoreCloses()
{
    SilentServer silent;
    QVERIFY(silent.isListening());
    const Account first = account(QStringLiteral("running@example.jp"), silent.serverPort());
    const Account second = account(QStringLiteral("queued@example.jp"), silent.serverPort());
    const QByteArray raw = seeding::rawMessage(
        QStringLiteral("送信者 <from@example.jp>"), first.email, QStringLiteral("最後のフラグ"),
        QStringLiteral("本文"), QDateTime::currentDateTimeUtc());
    const QString path = directory.filePath(QStringLiteral("quit.sqlite"));
    QCOMPARE(
        seeding::seedDatabase(
            path,
            {{first,
              {{folder(QStringLiteral("INBOX"), 0),
                3,
                {seeding::parsedMessage(first.id, QStringLiteral("INBOX"), 3, 10, raw, true)}}}},
             {second, {{folder(QStringLiteral("INBOX"), 0), 1, {}}}}}),
        QString());
    // Only IMAP passwords are stored, since the test only refreshes.
    CredentialStore credentials(QStringLiteral("Quillbrook"));
    for (const Account& listed : {first, second}) {
        QCOMPARE(storeNow(credentials,
                          secretKey(listed.id, ServerSide::Imap, Authentication::Plain),
                          QStringLiteral("pw")),
                 QString());
    }
    // One refresh at a time: the second account waits in the queue.
    QSettings().setValue(QStringLiteral("refresh/parallelUpdates"), 1);

    MainWindow window(false);
    ApplicationController controller(
        &window, path, QCoreApplication::applicationDirPath() + QStringLiteral("/sasl2"));
    // Removed once the controller is built, so the value does not stay in the settings after this
    // test.
    QSettings().remove(QStringLiteral("refresh/parallelUpdates"));
    QTRY_COMPARE(pageRange(window), QStringLiteral("1 - 1 / 1件"));
    emit window.refreshAllRequested();
    // The first account's refresh connects to the silent server and hangs there; only one
    // connection, as the limit allows.
    QTRY_COMPARE_WITH_TIMEOUT(silent.connections(), 1, 15000);
    QVERIFY(window.findChild<QAction*>(QStringLiteral("cancelRefreshAction"))->isEnabled());
    // The last write: a flag change, posted to the store and not waited for.
    auto* list = window.findChild<QTreeView*>(QStringLiteral("messageList"));
    list->setCurrentIndex(list->model()->index(0, 3));
    // Uid 10 was seeded for this message.
    const MailRecord identity = *window.currentMessage();
    QCOMPARE(identity.uid, 10);
    emit window.messageFlagRequested(identity, true, true);

    controller.shutdown();

    // The services' threads have ended before any destructor runs.
    const QList<QThread*> threads = controller.findChildren<QThread*>();
    QVERIFY(!threads.isEmpty());
    for (QThread* thread : threads)
        QVERIFY(thread->isFinished());
    // The store ran what was queued, and the history gave its handle back.
    test::Inspector database(path);
    // The flag change posted just before shutdown was written: uid 10, mask 2, enabled 1.
    QCOMPARE(database.rows(QStringLiteral("SELECT uid,mask,enabled FROM pending_flags")),
             QStringList{QStringLiteral("10|2|1")});
    // No message handles are left in the store after shutdown.
    QCOMPARE(database.scalar(QStringLiteral("SELECT count(*) FROM message_handles")), 0);
    // The running refresh let go of its connection; the queued one never began.
    QTRY_COMPARE(silent.open(), 0);
    QCOMPARE(silent.connections(), 1);
}

// Builds the test's QApplication and runs the slots in declaration order.
QTEST_MAIN(ControllerTest)
#include "tst_controller.moc"
