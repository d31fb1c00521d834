// The raw body connection against a real Dovecot (login, TLS, EXAMINE, the
// exact bytes and flags of delivered messages) and against a scripted server
// for the answers Dovecot never gives.

#include "BodyDownload.h"
#include "MailLimits.h"
#include "MailSessions.h"
#include "MailTexts.h"
#include "TestServers.h"
#include "TokenCheckEndpoint.h"

#include <KIMAP/SelectJob>
#include <KIMAP/Session>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace quillbrook;
using namespace quillbrook::test;

namespace {

// Directory taken from a build-time macro and handed to ensureSaslPluginPath in initTestCase,
// which must answer with an empty string for the suite to go on.
const QString saslDirectory = QStringLiteral(QUILLBROOK_SASL_DIR);
const QString alicePassword = QStringLiteral("alice-secret-2208");
// The one token the TokenCheckEndpoint accepts for alice, used as the secret of the XOAUTH2 row.
const QString aliceToken = QStringLiteral("ya29.alice-access-token-9052");
// Expected error texts, compared verbatim with what BodyDownload returns, so any change in its
// wording must be made here too.
const QString certificateRejected = QStringLiteral("TLS証明書の検証に失敗しました。");
const QString loginFailed = QStringLiteral("本文取得用の接続でログインできませんでした。");
const QString connectionLost = QStringLiteral("本文取得用の接続が切断されました。");
const QString timedOut = QStringLiteral("本文取得用の接続がタイムアウトしました。");
const QString malformed = QStringLiteral("IMAPサーバの応答が不正です。");
const QString lineTooLong =
    QStringLiteral("IMAPサーバの応答の行が長すぎるため、接続を終了しました。");
const QString responseTooLarge =
    QStringLiteral("IMAPサーバの応答が大きすぎるため、接続を終了しました。");
const QString tooDeep =
    QStringLiteral("IMAPサーバの応答の入れ子が深すぎるため、接続を終了しました。");
// Expected when bytes keep coming but too slowly to finish, as in the dribble row, as opposed to
// timedOut for a server that says nothing at all.
const QString noProgress = QStringLiteral("サーバの応答が進まないため、接続を終了しました。");
// The connection counts as lost after this long without a byte.
constexpr int idleMilliseconds = 15000;

// Every connection logs in as alice; the host string is the caller's choice: the Dovecot STARTTLS
// rows and the rogue rows use "localhost", the others the numeric loopback address.
ServerSettings server(const QString& host, quint16 port, Encryption encryption,
                      Authentication authentication = Authentication::Plain)
{
    ServerSettings settings;
    settings.host = host;
    settings.port = port;
    settings.user = QStringLiteral("alice");
    settings.encryption = encryption;
    settings.authentication = authentication;
    return settings;
}

// BodyDownload blocks the thread it runs on, and the servers it talks to in
// these tests (the scripted server, the token check Dovecot asks) live on
// this thread's event loop: the download runs on a thread of its own, from
// its construction to its destruction, while this thread keeps serving.
void offThread(std::function<void()> work)
{
    // QThread::create runs the function once on the new thread; the unique_ptr deletes the QThread
    // object only after wait below.
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    QEventLoop loop;
    // The connection crosses threads and is queued, so a thread that finishes before exec starts
    // still posts quit, and exec returns as soon as it runs.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // While the loop runs, this thread keeps serving the scripted server's sockets and timers and
    // the token check endpoint.
    loop.exec();
    // finished is emitted just before the thread ends, so wait makes sure it has fully stopped
    // before its object is destroyed.
    thread->wait();
}

// One message as the fetch handler received it.
struct Fetched
{
    qint64 uid = 0;
    QList<QByteArray> flags;
    QByteArray raw;
};

// Takes the list by value and sorts the copy, so flags compare regardless of the order the server
// listed them in.
QList<QByteArray> sorted(QList<QByteArray> flags)
{
    std::sort(flags.begin(), flags.end());
    return flags;
}

// Messages must match in order, with exact bytes; flags compare as sets. A failing QCOMPARE
// returns from this helper only, so the caller's remaining checks still run.
void compareFetched(const QList<Fetched>& actual, const QList<Fetched>& expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(actual.at(i).uid, expected.at(i).uid);
        QCOMPARE(sorted(actual.at(i).flags), sorted(expected.at(i).flags));
        QCOMPARE(actual.at(i).raw, expected.at(i).raw);
    }
}

// An IMAP server that logs anyone in with PLAIN, opens every folder with
// UIDVALIDITY 7 and answers STARTTLS and UID FETCH as the test scripts them.
class ScriptedServer : public QTcpServer
{
public:
    using Answer = std::function<void(QTcpSocket& socket, const QByteArray& tag)>;

    // Port 0 lets the system pick a free port; tests read it back with serverPort.
    ScriptedServer() { listen(QHostAddress::LocalHost, 0); }

    // Called for any command whose first word is UID; when left empty such commands get BAD.
    Answer onFetch;
    Answer onStartTls;
    // Holds the tags too; the STARTTLS test checks its last bytes to see that nothing followed the
    // command.
    QByteArray received;     // every byte the client sent
    // Index 0 is the AUTHENTICATE, 1 the SASL answer, 2 the EXAMINE and 3 the UID FETCH, which is
    // why tests read lines.value(2) and value(3).
    QList<QByteArray> lines; // the client's lines, tags left out
    // Set when any connection closes and never reset.
    bool disconnected = false;
    // Counts each accepted socket, hung-up ones included.
    int connections = 0;
    // The next this many connections are closed at the client's first
    // command, unanswered, as a server does with an idle connection.
    int hangUps = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Parented to the server, so every socket is deleted with it at the end of the test.
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        ++connections;
        if (hangUps > 0) {
            --hangUps;
            // Marks this socket for read(), which drops it at its first bytes.
            socket->setProperty("hangUp", true);
        }
        // Each write goes out as its own segment, for the trickled answers.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(*socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { disconnected = true; });
        // The greeting goes out at once, before the client sends anything.
        socket->write("* OK scripted IMAP ready\r\n");
    }

