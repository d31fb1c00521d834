// Composition of outgoing messages, read back with the received-message parser.

#include "MessageParser.h"
#include "OutgoingMessage.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>

using namespace quillbrook;

namespace {

// Exercises the compose side end to end: ComposeData goes through buildOutgoingMessage, and the
// resulting bytes are fed to parseReceivedMessage and attachmentData to show that what the user
// entered comes back unchanged. The anonymous-namespace helpers supply a fixture message and
// byte-level probes (header block, longest line, header counts) that the slots share. Most slots
// are data-driven: each foo_data builds rows that QTest feeds one at a time into foo through
// QFETCH. The reply and draft slots go the other way, turning parsed or cached content back into
// ComposeData with composeReply and composeFromDraft. The fixture body mixes CRLF, bare CR and
// bare LF breaks, which encodingReadsBack expects to read back as LF.
ComposeData basicMessage()
{
    ComposeData data;
    data.from = QStringLiteral("taro@example.jp");
    data.to = QStringLiteral("hanako@example.jp, jiro@example.com");
    data.cc = QStringLiteral("saburo@example.jp");
    data.bcc = QStringLiteral("hidden@example.jp");
    data.subject = QStringLiteral("会議の件について");
    data.body =
        QStringLiteral("こんにちは。\r\n明日の会議は10時からです。\rよろしく\nお願いします。");
    return data;
}

// Returns the header block only: everything before the first empty line, split at LF so each line
// keeps its trailing CR. Folded continuation lines appear as entries of their own.
QList<QByteArray> headerLines(const QByteArray& message)
{
    return message.left(message.indexOf("\r\n\r\n")).split('\n');
}

// Measures the longest line without its line ending. The message is split at LF, and one character
// is taken off when a line ends in CR, so "Subject: x\r" counts 10.
int longestLine(const QByteArray& message)
{
    int longest = 0;
    for (const QByteArray& line : message.split('\n'))
        longest = std::max(longest, int(line.size()) - int(line.endsWith('\r')));
    return longest;
}

// Builds a string of exactly size UTF-16 units by repeating piece and cutting the last copy short,
// so repeated("ab", 5) gives "ababa". piece must be non-empty or the loop never ends.
QString repeated(const QString& piece, int size)
{
    QString text;
    while (text.size() < size)
        text += piece;
    return text.left(size);
}

// Counts header fields named name, ignoring case, by matching "name:" at the start of a
// header-block line. Continuation lines start with whitespace and so are never counted, and the
// colon must follow the name directly.
int countHeader(const QByteArray& message, const QByteArray& name)
{
    int count = 0;
    for (const QByteArray& line : headerLines(message)) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            ++count;
    }
    return count;
}

} // namespace

