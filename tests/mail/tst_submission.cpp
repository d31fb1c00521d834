// Sending, saving drafts and deleting, against real Dovecot and SMTP servers;
// a small scripted IMAP server plays what Dovecot won't (no UIDPLUS, an
// APPEND answer without APPENDUID).

#include "MailService.h"
#include "MessageParser.h"
#include "SignalLog.h"
#include "TestServers.h"

#include <QDir>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace quillbrook;
using namespace quillbrook::test;

namespace {

// Handed to each MailService constructed in these tests.
const QString saslDirectory = QStringLiteral(QUILLBROOK_SASL_DIR);
const QString password = QStringLiteral("taro-secret-2291");
// Fixed, so that draftsWithoutAnyDraftsFolder can compare the stored draft's accountId with it.
const QString accountId = QStringLiteral("0b7a4a8e-5a3d-4a51-8d55-2c1f8e7b9a10");

// Both servers are on loopback with PLAIN login; SMTP uses implicit TLS and IMAP no encryption.
// Tests that exercise only one protocol pass 1 as the other port.
Account makeAccount(quint16 smtpPort, quint16 imapPort)
{
    Account account;
    account.id = accountId;
    account.email = QStringLiteral("taro@example.jp");
    account.smtp = {QStringLiteral("127.0.0.1"),
                    smtpPort,
                    QStringLiteral("taro"),
                    Authentication::Plain,
                    Encryption::Tls,
                    {},
                    {}};
    account.imap = {QStringLiteral("127.0.0.1"),
                    imapPort,
                    QStringLiteral("taro"),
                    Authentication::Plain,
                    Encryption::None,
                    {},
                    {}};
    return account;
}

// Cc and Bcc are both filled in, so one message can check that Bcc is in the envelope but not the
// headers when sending, and kept when saving a draft. The body mixes CRLF, lone CR and lone LF,
// plus a line holding only a dot. The sending test expects every line end to come back as LF and
// the dot line unchanged.
ComposeData message(const QString& subject)
{
    ComposeData data;
    data.from = QStringLiteral("taro@example.jp");
    data.to = QStringLiteral("hanako@example.jp");
    data.cc = QStringLiteral("jiro@example.jp");
    data.bcc = QStringLiteral("secret-reader@example.jp");
    data.subject = subject;
    data.body = QStringLiteral("一行目\r\n二行目\r三行目\n.\n最後");
    return data;
}

// Holds arguments 2 to 4 of submissionFinished: the error text (empty on success), whether the
// drafts folder was missing, and the stored draft (uid 0 when none was stored).
struct Submission
{
    QString error;
    bool folderMissing = false;
    MailRecord savedDraft;
};

// The SignalLog is built before submit is called, so a submissionFinished emitted during the call
// is still recorded. `create` lets a missing drafts folder be created. `replaced` names the
// earlier draft that the new one supersedes.
Submission submit(MailService& service, const Account& account, const ComposeData& data, bool draft,
                  bool create = false, const MailRecord& replaced = MailRecord())
{
    SignalLog finished(service, &MailService::submissionFinished);
    service.submit(account, password, data, draft, create, replaced);
    // A timeout becomes the error "no answer", so the callers' comparisons on the error fail with
    // a readable value.
    if (!finished.waitFor())
        return {QStringLiteral("no answer"), false, {}};
    const QVariantList arguments = finished.first();
    return {arguments.at(2).toString(), arguments.at(3).toBool(),
            arguments.at(4).value<MailRecord>()};
}

// A scripted IMAP server: fixed answers per command, every command recorded.
class ScriptedImapServer : public QTcpServer
{
public:
    // Sent in the greeting, in the CAPABILITY reply and in the login reply. Tests append "
    // UIDPLUS" before the service connects.
    QByteArray capabilities = "IMAP4rev1 SASL-IR AUTH=PLAIN";
    // Inserted verbatim between "OK " and the closing text, so a non-empty value needs its own
    // trailing space.
    QByteArray appendCode;      // e.g. "[APPENDUID 7 12] " or empty
    // Holds the verb only: the tag and arguments are dropped, and "UID" is joined with its
    // subcommand.
    QList<QByteArray> commands; // verbs in order, e.g. "SELECT", "UID STORE"