private:
    // Bytes received after the last CRLF, held until their line is complete.
    QByteArray pending;
    // Empty when no AUTHENTICATE is waiting; while set, the next line is taken as the SASL
    // response.
    QByteArray authenticating; // tag of an AUTHENTICATE waiting for its answer

    void read(QTcpSocket& socket)
    {
        // A marked socket has whatever it received thrown away and is closed with no reply, so the
        // client sees its first command go unanswered.
        if (socket.property("hangUp").toBool()) {
            socket.readAll();
            socket.disconnectFromHost();
            return;
        }
        const QByteArray bytes = socket.readAll();
        received += bytes;
        pending += bytes;
        // Takes out each complete line in turn; a line split over several reads stays in pending
        // until its CRLF arrives.
        for (int end = pending.indexOf("\r\n"); end >= 0; end = pending.indexOf("\r\n")) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 2);
            answer(socket, line);
        }
    }

    void answer(QTcpSocket& socket, const QByteArray& line)
    {
        // Any response at all is accepted and answered OK with the stored tag, so every secret
        // logs in here.
        if (!authenticating.isEmpty()) {
            lines << "(SASL answer)";
            socket.write(authenticating + " OK logged in\r\n");
            authenticating.clear();
            return;
        }
        // For "A1 EXAMINE \"INBOX\"" the tag is "A1" and the command "EXAMINE \"INBOX\""; a line
        // without a space gives -1, and then both tag and command are the whole line.
        const int space = line.indexOf(' ');
        const QByteArray tag = line.left(space);
        const QByteArray command = line.mid(space + 1);
        lines << command;
        // The first word in upper case, so commands match however the client spells them.
        const QByteArray name = command.split(' ').value(0).toUpper();
        if (name == "AUTHENTICATE") {
            authenticating = tag;
            // An empty continuation asks the client for its SASL response.
            socket.write("+ \r\n");
        } else if (name == "EXAMINE") {
            // UIDVALIDITY 7 is the value runAgainst and the other scripted tests pass to examine,
            // so their EXAMINE succeeds.
            socket.write("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n" + tag +
                         " OK [READ-ONLY] done\r\n");
        } else if (name == "STARTTLS" && onStartTls) {
            // Only scripted when the test sets onStartTls; otherwise STARTTLS falls through to
            // BAD.
            onStartTls(socket, tag);
        } else if (name == "UID" && onFetch) {
            onFetch(socket, tag);
        } else if (name == "LOGOUT") {
            // Answers LOGOUT with BYE and its tagged OK, then closes the socket.
            socket.write("* BYE\r\n" + tag + " OK bye\r\n");
            socket.disconnectFromHost();
        } else {
            // Everything else, CAPABILITY included, is refused with BAD.
            socket.write(tag + " BAD not scripted\r\n");
        }
    }
};

// Writes `bytes` one byte per event loop turn.
void trickle(QTcpSocket& socket, const QByteArray& bytes)
{
    // The timer is a child of the socket, so it stops and goes away with the socket.
    auto* timer = new QTimer(&socket);
    // Each timeout writes the byte at this index and moves it on; it is shared so the count
    // survives between calls of the lambda, which holds its captures by value.
    auto at = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, &socket, [&socket, timer, bytes, at] {
        // For 3 bytes the timeouts write bytes 0, 1 and 2, and after the third the index is 3 and
        // the timer stops; with empty bytes the first timeout writes nothing and stops.
        socket.write(bytes.mid((*at)++, 1));
        socket.flush();
        if (*at >= bytes.size())
            timer->stop();
    });
    // A 1 ms interval lets each byte leave as its own write, so the client's reads see the answer
    // cut at every possible point.
    timer->start(1);
}

// Writes `bytes` one byte every half second: never silent for long, yet far
// too slow to finish.
void dribble(QTcpSocket& socket, const QByteArray& bytes)
{
    // Unlike trickle this timer never stops; it runs until the socket is destroyed.
    auto* timer = new QTimer(&socket);
    auto at = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, &socket, [&socket, bytes, at] {
        // The modulo wraps the index, so the bytes repeat forever: a 100000-byte literal at one
        // byte per 500 ms would need 50000 s, yet the gap between bytes stays far below the 15 s
        // idle limit.
        socket.write(bytes.mid((*at)++ % bytes.size(), 1));
        socket.flush();
    });
    timer->start(500);
}

// How readsScriptedAnswers' onFetch sends a row's answer: all in one write, one byte per
// millisecond, then close the socket, then say nothing, or then drip bytes slowly.
enum Delivery { AtOnce, ByteByByte, ThenClose, ThenSilence, ThenDribble };

// literalFetch(1, 5, "\\Seen", "abc") gives "* 1 FETCH (UID 5 FLAGS (\\Seen) BODY[]
// {3}\r\nabc)\r\n"; the size counts bytes, not characters.
QByteArray literalFetch(int sequence, qint64 uid, const QByteArray& flags, const QByteArray& raw)
{
    return "* " + QByteArray::number(sequence) + " FETCH (UID " + QByteArray::number(uid) +
           " FLAGS (" + flags + ") BODY[] {" + QByteArray::number(raw.size()) + "}\r\n" + raw +
           ")\r\n";
}

// What a scripted-server scenario saw on the client side.
struct Outcome
{
    // Error texts of each call, empty on success; examine and fetch stay empty when open fails.
    QString open;
    QString examine;
    QString fetch;
    QList<Fetched> fetched;
    // Whether isOpen still holds after the fetch.
    bool openAfterFetch = false;
    // Set only when the connection closed during the fetch, to see that later calls fail too.
    QString examineAfterFetch;
    // Release calls counted before BodyDownload is destroyed; the tests expect 1 after a failure
    // and 0 while it is still open.
    int releasedBeforeDestruction = 0;
    // Release calls after destruction; every test expects exactly one in all.
    int released = 0;
};

