// The folder-list phase: merging and limits as tables, a real LIST and
// STATUS against Dovecot with Japanese folder names, and a scripted server
// for the names no real server lists (NUL, CR, LF, broken modified UTF-7).

#include "Diagnostics.h"
#include "FolderListing.h"
#include "MailSessions.h"
#include "TestServers.h"

#include <KIMAP/CreateJob>
#include <KIMAP/Session>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace quillbrook;
using namespace quillbrook::test;

using Attributes = QList<QByteArray>;

// Tests the folder-list phase at three levels: FolderListBuilder merging and its limits through
// data tables, isExactFolderName judged on raw wire bytes, and listFolders followed by countUnread
// inside withImapSession, run against a scripted loopback server or a real Dovecot. Entry rows are
// split into two batches before reaching the builder, so merging is checked across batch
// boundaries. The scripted server keeps every STATUS argument and every unscripted command in
// public lists that the test reads after the session ends. Refused names are counted from a marker
// in the diagnostics logs, so the directory started in initTestCase is state shared by every
// session test.
struct Entry
{
    // Sent to the builder both as text and as its Latin-1 bytes for the wire name, so every table
    // row keeps it to ASCII.
    QString name;
    // A default QChar means the mailbox was listed without a hierarchy separator; the rows expect
    // such a name to be exempt from the depth limit.
    QChar separator;
    Attributes attributes;
};
// Lets a QTest data column hold QList<Entry>; addColumn and QFETCH need the type registered.
Q_DECLARE_METATYPE(QList<Entry>)

namespace {

// An IMAP server that logs anyone in, answers LIST with the script's lines
// and STATUS with no unread message, and records the mailbox argument of
// every STATUS exactly as the client wrote it. Any other command is
// recorded as unexpected and refused.
class ScriptedListServer : public QTcpServer
{
public:
    // Listens on loopback with port 0, so the system picks a free port and tests read it back with
    // serverPort(). The LIST script is written verbatim before the tagged completion, so it must
    // already end each line in CRLF.
    explicit ScriptedListServer(QByteArray listAnswer) : listAnswer(std::move(listAnswer))
    {
        listen(QHostAddress::LocalHost, 0);
    }

    // STATUS mailbox arguments in arrival order, byte for byte as the client sent them, quotes and
    // escapes included.
    QByteArrayList statusMailboxes;
    // Commands that matched no branch of answer(); the session test expects this to stay empty.
    QByteArrayList unexpected;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        // Held by shared pointer so the buffer outlives this call and lives as long as the lambda;
        // it keeps the bytes of a partial line until its CRLF arrives.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // Handles every complete CRLF-terminated line now in the buffer; a trailing fragment
            // stays for the next readyRead.
            for (int end = buffer->indexOf("\r\n"); end >= 0; end = buffer->indexOf("\r\n")) {
                const QByteArray line = buffer->left(end);
                buffer->remove(0, end + 2);
                answer(*socket, line);
            }
        });
        // The greeting already carries the capabilities, so the client can decide on a login
        // without asking first.
        socket->write("* OK [CAPABILITY " + capabilities + "] scripted server ready\r\n");
    }

private:
    // Only PLAIN is offered. SASL-IR lets the initial response ride on the AUTHENTICATE line, so
    // one reply can finish the login with no continuation round.
    const QByteArray capabilities = "IMAP4rev1 SASL-IR AUTH=PLAIN";
    QByteArray listAnswer;

    // Splits at the first space into tag and command. The verb is upper-cased for matching, but
    // LIST must match exactly, so any other spelling or pattern lands in unexpected.
    void answer(QTcpSocket& socket, const QByteArray& line)
    {
        const int space = line.indexOf(' ');
        const QByteArray tag = line.left(space);
        const QByteArray command = line.mid(space + 1);
        const QByteArray verb = command.split(' ').value(0).toUpper();
        if (verb == "CAPABILITY") {
            socket.write("* CAPABILITY " + capabilities + "\r\n" + tag + " OK done\r\n");
        } else if (verb == "AUTHENTICATE") {
            socket.write(tag + " OK [CAPABILITY " + capabilities + "] Logged in\r\n");
        } else if (command == "LIST \"\" *") {
            socket.write(listAnswer + tag + " OK List completed\r\n");
        } else if (verb == "STATUS" && command.endsWith(" (UNSEEN)")) {
            // Strips "STATUS " (7 bytes) in front and " (UNSEEN)" (9 bytes) behind, so STATUS
            // "&ZeVnLIqe-" (UNSEEN) yields "&ZeVnLIqe-" with its quotes; the same bytes are echoed
            // in the untagged reply.
            const QByteArray mailbox = command.mid(7, command.size() - 7 - 9);
            statusMailboxes << mailbox;
            socket.write("* STATUS " + mailbox + " (UNSEEN 0)\r\n" + tag + " OK done\r\n");
        } else if (verb == "LOGOUT") {
            // The connection is closed after the tagged reply is queued.
            socket.write("* BYE bye\r\n" + tag + " OK Logout completed\r\n");
            socket.disconnectFromHost();
        } else {
            unexpected << command;
            socket.write(tag + " BAD not scripted\r\n");
        }
    }
};

