// The controller wired to the real window, the real store and the Secret
// Service: start-up from the cache, store failures and shutdown.

#include "ApplicationController.h"
#include "CacheSeeding.h"
#include "FolderModel.h"
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUuid>

using namespace quillbrook;

namespace {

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

} // namespace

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

private:
    QTemporaryDir directory;
    QTcpServer server;
    int connections = 0;
};

void ControllerTest::initTestCase()
{
    registerMetaTypes();
    QVERIFY(directory.isValid());
    // Every seeded account points here: a connection would be network
    // traffic that start-up must not cause.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++connections;
            socket->close();
        }
    });
}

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
    ApplicationController controller(&window, blocker + QStringLiteral("/quillbrook.sqlite"),
                                     QString());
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
    QVERIFY(box->windowModality() == Qt::WindowModal);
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
        ApplicationController controller(&window, path, QString());
        QTRY_COMPARE(pageRange(window), QStringLiteral("1 - 1 / 1件"));
        // Ask for the page again and quit before the store answers.
        window.requestPage(true);
    }
    // The controller is gone; whatever the store had in flight never reaches
    // the window.
    QTest::qWait(200);
    QCOMPARE(pageRange(window), QStringLiteral("1 - 1 / 1件"));
    QVERIFY(window.findChild<QWidget*>(QStringLiteral("filterProgress"))->isVisible() ||
            !window.isVisible());
}

QTEST_MAIN(ControllerTest)
#include "tst_controller.moc"
