// Writing mail through the controller against the real SMTP server and
// Dovecot, with the passwords in the real Secret Service: a Japanese message
// with a Japanese attachment, a reply, a draft saved twice and sent (opened
// and sent with Ctrl+E, which the opening keystroke must not send by itself),
// a send refused for credentials, and a composer restored after its process
// was killed.

#include "ApplicationController.h"
#include "CacheSeeding.h"
#include "ComposeDialog.h"
#include "ComposeRecovery.h"
#include "CredentialStore.h"
#include "FolderModel.h"
#include "KeyringSupport.h"
#include "MainWindow.h"
#include "MessageParser.h"
#include "ShortcutGuard.h"
#include "TestFiles.h"
#include "TestServers.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUuid>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace quillbrook;

namespace {

// The seeded message's Message-ID without its angle brackets; the reply test expects In-Reply-To
// and References to hold it in exactly this form.
const QByteArray originalId = "original-1@example.jp";

// A raw multipart/mixed message with CRLF line ends, RFC 2047 encoded words in From and Subject, a
// base64 text part and one attachment named both by an encoded-word name parameter and an RFC 2231
// filename* parameter; initTestCase writes it into the maildir and replyCarriesItsReferences
// answers it.
QByteArray messageWithAttachment()
{
    return QByteArrayLiteral(
        "From: =?UTF-8?B?5L2Q6Jek?= <sato@example.jp>\r\n"
        "To: taro@example.jp\r\n"
        "Subject: =?UTF-8?B?6KaL56mN44KC44KK?=\r\n" // 見積もり
        "Date: Mon, 14 Dec 2026 09:00:00 +0900\r\n"
        "Message-ID: <original-1@example.jp>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
        "\r\n"
        "--b1\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "6KaL56mN44KC44KK44Gn44GZ44CC\r\n" // 見積もりです。
        "--b1\r\n"
        "Content-Type: application/pdf; name=\"=?UTF-8?B?6KaL56mN5pu4LnBkZg==?=\"\r\n"
        "Content-Disposition: attachment; filename*=UTF-8''%E8%A6%8B%E7%A9%8D%E6%9B%B8.pdf\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "JVBERi0xLjQKJcOkw7w=\r\n"
        "--b1--\r\n");
}

// Polls for up to 20 seconds for a ComposeDialog child of the window; a dialog that exists but
// stays hidden also ends in nullptr, so callers QVERIFY the result.
ComposeDialog* waitForComposer(MainWindow& window)
{
    ComposeDialog* composer = nullptr;
    // qWaitFor keeps processing events between checks, which lets the controller's asynchronous
    // open of the composer finish.
    const bool shown = QTest::qWaitFor(
        [&] {
            composer = window.findChild<ComposeDialog*>();
            return composer && composer->isVisible();
        },
        20000);
    return shown ? composer : nullptr;
}

// The name must be the object name of a QLineEdit inside the composer; setText emits textChanged
// as typing would, so the dialog sees the change.
void fill(ComposeDialog* composer, const char* name, const QString& text)
{
    composer->findChild<QLineEdit*>(QLatin1String(name))->setText(text);
}

// The composer's status label, polled for the save confirmation and printed as the failure text
// when a send does not close the dialog.
QString composerStatus(ComposeDialog* composer)
{
    return composer->findChild<QLabel*>(QStringLiteral("composeStatus"))->text();
}

// The child process of the crash test: a composer whose copy is written
// while the user types, killed by the parent once the copy is on disk.
int runKilledComposer(const QString& path, const QString& accountId)
{
    // The path comes from the parent's arguments, so parent and child use the same recovery file.
    ComposeRecovery recovery(path);
    ComposeData data;
    data.from = QStringLiteral("taro@example.jp");
    ComposeDialog composer(data, nullptr, false, false);
    composer.show();
    ComposeSnapshot context;
    context.accountId = accountId;
    context.data = data;
    // Tracking starts from the snapshot of account id and initial data; the subject and body set
    // below are the edits that have to reach the file.
    recovery.track(&composer, context);
    composer.findChild<QLineEdit*>(QStringLiteral("composeSubject"))
        ->setText(QStringLiteral("書きかけ"));
    composer.findChild<QPlainTextEdit*>(QStringLiteral("composeBody"))
        ->insertPlainText(QStringLiteral("途中まで書いた本文"));
    // The "written" line is how the parent learns the copy is on disk; fflush is needed because
    // stdout into a pipe is fully buffered, and without it the parent's waitForReadyRead would
    // time out.
    QObject::connect(&recovery, &ComposeRecovery::written, [] {
        fputs("written\n", stdout);
        fflush(stdout);
    });
    // Runs the event loop so the recovery write can happen; the process ends by the parent's
    // SIGKILL.
    return QApplication::exec();
}

} // namespace