// One mailbox of a LIST answer: its attributes and its name as the server
// writes it (an atom, a quoted string or a literal).
struct Listed
{
    // Text placed inside the parentheses of the LIST line, such as \HasNoChildren.
    QByteArray attributes;
    // Bytes written after the separator unchanged; a literal carries its own {n} count and CRLF,
    // so a NUL or CR LF inside it reaches the client.
    QByteArray wire;
};

// Builds one untagged LIST line per mailbox, always with "/" as separator: attributes \Noselect
// and wire ab give * LIST (\Noselect) "/" ab followed by CRLF.
QByteArray listAnswer(const QList<Listed>& mailboxes)
{
    QByteArray answer;
    for (const Listed& mailbox : mailboxes)
        answer += "* LIST (" + mailbox.attributes + ") \"/\" " + mailbox.wire + "\r\n";
    return answer;
}

// Counts the marker in every .log file of the directory. The logs grow over the whole run, so
// callers compare counts from before and after a session; a file that fails to open adds nothing.
int refusalsIn(const QString& directory)
{
    int count = 0;
    const QDir dir(directory);
    for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            count += file.readAll().count("sync-list-name-refused");
    }
    return count;
}

} // namespace

// Placed at global scope, after the anonymous namespace closes, because the macro specializes a
// template outside any namespace.
Q_DECLARE_METATYPE(QList<Listed>)

class FolderListingTest : public QObject
{
    Q_OBJECT

private slots:
    // Diagnostics start before any session so refusal markers reach the files that refusalsIn
    // reads; an empty result from ensureSaslPluginPath means the plugin directory was accepted.
    void initTestCase()
    {
        QVERIFY(diagnosticsDirectory.isValid());
        QVERIFY(diagnostics::start(diagnosticsDirectory.path()));
        QCOMPARE(ensureSaslPluginPath(QStringLiteral(QUILLBROOK_SASL_DIR)), QString());
    }

    void cleanupTestCase() { diagnostics::cleanExit(); }

    // Columns: the entries fed to the builder, the expected finish() error (empty for success),
    // and on success the merged names in order with each one's merged attributes.
    void merging_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<Attributes>>("attributes");

        const QChar slash(QLatin1Char('/'));
        // INBOX appears twice and keeps its first position ahead of Work; its expected attributes
        // are exactly those of the selectable copy, so the \Noselect copy's flags are dropped.
        QTest::newRow("inbox twice, union, selectable wins")
            << QList<Entry>{{QStringLiteral("INBOX"), slash, {"\\Noselect", "\\HasNoChildren"}},
                            {QStringLiteral("Work"), slash, {}},
                            {QStringLiteral("INBOX"), slash, {"\\Marked", "\\HasChildren"}}}
            << QString() << QStringList{QStringLiteral("INBOX"), QStringLiteral("Work")}
            << QList<Attributes>{{"\\Marked", "\\HasChildren"}, {}};
        // When neither copy is selectable the attributes are united without regard to case:
        // \NOSELECT is not added again, \NonExistent joins, and the first spelling stays.
        QTest::newRow("both not selectable stays not selectable")
            << QList<Entry>{{QStringLiteral("A"), slash, {"\\Noselect"}},
                            {QStringLiteral("A"), slash, {"\\NOSELECT", "\\NonExistent"}}}
            << QString() << QStringList{QStringLiteral("A")}
            << QList<Attributes>{{"\\Noselect", "\\NonExistent"}};
        // The same name with '/' and '.' separators fails the whole list, so no names or
        // attributes are checked.
        QTest::newRow("separator conflict")
            << QList<Entry>{{QStringLiteral("A"), slash, {}},
                            {QStringLiteral("A"), QChar(QLatin1Char('.')), {}}}
            << QStringLiteral("同名フォルダの階層区切りが一致しません。") << QStringList()
            << QList<Attributes>();

