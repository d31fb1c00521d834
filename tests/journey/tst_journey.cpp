// The whole journey of a user, end to end: the real program under Xvfb with
// a private home and keyring, against the real Dovecot and SMTP server,
// driven by a preloaded in-process user (JourneyDriver.cpp). A working
// session first, then a start with both servers gone that must show
// everything from the cache.

#include "MessageParser.h"
#include "TestServers.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace quillbrook;

namespace {

QByteArray plainMessage(int number)
{
    return QStringLiteral("From: info@example.jp\r\nTo: hanako@example.jp\r\n"
                          "Subject: =?UTF-8?B?%1?=\r\n"
                          "Date: Mon, 14 Dec 2026 0%2:00:00 +0900\r\n"
                          "Message-ID: <notice-%2@example.jp>\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=UTF-8\r\n\r\nお知らせの本文\r\n")
        .arg(QString::fromLatin1(QStringLiteral("お知らせ %1").arg(number).toUtf8().toBase64()))
        .arg(number)
        .toUtf8();
}

// A multipart message with an ISO-2022-JP text part and a base64 attachment whose name is given
// through the RFC 2231 filename* parameter. Its Message-ID is what the reply's In-Reply-To must
// carry, and its attachment bytes are what the saved file must hold.
QByteArray japaneseMessage()
{
    return QByteArrayLiteral(
        "From: =?UTF-8?B?5L2Q6Jek?= <sato@example.jp>\r\n"
        "To: hanako@example.jp\r\n"
        "Subject: =?UTF-8?B?44CQ6Iez5oCl44CR6KaL56mN44KC44KK44Gu44GU56K66KqN?=\r\n"
        "Date: Mon, 14 Dec 2026 09:30:00 +0900\r\n"
        "Message-ID: <estimate-1@example.jp>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
        "\r\n"
        "--b1\r\n"
        "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
        "\r\n"
        "\x1b$B8+@Q$b$j$r$43NG'$/$@$5$$!#\x1b(B\r\n"
        "--b1\r\n"
        "Content-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename*=UTF-8''%E8%A6%8B%E7%A9%8D%E6%9B%B8.pdf\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "JVBERi0xLjQKJcOkw7w=\r\n"
        "--b1--\r\n");
}

void writeMessage(const QString& directory, const QString& name, const QByteArray& raw)
{
    // mkpath also creates missing parent directories.
    QVERIFY(QDir().mkpath(directory));
    QFile file(directory + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(raw);
}

} // namespace

class JourneyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void workingSession();
    void offlineStart();

private:
    int runProgram(const QString& phase, QByteArray& output);

    std::unique_ptr<test::DovecotServer> dovecot;
    std::unique_ptr<test::SmtpServer> smtp;
    QString maildir;
    QByteArray replyAttachment;
};