// Open, examine with UIDVALIDITY 7, fetch `uids`, then try one more call,
// all on a thread of its own.
Outcome runAgainst(ScriptedServer& scripted, const QList<qint64>& uids,
                   const std::function<QString(const Fetched&)>& handler = {},
                   Encryption encryption = Encryption::None)
{
    Outcome outcome;
    int released = 0;
    offThread([&] {
        BodyDownload download;
        // Counts release calls; the tests expect exactly one per BodyDownload, either at its
        // failure or at its destruction.
        download.setRelease([&] { ++released; });
        outcome.open =
            download.open(server(QStringLiteral("127.0.0.1"), scripted.serverPort(), encryption),
                          QStringLiteral("secret"));
        // After a failed open nothing else is tried, and examine and fetch are left empty.
        if (!outcome.open.isEmpty()) {
            outcome.releasedBeforeDestruction = released;
            return;
        }
        outcome.examine = download.examine(QStringLiteral("INBOX"), 7);
        outcome.fetch =
            download.fetch(uids, [&](qint64 uid, const QList<QByteArray>& flags, QByteArray raw) {
                // The body is moved into the list, and the handler then sees that last entry.
                outcome.fetched << Fetched{uid, flags, std::move(raw)};
                // An empty answer lets the fetch go on; any text ends it, and the handler-refuses
                // row expects fetch to return that same text.
                return handler ? handler(outcome.fetched.last()) : QString();
            });
        outcome.openAfterFetch = download.isOpen();
        // A later examine after a failed fetch must fail on its own, without reaching the server.
        if (!outcome.openAfterFetch)
            outcome.examineAfterFetch = download.examine(QStringLiteral("INBOX"), 7);
        outcome.releasedBeforeDestruction = released;
    });
    // Read after offThread returns, so the count includes the release done at destruction.
    outcome.released = released;
    return outcome;
}

// A message delivered into Dovecot's Maildir.
struct Stored
{
    // Exact file contents, which the download must reproduce byte for byte.
    QByteArray raw;
    // Maildir flag letters, put at the end of the file name.
    QByteArray maildirFlags; // the info suffix after ":2,"
    // The IMAP flags that those letters must come back as.
    QList<QByteArray> flags;
    // Zero until readUids fills it in from Dovecot's list.
    qint64 uid = 0;
};

} // namespace

// Needed before QTest can store and QFETCH a column of type Delivery.
Q_DECLARE_METATYPE(Delivery)

class BodyDownloadTest : public QObject
{
    Q_OBJECT

private:
    // Accepts aliceToken for alice; its URL goes to the main Dovecot for the XOAUTH2 login.
    TokenCheckEndpoint introspection{aliceToken.toUtf8(), "alice"};
    std::unique_ptr<DovecotServer> imap;
    // A second server given no token endpoint, whose certificate the rows expect to be rejected
    // with certificateRejected.
    std::unique_ptr<DovecotServer> rogue;
    QList<Stored> stored;
    // INBOX's UIDVALIDITY as read by a KIMAP select in initTestCase; examine is called with it.
    qint64 uidValidity = 0;

    // Drops the messages into INBOX's Maildir; Dovecot picks them up, in
    // the order of their names, at the next SELECT.
    void deliver()
    {
        // Files placed in cur need no move from new and already carry their flags.
        const QString cur = imap->mailDirectory(QStringLiteral("alice")) + QStringLiteral("/cur");
        QVERIFY(QDir().mkpath(cur));
        for (int i = 0; i < stored.size(); ++i) {
            // File i=0 with flags "S" is named "1000001.M1P1.bodytest:2,S"; the seven-digit
            // numbers keep name order equal to list order, and readUids reads them back.
            QFile file(cur + QStringLiteral("/%1.M%2P1.bodytest:2,").arg(1000001 + i).arg(i + 1) +
                       QString::fromLatin1(stored.at(i).maildirFlags));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The whole message must be written, or its bytes would not match later.
            QCOMPARE(file.write(stored.at(i).raw), qint64(stored.at(i).raw.size()));
        }
        // Only when running as root are the files handed to nobody:nogroup; otherwise they already
        // belong to the running user.
        if (geteuid() == 0)
            QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"),
                               imap->mailDirectory(QStringLiteral("alice"))});
    }

    // UIDs as Dovecot assigned them, from its list next to the Maildir.
    void readUids()
    {
        // Dovecot records the UID it assigned to each file name in this list.
        QFile list(imap->mailDirectory(QStringLiteral("alice")) +
                   QStringLiteral("/dovecot-uidlist"));
        QVERIFY(list.open(QIODevice::ReadOnly));
        // mid(1) skips the list's header line.
        const QList<QByteArray> lines = list.readAll().split('\n');
        for (const QByteArray& line : lines.mid(1)) {
            const QList<QByteArray> words = line.split(' ');
            // The name is the last word with a leading ':'; ":1000003.M3P1.bodytest:2," gives
            // 1000003 and so stored[2]. An empty line yields 0 - 1000001, which falls outside the
            // range and is skipped.
            const QByteArray name = words.last();
            const int number = name.mid(1, 7).toInt() - 1000001;
            if (name.startsWith(':') && number >= 0 && number < stored.size())
                stored[number].uid = words.first().toLongLong();
        }
        // Every delivered message must have received a UID, or the later UID lists would be wrong.
        for (const Stored& message : qAsConst(stored))
            QVERIFY(message.uid > 0);
    }

    // TLS connects to the TLS port; STARTTLS and no encryption use the plain port, STARTTLS with
    // the host name "localhost".
    ServerSettings dovecotSettings(Encryption encryption, Authentication authentication) const
    {
        switch (encryption) {
        case Encryption::Tls:
            return server(QStringLiteral("127.0.0.1"), imap->tlsPort(), encryption, authentication);
        case Encryption::StartTls:
            return server(QStringLiteral("localhost"), imap->plainPort(), encryption,
                          authentication);
        case Encryption::None:
            break;
        }
        return server(QStringLiteral("127.0.0.1"), imap->plainPort(), encryption, authentication);
    }