        // 10001 entries naming only F0 to F9: the limit counts entries delivered, not distinct
        // folders, since this row fails although merging would leave ten.
        QList<Entry> many;
        for (int i = 0; i < 10001; ++i)
            many.append({QStringLiteral("F%1").arg(i % 10), slash, {}});
        QTest::newRow("10001 entries, mostly duplicates")
            << many << QStringLiteral("フォルダ数が安全上限を超えています。") << QStringList()
            << QList<Attributes>();
        // Dropping the last entry reaches exactly 10000, which passes; the ten names keep
        // first-seen order and each has no attributes.
        many = many.mid(0, 10000);
        QTest::newRow("10000 entries")
            << many << QString()
            << QStringList{QStringLiteral("F0"), QStringLiteral("F1"), QStringLiteral("F2"),
                           QStringLiteral("F3"), QStringLiteral("F4"), QStringLiteral("F5"),
                           QStringLiteral("F6"), QStringLiteral("F7"), QStringLiteral("F8"),
                           QStringLiteral("F9")}
            << QVector<Attributes>(10).toList();

        // One message covers both the name-length and the depth limit.
        const QString limit = QStringLiteral("フォルダの階層または名前が安全上限を超えています。");
        // 4096 characters is the longest name the rows accept; 4097 fails.
        QTest::newRow("name of 4096")
            << QList<Entry>{{QString(4096, QLatin1Char('n')), slash, {}}} << QString()
            << QStringList{QString(4096, QLatin1Char('n'))} << QList<Attributes>{{}};
        QTest::newRow("name of 4097") << QList<Entry>{{QString(4097, QLatin1Char('n')), slash, {}}}
                                      << limit << QStringList() << QList<Attributes>();
        // "a/" repeated 64 times plus "z" holds 64 separators; one more "a/" gives 65, which
        // fails.
        const QString deep64 = QStringLiteral("a/").repeated(64) + QStringLiteral("z");
        const QString deep65 = QStringLiteral("a/").repeated(65) + QStringLiteral("z");
        QTest::newRow("64 separators") << QList<Entry>{{deep64, slash, {}}} << QString()
                                       << QStringList{deep64} << QList<Attributes>{{}};
        QTest::newRow("65 separators")
            << QList<Entry>{{deep65, slash, {}}} << limit << QStringList() << QList<Attributes>();
        // With no separator the slashes are ordinary characters, so the same 65-slash name passes.
        QTest::newRow("65 slashes without a separator")
            << QList<Entry>{{deep65, QChar(), {}}} << QString() << QStringList{deep65}
            << QList<Attributes>{{}};
    }

    void merging()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, error);
        QFETCH(QStringList, names);
        QFETCH(QList<Attributes>, attributes);

        FolderListBuilder builder;
        // Deliver in two batches, as a server's answer arrives in pieces.
        for (int start = 0; start < entries.size(); start += (entries.size() + 1) / 2) {
            QStringList batchNames;
            QByteArrayList wireNames;
            QList<QChar> separators;
            QList<Attributes> batchAttributes;
            for (const Entry& entry : entries.mid(start, (entries.size() + 1) / 2)) {
                batchNames << entry.name;
                // Plain ASCII names are their own modified UTF-7.
                wireNames << entry.name.toLatin1();
                separators << entry.separator;
                batchAttributes << entry.attributes;
            }
            // The four lists are parallel, one element per entry in the same order.
            builder.addBatch(batchNames, wireNames, separators, batchAttributes);
        }
        // finish() returns the error text, empty on success; folders() is read only after a
        // success.
        QCOMPARE(builder.finish(), error);
        if (!error.isEmpty())
            return;
        QStringList listed;
        QList<Attributes> listedAttributes;
        // folder.flags holds the merged attributes compared against the table.
        for (const MailFolder& folder : builder.folders()) {
            listed << folder.name;
            listedAttributes << folder.flags;
        }
        QCOMPARE(listed, names);
        QCOMPARE(listedAttributes, attributes);
    }

    // Each row pairs the decoded name the client holds with the server's wire bytes; exact is true
    // only when those bytes decode back to the name with nothing cut, added or spelled
    // differently.
    void exactNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("exact");

        QTest::newRow("ASCII") << QStringLiteral("Work/2024") << QByteArray("Work/2024") << true;
        QTest::newRow("Japanese") << QStringLiteral("日本語") << QByteArray("&ZeVnLIqe-") << true;
        // A literal & is written &- on the wire.
        QTest::newRow("ampersand") << QStringLiteral("A&B") << QByteArray("A&-B") << true;
        QTest::newRow("quote and backslash")
            << QStringLiteral("a\"b\\c") << QByteArray("a\"b\\c") << true;
        // INBOX as first component matches in any case, so inbox/Sub equals INBOX/Sub; inboxes is
        // not INBOX, so INBOXES does not match.
        QTest::newRow("INBOX in small letters")
            << QStringLiteral("INBOX/Sub") << QByteArray("inbox/Sub") << true;
        QTest::newRow("a name that only starts like INBOX")
            << QStringLiteral("INBOXES") << QByteArray("inboxes") << false;
        // The wire holds five bytes; reading only up to the NUL would give ab, which must not
        // count as a match.
        QTest::newRow("cut at a NUL") << QStringLiteral("ab") << QByteArray("ab\0cd", 5) << false;
        QTest::newRow("NUL in modified UTF-7")
            << QStringLiteral("x") << QByteArray("x&AAA-y") << false;
        QTest::newRow("CR LF") << QStringLiteral("a\r\n") << QByteArray("a\r\n") << false;
        QTest::newRow("CR LF in modified UTF-7")
            << QStringLiteral("a\r\n") << QByteArray("a&AA0ACg-") << false;
        // The final & opens an encoded run that never closes.
        QTest::newRow("broken modified UTF-7")
            << QStringLiteral("bad&utf7") << QByteArray("bad&-utf7&") << false;
        // A shifted spelling of plain ASCII is refused even though it decodes to the same text.
        QTest::newRow("ASCII spelled in modified UTF-7")
            << QStringLiteral("abc") << QByteArray("&AGEAYgBj-") << false;
        // Raw UTF-8 bytes stand where modified UTF-7 is required.
        QTest::newRow("8-bit bytes instead of modified UTF-7")
            << QStringLiteral("café") << QByteArray("caf\xc3\xa9") << false;
    }

    void exactNames()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, wire);
        QFETCH(bool, exact);
        // '/' is the separator passed for the INBOX first-component check.
        QCOMPARE(isExactFolderName(name, wire, QChar(u'/')), exact);
    }

    // A folder whose name the client cannot use as the server wrote it is
    // left out; its neighbours, among them the mailbox the name would have
    // been mistaken for, keep their own attributes, and the commands that
    // follow (STATUS here) name the mailboxes exactly as listed.
    void serverNamesKeptExactlyOrLeftOut_data()
    {
        // listed follows a fixed INBOX line; folders are "name flags" strings after INBOX;
        // statuses are the STATUS arguments in order; refused is the count of new log markers.
        QTest::addColumn<QList<Listed>>("listed");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QByteArrayList>("statuses");
        QTest::addColumn<int>("refused");

        const QByteArray leaf = "\\HasNoChildren";
        const QByteArray container = "\\Noselect";
        const QByteArray inbox = "\"INBOX\"";
        // The literal's five bytes contain a NUL. The leaf is refused and only the \Noselect ab
        // remains with its own flag, shown lower-cased; since ab cannot be selected, INBOX gets
        // the only STATUS.
        QTest::newRow("NUL in a literal")
            << QList<Listed>{{leaf, QByteArray("{5}\r\nab\0cd", 10)}, {container, "ab"}}
            << QStringList{QStringLiteral("ab \\noselect")} << QByteArrayList{inbox} << 1;
        QTest::newRow("CR LF in a literal")
            << QList<Listed>{{leaf, "{3}\r\na\r\n"}, {container, "a"}}
            << QStringList{QStringLiteral("a \\noselect")} << QByteArrayList{inbox} << 1;
        QTest::newRow("broken modified UTF-7")
            << QList<Listed>{{leaf, "\"bad&-utf7&\""}, {container, "\"bad&-utf7\""}}
            << QStringList{QStringLiteral("bad&utf7 \\noselect")} << QByteArrayList{inbox} << 1;
        QTest::newRow("NUL in modified UTF-7")
            << QList<Listed>{{leaf, "x&AAA-y"}, {container, "x"}}
            << QStringList{QStringLiteral("x \\noselect")} << QByteArrayList{inbox} << 1;
        // With no neighbour, the refused name leaves only INBOX and one refusal.
        QTest::newRow("CR LF in modified UTF-7")
            << QList<Listed>{{leaf, "a&AA0ACg-"}} << QStringList() << QByteArrayList{inbox} << 1;
        // Three refusals in one session; the Japanese folder survives and its STATUS names it with
        // the wire spelling, quoted.
        QTest::newRow("all three beside a Japanese folder")
            << QList<Listed>{{leaf, QByteArray("{5}\r\nab\0cd", 10)},
                             {leaf, "&ZeVnLIqe-"},
                             {leaf, "{3}\r\na\r\n"},
                             {leaf, "\"bad&-utf7&\""}}
            << QStringList{QStringLiteral("日本語 \\hasnochildren")}
            << QByteArrayList{inbox, "\"&ZeVnLIqe-\""} << 3;
        // The escaped quote and backslash decode to a"b\c, and STATUS repeats the same escaped
        // bytes.
        QTest::newRow("quote and backslash kept")
            << QList<Listed>{{leaf, "\"a\\\"b\\\\c\""}}
            << QStringList{QStringLiteral("a\"b\\c \\hasnochildren")}
            << QByteArrayList{inbox, "\"a\\\"b\\\\c\""} << 0;
    }

    void serverNamesKeptExactlyOrLeftOut()
    {
        QFETCH(QList<Listed>, listed);
        QFETCH(QStringList, folders);
        QFETCH(QByteArrayList, statuses);
        QFETCH(int, refused);

        // INBOX is always listed first, so every expected list starts with it.
        ScriptedListServer scripted(
            listAnswer(QList<Listed>{{"\\HasNoChildren", "INBOX"}} + listed));
        ServerSettings server;
        server.host = QStringLiteral("127.0.0.1");
        server.port = scripted.serverPort();
        server.user = QStringLiteral("taro");
        server.encryption = Encryption::None;
        // Baseline taken before the session because earlier tests write to the same logs.
        const int refusedBefore = refusalsIn(diagnosticsDirectory.path());
        QList<MailFolder> listedFolders;
        const QString error = withImapSession(
            server, QStringLiteral("taro-pw"),
            [&](KIMAP::Session& session) -> QString {
                // countUnread runs only after a successful list; the rows expect its STATUS
                // commands only for selectable folders.
                QString result = listFolders(session, listedFolders);
                if (result.isEmpty())
                    result = countUnread(session, listedFolders, QString());
                return result;
            },
            false);
        QCOMPARE(error, QString());
        QStringList described;
        for (const MailFolder& folder : listedFolders)
            described << folder.name + QLatin1Char(' ') +
                             QString::fromLatin1(folder.flags.join(' '));
        QCOMPARE(described, QStringList{QStringLiteral("INBOX \\hasnochildren")} + folders);
        QCOMPARE(scripted.statusMailboxes, statuses);
        QCOMPARE(scripted.unexpected, QByteArrayList());
        QCOMPARE(refusalsIn(diagnosticsDirectory.path()) - refusedBefore, refused);
    }

    // Columns: the requested name, the selectable folders, the mode, whether a move was replayed,
    // whether a local store exists, and the expected error, target and folder list.
    void choice_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QStringList>("selectable");
        QTest::addColumn<SyncMode>("mode");
        QTest::addColumn<bool>("moveReplayed");
        QTest::addColumn<bool>("hasStore");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("folders");

        const QStringList withInbox{QStringLiteral("Archive"), QStringLiteral("INBOX"),
                                    QStringLiteral("Sent")};
        const QStringList withoutInbox{QStringLiteral("Archive"), QStringLiteral("Sent")};
        const QString missing = QStringLiteral("選択フォルダが見つからないか、選択できません。");
        QTest::newRow("full folder, none given: INBOX")
            << QString() << withInbox << SyncMode::FullFolder << false << true << QString()
            << QStringLiteral("INBOX") << QStringList{QStringLiteral("INBOX")};
        // Without INBOX and with no request, the first selectable folder in list order becomes the
        // target.
        QTest::newRow("full folder, no INBOX: first selectable")
            << QString() << withoutInbox << SyncMode::FullFolder << false << true << QString()
            << QStringLiteral("Archive") << QStringList{QStringLiteral("Archive")};
        // A replayed move widens the full-folder mode to every selectable folder while the target
        // stays INBOX.
        QTest::newRow("full folder after a replayed move: every folder")
            << QString() << withInbox << SyncMode::FullFolder << true << true << QString()
            << QStringLiteral("INBOX") << withInbox;
        QTest::newRow("recent all") << QString() << withInbox << SyncMode::RecentAll << false
                                    << true << QString() << QStringLiteral("INBOX") << withInbox;
        // In an all-folder mode the unknown request is not targeted, so the target falls back to
        // INBOX.
        QTest::newRow("full all with unknown folder falls back")
            << QStringLiteral("Gone") << withInbox << SyncMode::FullAll << false << true
            << QString() << QStringLiteral("INBOX") << withInbox;
        QTest::newRow("full folder with unknown folder")
            << QStringLiteral("Gone") << withInbox << SyncMode::FullFolder << false << true
            << missing << QString() << QStringList();
        // With nothing selectable there is no target and no error.
        QTest::newRow("nothing selectable")
            << QString() << QStringList() << SyncMode::FullAll << false << true << QString()
            << QString() << QStringList();
        // The error comes with target and folders still filled, so choice() goes on to check both.
        QTest::newRow("all folders need a store")
            << QString() << withInbox << SyncMode::FullAll << false << false
            << QStringLiteral("全フォルダ同期にはローカル保存先が必要です。")
            << QStringLiteral("INBOX") << withInbox;
        QTest::newRow("full folder without a store")
            << QStringLiteral("Sent") << withInbox << SyncMode::FullFolder << false << false
            << QString() << QStringLiteral("Sent") << QStringList{QStringLiteral("Sent")};
    }

    void choice()
    {
        QFETCH(QString, requested);
        QFETCH(QStringList, selectable);
        QFETCH(SyncMode, mode);
        QFETCH(bool, moveReplayed);
        QFETCH(bool, hasStore);
        QFETCH(QString, error);
        QFETCH(QString, target);
        QFETCH(QStringList, folders);
        // A requested name counts as targeting only in a single-folder mode; FullAll with Gone
        // therefore passes false.
        const bool targeted = !requested.isEmpty() && isSingleFolderMode(mode);
        const FolderChoice choice =
            chooseFolders(requested, selectable, mode, targeted, moveReplayed, hasStore);
        QCOMPARE(choice.error, error);
        // Stops only for rows with an error and no target.
        if (!error.isEmpty() && target.isEmpty())
            return;
        QCOMPARE(choice.target, target);
        QCOMPARE(choice.folders, folders);
    }

    void japaneseFoldersOnDovecot()
    {
        trustTestCertificateAuthority();
        QCOMPARE(ensureSaslPluginPath(QStringLiteral(QUILLBROOK_SASL_DIR)), QString());
        DovecotServer imap;
        imap.addUser(QStringLiteral("hanako"), QStringLiteral("hanako-pw"));
        QCOMPARE(imap.start(), QString());
        ServerSettings server;
        server.host = QStringLiteral("127.0.0.1");
        server.port = imap.plainPort();
        server.user = QStringLiteral("hanako");
        server.encryption = Encryption::None;

        // A nested child through '/', a space and a literal '&' cover the cases the later checks
        // rely on.
        const QStringList created{QStringLiteral("仕事"), QStringLiteral("仕事/請求書 2024"),
                                  QStringLiteral("個人&趣味")};
        QList<MailFolder> folders;
        const QString error = withImapSession(
            server, QStringLiteral("hanako-pw"),
            [&](KIMAP::Session& session) -> QString {
                for (const QString& name : created) {
                    auto* job = new KIMAP::CreateJob(&session);
                    OwnedJob owned(job);
                    job->setMailBox(name);
                    const QString createError =
                        runJob(job, "imap-create", QDeadlineTimer(QDeadlineTimer::Forever));
                    if (!createError.isEmpty())
                        return createError;
                }
                QString result = listFolders(session, folders);
                if (result.isEmpty())
                    result = countUnread(session, folders, QString());
                return result;
            },
            false);
        QCOMPARE(error, QString());
        const QStringList names = selectableFolderNames(folders);
        for (const QString& name : created)
            QVERIFY2(names.contains(name), qPrintable(names.join(QLatin1Char(','))));
        QVERIFY(names.contains(QStringLiteral("INBOX")));
        for (const MailFolder& folder : folders) {
            QCOMPARE(folder.separator, QChar(QLatin1Char('/')));
            // The folders were just created and nothing was delivered, so every count is zero.
            QCOMPARE(folder.unread, qint64(0));
        }
        // On the server the names are modified UTF-7 (RFC 3501 §5.1.3).
        QVERIFY(QDir(imap.mailDirectory(QStringLiteral("hanako")) + QStringLiteral("/.&TtVOiw-"))
                    .exists());
    }

private:
    // Removed with the test object; every log file of the run is written here.
    QTemporaryDir diagnosticsDirectory;
};

QTEST_MAIN(FolderListingTest)
#include "tst_folderlisting.moc"