    // Port 0 lets the system choose a free port; tests read it back through serverPort().
    ScriptedImapServer() { listen(QHostAddress::LocalHost, 0); }

protected:
    // Each connection gets its own read buffer and literal counter. They are held in shared_ptrs
    // so that every run of the readyRead lambda works on the same state. The socket is a child of
    // the server and goes with it.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->write("* OK [CAPABILITY " + capabilities + "] scripted server ready\r\n");
        // -1 means the buffer is read as command lines; 0 or more is the literal byte count that
        // an APPEND line announced.
        auto pendingLiteral = std::make_shared<qint64>(-1);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [=] {
            *buffer += socket->readAll();
            while (true) {
                // Waits until the literal and the CRLF ending the APPEND command are both
                // buffered; a {120} literal needs 122 bytes. It then answers with the APPEND's tag
                // and appendCode and goes back to reading lines from whatever remains.
                if (*pendingLiteral >= 0) {
                    if (buffer->size() < *pendingLiteral + 2)
                        return;
                    buffer->remove(0, int(*pendingLiteral + 2)); // literal and its CRLF
                    *pendingLiteral = -1;
                    socket->write(lastTag + " OK " + appendCode + "Append completed\r\n");
                    continue;
                }
                // A partial line stays in the buffer until the next readyRead.
                const int end = buffer->indexOf("\r\n");
                if (end < 0)
                    return;
                const QByteArray line = buffer->left(end);
                buffer->remove(0, end + 2);
                // answer may set pendingLiteral, which switches the next pass of the loop to
                // literal mode.
                answer(socket, line, *pendingLiteral);
            }
        });
    }

private:
    QByteArray lastTag;

    // Splits on single spaces: the first word is the tag and the second, upper-cased, is the verb.
    // Any verb without a script is answered NO but still recorded, so a test can see it was sent.
    void answer(QTcpSocket* socket, const QByteArray& line, qint64& pendingLiteral)
    {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray tag = words.value(0);
        QByteArray verb = words.value(1).toUpper();
        if (verb == "UID")
            verb += ' ' + words.value(2).toUpper();
        commands << verb;
        lastTag = tag;
        if (verb == "CAPABILITY") {
            socket->write("* CAPABILITY " + capabilities + "\r\n" + tag + " OK done\r\n");
        } else if (verb == "AUTHENTICATE" || verb == "LOGIN") {
            socket->write(tag + " OK [CAPABILITY " + capabilities + "] Logged in\r\n");
        } else if (verb == "LIST") {
            // Always returns these two folders whatever the arguments; Drafts carries the \Drafts
            // role.
            socket->write("* LIST (\\HasNoChildren \\Drafts) \"/\" Drafts\r\n"
                          "* LIST (\\HasNoChildren) \"/\" INBOX\r\n" +
                          tag + " OK List completed\r\n");
        } else if (verb == "SELECT" || verb == "EXAMINE") {
            // UIDVALIDITY 7 matches the replaced drafts the tests build. UIDNEXT 12 is the bound
            // that appendWithoutUidKeepsTheOldDraft's "APPENDUID 7 3" falls under.
            socket->write("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n"
                          "* OK [UIDNEXT 12] Predicted next UID\r\n" +
                          tag + " OK [READ-WRITE] Select completed\r\n");
        } else if (verb == "APPEND") {
            // Takes the literal size from between the last '{' and the final character. "{342+}"
            // gives "342+", the plus is dropped, and the size is 342. A size ending in "+}" is a
            // non-synchronizing literal, so no continuation request is written for it.
            const int open = line.lastIndexOf('{');
            pendingLiteral =
                line.mid(open + 1, line.size() - open - 2).replace("+", "").toLongLong();
            if (!line.endsWith("+}"))
                socket->write("+ go ahead\r\n");
        } else if (verb == "LOGOUT") {
            socket->write("* BYE bye\r\n" + tag + " OK Logout completed\r\n");
            // The socket is closed right after the BYE and the tagged OK are queued.
            socket->disconnectFromHost();
        } else {
            socket->write(tag + " NO not scripted\r\n");
        }
    }
};

} // namespace

// One SMTP server serves every test function, so the tests compare messageCount before and after
// each submission rather than absolute counts.
class SubmissionTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SmtpServer> smtp;