// QtTest runs these slots in declaration order and they share one window, controller, pair of
// servers and credential store; killedComposerIsOfferedAgain destroys and rebuilds the window and
// controller midway, and credentialFailureReportsInComposer puts the SMTP password back before it
// ends.
class ComposeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sendsJapaneseMessageWithAttachment();
    void replyCarriesItsReferences();
    void draftSavedTwiceThenSentLeavesNoDraft();
    void credentialFailureReportsInComposer();
    void killedComposerIsOfferedAgain();
    void quitWritesTheCopyThatIsDue();
    void cleanupTestCase();

private:
    void selectFolder(const QString& path);
    void refresh();
    int onServer(const QString& folder) const;
    ParsedMessage sent(int index) const;

    // Holds the database, the attachment and the recovery files and is removed with the test
    // object.
    QTemporaryDir directory;
    test::DovecotServer dovecot;
    test::SmtpServer smtp;
    Account account;
    QString databasePath;
    QString attachmentPath;
    // The real Secret Service store; tests rewrite passwords through it while the controller is
    // running.
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<MainWindow> window;
    // The controller is given the window's pointer, so every teardown resets it before the window.
    std::unique_ptr<ApplicationController> controller;
};

// Starts both servers, writes the message into the maildir, seeds the database with one account,
// stores both passwords, creates the attachment and builds the window and controller, then waits
// for the first refresh.
void ComposeTest::initTestCase()
{
    registerMetaTypes();
    test::trustTestCertificateAuthority();
    dovecot.addUser(QStringLiteral("taro"), QStringLiteral("secret-pw"));
    // start returns an empty string on success and an error text otherwise, so a failure prints
    // the reason.
    QCOMPARE(dovecot.start(), QString());
    smtp.addUser(QStringLiteral("taro"), QStringLiteral("smtp-pw"));
    QCOMPARE(smtp.start(), QString());

    // Files in the maildir's cur directory count as already delivered; the ":2,S" suffix is the
    // Maildir flag field marking the message Seen.
    const QString cur = dovecot.mailDirectory(QStringLiteral("taro")) + QStringLiteral("/cur");
    QVERIFY(QDir().mkpath(cur));
    QFile original(cur + QStringLiteral("/1000.M1P1.test:2,S"));
    QVERIFY(original.open(QIODevice::WriteOnly));
    original.write(messageWithAttachment());
    original.close();
    // Run as root, the files written above belong to root; the whole maildir is handed to
    // nobody:nogroup instead.
    if (geteuid() == 0)
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"),
                           dovecot.mailDirectory(QStringLiteral("taro"))});

    // A fresh id each run also makes the Secret Service keys derived from it fresh, so entries
    // from earlier runs are not picked up.
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = QStringLiteral("taro@example.jp");
    // Loopback host, the server's TLS port, user name, plain authentication and TLS; the SMTP side
    // below is built the same way against the SMTP server.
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
    databasePath = directory.filePath(QStringLiteral("compose.sqlite"));
    // One account with no folders; the folders appear only after the first refresh against
    // Dovecot.
    QCOMPARE(seeding::seedDatabase(databasePath, {{account, {}}}), QString());
    credentials = std::make_unique<CredentialStore>(QStringLiteral("Quillbrook"));
    // Each password is filed under a key built from account id, server side and mechanism; the
    // credential test later overwrites the SMTP entry through the same key.
    QCOMPARE(storeNow(*credentials, secretKey(account.id, ServerSide::Imap, Authentication::Plain),
                      QStringLiteral("secret-pw")),
             QString());
    QCOMPARE(storeNow(*credentials, secretKey(account.id, ServerSide::Smtp, Authentication::Plain),
                      QStringLiteral("smtp-pw")),
             QString());

    // A non-ASCII file name exercises MIME parameter encoding, and the 9-byte header plus 70000
    // non-ASCII bytes (70009 in all) make a body that is compared byte for byte after sending.
    attachmentPath = directory.filePath(QStringLiteral("会議資料.pdf"));
    QFile attachment(attachmentPath);
    QVERIFY(attachment.open(QIODevice::WriteOnly));
    attachment.write(QByteArray("%PDF-1.4\n") + QByteArray(70000, '\xA7'));
    attachment.close();

    // Downloads stay inside the test's own directory.
    qputenv("XDG_DOWNLOAD_DIR", directory.filePath(QStringLiteral("downloads")).toUtf8());
    window = std::make_unique<MainWindow>(false);
    window->show();
    // The third argument is the SASL plugin directory beside the test binary.
    controller = std::make_unique<ApplicationController>(window.get(), databasePath,
                                                         QCoreApplication::applicationDirPath() +
                                                             QStringLiteral("/sasl2"));
    // The done message marks the end of the first refresh; 60 seconds leave room for the TLS
    // logins and the folder sync.
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(),
                              QStringLiteral("更新しました。"), 60000);
    QTRY_COMPARE(window->currentFolder(), QStringLiteral("INBOX"));
}