void JourneyTest::initTestCase()
{
    // Each server's start returns an error text, so an empty string means it started.
    dovecot = std::make_unique<test::DovecotServer>();
    smtp = std::make_unique<test::SmtpServer>();
    dovecot->addUser(QStringLiteral("hanako"), QStringLiteral("imap-pw"));
    smtp->addUser(QStringLiteral("hanako"), QStringLiteral("smtp-pw"));
    QCOMPARE(dovecot->start(), QString());
    QCOMPARE(smtp->start(), QString());
    maildir = dovecot->mailDirectory(QStringLiteral("hanako"));
    // The Maildir info suffix ":2," with no flags leaves the Japanese message unread, while the
    // "S" flag marks the three notices as seen.
    writeMessage(maildir + QStringLiteral("/cur"), QStringLiteral("100.M1P1.j:2,"),
                 japaneseMessage());
    for (int number = 1; number <= 3; ++number)
        writeMessage(maildir + QStringLiteral("/cur"),
                     QStringLiteral("10%1.M1P1.j:2,S").arg(number), plainMessage(number));
    // A dot-prefixed Archive folder, the Maildir++ path the driver's onServer reads.
    QVERIFY(QDir().mkpath(maildir + QStringLiteral("/.Archive/cur")));
    // When running as root, the maildir is handed to nobody:nogroup after it is filled.
    if (geteuid() == 0)
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), maildir});

    // The file the user attaches to the reply, in the private home.
    replyAttachment = QByteArray("%PDF-1.4\n") + QByteArray(50000, '\x5A');
    // The reply attachment: a PDF header followed by 50000 filler bytes, written into the private
    // home where the driver types its path.
    QFile file(QDir::homePath() + QStringLiteral("/見積書_修正版.pdf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(replyAttachment);
}

// Returns the program's exit code, -1 if it never started, or -2 if it crashed or had to be
// killed. The port variables are set only while a server object exists, so the offline run gets
// none.
int JourneyTest::runProgram(const QString& phase, QByteArray& output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("JOURNEY_PHASE"), phase);
    environment.insert(QStringLiteral("JOURNEY_MAILDIR"), maildir);
    environment.insert(QStringLiteral("JOURNEY_CA"),
                       test::certificateDirectory() + QStringLiteral("/ca.crt"));
    if (dovecot)
        environment.insert(QStringLiteral("JOURNEY_IMAP_PORT"),
                           QString::number(dovecot->tlsPort()));
    if (smtp)
        environment.insert(QStringLiteral("JOURNEY_SMTP_PORT"), QString::number(smtp->tlsPort()));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    // Only the program gets the driver, not Xvfb.
    program.start(QStringLiteral("xvfb-run"),
                  {QStringLiteral("-a"), QStringLiteral("-s"),
                   QStringLiteral("-screen 0 1280x860x24"), QStringLiteral("env"),
                   QStringLiteral("LD_PRELOAD=") + QStringLiteral(QUILLBROOK_JOURNEY_PRELOAD),
                   QStringLiteral(QUILLBROOK_PROGRAM)});
    if (!program.waitForStarted())
        return -1;
    // After ten minutes the program is killed; a killed process has a crash exit status, so this
    // gives -2.
    if (!program.waitForFinished(600000)) {
        program.kill();
        program.waitForFinished();
    }
    output = program.readAllStandardOutput();
    const QByteArray errors = program.readAllStandardError();
    // Echoes both channels into the test log, where the driver's timeout diagnostics appear.
    qInfo("%s%s", output.constData(), errors.constData());
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
}

void JourneyTest::workingSession()
{
    QByteArray output;
    QCOMPARE(runProgram(QStringLiteral("work"), output), 0);
    // The driver prints "journey: history" only once its last step was ready, so this proves the
    // whole session ran.
    QVERIFY(output.contains("journey: history"));

    // The reply arrived at the SMTP server with its attachment.
    QCOMPARE(smtp->messageCount(), 1);
    const ParsedMessage reply = parseReceivedMessage(smtp->message(0));
    QCOMPARE(reply.subject, QStringLiteral("Re: 【至急】見積もりのご確認"));
    // In-Reply-To must be the Message-ID of the seeded Japanese message.
    QCOMPARE(reply.inReplyTo, QList<QByteArray>{QByteArray("estimate-1@example.jp")});
    QCOMPARE(reply.attachments.size(), 1);
    QCOMPARE(reply.attachments.first().name, QStringLiteral("見積書_修正版.pdf"));
    // The attachment must arrive byte for byte as written in initTestCase.
    QCOMPARE(attachmentData(smtp->message(0), reply.attachments.first().part).data,
             replyAttachment);
    // The envelope recipient is the original sender, taken from the From header.
    QCOMPARE(smtp->envelope(0).value(QStringLiteral("rcpt_tos")).toArray(),
             QJsonArray{QStringLiteral("sato@example.jp")});

    // The saved attachment is where the history says.
    QFile saved(QDir::homePath() + QStringLiteral("/Downloads/見積書.pdf"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The saved file must equal the decoded base64 body of the seeded attachment part.
    QCOMPARE(saved.readAll(), QByteArray::fromBase64("JVBERi0xLjQKJcOkw7w="));
}

// QTest runs private slots in declaration order, so this start sees the cache that workingSession
// left behind.
void JourneyTest::offlineStart()
{
    // Both servers gone: the cache alone must show the session's result.
    dovecot.reset();
    smtp.reset();
    QByteArray output;
    QCOMPARE(runProgram(QStringLiteral("offline"), output), 0);
    // The last offline step is printed only after INBOX and Archive were both shown correctly.
    QVERIFY(output.contains("journey: archive from the cache"));
}

QTEST_GUILESS_MAIN(JourneyTest)
#include "tst_journey.moc"
