// Sending, deleting and testing a connection are separate kinds of work:
// while a connection test hangs on a server that never answers, a second
// test is refused with its own reason, but a message is sent (the real SMTP
// server receives it) and a message is deleted (Dovecot marks it), each
// without waiting. Once the silent server hangs up, the next test runs.

#include "AccountDialog.h"
#include "ApplicationController.h"
#include "CacheSeeding.h"
#include "ComposeDialog.h"
#include "CredentialStore.h"
#include "KeyringSupport.h"
#include "MainWindow.h"
#include "TestFiles.h"
#include "TestServers.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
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

// Accepts connections and never says a word, until it hangs up on all of
// them; from then on it closes every new one at once.
class SilentServer : public QTcpServer
{
public:
    // Port 0 lets the system pick a free loopback port; the tests read it back through
    // serverPort(), and initTestCase checks isListening() before relying on it.
    SilentServer() { listen(QHostAddress::LocalHost, 0); }

    // Counts every connection handed over, including those aborted at once after hangUp, so a rise
    // shows that a client reached this server even when it got nowhere.
    int accepted = 0;

    // Sets closing before aborting, so connections that arrive afterwards are dropped too; abort()
    // resets at once instead of waiting for a graceful close, which is what ends a client stuck
    // waiting for a greeting.
    void hangUp()
    {
        closing = true;
        for (QTcpSocket* socket : findChildren<QTcpSocket*>())
            socket->abort();
    }

protected:
    // Overriding this skips QTcpServer's pending queue, so nextPendingConnection() never sees
    // these sockets; parenting each one to the server lets hangUp find it with findChildren and
    // ties its lifetime to the server.
    void incomingConnection(qintptr descriptor) override
    {
        ++accepted;
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        // After hangUp a new connection is still counted and only then aborted, so the last step
        // of the test can see a fresh test arrive and fail quickly.
        if (closing)
            socket->abort();
    }

private:
    bool closing = false;
};

// Compared whole against the dialog's accountError label; any other text, including an empty one,
// means the test request was not refused for being busy.
const QString testRefused = QStringLiteral("別の送信または接続テストを処理中です。");

} // namespace

class OperationKindsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hangingConnectionTestHoldsBackOnlyTests();

private:
    // Empty when the dialog is gone, since the QPointer turns null once it is deleted; also used
    // as the failure text of timed waits, so a failed wait shows what the dialog said.
    QString dialogMessage() const
    {
        return dialog ? dialog->findChild<QLabel*>(QStringLiteral("accountError"))->text()
                      : QString();
    }
    // Reads the maildir itself rather than the client's cache, so it shows what the server really
    // holds.
    int inboxOnServer() const
    {
        return test::undeletedInMaildir(dovecot.mailDirectory(QStringLiteral("taro")));
    }

    QTemporaryDir directory;
    test::DovecotServer dovecot;
    test::SmtpServer smtp;
    SilentServer silent;
    Account account;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ApplicationController> controller;
    // A QPointer, so dialogMessage can tell when the dialog has been deleted.
    QPointer<AccountDialog> dialog;
};