// Controller first, because it still refers to the window.
void ComposeTest::cleanupTestCase()
{
    controller.reset();
    window.reset();
}

// QTRY repeats the recursive search because the folder tree may fill only after a refresh; the
// assignment inside the condition keeps the last result, which must be exactly one node whose
// FolderPathRole equals the path.
void ComposeTest::selectFolder(const QString& path)
{
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("folderTree"));
    QModelIndexList found;
    QTRY_VERIFY(
        (found = tree->model()->match(tree->model()->index(0, 0), FolderModel::FolderPathRole, path,
                                      1, Qt::MatchExactly | Qt::MatchRecursive))
            .size() == 1);
    // Changing the tree's current index is what the window turns into a folder change, which the
    // next line waits for.
    tree->setCurrentIndex(found.first());
    QTRY_COMPARE(window->currentFolder(), path);
}

// Waits for the refresh action to become enabled before triggering it, then for the done message,
// with a minute for each step.
void ComposeTest::refresh()
{
    auto* refreshAction = window->findChild<QAction*>(QStringLiteral("refreshAction"));
    QTRY_VERIFY_WITH_TIMEOUT(refreshAction->isEnabled(), 60000);
    refreshAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(),
                              QStringLiteral("更新しました。"), 60000);
}

// Counts undeleted messages on disk; Maildir++ keeps a folder named Drafts in a ".Drafts"
// directory under the user's maildir.
int ComposeTest::onServer(const QString& folder) const
{
    return quillbrook::test::undeletedInMaildir(dovecot.mailDirectory(QStringLiteral("taro")) +
                                                QStringLiteral("/.") + folder);
}

// The index is zero-based into everything the SMTP server has received, so sent(before) with a
// count taken just before a send is that send's message.
ParsedMessage ComposeTest::sent(int index) const
{
    return parseReceivedMessage(smtp.message(index));
}