private slots:
    void initTestCase()
    {
        trustTestCertificateAuthority();
        smtp = std::make_unique<SmtpServer>();
        smtp->addUser(QStringLiteral("taro"), password);
        // start() returns an empty string on success and the failure text otherwise.
        QCOMPARE(smtp->start(), QString());
    }

    // Sends over the STARTTLS port. The IMAP port is 1, and the stored-draft uid is expected to
    // stay 0 for a plain send. The subject holds a character outside the Basic Multilingual Plane,
    // and the attachment is compared byte for byte after the round trip.
    void sendingDeliversExactlyWhatWasComposed()
    {
        MailService service(saslDirectory);
        const Account account = makeAccount(smtp->startTlsPort(), 1);
        Account starttls = account;
        starttls.smtp.encryption = Encryption::StartTls;
        ComposeData data = message(QStringLiteral("送信テスト ①②③ 𠮷野家"));
        const QByteArray attachment =
            QByteArray::fromHex("00ff10800d0a2e0d0a") + QByteArray(3000, 'z');
        data.attachments = {{QStringLiteral("資料.bin"),
                             QStringLiteral("application/octet-stream"),
                             attachment,
                             {}}};
        const int before = smtp->messageCount();

        const Submission result = submit(service, starttls, data, false);
        QCOMPARE(result.error, QString());
        QVERIFY(!result.folderMissing);
        QCOMPARE(result.savedDraft.uid, qint64(0));
        QCOMPARE(smtp->messageCount(), before + 1);

        // The new message sits at index `before`, because the spool is shared by all test
        // functions.
        const QJsonObject envelope = smtp->envelope(before);
        QCOMPARE(envelope.value(QStringLiteral("mail_from")).toString(), data.from);
        QStringList recipients;
        // Sorted so the check does not depend on the RCPT TO order; the Bcc address must appear
        // here but nowhere in the spooled bytes.
        for (const QJsonValue& value : envelope.value(QStringLiteral("rcpt_tos")).toArray())
            recipients << value.toString();
        recipients.sort();
        QCOMPARE(recipients, (QStringList{QStringLiteral("hanako@example.jp"),
                                          QStringLiteral("jiro@example.jp"),
                                          QStringLiteral("secret-reader@example.jp")}));
        QCOMPARE(envelope.value(QStringLiteral("login")).toString(), QStringLiteral("taro"));

        const QByteArray spooled = smtp->message(before);
        QVERIFY(!spooled.contains("secret-reader"));
        // The header block up to the first blank line, lower-cased. A Bcc header would sit either
        // at its very start or just after a line break.
        const QByteArray head = spooled.left(spooled.indexOf("\r\n\r\n")).toLower();
        QVERIFY(!head.contains("\nbcc:") && !head.startsWith("bcc:"));
        const ParsedMessage parsed = parseReceivedMessage(spooled);
        QCOMPARE(parsed.error, QString());
        QCOMPARE(parsed.subject, data.subject);
        QVERIFY(parsed.messageId.endsWith(".invalid"));
        QCOMPARE(parsed.bodyParts.value(0).text, QStringLiteral("一行目\n二行目\n三行目\n.\n最後"));
        QCOMPARE(parsed.attachments.size(), 1);
        QCOMPARE(parsed.attachments.at(0).name, QStringLiteral("資料.bin"));
        QCOMPARE(attachmentData(spooled, parsed.attachments.at(0).part).data, attachment);
    }

    // "*" in the error column accepts any non-empty error text.
    void refusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<ComposeData>("data");
        QTest::addColumn<QString>("error");
        ComposeData d = message(QStringLiteral("x"));
        // Differs from the account address only in letter case, which must still be refused.
        d.from = QStringLiteral("Taro@example.jp");
        QTest::newRow("sender differs in letter case")
            << d << QStringLiteral("送信元が選択アカウントと一致しません。");
        d = message(QStringLiteral("x"));
        d.to = QStringLiteral("a@x.jp\r\nRCPT TO:<evil@example.com>");
        QTest::newRow("recipient with a line break")
            << d << QStringLiteral("アドレスはカンマ区切りで正しく入力してください。");
        d = message(QStringLiteral("x"));
        // The attachment has no data of its own and points at part "1.2" of sourceRaw, which has
        // only one part.
        d.attachments = {
            {QStringLiteral("a"), QStringLiteral("text/plain"), {}, QStringLiteral("1.2")}};
        d.sourceRaw = "From: a@x.jp\r\n\r\nonly one part";
        QTest::newRow("source part that does not exist") << d << QStringLiteral("*");
    }

    void refusedBeforeAnythingIsSent()
    {
        QFETCH(ComposeData, data);
        QFETCH(QString, error);
        MailService service(saslDirectory);
        Account account = makeAccount(smtp->tlsPort(), 1);
        account.smtp.encryption = Encryption::Tls;
        const int before = smtp->messageCount();
        const Submission result = submit(service, account, data, false);
        if (error == QLatin1String("*"))
            QVERIFY(!result.error.isEmpty());
        else
            QCOMPARE(result.error, error);
        // An unchanged count shows that nothing reached the SMTP server.
        QCOMPARE(smtp->messageCount(), before);
    }

    // With create=false the save fails and reports folderMissing. With create=true a "Drafts"
    // folder is made and holds exactly one file, in either new or cur.
    void draftsWithoutAnyDraftsFolder()
    {
        DovecotServer imap;
        imap.setDraftsFolder(QStringLiteral("none"));
        imap.addUser(QStringLiteral("taro"), password);
        QCOMPARE(imap.start(), QString());
        MailService service(saslDirectory);
        const Account account = makeAccount(1, imap.plainPort());

        Submission result = submit(service, account, message(QStringLiteral("下書き")), true);
        QCOMPARE(result.error, QStringLiteral("下書きフォルダがありません。"));
        QVERIFY(result.folderMissing);
        QCOMPARE(result.savedDraft.uid, qint64(0));

        result = submit(service, account, message(QStringLiteral("下書き")), true, true);
        QCOMPARE(result.error, QString());
        QVERIFY(!result.folderMissing);
        QCOMPARE(result.savedDraft.accountId, accountId);
        QCOMPARE(result.savedDraft.folder, QStringLiteral("Drafts"));
        QVERIFY(result.savedDraft.uid > 0 && result.savedDraft.uidValidity > 0);
        // The returned record is expected to carry no subject even though the draft had one.
        QVERIFY(result.savedDraft.subject.isEmpty());
        QCOMPARE(
            QDir(imap.mailDirectory(QStringLiteral("taro")) + QStringLiteral("/.Drafts/new"))
                    .entryList(QDir::Files)
                    .size() +
                QDir(imap.mailDirectory(QStringLiteral("taro")) + QStringLiteral("/.Drafts/cur"))
                    .entryList(QDir::Files)
                    .size(),
            1);
    }

    // The role-carrying folder "Entwurf" must win over a plain "Drafts".
    void draftsGoToTheFolderCarryingTheRoleAndReplaceSafely()
    {
        DovecotServer imap;
        imap.setDraftsFolder(QStringLiteral("Entwurf"));
        imap.addUser(QStringLiteral("taro"), password);
        QCOMPARE(imap.start(), QString());
        MailService service(saslDirectory);
        const Account account = makeAccount(1, imap.plainPort());

        // A plain "Drafts" folder without the role exists as well.
        Submission result = submit(service, account, message(QStringLiteral("v1")), true, true);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.savedDraft.folder, QStringLiteral("Entwurf"));
        const MailRecord first = result.savedDraft;

        // Passing `first` as replaced: the new draft gets a higher UID than the one it supersedes.
        result = submit(service, account, message(QStringLiteral("v2")), true, false, first);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.savedDraft.folder, QStringLiteral("Entwurf"));
        QVERIFY(result.savedDraft.uid > first.uid);

        // Exactly one draft is left undeleted: the new one, and it has Bcc.
        const QString folder =
            imap.mailDirectory(QStringLiteral("taro")) + QStringLiteral("/.Entwurf");
        QStringList files = QDir(folder + QStringLiteral("/cur")).entryList(QDir::Files) +
                            QDir(folder + QStringLiteral("/new")).entryList(QDir::Files);
        // Two files: the superseded draft marked deleted, and the new one.
        QCOMPARE(files.size(), 2);
        int deleted = 0;
        for (const QString& name : files) {
            // Maildir flags follow ":2,"; 'T' is the marker for \Deleted.
            const QString flags = name.section(QStringLiteral(":2,"), 1);
            if (flags.contains(QLatin1Char('T')))
                ++deleted;
            else {
                // The file may be in cur or in new, depending on whether Dovecot has already moved
                // it.
                QFile file(QFile::exists(folder + QStringLiteral("/cur/") + name)
                               ? folder + QStringLiteral("/cur/") + name
                               : folder + QStringLiteral("/new/") + name);
                QVERIFY(file.open(QIODevice::ReadOnly));
                const ParsedMessage parsed = parseReceivedMessage(file.readAll());
                QCOMPARE(parsed.subject, QStringLiteral("v2"));
                QCOMPARE(parsed.bcc, QStringList{QStringLiteral("secret-reader@example.jp")});
            }
        }
        QCOMPARE(deleted, 1);

        // Deleting the remaining draft marks it \Deleted, confirmed by the server.
        SignalLog deletedSpy(service, &MailService::messageDeleted);
        service.deleteMessage(account, password, result.savedDraft);
        QVERIFY(deletedSpy.waitFor(1));
        // messageDeleted carries the record at index 0 and the error at index 1, empty on success.
        QCOMPARE(deletedSpy.at(0).at(1).toString(), QString());
        QCOMPARE(deletedSpy.at(0).at(0).value<MailRecord>().uid, result.savedDraft.uid);

        // A stale UIDVALIDITY sends no STORE.
        MailRecord stale = first;
        stale.uidValidity += 1;
        service.deleteMessage(account, password, stale);
        // The second emission, for the stale record, is at index 1.
        QVERIFY(deletedSpy.waitFor(2));
        QCOMPARE(deletedSpy.at(1).at(1).toString(),
                 QStringLiteral("UIDVALIDITYが変化しました。更新してから再試行してください。"));
    }

    // The capabilities lack UIDPLUS, so replacing is refused before any APPEND or UID STORE is
    // recorded.
    void replacingWithoutUidPlusAppendsNothing()
    {
        ScriptedImapServer server;
        MailService service(saslDirectory);
        const Account account = makeAccount(1, server.serverPort());
        MailRecord replaced;
        replaced.accountId = accountId;
        replaced.folder = QStringLiteral("Drafts");
        replaced.uidValidity = 7;
        replaced.uid = 5;
        const Submission result =
            submit(service, account, message(QStringLiteral("v2")), true, false, replaced);
        QCOMPARE(result.error,
                 QStringLiteral("安全な下書きの上書きにはサーバのUIDPLUS対応が必要です。"));
        QVERIFY(!server.commands.contains("APPEND"));
        QVERIFY(!server.commands.contains("UID STORE"));
    }

    // With UIDPLUS but an empty appendCode, the APPEND is answered without APPENDUID. The new
    // draft is stored, but no UID STORE touches the old one.
    void appendWithoutUidKeepsTheOldDraft()
    {
        ScriptedImapServer server;
        server.capabilities += " UIDPLUS";
        MailService service(saslDirectory);
        const Account account = makeAccount(1, server.serverPort());
        MailRecord replaced;
        replaced.accountId = accountId;
        replaced.folder = QStringLiteral("Drafts");
        replaced.uidValidity = 7;
        replaced.uid = 5;
        Submission result =
            submit(service, account, message(QStringLiteral("v2")), true, false, replaced);
        QCOMPARE(result.error,
                 QStringLiteral("新しい下書きを保存しましたが、そのUIDを確認できなかったため"
                                "元の下書きを残しました。"));
        QVERIFY(server.commands.contains("APPEND"));
        QVERIFY(!server.commands.contains("UID STORE"));

        // A UID below the UIDNEXT seen before the append is not believed either.
        server.commands.clear();
        server.appendCode = "[APPENDUID 7 3] ";
        result = submit(service, account, message(QStringLiteral("v3")), true, false, replaced);
        QCOMPARE(result.savedDraft.uid, qint64(0));
        QVERIFY(!server.commands.contains("UID STORE"));
    }
};

// Creates the application object and runs the private slots in their declared order.
QTEST_MAIN(SubmissionTest)
#include "tst_submission.moc"