// QTest runs each private slot as one test, and a slot with a matching _data slot runs once per
// row added there.
class OutgoingMessageTest : public QObject
{
    Q_OBJECT

private slots:
    // Accepted forms are bare addr-specs: a dot-atom or quoted local part, and a dot-atom or
    // bracketed literal domain. Any CR or LF, even a trailing one, is refused, so a value cannot
    // carry a second header line.
    void validAddress_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QByteArray("taro@example.jp") << true;
        QTest::newRow("dot atom specials") << QByteArray("a.b+c!#$%&'*/=?^_`{|}~-@x.y") << true;
        QTest::newRow("quoted local part with escaped space")
            << QByteArray("\"taro\\ yamada\"@example.jp") << true;
        QTest::newRow("quoted local part with bare space")
            << QByteArray("\"taro yamada\"@example.jp") << false;
        QTest::newRow("domain literal") << QByteArray("taro@[192.0.2.1]") << true;
        QTest::newRow("message id") << QByteArray("1234.5678@mail.example.jp") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("no at") << QByteArray("taro.example.jp") << false;
        QTest::newRow("two ats") << QByteArray("a@b@example.jp") << false;
        QTest::newRow("leading dot") << QByteArray(".taro@example.jp") << false;
        QTest::newRow("double dot") << QByteArray("ta..ro@example.jp") << false;
        QTest::newRow("non-ascii") << QString::fromUtf8("太郎@example.jp").toUtf8() << false;
        QTest::newRow("line feed") << QByteArray("taro@example.jp\nBcc: x@y.z") << false;
        QTest::newRow("trailing line feed") << QByteArray("taro@example.jp\n") << false;
        QTest::newRow("carriage return") << QByteArray("taro@exam\rple.jp") << false;
        QTest::newRow("angle brackets") << QByteArray("<taro@example.jp>") << false;
        // Both size rows use a 64-byte local part and '@', then fill the domain to the total. 64 +
        // 1 + 931 = 996 is the largest accepted, and 997 is refused.
        QTest::newRow("996 bytes")
            << (QByteArray(64, 'a') + '@' + QByteArray(996 - 65, 'b')) << true;
        QTest::newRow("997 bytes")
            << (QByteArray(64, 'a') + '@' + QByteArray(997 - 65, 'b')) << false;
    }

    void validAddress()
    {
        QFETCH(QByteArray, address);
        QFETCH(bool, valid);
        QCOMPARE(isValidAddress(address), valid);
    }

    // parseAddressList takes bare addresses separated by commas and trims the spaces around each.
    // It fails on any empty element, display name or full-width at sign, while blank input
    // succeeds with no addresses.
    void addressList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("blank") << QStringLiteral("  ") << true << QStringList();
        QTest::newRow("two") << QStringLiteral("a@x.jp, b@y.jp") << true
                             << QStringList{QStringLiteral("a@x.jp"), QStringLiteral("b@y.jp")};
        QTest::newRow("trailing comma") << QStringLiteral("a@x.jp,") << false << QStringList();
        QTest::newRow("two commas") << QStringLiteral("a@x.jp,,b@y.jp") << false << QStringList();
        QTest::newRow("display name") << QStringLiteral("Taro <a@x.jp>") << false << QStringList();
        QTest::newRow("full-width at") << QStringLiteral("a＠x.jp") << false << QStringList();
    }

    void addressList()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QStringList, addresses);
        QStringList out;
        // The rows give no expected list for a refusal, so out is compared only when parsing
        // succeeds.
        QCOMPARE(parseAddressList(text, out), ok);
        if (ok)
            QCOMPARE(out, addresses);
    }

    // Each row names the exact error text buildOutgoingMessage must return, and an empty text
    // means the build succeeds.
    void refusals_data()
    {
        QTest::addColumn<ComposeData>("data");
        QTest::addColumn<bool>("draft");
        QTest::addColumn<QString>("error");

        const QString addressMessage =
            QStringLiteral("アドレスはカンマ区切りで正しく入力してください。");
        // d is reset from the fixture before most rows, so only one field differs from a valid
        // message. The draft row after "no recipients" and the two subject rows after the
        // line-break row reuse the previous d with just that field changed.
        ComposeData d = basicMessage();
        d.from = QStringLiteral("a@x.jp, b@y.jp");
        QTest::newRow("two senders") << d << false << addressMessage;
        d = basicMessage();
        d.from.clear();
        // A missing sender is refused even for a draft, unlike missing recipients below, and it
        // gets the same message as a malformed address.
        QTest::newRow("no sender") << d << true << addressMessage;
        d = basicMessage();
        d.to = QStringLiteral("hanako@example.jp\r\nBcc: evil@example.com");
        QTest::newRow("line break in a recipient") << d << false << addressMessage;
        d = basicMessage();
        d.to.clear();
        d.cc.clear();
        d.bcc.clear();
        QTest::newRow("no recipients") << d << false << QStringLiteral("宛先を入力してください。");
        // Same d as the row above: a draft may be saved with no recipients at all, so the error is
        // empty.
        QTest::newRow("no recipients, draft") << d << true << QString();
        d = basicMessage();
        d.subject = QStringLiteral("件名\r\nBcc: evil@example.com");
        QTest::newRow("line break in the subject")
            << d << false << QStringLiteral("件名に制御文字は使用できません。");
        d.subject = QStringLiteral("a\tb");
        QTest::newRow("tab in the subject")
            << d << false << QStringLiteral("件名に制御文字は使用できません。");
        // U+200D is invisible, yet it is refused with the same control-character message as CR, LF
        // and tab.
        d.subject = QStringLiteral("a\u200db");
        QTest::newRow("zero-width joiner in the subject")
            << d << false << QStringLiteral("件名に制御文字は使用できません。");
        d = basicMessage();
        // 32769 is one past the 32768-character subjects that headerValuesReadBack accepts.
        d.subject = QString(32769, QLatin1Char('s'));
        QTest::newRow("subject too long")
            << d << false << QStringLiteral("メールがサイズ上限を超えています。");
        d = basicMessage();
        // 67108865 is 64 MiB (67108864) plus one character.
        d.body = QString(67108865, QLatin1Char('b'));
        QTest::newRow("body too long")
            << d << false << QStringLiteral("メールがサイズ上限を超えています。");
        d = basicMessage();
        // In-Reply-To and References are given without angle brackets, so a bracketed value is
        // refused. One bad entry is enough to refuse the whole references list.
        d.inReplyTo = "<parent@example.jp>";
        QTest::newRow("parent id with brackets")
            << d << false << QStringLiteral("返信元の識別子が不正です。");
        d = basicMessage();
        d.references = {"ok@example.jp", "bad id@example.jp"};
        QTest::newRow("bad reference")
            << d << false << QStringLiteral("返信参照識別子が不正です。");
        // A valid address of 996 bytes, one more than a folded line can hold
        // in angle brackets.
        const QByteArray longIdentifier = QByteArray(64, 'p') + '@' + QByteArray(996 - 65, 'q');
        d = basicMessage();
        d.inReplyTo = longIdentifier;
        QTest::newRow("parent id beyond the line limit")
            << d << false << QStringLiteral("返信元の識別子が不正です。");
        d = basicMessage();
        d.references = {longIdentifier};
        QTest::newRow("reference beyond the line limit")
            << d << false << QStringLiteral("返信参照識別子が不正です。");
        d = basicMessage();
        // The 1023 attachments hold one byte each, so the refusal comes from their count alone.
        for (int i = 0; i < 1023; ++i)
            d.attachments.append({QStringLiteral("a.txt"), QStringLiteral("text/plain"), "x", {}});
        QTest::newRow("1023 attachments")
            << d << false << QStringLiteral("添付ファイルの数が上限を超えています。");
        d = basicMessage();
        // A 64 MiB attachment alongside the fixture's text is refused with the size message, not
        // the count message.
        d.attachments.append({QStringLiteral("big.bin"),
                              QStringLiteral("application/octet-stream"),
                              QByteArray(67108864, 'x'),
                              {}});
        QTest::newRow("attachments beyond the size limit")
            << d << false << QStringLiteral("メールがサイズ上限を超えています。");
    }

    void refusals()
    {
        QFETCH(ComposeData, data);
        QFETCH(bool, draft);
        QFETCH(QString, error);
        const OutgoingMessage message = buildOutgoingMessage(data, draft);
        QCOMPARE(message.error, error);
        // On a success row, the built message must also be non-empty.
        if (error.isEmpty())
            QVERIFY(!message.message.isEmpty());
    }

    // Builds the fixture with reply identifiers, checks the raw bytes first and then the parse.
    // message leaves out the Bcc header while messageWithBcc keeps it, and message.bcc still lists
    // the hidden recipient.
    void encodingReadsBack()
    {
        ComposeData data = basicMessage();
        data.inReplyTo = "parent@example.jp";
        data.references = {"root@example.jp", "parent@example.jp"};
        const OutgoingMessage message = buildOutgoingMessage(data, false);
        QCOMPARE(message.error, QString());
        QCOMPARE(message.from, QStringLiteral("taro@example.jp"));
        QCOMPARE(message.bcc, QStringList{QStringLiteral("hidden@example.jp")});

        QCOMPARE(countHeader(message.message, "Bcc"), 0);
        QCOMPARE(countHeader(message.messageWithBcc, "Bcc"), 1);
        QVERIFY(!message.message.contains("hidden@example.jp"));
        QVERIFY(!message.message.contains("\n\n")); // CRLF throughout
        // Latin-1 maps each byte to one character, so the pattern finds any LF in the raw bytes
        // that has no CR before it.
        QVERIFY(!QRegularExpression(QStringLiteral("[^\\r]\\n"))
                     .match(QString::fromLatin1(message.message))
                     .hasMatch());
        // The size counted here includes the CR left after splitting at LF, so a line passes with
        // at most 997 characters before its CRLF.
        for (const QByteArray& line : message.message.split('\n'))
            QVERIFY(line.size() <= 998);

        const ParsedMessage parsed = parseReceivedMessage(message.messageWithBcc);
        QCOMPARE(parsed.error, QString());
        QCOMPARE(parsed.subject, data.subject);
        QCOMPARE(parsed.from, QStringList{QStringLiteral("taro@example.jp")});
        QCOMPARE(parsed.to, (QStringList{QStringLiteral("hanako@example.jp"),
                                         QStringLiteral("jiro@example.com")}));
        QCOMPARE(parsed.cc, QStringList{QStringLiteral("saburo@example.jp")});
        QCOMPARE(parsed.bcc, QStringList{QStringLiteral("hidden@example.jp")});
        // Identifiers read back without their angle brackets.
        QCOMPARE(parsed.inReplyTo, QList<QByteArray>{"parent@example.jp"});
        QCOMPARE(parsed.references, data.references);
        // The generated Message-ID ends in the reserved .invalid domain, yet it passes
        // isValidAddress like any other identifier.
        QVERIFY(parsed.messageId.endsWith(".invalid"));
        QVERIFY(isValidAddress(parsed.messageId));
        QVERIFY(parsed.date.isValid());
        QCOMPARE(parsed.bodyParts.size(), 1);
        QCOMPARE(parsed.bodyParts.at(0).mediaType, QStringLiteral("text/plain"));
        // Every break in the fixture body, whether CRLF, bare CR or bare LF, reads back as a
        // single LF.
        QCOMPARE(
            parsed.bodyParts.at(0).text,
            QStringLiteral("こんにちは。\n明日の会議は10時からです。\nよろしく\nお願いします。"));
        QVERIFY(message.message.contains("MIME-Version: 1.0"));

        // Each build has its own identifier.
        QVERIFY(parseReceivedMessage(buildOutgoingMessage(data, false).message).messageId !=
                parsed.messageId);
    }

    // What the user typed arrives as typed, on lines within RFC 5322 §2.1.1:
    // at most 998 characters, and 78 wherever a value can be folded.
    void headerValuesReadBack_data()
    {
        // maxLine is the longest raw line allowed in both built variants. sentAs, when non-empty,
        // is a byte run that must appear in the raw message. An empty fileName or inReplyTo leaves
        // that field out.
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("inReplyTo");
        QTest::addColumn<int>("maxLine");
        QTest::addColumn<QByteArray>("sentAs");

        const QString noFile;
        const QByteArray noParent;
        // A short ASCII subject is sent as typed, with no encoding, and sentAs pins that down.
        QTest::newRow("plain ASCII subject")
            << QStringLiteral("Minutes of the Monday meeting") << noFile << noParent << 78
            << QByteArray("\r\nSubject: Minutes of the Monday meeting\r\n");
        QTest::newRow("long spaced ASCII subject")
            << repeated(QStringLiteral("agenda item "), 5000).trimmed() << noFile << noParent << 78
            << QByteArray();
        QTest::newRow("long unspaced ASCII subject")
            << QString(32768, QLatin1Char('a')) << noFile << noParent << 78 << QByteArray();
        // With "x " in front, these rows put one unbroken word of 77 or 78 characters right next
        // to the 78-character limit. Both must stay within it and read back whole.
        QTest::newRow("word of 77 characters")
            << QStringLiteral("x ") + QString(77, QLatin1Char('w')) << noFile << noParent << 78
            << QByteArray();
        QTest::newRow("word of 78 characters")
            << QStringLiteral("x ") + QString(78, QLatin1Char('w')) << noFile << noParent << 78
            << QByteArray();
        QTest::newRow("long Japanese subject")
            << repeated(QStringLiteral("会議の件について、"), 32768) << noFile << noParent << 78
            << QByteArray();
        QTest::newRow("characters outside the BMP")
            << repeated(QStringLiteral("🎉祝"), 3000) << noFile << noParent << 78 << QByteArray();
        // Text that looks like an encoded-word must read back literally and must not be decoded by
        // the reader.
        QTest::newRow("typed encoded-word")
            << QStringLiteral("=?utf-8?q?abc?=") << noFile << noParent << 78 << QByteArray();
        QTest::newRow("typed encoded-word among Japanese")
            << QStringLiteral("件名 =?ISO-2022-JP?B?GyRCJTUbKEI=?= です") << noFile << noParent
            << 78 << QByteArray();
        QTest::newRow("spaces inside kept")
            << QStringLiteral("a  b   日本  語") << noFile << noParent << 78 << QByteArray();
        // A plain ASCII file name with a space is sent as a quoted filename parameter.
        QTest::newRow("plain file name")
            << QStringLiteral("件名") << QStringLiteral("notes 2024.txt") << noParent << 78
            << QByteArray("filename=\"notes 2024.txt\"");
        QTest::newRow("long Japanese file name")
            << QStringLiteral("件名")
            << repeated(QStringLiteral("報告書_最終版"), 400) + QStringLiteral(".pdf") << noParent
            << 78 << QByteArray();
        QTest::newRow("long unspaced ASCII file name")
            << QStringLiteral("件名") << QString(3000, QLatin1Char('x')) + QStringLiteral(".bin")
            << noParent << 78 << QByteArray();
        QTest::newRow("typed encoded-word file name")
            << QStringLiteral("件名") << QStringLiteral("=?utf-8?q?abc?=.txt") << noParent << 78
            << QByteArray();
        QTest::newRow("file name with quotes and underscores")
            << QStringLiteral("件名") << QStringLiteral("a_b \"c\" \\d.txt") << noParent << 78
            << QByteArray();
        // An identifier cannot be folded: a space, "<", 995 bytes and ">".
        QTest::newRow("longest parent identifier")
            << QStringLiteral("件名") << noFile
            << QByteArray(64, 'p') + '@' + QByteArray(995 - 65, 'q') << 998 << QByteArray();
    }

    void headerValuesReadBack()
    {
        QFETCH(QString, subject);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, inReplyTo);
        QFETCH(int, maxLine);
        QFETCH(QByteArray, sentAs);

        ComposeData data = basicMessage();
        data.subject = subject;
        data.inReplyTo = inReplyTo;
        // An attachment is added only for rows with a file name, which is the count
        // parsed.attachments.size() is checked against.
        if (!fileName.isEmpty())
            data.attachments.append(
                {fileName, QStringLiteral("application/octet-stream"), "payload", {}});
        const OutgoingMessage message = buildOutgoingMessage(data, false);
        QCOMPARE(message.error, QString());
        QVERIFY(longestLine(message.message) <= maxLine);
        QVERIFY(longestLine(message.messageWithBcc) <= maxLine);
        if (!sentAs.isEmpty())
            QVERIFY(message.message.contains(sentAs));

        // The Bcc-free variant is parsed, since these rows only check subject, file name and
        // In-Reply-To.
        const ParsedMessage parsed = parseReceivedMessage(message.message);
        QCOMPARE(parsed.error, QString());
        QCOMPARE(parsed.subject, subject);
        QCOMPARE(parsed.attachments.size(), fileName.isEmpty() ? 0 : 1);
        if (!fileName.isEmpty())
            QCOMPARE(parsed.attachments.at(0).name, fileName);
        QCOMPARE(parsed.inReplyTo,
                 inReplyTo.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{inReplyTo});
    }

    // Seven attachments cover binary data, hostile names and types, and the type-length boundary.
    // The parse must find all of them in order with their bytes intact.
    void attachments()
    {
        ComposeData data = basicMessage();
        QByteArray binary;
        // Because 7 and 256 share no factor, char(i * 7) passes through all 256 byte values in
        // each run of 256, so the 70000 bytes contain every byte value.
        for (int i = 0; i < 70000; ++i)
            binary += char(i * 7);
        // On read-back, an upper-case type comes back lower-case, CR and LF in a name each become
        // an underscore, and an empty name becomes 添付ファイル. message/rfc822, garbage and
        // multipart/mixed become application/octet-stream. "application/" is 12 characters, so the
        // b row's 255-character type is kept, while the c row's 256 falls back to
        // application/octet-stream.
        data.attachments = {
            {QStringLiteral("報告書_最終.pdf"), QStringLiteral("application/pdf"), binary, {}},
            {QStringLiteral("notes.txt"), QStringLiteral("TEXT/PLAIN"), "plain\r\n.\r\ntext", {}},
            {QStringLiteral("evil\r\nBcc: x@y.z.eml"), QStringLiteral("message/rfc822"), "x", {}},
            {QString(), QStringLiteral("garbage"), "y", {}},
            {QStringLiteral("a.html"), QStringLiteral("multipart/mixed"), "z", {}},
            // RFC 6838 §4.2 names: at most 127 characters on each side.
            {QStringLiteral("b.bin"),
             QStringLiteral("application/") + QString(243, QLatin1Char('b')),
             "b",
             {}},
            {QStringLiteral("c.bin"),
             QStringLiteral("application/") + QString(244, QLatin1Char('c')),
             "c",
             {}},
        };
        const OutgoingMessage message = buildOutgoingMessage(data, false);
        QCOMPARE(message.error, QString());
        // The CRLF in the third file name must not open a real Bcc header.
        QCOMPARE(countHeader(message.message, "Bcc"), 0);
        QVERIFY(!message.message.contains("\r\nBcc: x@y.z"));

        const ParsedMessage parsed = parseReceivedMessage(message.message);
        QCOMPARE(parsed.error, QString());
        QCOMPARE(parsed.bodyParts.size(), 1);
        QCOMPARE(parsed.attachments.size(), 7);
        // The non-ASCII first name travels in an RFC 2231 extended filename parameter, either
        // whole or split into numbered pieces.
        QVERIFY(message.message.contains("filename*=UTF-8''") ||
                message.message.contains("filename*0*=UTF-8''"));
        const QStringList names{QStringLiteral("報告書_最終.pdf"),
                                QStringLiteral("notes.txt"),
                                QStringLiteral("evil__Bcc: x@y.z.eml"),
                                QStringLiteral("添付ファイル"),
                                QStringLiteral("a.html"),
                                QStringLiteral("b.bin"),
                                QStringLiteral("c.bin")};
        const QStringList types{QStringLiteral("application/pdf"),
                                QStringLiteral("text/plain"),
                                QStringLiteral("application/octet-stream"),
                                QStringLiteral("application/octet-stream"),
                                QStringLiteral("application/octet-stream"),
                                QStringLiteral("application/") + QString(243, QLatin1Char('b')),
                                QStringLiteral("application/octet-stream")};
        for (int i = 0; i < names.size(); ++i) {
            const MailAttachment& attachment = parsed.attachments.at(i);
            QCOMPARE(attachment.name, names.at(i));
            QCOMPARE(attachment.type, types.at(i));
            // attachmentData pulls the decoded bytes of the part the parser located. Any transfer
            // encoding must therefore reverse exactly, including the notes.txt line that holds a
            // lone dot.
            const AttachmentData content = attachmentData(message.message, attachment.part);
            QCOMPARE(content.error, QString());
            QCOMPARE(content.data, data.attachments.at(i).data);
        }
    }

    // A draft reopened from stored content gets attachment entries without bytes. The rebuild
    // fetches them from sourceRaw by part, so the original bytes survive a save and reopen.
    void partsCarriedOverFromTheSource()
    {
        ComposeData original = basicMessage();
        // The explicit length 10 keeps the leading NUL byte: three control bytes plus the seven of
        // "payload".
        original.attachments = {{QStringLiteral("a.bin"),
                                 QStringLiteral("application/octet-stream"),
                                 QByteArray("\x00\x01\x02payload", 10),
                                 {}}};
        // messageWithBcc is the stored form, which is why the reopened draft can still show the
        // Bcc recipient.
        const QByteArray draftRaw = buildOutgoingMessage(original, true).messageWithBcc;
        MailRecord draft;
        copyContentBlock(parseReceivedMessage(draftRaw), draft);

        const ComposeData reopened = composeFromDraft(QStringLiteral("taro@example.jp"), draft);
        QCOMPARE(reopened.attachments.size(), 1);
        QVERIFY(reopened.attachments.at(0).data.isEmpty());
        QCOMPARE(reopened.sourceRaw, draftRaw);
        QCOMPARE(reopened.bcc, QStringLiteral("hidden@example.jp"));

        const OutgoingMessage rebuilt = buildOutgoingMessage(reopened, true);
        QCOMPARE(rebuilt.error, QString());
        const ParsedMessage parsed = parseReceivedMessage(rebuilt.message);
        QCOMPARE(attachmentData(rebuilt.message, parsed.attachments.at(0).part).data,
                 original.attachments.at(0).data);

        ComposeData broken = reopened;
        // Pointing the attachment at a part the source does not have makes the build return a
        // non-empty error.
        broken.attachments[0].sourcePartId = QStringLiteral("1.9");
        QVERIFY(!buildOutgoingMessage(broken, true).error.isEmpty());
    }

    // Each row gives a raw source and the reply fields expected from it: recipients, subject,
    // References list and In-Reply-To.
    void reply_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QList<QByteArray>>("references");
        QTest::addColumn<QByteArray>("inReplyTo");

        QTest::newRow("reply-to wins")
            << QByteArray("From: a@x.jp\r\nReply-To: list@x.jp, b@x.jp\r\nSubject: Re: 予定\r\n"
                          "Message-ID: <m1@x.jp>\r\nReferences: <r1@x.jp> <a..b@x.jp>\r\n\r\nbody")
            << QStringLiteral("list@x.jp, b@x.jp") << QStringLiteral("Re: Re: 予定")
            << QList<QByteArray>{"r1@x.jp", "m1@x.jp"} << QByteArray("m1@x.jp");
        // With no References, the source's In-Reply-To parent starts the list, followed by the
        // source's Message-ID.
        QTest::newRow("from when no reply-to, parent from in-reply-to")
            << QByteArray("From: a@x.jp\r\nSubject: hi\r\nMessage-ID: <m2@x.jp>\r\n"
                          "In-Reply-To: <p@x.jp>\r\n\r\nbody")
            << QStringLiteral("a@x.jp") << QStringLiteral("Re: hi")
            << QList<QByteArray>{"p@x.jp", "m2@x.jp"} << QByteArray("m2@x.jp");
        // A 996-byte Message-ID is a valid address but too long to fit a header line in brackets.
        // It is neither replied to nor appended, while the source's references still carry over.
        QTest::newRow("message id beyond the line limit")
            << QByteArray("From: a@x.jp\r\nSubject: hi\r\nMessage-ID: <" + QByteArray(64, 'm') +
                          '@' + QByteArray(996 - 65, 'x') +
                          ">\r\nReferences: <r1@x.jp>\r\n\r\nbody")
            << QStringLiteral("a@x.jp") << QStringLiteral("Re: hi") << QList<QByteArray>{"r1@x.jp"}
            << QByteArray();
        // With no Message-ID and no references, both fields stay empty, but the reply itself is
        // still composed.
        QTest::newRow("no usable message id")
            << QByteArray("From: a@x.jp\r\nSubject: hi\r\n\r\nbody") << QStringLiteral("a@x.jp")
            << QStringLiteral("Re: hi") << QList<QByteArray>{} << QByteArray();
    }

    void reply()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, to);
        QFETCH(QString, subject);
        QFETCH(QList<QByteArray>, references);
        QFETCH(QByteArray, inReplyTo);
        const ParsedMessage source = parseReceivedMessage(raw);
        // composeReply leaves cc and body empty and keeps the source subject, without the prefix,
        // in replySubject.
        const ComposeData reply = composeReply(QStringLiteral("me@example.jp"), source);
        QCOMPARE(reply.from, QStringLiteral("me@example.jp"));
        QCOMPARE(reply.to, to);
        QCOMPARE(reply.subject, subject);
        QCOMPARE(reply.replySubject, source.subject);
        QCOMPARE(reply.references, references);
        QCOMPARE(reply.inReplyTo, inReplyTo);
        QVERIFY(reply.cc.isEmpty() && reply.body.isEmpty());

        // A cached list row holds the content fields a reply needs, without
        // the source: the reply is the same without parsing again.
        MailRecord cached;
        // raw and bodyParts are cleared to show that composeReply needs neither of them.
        copyContentBlock(source, cached);
        cached.raw.clear();
        cached.bodyParts.clear();
        const ComposeData fromCache = composeReply(QStringLiteral("me@example.jp"), cached);
        QCOMPARE(fromCache.to, to);
        QCOMPARE(fromCache.subject, subject);
        QCOMPARE(fromCache.references, references);
        QCOMPARE(fromCache.inReplyTo, inReplyTo);
    }

    // composeFromDraft joins all text/plain parts with a blank line and skips text/html while any
    // plain part exists. For In-Reply-To it takes the first entry that is a valid identifier.
    void draftBodyPrefersPlainText()
    {
        MailRecord draft;
        draft.bodyParts = {{QStringLiteral("text/html"), QStringLiteral("<p>x</p>")},
                           {QStringLiteral("text/plain"), QStringLiteral("one")},
                           {QStringLiteral("text/plain"), QStringLiteral("two")}};
        draft.inReplyTo = {"bad id", "good@x.jp"};
        QCOMPARE(composeFromDraft(QStringLiteral("me@x.jp"), draft).body,
                 QStringLiteral("one\n\ntwo"));
        QCOMPARE(composeFromDraft(QStringLiteral("me@x.jp"), draft).inReplyTo,
                 QByteArray("good@x.jp"));
        // With both plain parts removed, the HTML part's source text becomes the body unchanged.
        draft.bodyParts.removeLast();
        draft.bodyParts.removeLast();
        QCOMPARE(composeFromDraft(QStringLiteral("me@x.jp"), draft).body,
                 QStringLiteral("<p>x</p>"));
    }
};

// Runs the tests without a GUI application object. The moc include below is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(OutgoingMessageTest)
#include "tst_outgoingmessage.moc"