void OperationKindsTest::initTestCase()
{
    registerMetaTypes();
    // Lets the TLS connections to the local IMAP and SMTP servers pass certificate checks.
    test::trustTestCertificateAuthority();
    QVERIFY(silent.isListening());
    dovecot.addUser(QStringLiteral("taro"), QStringLiteral("imap-pw"));
    QCOMPARE(dovecot.start(), QString());
    smtp.addUser(QStringLiteral("taro"), QStringLiteral("smtp-pw"));
    QCOMPARE(smtp.start(), QString());

    // Two messages are written straight into INBOX's cur directory before the server is asked for
    // anything; the empty flag part after ":2," leaves them unflagged, and their dates lie 60 and
    // 120 seconds in the past.
    const QString cur = dovecot.mailDirectory(QStringLiteral("taro")) + QStringLiteral("/cur");
    QVERIFY(QDir().mkpath(cur));
    for (int i = 1; i <= 2; ++i) {
        QFile file(cur + QStringLiteral("/%1.M%1P1.test:2,").arg(4000 + i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(seeding::rawMessage(
            QStringLiteral("送信者 <s@example.jp>"), QStringLiteral("taro@example.jp"),
            QStringLiteral("消すメール %1").arg(i), QStringLiteral("本文"),
            QDateTime::currentDateTimeUtc().addSecs(-60 * i)));
    }
    // Only when running as root, the recursive chown also covers the two files just written.
    if (geteuid() == 0)
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"),
                           dovecot.mailDirectory(QStringLiteral("taro"))});

    // The password fields stay empty: the passwords go to the credential store below, under keys
    // made from the account id, the server side and the mechanism.
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = QStringLiteral("taro@example.jp");
    account.imap = {QStringLiteral("127.0.0.1"),
                    dovecot.tlsPort(),
                    QStringLiteral("taro"),
                    Authentication::Plain,
                    Encryption::Tls,
                    QString(),
                    QString()};
    account.smtp = {QStringLiteral("127.0.0.1"),
                    smtp.tlsPort(),
                    QStringLiteral("taro"),
                    Authentication::Plain,
                    Encryption::Tls,
                    QString(),
                    QString()};
    const QString path = directory.filePath(QStringLiteral("kinds.sqlite"));
    // seedDatabase, start and storeNow report success as an empty string, so any error text shows
    // up in the comparison.
    QCOMPARE(seeding::seedDatabase(path, {{account, {}}}), QString());
    CredentialStore credentials(QStringLiteral("Quillbrook"));
    QCOMPARE(storeNow(credentials, secretKey(account.id, ServerSide::Imap, Authentication::Plain),
                      QStringLiteral("imap-pw")),
             QString());
    QCOMPARE(storeNow(credentials, secretKey(account.id, ServerSide::Smtp, Authentication::Plain),
                      QStringLiteral("smtp-pw")),
             QString());

    window = std::make_unique<MainWindow>(false);
    window->show();
    // Created after the window is shown and the credentials are stored, so the account's first
    // refresh can fetch both seeded messages.
    controller = std::make_unique<ApplicationController>(
        window.get(), path, QCoreApplication::applicationDirPath() + QStringLiteral("/sasl2"));
    // The long timeout allows for the first TLS login and fetch; waiting for INBOX to be current
    // as well makes sure the message list used later is filled.
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(),
                              QStringLiteral("更新しました。"), 60000);
    QTRY_COMPARE(window->currentFolder(), QStringLiteral("INBOX"));
}

void OperationKindsTest::cleanupTestCase()
{
    // Aborts any connection still held, then destroys the controller before the window it was
    // built with.
    silent.hangUp();
    controller.reset();
    window.reset();
}