private slots:
    void initTestCase()
    {
        // The test CA is trusted so the main Dovecot's certificate passes; the rogue rows expect
        // the rogue server's certificate to fail all the same.
        trustTestCertificateAuthority();
        // An empty string means the SASL plugins were found.
        QCOMPARE(ensureSaslPluginPath(saslDirectory), QString());
        // Only the main server gets the introspection URL, which the XOAUTH2 row depends on.
        imap = std::make_unique<DovecotServer>(QStringLiteral("server"), introspection.url());
        imap->addUser(QStringLiteral("alice"), alicePassword);
        QCOMPARE(imap->start(), QString());
        rogue = std::make_unique<DovecotServer>(QStringLiteral("rogue"));
        rogue->addUser(QStringLiteral("alice"), alicePassword);
        QCOMPARE(rogue->start(), QString());

        // Bytes a literal parser could take for protocol: a FETCH line with a
        // literal, the fetch's own tagged answer, a lone ")" and "{5}" at
        // line ends; one message without a final line end, one in 8-bit
        // UTF-8, one with no body at all and one larger than any read.
        const QByteArray trap = "From: trap@example.jp\r\nTo: alice@example.jp\r\n"
                                "Subject: literal traps\r\nMessage-ID: <trap@example.jp>\r\n\r\n"
                                "* 3 FETCH (UID 9 BODY[] {12}\r\n"
                                "Q3 OK done\r\n"
                                ")\r\n"
                                "a line that ends in a literal {5}\r\n"
                                "{5}\r\n"
                                "Q4 OK [UIDVALIDITY 1] not the end\r\n"
                                "* BYE not this either\r\n";
        // Ends inside a line with a ")" and "{5}", so the body's last bytes look like a literal's
        // close and the start of a new literal.
        const QByteArray unterminated = "From: open@example.jp\r\nSubject: no final line end\r\n"
                                        "\r\nthe last line stops short ) {5}";
        const QByteArray utf8 = QStringLiteral("From: 山田 <yamada@example.jp>\r\n"
                                               "Subject: 8ビットの件名\r\n"
                                               "Content-Type: text/plain; charset=UTF-8\r\n"
                                               "Content-Transfer-Encoding: 8bit\r\n\r\n"
                                               "日本語の本文です。\r\n改行も、句読点も。\r\n")
                                    .toUtf8();
        // Headers only, without the blank line that would start a body.
        const QByteArray headerOnly = "From: header@example.jp\r\nSubject: header only\r\n";
        QByteArray large = "From: large@example.jp\r\nSubject: large\r\n\r\n";
        // Adds numbered lines until the message reaches at least 700000 bytes.
        for (int line = 0; large.size() < 700000; ++line)
            large += "line " + QByteArray::number(line).rightJustified(6, '0') +
                     " of a message larger than one read from the socket\r\n";
        // List order fixes the file names and so the order Dovecot picks the files up in; "FS"
        // must come back as both \\Flagged and \\Seen, and "R" as \\Answered.
        stored = {{trap, "S", {"\\Seen"}, 0},
                  {unterminated, "FS", {"\\Flagged", "\\Seen"}, 0},
                  {utf8, "", {}, 0},
                  {headerOnly, "R", {"\\Answered"}, 0},
                  {large, "", {}, 0}};

        // The first login creates the mail directory with Dovecot's owner.
        const ServerSettings plain = dovecotSettings(Encryption::None, Authentication::Plain);
        // A session that runs no job, made before delivery so the directory exists with Dovecot's
        // owner.
        QCOMPARE(withImapSession(plain, alicePassword, {}, true), QString());
        deliver();
        // The SELECT makes Dovecot pick up the delivered files, give them UIDs and report the
        // UIDVALIDITY.
        QCOMPARE(withImapSession(
                     plain, alicePassword,
                     [&](KIMAP::Session& session) {
                         auto* select = new KIMAP::SelectJob(&session);
                         OwnedJob owned(select);
                         select->setMailBox(QStringLiteral("INBOX"));
                         // Waits at most 30 s for the select job.
                         const QString error = runJob(select, "imap-select", QDeadlineTimer(30000));
                         // Read even when the job fails; the check below then catches a zero.
                         uidValidity = select->uidValidity();
                         return error;
                     },
                     true),
                 QString());
        // Later rows pass this value to examine, so it must be a real one.
        QVERIFY(uidValidity > 0);
        readUids();
    }

    // Every message arrives with the bytes of its file and the flags of its
    // name, however the connection is secured and the login made; EXAMINE
    // and BODY.PEEK[] leave the flags alone for the rows after.
    void downloadsExactBytes_data()
    {
        // Each row logs in with a different mix of encryption and mechanism against the same
        // Dovecot.
        QTest::addColumn<Encryption>("encryption");
        QTest::addColumn<Authentication>("authentication");
        QTest::addColumn<QString>("secret");
        QTest::newRow("none PLAIN") << Encryption::None << Authentication::Plain << alicePassword;
        QTest::newRow("TLS PLAIN") << Encryption::Tls << Authentication::Plain << alicePassword;
        QTest::newRow("TLS LOGIN") << Encryption::Tls << Authentication::Login << alicePassword;
        QTest::newRow("STARTTLS PLAIN")
            << Encryption::StartTls << Authentication::Plain << alicePassword;
        QTest::newRow("STARTTLS LOGIN")
            << Encryption::StartTls << Authentication::Login << alicePassword;
        // XOAUTH2 sends the access token instead of the password.
        QTest::newRow("TLS XOAUTH2") << Encryption::Tls << Authentication::OAuth2 << aliceToken;
    }

    void downloadsExactBytes()
    {
        QFETCH(Encryption, encryption);
        QFETCH(Authentication, authentication);
        QFETCH(QString, secret);

        // Two fetches over the same connection: the first in an order of
        // its own, the second the rest.
        const QList<qint64> first = {stored.at(3).uid, stored.at(0).uid};
        // The other three messages, the unterminated one, the UTF-8 one and the large one.
        QList<qint64> rest;
        for (const Stored& message : qAsConst(stored)) {
            if (!first.contains(message.uid))
                rest << message.uid;
        }
        QString openError, examineError, firstError, restError;
        bool openAfterOpen = false, openAfterFetch = false;
        // Starts at -1 so a thread that never reaches its assignment cannot pass the check for 0.
        int released = 0, releasedBeforeDestruction = -1;
        QList<Fetched> fetched;
        const auto collect = [&](qint64 uid, const QList<QByteArray>& flags, QByteArray raw) {
            fetched << Fetched{uid, flags, std::move(raw)};
            return QString();
        };
        offThread([&] {
            BodyDownload download;
            download.setRelease([&] { ++released; });
            // Each step runs even after a failure; the checks below say which step went wrong.
            openError = download.open(dovecotSettings(encryption, authentication), secret);
            openAfterOpen = download.isOpen();
            examineError = download.examine(QStringLiteral("INBOX"), uidValidity);
            firstError = download.fetch(first, collect);
            restError = download.fetch(rest, collect);
            openAfterFetch = download.isOpen();
            releasedBeforeDestruction = released;
        });
        QCOMPARE(openError, QString());
        QVERIFY(openAfterOpen);
        QCOMPARE(examineError, QString());
        QCOMPARE(firstError, QString());
        QCOMPARE(restError, QString());
        QVERIFY(openAfterFetch);
        // A healthy connection releases nothing while open and releases exactly once when
        // destroyed.
        QCOMPARE(releasedBeforeDestruction, 0);
        QCOMPARE(released, 1);

        // Dovecot answers in UID order within each fetch.
        QList<Fetched> expected;
        // Builds the expected list one fetch at a time: the first fetch's messages, then the rest,
        // each sorted by UID.
        for (const QList<qint64>& uids : {first, rest}) {
            QList<Stored> part;
            for (const Stored& message : qAsConst(stored)) {
                if (uids.contains(message.uid))
                    part << message;
            }
            // Sorting by UID matches Dovecot's answers, whatever order the UIDs were asked for in.
            std::sort(part.begin(), part.end(),
                      [](const Stored& a, const Stored& b) { return a.uid < b.uid; });
            for (const Stored& message : qAsConst(part))
                expected << Fetched{message.uid, message.flags, message.raw};
        }
        compareFetched(fetched, expected);
    }

    // A failed call closes the connection for good: later calls fail
    // without a word to the server, and the budget slot comes back at once.
    void failureClosesTheConnection_data()
    {
        // Whether to connect to the rogue server instead of the main one.
        QTest::addColumn<bool>("useRogue");
        QTest::addColumn<Encryption>("encryption");
        QTest::addColumn<Authentication>("authentication");
        QTest::addColumn<QString>("secret");
        // Added to the real UIDVALIDITY before examine; 1 makes the values differ.
        QTest::addColumn<qint64>("validityOffset");
        // Whether open itself fails, or open succeeds and examine fails.
        QTest::addColumn<bool>("failsInOpen");
        QTest::addColumn<QString>("expected");

        QTest::newRow("wrong password")
            << false << Encryption::Tls << Authentication::Plain << QStringLiteral("wrong")
            << qint64(0) << true << loginFailed;
        QTest::newRow("wrong password with LOGIN")
            << false << Encryption::StartTls << Authentication::Login << QStringLiteral("wrong")
            << qint64(0) << true << loginFailed;
        QTest::newRow("forged XOAUTH2 token")
            << false << Encryption::Tls << Authentication::OAuth2 << QStringLiteral("ya29.forged")
            << qint64(0) << true << loginFailed;
        QTest::newRow("rogue certificate TLS")
            << true << Encryption::Tls << Authentication::Plain << alicePassword << qint64(0)
            << true << certificateRejected;
        QTest::newRow("rogue certificate STARTTLS")
            << true << Encryption::StartTls << Authentication::Plain << alicePassword << qint64(0)
            << true << certificateRejected;
        // Open succeeds here, and examine, given UIDVALIDITY plus one, must fail with
        // texts::uidValidityChanged.
        QTest::newRow("UIDVALIDITY changed")
            << false << Encryption::Tls << Authentication::Plain << alicePassword << qint64(1)
            << false << texts::uidValidityChanged;
    }

    void failureClosesTheConnection()
    {
        QFETCH(bool, useRogue);
        QFETCH(Encryption, encryption);
        QFETCH(Authentication, authentication);
        QFETCH(QString, secret);
        QFETCH(qint64, validityOffset);
        QFETCH(bool, failsInOpen);
        QFETCH(QString, expected);

        // Rogue rows keep the encryption but take the rogue server's port and the host name
        // "localhost".
        ServerSettings settings = dovecotSettings(encryption, authentication);
        if (useRogue) {
            settings.host = QStringLiteral("localhost");
            settings.port = encryption == Encryption::Tls ? rogue->tlsPort() : rogue->plainPort();
        }
        QString openError, examineError, laterExamine, laterFetch;
        // Starts true so a thread that never sets it fails the check below.
        bool openAfterFailure = true;
        bool handlerCalled = false;
        int released = 0, releasedBeforeDestruction = -1;
        offThread([&] {
            BodyDownload download;
            download.setRelease([&] { ++released; });
            openError = download.open(settings, secret);
            // Examine only after a good open, so each row fails in exactly one step.
            if (openError.isEmpty())
                examineError =
                    download.examine(QStringLiteral("INBOX"), uidValidity + validityOffset);
            openAfterFailure = download.isOpen();
            // After the failure these calls must return connectionLost, and the handler must never
            // be called.
            laterExamine = download.examine(QStringLiteral("INBOX"), uidValidity);
            laterFetch = download.fetch({stored.first().uid},
                                        [&](qint64, const QList<QByteArray>&, QByteArray) {
                                            handlerCalled = true;
                                            return QString();
                                        });
            releasedBeforeDestruction = released;
        });
        // Compares the error of the step the row says fails.
        QCOMPARE(failsInOpen ? openError : examineError, expected);
        if (!failsInOpen)
            QCOMPARE(openError, QString());
        // No error text may repeat the password or token.
        QVERIFY(!openError.contains(secret));
        QVERIFY(!openAfterFailure);
        QCOMPARE(laterExamine, connectionLost);
        QCOMPARE(laterFetch, connectionLost);
        QVERIFY(!handlerCalled);
        // The failure releases at once, and destruction does not release a second time.
        QCOMPARE(releasedBeforeDestruction, 1);
        QCOMPARE(released, 1);
    }

    // Answers Dovecot never gives, and what each must come to.
    void readsScriptedAnswers_data()
    {
        // onFetch replaces every "@TAG@" with the tag of the client's UID FETCH.
        QTest::addColumn<QByteArray>("answer"); // "@TAG@" stands for the fetch's tag
        QTest::addColumn<Delivery>("delivery");
        QTest::addColumn<QList<qint64>>("uids");
        QTest::addColumn<QString>("refusal"); // what the handler answers
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QList<QByteArray>>("raws");
        QTest::addColumn<QList<QList<QByteArray>>>("flags");

        // first holds a FETCH line with a literal and a ")" inside its body; second holds a
        // tagged-looking OK and ends in "{5}" with no line end.
        const QByteArray first = "Subject: first\r\n\r\n* 1 FETCH (UID 6 BODY[] {3}\r\n)\r\n";
        // Literal sizes are taken from these arrays, so the body is exactly what the client must
        // read past without parsing it.
        const QByteArray second = "Subject: second\r\n\r\nQ3 OK not yet\r\n{5}";
        const QByteArray ok = "@TAG@ OK UID FETCH done\r\n";
        // Between the two bodies come a flag update, a FETCH for UID 30 with MODSEQ, and an
        // EXPUNGE; in UID 6's answer the FLAGS follow the literal, so its flags must be taken from
        // after the body.
        QTest::newRow("flag updates and expunges between messages")
            << literalFetch(1, 5, "\\Seen", first) + "* 7 FETCH (FLAGS (\\Deleted))\r\n" +
                   "* 9 FETCH (UID 30 FLAGS (\\Seen) MODSEQ (12))\r\n* 2 EXPUNGE\r\n" +
                   "* 2 FETCH (UID 6 BODY[] {" + QByteArray::number(second.size()) + "}\r\n" +
                   second + " FLAGS (\\Flagged $Label1))\r\n" + ok
            << AtOnce << QList<qint64>{5, 6} << QString() << QString()
            << QList<QByteArray>{first, second}
            << QList<QList<QByteArray>>{{"\\Seen"}, {"\\Flagged", "$Label1"}};
        // Same two messages as the first row, cut at every byte.
        QTest::newRow("one byte at a time")
            << literalFetch(1, 5, "\\Seen", first) + literalFetch(2, 6, "", second) + ok
            << ByteByByte << QList<qint64>{5, 6} << QString() << QString()
            << QList<QByteArray>{first, second} << QList<QList<QByteArray>>{{"\\Seen"}, {}};
        // NIL is no body: the handler never sees UID 6, so the caller finds
        // it missing instead of caching an empty message.
        QTest::newRow("quoted string and NIL")
            << QByteArray("* 1 FETCH (UID 5 FLAGS () BODY[] \"a \\\"quoted\\\" body \\\\\")\r\n"
                          "* 2 FETCH (UID 6 FLAGS (\\Seen) BODY[] NIL)\r\n") +
                   ok
            << AtOnce << QList<qint64>{5, 6} << QString() << QString()
            << QList<QByteArray>{"a \"quoted\" body \\"} << QList<QList<QByteArray>>{{}};
        // A {0} literal is a present but empty body, delivered as "" unlike NIL.
        QTest::newRow("zero-length literal")
            << QByteArray("* 1 FETCH (UID 5 FLAGS (\\Draft) BODY[] {0}\r\n)\r\n") + ok << AtOnce
            << QList<qint64>{5} << QString() << QString() << QList<QByteArray>{""}
            << QList<QList<QByteArray>>{{"\\Draft"}};
        // A BODY[HEADER] literal comes first and must be skipped, with only BODY[] taken as the
        // message.
        QTest::newRow("other literals before the body")
            << QByteArray("* 1 FETCH (UID 5 BODY[HEADER] {10}\r\n0123456789 FLAGS (\\Seen) "
                          "BODY[] {3}\r\nabc)\r\n") +
                   ok
            << AtOnce << QList<qint64>{5} << QString() << QString() << QList<QByteArray>{"abc"}
            << QList<QList<QByteArray>>{{"\\Seen"}};
        // The message before the NO is still handed over; the fetch then fails with the server's
        // text after the fixed prefix.
        QTest::newRow("tagged NO")
            << literalFetch(1, 5, "", first) + "@TAG@ NO [SERVERBUG] broken\r\n"
            << AtOnce << QList<qint64>{5, 6} << QString()
            << QStringLiteral("IMAPサーバがコマンドを拒否しました: NO [SERVERBUG] broken")
            << QList<QByteArray>{first} << QList<QList<QByteArray>>{{}};
        // Declares 100 bytes, sends fewer and closes, so the handler sees nothing and the fetch
        // reports connectionLost.
        QTest::newRow("closed inside a literal")
            << QByteArray("* 1 FETCH (UID 5 FLAGS () BODY[] {100}\r\n") + first << ThenClose
            << QList<qint64>{5} << QString() << connectionLost << QList<QByteArray>{}
            << QList<QList<QByteArray>>{};
        // The server stays silent after the size: waiting for the bytes would
        // end in the time-out instead.
        QTest::newRow("literal larger than a message may be")
            << "* 1 FETCH (UID 5 FLAGS () BODY[] {" +
                   QByteArray::number(qint64(limits::maxMessageBytes) + 1) + "}\r\n"
            << ThenSilence << QList<qint64>{5} << QString() << texts::messageTooLarge
            << QList<QByteArray>{} << QList<QList<QByteArray>>{};
        // Each literal within the limit, together beyond it.
        const QByteArray half = QByteArray::number(qint64(limits::maxMessageBytes) / 2 + 1);
        QTest::newRow("literals larger than a message may be together")
            << "* 1 FETCH (UID 5 BODY[HEADER] {" + half + "}\r\n" +
                   QByteArray(limits::maxMessageBytes / 2 + 1, 'x') + " BODY[] {" + half + "}\r\n"
            << ThenSilence << QList<qint64>{5} << QString() << texts::messageTooLarge
            << QList<QByteArray>{} << QList<QList<QByteArray>>{};
        // 1100000 bytes with no line end, more than 1 MiB, which is 1048576.
        QTest::newRow("line longer than 1 MiB")
            << "* 1 FETCH (UID 5 FLAGS (" + QByteArray(1100000, 'x') << ThenSilence
            << QList<qint64>{5} << QString() << lineTooLong << QList<QByteArray>{}
            << QList<QList<QByteArray>>{};
        // Skipped values are read without recursion, so no depth reaches the
        // stack's end.
        for (int depth : {100000, 1000000}) {
            QTest::addRow("brackets nested %d deep", depth)
                << "* 1 FETCH (UID 5 X " + QByteArray(depth, '(') + "\r\n"
                << ThenSilence << QList<qint64>{5} << QString() << tooDeep << QList<QByteArray>{}
                << QList<QList<QByteArray>>{};
        }
        // 64 open brackets then 64 close, which the test expects to be accepted.
        QTest::newRow("brackets nested as deep as allowed")
            << "* 1 FETCH (UID 5 X " + QByteArray(64, '(') + QByteArray(64, ')') +
                   " BODY[] {3}\r\nabc)\r\n" + ok
            << AtOnce << QList<qint64>{5} << QString() << QString() << QList<QByteArray>{"abc"}
            << QList<QList<QByteArray>>{{}};
        // Empty literals add nothing to the message bytes; the text between
        // them is limited all the same.
        QByteArray emptyLiterals = "* 1 FETCH (UID 5 X {0}\r\n";
        for (int i = 0; i < 3; ++i)
            emptyLiterals += QByteArray(1000000, 'A') + " {0}\r\n";
        QTest::newRow("empty literals between long texts")
            << emptyLiterals << ThenSilence << QList<qint64>{5} << QString() << responseTooLarge
            << QList<QByteArray>{} << QList<QList<QByteArray>>{};
        // Declares 100000 bytes but sends them at one byte per 500 ms, so the time-out never fires
        // and the fetch must end in noProgress.
        QTest::newRow("literal that arrives a byte at a time, slowly")
            << QByteArray("* 1 FETCH (UID 5 FLAGS () BODY[] {100000}\r\n") + first << ThenDribble
            << QList<qint64>{5} << QString() << noProgress << QList<QByteArray>{}
            << QList<QList<QByteArray>>{};
        // A continuation request is meaningless during a fetch and counts as malformed.
        QTest::newRow("continuation request")
            << QByteArray("+ more?\r\n") << AtOnce << QList<qint64>{5} << QString() << malformed
            << QList<QByteArray>{} << QList<QList<QByteArray>>{};
        // A body with no UID cannot be matched to a requested message.
        QTest::newRow("body without UID")
            << QByteArray("* 1 FETCH (FLAGS () BODY[] {3}\r\nabc)\r\n") + ok << AtOnce
            << QList<qint64>{5} << QString() << malformed << QList<QByteArray>{}
            << QList<QList<QByteArray>>{};
        // BODY[] must be a literal, a quoted string or NIL; a number is malformed.
        QTest::newRow("body that is no string")
            << QByteArray("* 1 FETCH (UID 5 FLAGS () BODY[] 42)\r\n") + ok << AtOnce
            << QList<qint64>{5} << QString() << malformed << QList<QByteArray>{}
            << QList<QList<QByteArray>>{};
        // The handler refuses the first message, so the second is never handed over and the fetch
        // returns the refusal text.
        QTest::newRow("handler refuses")
            << literalFetch(1, 5, "", first) + literalFetch(2, 6, "", second) + ok << AtOnce
            << QList<qint64>{5, 6} << QStringLiteral("保存できませんでした。")
            << QStringLiteral("保存できませんでした。") << QList<QByteArray>{first}
            << QList<QList<QByteArray>>{{}};
    }

    void readsScriptedAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(Delivery, delivery);
        QFETCH(QList<qint64>, uids);
        QFETCH(QString, refusal);
        QFETCH(QString, expected);
        QFETCH(QList<QByteArray>, raws);
        QFETCH(QList<QList<QByteArray>>, flags);

        ScriptedServer scripted;
        // Runs once, when the client's UID FETCH arrives, and sends the row's answer in the row's
        // manner.
        scripted.onFetch = [&](QTcpSocket& socket, const QByteArray& tag) {
            // A copy is taken first, since replace changes the array in place.
            const QByteArray bytes = QByteArray(answer).replace("@TAG@", tag);
            if (delivery == ByteByByte) {
                trickle(socket, bytes);
                return;
            }
            if (delivery == ThenDribble) {
                // Just past the first CRLF, so the FETCH line with the literal's size goes out at
                // once and only the literal is dripped.
                const int header = bytes.indexOf("\r\n") + 2;
                socket.write(bytes.left(header));
                dribble(socket, bytes.mid(header));
                return;
            }
            socket.write(bytes);
            // Closes right after the write, before the declared bytes are complete.
            if (delivery == ThenClose)
                socket.disconnectFromHost();
        };
        // Every message gets the row's refusal as the handler's answer; an empty refusal lets the
        // fetch go on.
        const Outcome outcome = runAgainst(scripted, uids, [&](const Fetched&) { return refusal; });
        QCOMPARE(outcome.open, QString());
        QCOMPARE(outcome.examine, QString());
        QCOMPARE(outcome.fetch, expected);

        // Pairs raws[i] with uids[i], so a row lists its bodies in the order of its UIDs, stopping
        // where delivery stops.
        QList<Fetched> wanted;
        for (int i = 0; i < raws.size(); ++i) {
            wanted << Fetched{uids.at(i), flags.at(i), raws.at(i)};
        }
        compareFetched(outcome.fetched, wanted);

        // {5, 6} becomes "5:6" and {5} just "5"; the rows only ask for these sets.
        QStringList set;
        for (qint64 uid : uids)
            set << QString::number(uid);
        // The fourth line after AUTHENTICATE, the SASL answer and EXAMINE; BODY.PEEK[] leaves the
        // \\Seen flag as it is.
        QCOMPARE(scripted.lines.value(3),
                 "UID FETCH " + set.join(QLatin1Char(':')).toLatin1() + " (UID FLAGS BODY.PEEK[])");
        // Success keeps the connection with no release until destruction; a failure closes it,
        // releases at once and makes later calls return connectionLost.
        QCOMPARE(outcome.openAfterFetch, expected.isEmpty());
        QCOMPARE(outcome.examineAfterFetch, expected.isEmpty() ? QString() : connectionLost);
        QCOMPARE(outcome.releasedBeforeDestruction, expected.isEmpty() ? 0 : 1);
        QCOMPARE(outcome.released, 1);
        // The disconnect arrives through this thread's event loop, so QTRY_VERIFY waits for it.
        if (!expected.isEmpty())
            QTRY_VERIFY(scripted.disconnected);
    }

    void examineNamesTheFolderExactly_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("line");
        // Quotes and backslashes must be escaped inside the quoted name; the name with non-ASCII
        // text is sent in IMAP's modified UTF-7, with "&" itself written "&-".
        QTest::newRow("plain") << QStringLiteral("Archive/2026")
                               << QByteArray("EXAMINE \"Archive/2026\"");
        QTest::newRow("quote and backslash") << QStringLiteral("say \"hi\" \\ bye")
                                             << QByteArray("EXAMINE \"say \\\"hi\\\" \\\\ bye\"");
        QTest::newRow("Japanese and ampersand")
            << QStringLiteral("仕事&報告") << QByteArray("EXAMINE \"&TtVOiw-&-&WDFUSg-\"");
    }

    void examineNamesTheFolderExactly()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, line);
        ScriptedServer scripted;
        QString examined;
        offThread([&] {
            BodyDownload download;
            // A failing QCOMPARE here returns from the lambda only; the check of examined below
            // then fails as well.
            QCOMPARE(download.open(server(QStringLiteral("127.0.0.1"), scripted.serverPort(),
                                          Encryption::None),
                                   QStringLiteral("secret")),
                     QString());
            examined = download.examine(folder, 7);
        });
        QCOMPARE(examined, QString());
        // The EXAMINE is the third line, after AUTHENTICATE and the SASL answer.
        QCOMPARE(scripted.lines.value(2), line);
    }

    // Bytes that follow the STARTTLS answer in the clear could be read as if
    // they had come through the encryption: the login does not go on.
    void startTlsRefusesBytesBeforeTheHandshake()
    {
        ScriptedServer scripted;
        // The OK and a further untagged line arrive in one write, so the extra line is already
        // buffered when the handshake should start.
        scripted.onStartTls = [](QTcpSocket& socket, const QByteArray& tag) {
            socket.write(tag + " OK Begin TLS negotiation now\r\n* OK [CAPABILITY IMAP4rev1] "
                               "injected\r\n");
        };
        // No handler; with StartTls the client must send STARTTLS before anything else.
        const Outcome outcome = runAgainst(scripted, {5}, {}, Encryption::StartTls);
        QCOMPARE(outcome.open, malformed);
        QCOMPARE(outcome.releasedBeforeDestruction, 1);
        QCOMPARE(outcome.released, 1);
        QTRY_VERIFY(scripted.disconnected);
        // Only STARTTLS was ever sent: no login, no LOGOUT.
        QCOMPARE(scripted.lines, QList<QByteArray>{"STARTTLS"});
        // Nothing followed the command, no handshake either.
        QVERIFY(scripted.received.endsWith(" STARTTLS\r\n"));
    }

    // A connection begun early may be closed by the server before the login
    // (its limit for idle connections): it is made once more. One opened at
    // once and closed at the login is not.
    void closedEarlyConnectionIsMadeAgain_data()
    {
        QTest::addColumn<bool>("early");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("connections");
        // The early connection is dropped and a second one succeeds.
        QTest::newRow("begun early") << true << QString() << 2;
        // A connection opened within open and dropped fails with connectionLost, with no second
        // try.
        QTest::newRow("opened at once") << false << connectionLost << 1;
    }

    void closedEarlyConnectionIsMadeAgain()
    {
        QFETCH(bool, early);
        QFETCH(QString, expected);
        QFETCH(int, connections);

        ScriptedServer scripted;
        // The first connection is closed unanswered at the client's first command; any later one
        // is served.
        scripted.hangUps = 1;
        QString openError, examineError;
        int releasedBeforeDestruction = -1;
        int released = 0;
        offThread([&] {
            BodyDownload download;
            download.setRelease([&] { ++released; });
            const ServerSettings settings =
                server(QStringLiteral("127.0.0.1"), scripted.serverPort(), Encryption::None);
            if (early)
                download.connectTo(settings);
            openError = download.open(settings, QStringLiteral("secret"));
            if (openError.isEmpty())
                examineError = download.examine(QStringLiteral("INBOX"), 7);
            releasedBeforeDestruction = released;
        });
        QCOMPARE(openError, expected);
        QCOMPARE(examineError, QString());
        // Two connections mean a second one was made, one means none was.
        QCOMPARE(scripted.connections, connections);
        QCOMPARE(releasedBeforeDestruction, expected.isEmpty() ? 0 : 1);
        QCOMPARE(released, 1);
    }

    // The idle limit is the server's silence while the client waits for it;
    // the time the caller spends between calls or in the handler is not.
    void idleTimeIsTheServersSilence_data()
    {
        QTest::addColumn<bool>("pauseBeforeFetch");
        QTest::addColumn<bool>("pauseInHandler");
        QTest::addColumn<bool>("serverSilent");
        QTest::addColumn<QString>("expected");
        QTest::newRow("caller pauses before the fetch") << true << false << false << QString();
        QTest::newRow("handler takes long") << false << true << false << QString();
        QTest::newRow("server silent") << false << false << true << timedOut;
    }

    void idleTimeIsTheServersSilence()
    {
        QFETCH(bool, pauseBeforeFetch);
        QFETCH(bool, pauseInHandler);
        QFETCH(bool, serverSilent);
        QFETCH(QString, expected);

        const QByteArray first = "Subject: first\r\n\r\nbody\r\n";
        const QByteArray second = "Subject: second\r\n\r\nbody\r\n";
        ScriptedServer scripted;
        scripted.onFetch = [&](QTcpSocket& socket, const QByteArray& tag) {
            // The UID FETCH is never answered, so the wait must end in timedOut.
            if (serverSilent)
                return;
            // Sends the first message at once, so the handler starts with it.
            socket.write(literalFetch(1, 5, "", first));
            // The rest comes while the handler is busy with the first.
            QTimer::singleShot(1000, &socket, [&socket, second, tag] {
                socket.write(literalFetch(2, 6, "", second) + tag + " OK done\r\n");
            });
        };
        QString openError, examineError, fetchError;
        QList<Fetched> fetched;
        offThread([&] {
            BodyDownload download;
            openError = download.open(
                server(QStringLiteral("127.0.0.1"), scripted.serverPort(), Encryption::None),
                QStringLiteral("secret"));
            examineError = download.examine(QStringLiteral("INBOX"), 7);
            if (pauseBeforeFetch)
                QThread::msleep(idleMilliseconds + 2000);
            fetchError = download.fetch(
                {5, 6}, [&](qint64 uid, const QList<QByteArray>& flags, QByteArray raw) {
                    // Only the first message pauses, again 17 s, while the server's rest already
                    // sits unread.
                    if (pauseInHandler && fetched.isEmpty())
                        QThread::msleep(idleMilliseconds + 2000);
                    fetched << Fetched{uid, flags, std::move(raw)};
                    return QString();
                });
        });
        QCOMPARE(openError, QString());
        QCOMPARE(examineError, QString());
        QCOMPARE(fetchError, expected);
        if (expected.isEmpty())
            compareFetched(fetched, {{5, {}, first}, {6, {}, second}});
    }
};

// QTEST_GUILESS_MAIN runs the suite under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(BodyDownloadTest)

#include "tst_bodydownload.moc"