void ComposeTest::sendsJapaneseMessageWithAttachment()
{
    window->findChild<QAction*>(QStringLiteral("composeAction"))->trigger();
    ComposeDialog* composer = waitForComposer(*window);
    QVERIFY(composer);
    // The From field is filled from the only account.
    QCOMPARE(composer->findChild<QLineEdit*>(QStringLiteral("composeFrom"))->text(), account.email);
    // A second request only brings the open composer to the front.
    window->findChild<QAction*>(QStringLiteral("composeAction"))->trigger();
    QCOMPARE(window->findChildren<ComposeDialog*>().size(), 1);

    fill(composer, "composeSubject", QStringLiteral("会議の資料について"));
    fill(composer, "composeTo", QStringLiteral("hanako@example.jp, jiro@example.jp"));
    fill(composer, "composeBcc", QStringLiteral("boss@example.jp"));
    composer->findChild<QPlainTextEdit*>(QStringLiteral("composeBody"))
        ->setPlainText(QStringLiteral("明日の会議の資料を添付します。\nよろしくお願いします。"));
    // The same file is attached in three tests, each time by path.
    composer->attachFiles({attachmentPath});
    const int before = smtp.messageCount();
    // A successful send deletes the composer, which nulls the QPointer; while it lives, the
    // failure message is its status text.
    QPointer<ComposeDialog> watched(composer);
    composer->findChild<QAction*>(QStringLiteral("composeSend"))->trigger();
    QTRY_VERIFY2_WITH_TIMEOUT(!watched, qPrintable(watched ? composerStatus(watched) : QString()),
                              30000);
    QCOMPARE(smtp.messageCount(), before + 1);

    const ParsedMessage message = sent(before);
    QCOMPARE(message.error, QString());
    QCOMPARE(message.subject, QStringLiteral("会議の資料について"));
    // startsWith lets the sent text part carry more after the typed body.
    QVERIFY(message.bodyParts.first().text.startsWith(
        QStringLiteral("明日の会議の資料を添付します。\nよろしくお願いします。")));
    QCOMPARE(message.attachments.size(), 1);
    QCOMPARE(message.attachments.first().name, QStringLiteral("会議資料.pdf"));
    QFile file(attachmentPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // attachmentData decodes the part from the raw bytes the server received, so this checks the
    // whole transfer encoding round trip.
    QCOMPARE(attachmentData(smtp.message(before), message.attachments.first().part).data,
             file.readAll());
    QVERIFY(message.bcc.isEmpty());
    QVERIFY(!smtp.message(before).contains("\r\nBcc:"));
    const QJsonArray recipients = smtp.envelope(before).value(QStringLiteral("rcpt_tos")).toArray();
    QVERIFY(recipients.contains(QStringLiteral("boss@example.jp")));
    QVERIFY(recipients.contains(QStringLiteral("hanako@example.jp")));
}

void ComposeTest::replyCarriesItsReferences()
{
    selectFolder(QStringLiteral("INBOX"));
    auto* list = window->findChild<QTreeView*>(QStringLiteral("messageList"));
    // Column 3 holds the subject; QTRY waits for the list to be filled from the cache.
    QTRY_COMPARE(list->model()->index(0, 3).data().toString(), QStringLiteral("見積もり"));
    list->setCurrentIndex(list->model()->index(0, 3));
    QTRY_VERIFY(window->currentMessage().has_value());
    window->findChild<QAction*>(QStringLiteral("replyAction"))->trigger();
    ComposeDialog* composer = waitForComposer(*window);
    QVERIFY(composer);
    QCOMPARE(composer->findChild<QLineEdit*>(QStringLiteral("composeSubject"))->text(),
             QStringLiteral("Re: 見積もり"));
    // The reply goes to the sender's bare address, without the encoded display name.
    QCOMPARE(composer->findChild<QLineEdit*>(QStringLiteral("composeTo"))->text(),
             QStringLiteral("sato@example.jp"));
    auto* source = composer->findChild<QLabel*>(QStringLiteral("composeReplySource"));
    QVERIFY(source);
    QCOMPARE(source->text(), QStringLiteral("見積もり"));

    // The link leads back to the answered message in the main window.
    selectFolder(QStringLiteral("Drafts"));
    emit composer->replySourceRequested();
    QTRY_COMPARE(window->currentFolder(), QStringLiteral("INBOX"));

    composer->attachFiles({attachmentPath});
    const int before = smtp.messageCount();
    QPointer<ComposeDialog> watched(composer);
    composer->findChild<QAction*>(QStringLiteral("composeSend"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 30000);
    const ParsedMessage reply = sent(before);
    QCOMPARE(reply.subject, QStringLiteral("Re: 見積もり"));
    // In-Reply-To must hold exactly the one id, while References only has to contain it.
    QCOMPARE(reply.inReplyTo, QList<QByteArray>{originalId});
    QVERIFY(reply.references.contains(originalId));
    QCOMPARE(reply.attachments.size(), 1);
}

void ComposeTest::draftSavedTwiceThenSentLeavesNoDraft()
{
    window->findChild<QAction*>(QStringLiteral("composeAction"))->trigger();
    ComposeDialog* composer = waitForComposer(*window);
    QVERIFY(composer);
    fill(composer, "composeSubject", QStringLiteral("下書きの件"));
    fill(composer, "composeTo", QStringLiteral("jiro@example.jp"));
    composer->attachFiles({attachmentPath});
    // Two saves with different bodies; each waits for the save confirmation before the next
    // begins, so the second save runs after the first has finished on the server.
    for (const QString& body : {QStringLiteral("一回目"), QStringLiteral("二回目")}) {
        composer->findChild<QPlainTextEdit*>(QStringLiteral("composeBody"))->setPlainText(body);
        composer->findChild<QAction*>(QStringLiteral("composeSave"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(composerStatus(composer),
                                  QStringLiteral("下書きを保存しました。"), 30000);
    }
    // One draft on the server after two saves: the second replaced the first.
    QCOMPARE(onServer(QStringLiteral("Drafts")), 1);
    QVERIFY(!composer->isDirty());
    // After a save the composer is not dirty, so reject closes it without the close question that
    // killedComposerIsOfferedAgain answers.
    composer->reject();
    QTRY_VERIFY(!window->findChild<ComposeDialog*>());

    // Re-opened from the Drafts folder, the attachment comes from the
    // saved draft; once sent, the draft leaves the server.
    refresh();
    selectFolder(QStringLiteral("Drafts"));
    auto* list = window->findChild<QTreeView*>(QStringLiteral("messageList"));
    QTRY_COMPARE(list->model()->rowCount(), 1);
    QTRY_COMPARE(list->model()->index(0, 3).data().toString(), QStringLiteral("下書きの件"));
    list->setCurrentIndex(list->model()->index(0, 3));
    QTRY_VERIFY(window->currentMessage().has_value());
    // The keystroke reaches the window's shortcut only while the window is active and the list has
    // focus.
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_E, Qt::ControlModifier);
    composer = waitForComposer(*window);
    QVERIFY2(composer, qPrintable(window->statusBar()->currentMessage()));
    QCOMPARE(composer->windowTitle(), QStringLiteral("下書きの件 - メール編集"));
    // The body of the second save is the one reopened, which again shows the first was replaced.
    QCOMPARE(composer->currentDraft().body, QStringLiteral("二回目"));
    QCOMPARE(composer->currentDraft().attachments.size(), 1);
    QTRY_VERIFY(composer->isActiveWindow());

    // The Ctrl+E that opened the draft, still held or pressed again at once,
    // lands in the composer: nothing is sent. Time is stepped by hand from
    // here, starting with the composer just active.
    auto now = std::make_shared<qint64>(0);
    composer->findChild<ShortcutGuard*>()->setClock([now] { return *now; });
    QSignalSpy submitted(composer, &ComposeDialog::submitRequested);
    QWidget* typing = composer->focusWidget();
    QVERIFY(typing);
    // simulateEvent with its last argument true sends an auto-repeat press, as from a key still
    // held down.
    QTest::simulateEvent(typing, true, Qt::Key_E, Qt::ControlModifier, QString(), true);
    // A complete fresh press and release at time 0, the moment the composer became active.
    QTest::keyClick(typing, Qt::Key_E, Qt::ControlModifier);
    *now = 1000;
    // At 1000 ms only another auto-repeat press, so auto-repeat alone must not send even after
    // that time.
    QTest::simulateEvent(typing, true, Qt::Key_E, Qt::ControlModifier, QString(), true);
    QCOMPARE(submitted.size(), 0);
    QVERIFY(composer->isVisible());
    const int before = smtp.messageCount();
    QCOMPARE(onServer(QStringLiteral("Drafts")), 1);

    // A fresh press a moment later is the user's own: it sends.
    QPointer<ComposeDialog> watched(composer);
    // The first fresh press once the clock reads 1000; submitRequested is emitted at once, so the
    // count is checked without waiting.
    QTest::keyClick(typing, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(submitted.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 30000);
    const ParsedMessage message = sent(before);
    QCOMPARE(message.subject, QStringLiteral("下書きの件"));
    QCOMPARE(message.attachments.size(), 1);
    QFile file(attachmentPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(attachmentData(smtp.message(before), message.attachments.first().part).data,
             file.readAll());
    // After the send the draft leaves the maildir and then, by a later update, the Drafts list in
    // the window.
    QTRY_COMPARE_WITH_TIMEOUT(onServer(QStringLiteral("Drafts")), 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 0, 60000);
}

void ComposeTest::credentialFailureReportsInComposer()
{
    const QString key = secretKey(account.id, ServerSide::Smtp, Authentication::Plain);
    // Overwriting the key the account uses for SMTP makes the server refuse the login.
    QCOMPARE(storeNow(*credentials, key, QStringLiteral("wrong-pw")), QString());
    window->findChild<QAction*>(QStringLiteral("composeAction"))->trigger();
    ComposeDialog* composer = waitForComposer(*window);
    QVERIFY(composer);
    fill(composer, "composeTo", QStringLiteral("jiro@example.jp"));
    const int before = smtp.messageCount();
    composer->findChild<QAction*>(QStringLiteral("composeSend"))->trigger();
    // isBusy turns false once the send attempt has ended; the composer stays open with its
    // content.
    QTRY_VERIFY_WITH_TIMEOUT(!composer->isBusy(), 30000);
    QVERIFY(composer->isVisible());
    QVERIFY(composerStatus(composer).contains(QStringLiteral("自動再試行は行っていません。")));
    // Nothing was delivered during the refused attempt.
    QCOMPARE(smtp.messageCount(), before);
    // The refresh queue was not held by the failed send.
    refresh();
    // The correct password goes back before the second send, and also for the tests after this
    // one.
    QCOMPARE(storeNow(*credentials, key, QStringLiteral("smtp-pw")), QString());
    // The broker forgot the refused password: the next send reads it again.
    composer->findChild<QAction*>(QStringLiteral("composeSend"))->trigger();
    // Deletion happens only after the send finishes, so a QPointer taken after the trigger still
    // sees it.
    QPointer<ComposeDialog> watched(composer);
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 30000);
    QCOMPARE(smtp.messageCount(), before + 1);
}

// The old controller and window go first so that a new pair starts over with the recovery file
// left by the child, as after a crash.
void ComposeTest::killedComposerIsOfferedAgain()
{
    controller.reset();
    window.reset();
    const QString recoveryPath = directory.filePath(QStringLiteral("compose-recovery.dat"));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child is this same binary; main sees the flag and runs runKilledComposer with the
    // recovery path and account id.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--killed-composer"), recoveryPath, account.id});
    QVERIFY(child.waitForStarted());
    // Blocks until the child's first line arrives, which it prints only after a recovery copy has
    // been written.
    QVERIFY(child.waitForReadyRead(20000));
    QCOMPARE(child.readLine().trimmed(), QByteArray("written"));
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    QVERIFY(QFile::exists(recoveryPath));

    window = std::make_unique<MainWindow>(false);
    window->show();
    controller = std::make_unique<ApplicationController>(window.get(), databasePath,
                                                         QCoreApplication::applicationDirPath() +
                                                             QStringLiteral("/sasl2"));
    QMessageBox* offer = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (offer = window->findChild<QMessageBox*>(QStringLiteral("composeRecoveryQuestion"))),
        20000);
    // The offer names the unfinished subject that the child typed.
    QVERIFY(offer->text().contains(QStringLiteral("書きかけ")));
    offer->button(QMessageBox::Yes)->click();
    ComposeDialog* composer = waitForComposer(*window);
    QVERIFY(composer);
    QCOMPARE(composer->currentDraft().subject, QStringLiteral("書きかけ"));
    QCOMPARE(composer->currentDraft().body, QStringLiteral("途中まで書いた本文"));
    // The child's From address equals account.email, so this also shows the restored copy kept it.
    QCOMPARE(composer->currentDraft().from, account.email);
    // Dirty because the restored text has never been saved, which is why reject below asks first.
    QVERIFY(composer->isDirty());

    // Closing it without saving is the user's decision: the copy goes.
    composer->reject();
    QMessageBox* question = nullptr;
    QTRY_VERIFY(
        (question = composer->findChild<QMessageBox*>(QStringLiteral("composeCloseQuestion"))));
    // No closes without saving, and the recovery file is then removed.
    question->button(QMessageBox::No)->click();
    QTRY_VERIFY(!window->findChild<ComposeDialog*>());
    QTRY_VERIFY(!QFile::exists(recoveryPath));
}

// A composer outside the window, tracked by its own ComposeRecovery with a separate file, so the
// controller is not involved.
void ComposeTest::quitWritesTheCopyThatIsDue()
{
    const QString path = directory.filePath(QStringLiteral("due-copy.dat"));
    ComposeRecovery recovery(path);
    ComposeData data;
    data.from = account.email;
    ComposeDialog composer(data, nullptr, false, false);
    composer.show();
    ComposeSnapshot context;
    context.accountId = account.id;
    context.data = data;
    recovery.track(&composer, context);
    composer.findChild<QLineEdit*>(QStringLiteral("composeSubject"))
        ->setText(QStringLiteral("終了直前の件名"));
    // The write waits for the typing to pause; the program ends first.
    QVERIFY(!QFile::exists(path));

    // flush writes at once the copy that was waiting for the typing pause.
    recovery.flush();

    ComposeSnapshot written;
    // load returns false when nothing can be read back; the snapshot keeps the account id and the
    // latest subject.
    QVERIFY(recovery.load(written));
    QCOMPARE(written.accountId, account.id);
    QCOMPARE(written.data.subject, QStringLiteral("終了直前の件名"));
}

// A hand-written main instead of QTEST_MAIN, so that the binary can also run as the child of the
// crash test.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    registerMetaTypes();
    const QStringList arguments = QCoreApplication::arguments();
    // Exactly four arguments: the program, the flag, the recovery path and the account id.
    if (arguments.size() == 4 && arguments.at(1) == QStringLiteral("--killed-composer"))
        return runKilledComposer(arguments.at(2), arguments.at(3));
    ComposeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_compose.moc"