void OperationKindsTest::hangingConnectionTestHoldsBackOnlyTests()
{
    // The dialog is opened through its action and looked up, because the test below drives it only
    // through its signals and its error label.
    window->findChild<QAction*>(QStringLiteral("addAccountAction"))->trigger();
    QTRY_VERIFY((dialog = window->findChild<AccountDialog*>()) != nullptr);
    Account tested;
    tested.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    tested.email = QStringLiteral("someone@example.jp");
    // Both sides point at the silent server without encryption, so the client connects and waits
    // for a greeting that never comes.
    tested.imap = {QStringLiteral("127.0.0.1"),
                   silent.serverPort(),
                   QStringLiteral("someone"),
                   Authentication::Plain,
                   Encryption::None,
                   QString(),
                   QString()};
    tested.smtp = tested.imap;
    // Emitting the signal acts as the test button without touching the dialog's fields.
    emit dialog->testRequested(tested, QStringLiteral("pw"), QStringLiteral("pw"));
    // A count of one means the first test is now connected and hanging; if it never gets there,
    // the dialog's message explains why.
    QTRY_VERIFY2_WITH_TIMEOUT(silent.accepted == 1, qPrintable(dialogMessage()), 20000);

    // Another test waits for this one, and says why.
    emit dialog->testRequested(tested, QStringLiteral("pw"), QStringLiteral("pw"));
    // QCOMPARE rather than QTRY: the refusal must already be showing when emit returns.
    QCOMPARE(dialogMessage(), testRefused);

    // A message goes out meanwhile.
    window->findChild<QAction*>(QStringLiteral("composeAction"))->trigger();
    ComposeDialog* composer = nullptr;
    QTRY_VERIFY((composer = window->findChild<ComposeDialog*>()) != nullptr);
    // The composer deletes itself after a successful send, so the watched pointer turning null is
    // the signal of success; while it lives, its status label serves as the failure text.
    QPointer<ComposeDialog> watched(composer);
    composer->findChild<QLineEdit*>(QStringLiteral("composeSubject"))
        ->setText(QStringLiteral("テスト中の送信"));
    composer->findChild<QLineEdit*>(QStringLiteral("composeTo"))
        ->setText(QStringLiteral("hanako@example.jp"));
    composer->findChild<QPlainTextEdit*>(QStringLiteral("composeBody"))
        ->setPlainText(QStringLiteral("接続テストを待たずに届きます。"));
    const int sentBefore = smtp.messageCount();
    composer->findChild<QAction*>(QStringLiteral("composeSend"))->trigger();
    QTRY_VERIFY2_WITH_TIMEOUT(
        !watched,
        qPrintable(watched ? watched->findChild<QLabel*>(QStringLiteral("composeStatus"))->text()
                           : QString()),
        30000);
    // The SMTP server's own count confirms that the message left while the test was still hanging.
    QCOMPARE(smtp.messageCount(), sentBefore + 1);

    // And a message is deleted on the server.
    auto* list = window->findChild<QTreeView*>(QStringLiteral("messageList"));
    QTRY_VERIFY(list->model()->rowCount() > 0);
    list->setCurrentIndex(list->model()->index(0, 3));
    QTRY_VERIFY(window->currentMessage().has_value());
    const int onServer = inboxOnServer();
    // Both seeded messages are still on the server before the delete.
    QCOMPARE(onServer, 2);
    // The refresh that follows replaces the status soon after.
    QStringList statuses;
    // Every status is collected because the deletion status is soon replaced by the refresh that
    // follows it.
    connect(window->statusBar(), &QStatusBar::messageChanged, this,
            [&statuses](const QString& text) { statuses.append(text); });
    emit window->messageDeleteRequested({*window->currentMessage()});
    QTRY_COMPARE_WITH_TIMEOUT(inboxOnServer(), onServer - 1, 30000);
    QTRY_VERIFY2(statuses.contains(QStringLiteral("メールを削除しました。")),
                 qPrintable(statuses.join(u'|')));
    // Removes the lambda before the local list it writes to goes out of scope.
    window->statusBar()->disconnect(this);

    // The test was waiting all along; when its server hangs up it ends, and
    // the next one is accepted.
    QCOMPARE(silent.accepted, 1);
    QCOMPARE(dialogMessage(), testRefused);
    silent.hangUp();
    // Once its connection is reset, the first test ends and the dialog shows its result, which
    // must be neither the busy text nor empty.
    QTRY_VERIFY_WITH_TIMEOUT(dialogMessage() != testRefused, 30000);
    QVERIFY(!dialogMessage().isEmpty());
    const int accepted = silent.accepted;
    emit dialog->testRequested(tested, QStringLiteral("pw"), QStringLiteral("pw"));
    // Checked straight away: with no test running, the new request is not refused.
    QVERIFY(dialogMessage() != testRefused);
    // The third test reaches the silent server, which aborts it at once because closing is set.
    QTRY_VERIFY_WITH_TIMEOUT(silent.accepted > accepted, 20000);
    dialog->close();
}

QTEST_MAIN(OperationKindsTest)
#include "tst_operationkinds.moc"
