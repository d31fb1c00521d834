/*
 * Tests parseReceivedMessage, attachmentData, copyContentBlock and
 * preferInterpretedRegularExpressions through Qt Test data-driven rows. Helpers in the anonymous
 * namespace build raw messages: fixed samples, and generated ones that sit exactly at or just past
 * the nesting and part-count limits. Most slots feed raw bytes to the parser and compare fields of
 * the returned ParsedMessage or AttachmentData. textsOf and attachmentsOf flatten body parts and
 * attachments into "type|text" and "part|name|type" strings, so a row can state its expectation as
 * a plain string list. Rejected input must carry the expected error and leave the checked fields
 * empty.
 */
#include "HeaderDecoding.h"
#include "MessageParser.h"
#include "MimeTreeWalk.h"
#include "ParsedRows.h"

#include <KMime/Message>
#include <KMime/Util>

#include <QtTest>

using namespace quillbrook;
using quillbrook::test::attachmentsOf;
using quillbrook::test::textsOf;

namespace {

// Error text that rows expect whenever nesting depth, part count or parsing cost passes the
// parser's limits; it is shared by the structure and attachment tests.
const QString structureError = QStringLiteral("メールのMIME構造が上限を超えています。");

// `levels` nested multiparts around a named PDF, which therefore sits at
// depth `levels`.
QByteArray nestedMultiparts(int levels)
{
    // No closing delimiters are written, so each opened multipart holds exactly one child: the
    // next level, or the PDF at the bottom.
    QByteArray raw;
    for (int i = 0; i < levels; ++i) {
        // The index makes each boundary unique, for example "level0end", then "level1end". An
        // inner delimiter therefore can never close an outer part by accident.
        const QByteArray boundary = "level" + QByteArray::number(i) + "end";
        raw +=
            "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n--" + boundary + "\n";
    }
    // The innermost leaf has a name, so it must surface as an attachment, and its part id shows
    // how deep the walk reached.
    raw += "Content-Type: application/pdf; name=deep.pdf\n\n%PDF\n";
    return raw;
}

// Each level is only a message/rfc822 header and a blank line, so the following level's headers
// form its body; nothing but nesting is tested.
QByteArray nestedMessages(int levels)
{
    QByteArray raw;
    for (int i = 0; i < levels; ++i) {
        raw += "Content-Type: message/rfc822\n\n";
    }
    // The innermost message is an ordinary one, so reaching it within the limit would give a body
    // part "x".
    return raw + "Subject: deepest\n\nx\n";
}

// A multipart whose children are `children` text parts: children + 1 parts.
QByteArray manyParts(int children)
{
    // The final "--b--" closes the multipart; with n children the tree holds n + 1 parts, the
    // multipart itself included.
    QByteArray raw = "Content-Type: multipart/mixed; boundary=b\n\n";
    for (int i = 0; i < children; ++i) {
        // Piece by piece: `+=` of a concatenation reserves exactly the new
        // size, so each part would copy the whole array wherever realloc
        // cannot grow it in place (always under AddressSanitizer).
        raw += "--b\nContent-Type: text/plain\n\nt";
        raw += QByteArray::number(i);
        raw += '\n';
    }
    return raw + "--b--\n";
}

// Checks that a rejected parse leaves the raw bytes, identity, address, date, header text and part
// lists empty or null, so a caller cannot store half a message next to an error.
void verifyCleared(const ParsedMessage& parsed)
{
    QVERIFY(parsed.raw.isEmpty());
    QVERIFY(parsed.messageId.isEmpty());
    QVERIFY(parsed.subject.isEmpty());
    QVERIFY(parsed.fromAddress.isEmpty());
    QVERIFY(parsed.from.isEmpty());
    // hasReplyTo is checked separately from the list, since an empty Reply-To header still sets it
    // (see replyTo_data).
    QVERIFY(!parsed.hasReplyTo);
    QVERIFY(parsed.date.isNull());
    QVERIFY(parsed.to.isEmpty());
    QVERIFY(parsed.headerText.isEmpty());
    QVERIFY(parsed.bodyParts.isEmpty());
    QVERIFY(parsed.attachments.isEmpty());
}

// Shared sample: a text part, then a base64 PDF with a filename. The preamble before the first
// delimiter must not become a body part. The PDF is part 1.2, and attachment() expects it to
// decode to "%PDF-1.4 test".
const QByteArray mixedWithPdf = "From: a@example.com\n"
                                "Subject: report\n"
                                "Content-Type: multipart/mixed; boundary=\"XX\"\n"
                                "\n"
                                "preamble\n"
                                "--XX\n"
                                "Content-Type: text/plain; charset=us-ascii\n"
                                "\n"
                                "See the report.\n"
                                "--XX\n"
                                "Content-Type: application/pdf\n"
                                "Content-Disposition: attachment; filename=\"report.pdf\"\n"
                                "Content-Transfer-Encoding: base64\n"
                                "\n"
                                "JVBERi0xLjQgdGVzdA==\n"
                                "--XX--\n";

const QByteArray attachedMessage = "Content-Type: multipart/mixed; boundary=o\n"
                                   "\n"
                                   "--o\n"
                                   "\n"
                                   "Outer\n"
                                   "--o\n"
                                   "Content-Type: message/rfc822\n"
                                   "\n"
                                   "Subject: inner\n"
                                   "Content-Type: multipart/mixed; boundary=i\n"
                                   "\n"
                                   "--i\n"
                                   "Content-Type: text/plain\n"
                                   "\n"
                                   "Inner\n"
                                   "--i\n"
                                   "Content-Type: application/zip; name=a.zip\n"
                                   "Content-Transfer-Encoding: base64\n"
                                   "\n"
                                   "UEsDBA==\n"
                                   "--i--\n"
                                   "--o--\n";

// Same shape as attachedMessage, but the name parameter turns the whole message/rfc822 part into
// one attachment, and its inner body stays out of the outer body parts.
const QByteArray namedAttachedMessage = "Content-Type: multipart/mixed; boundary=o\n"
                                        "\n"
                                        "--o\n"
                                        "\n"
                                        "Outer\n"
                                        "--o\n"
                                        "Content-Type: message/rfc822; name=forward.eml\n"
                                        "\n"
                                        "Subject: inner\n"
                                        "From: x@example.com\n"
                                        "\n"
                                        "Inner body\n"
                                        "--o--\n";

} // namespace

// Qt Test driver; each slot with a _data companion runs once per row added there, with QFETCH
// reading that row's columns.
class MessageParserTest : public QObject
{
    Q_OBJECT

private slots:
    void structure_data();
    void structure();
    void headers();
    void replyTo_data();
    void replyTo();
    void date_data();
    void date();
    void inputLimits_data();
    void inputLimits();
    void regularExpressionSettingStaysInside();
    void attachment_data();
    void attachment();
    void attachmentLargerThanLimit();
    void contentBlockCopy();
    void sameAsAWholeKMimeParse_data();
    void sameAsAWholeKMimeParse();
};

void MessageParserTest::structure_data()
{
    QTest::addColumn<QByteArray>("raw");
    // Each entry is a part's content type and its text as textsOf renders them.
    QTest::addColumn<QStringList>("bodyParts");   // "type|text"
    // Each entry is the dotted part id, the name (empty when none is given) and the content type.
    QTest::addColumn<QStringList>("attachments"); // "part|name|type"
    // An empty string means the parse must succeed.
    QTest::addColumn<QString>("error");

    // A lone text part gives one body part with the trailing newline dropped and no attachments.
    QTest::newRow("single text/plain")
        << QByteArray("Subject: hi\nContent-Type: text/plain; charset=us-ascii\n\nHello\n")
        << QStringList{QStringLiteral("text/plain|Hello")} << QStringList() << QString();
    // With no Content-Type header, the body is treated as text/plain.
    QTest::newRow("no content-type")
        << QByteArray("Subject: hi\n\nplain\n") << QStringList{QStringLiteral("text/plain|plain")}
        << QStringList() << QString();
    QTest::newRow("multipart/mixed with a pdf")
        << mixedWithPdf << QStringList{QStringLiteral("text/plain|See the report.")}
        << QStringList{QStringLiteral("1.2|report.pdf|application/pdf")} << QString();
    // An inline image without a name is still listed as an attachment, with an empty name field;
    // the html body's text is given as "Photo", with the markup gone.
    QTest::newRow("inline image without a name in multipart/related")
        << QByteArray("Content-Type: multipart/related; boundary=r\n\n"
                      "--r\nContent-Type: text/html; charset=utf-8\n\n"
                      "<p>Photo<img src=\"cid:i1\"></p>\n"
                      "--r\nContent-Type: image/png\nContent-ID: <i1>\n"
                      "Content-Disposition: inline\nContent-Transfer-Encoding: base64\n\n"
                      "iVBORw0KGgo=\n--r--\n")
        << QStringList{QStringLiteral("text/html|Photo")}
        << QStringList{QStringLiteral("1.2||image/png")} << QString();
    // The attachment disposition moves a text/plain part out of the body parts, even though its
    // type is text.
    QTest::newRow("text/plain marked as attachment")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n"
                      "--b\nContent-Type: text/plain\n\nbody\n"
                      "--b\nContent-Type: text/plain\nContent-Disposition: attachment\n\nlog\n"
                      "--b--\n")
        << QStringList{QStringLiteral("text/plain|body")}
        << QStringList{QStringLiteral("1.2||text/plain")} << QString();
    // Only the plain alternative appears; the html sibling is neither a body part nor an
    // attachment.
    QTest::newRow("multipart/alternative")
        << QByteArray("Content-Type: multipart/alternative; boundary=a\n\n"
                      "--a\nContent-Type: text/plain\n\nplain\n"
                      "--a\nContent-Type: text/html\n\n<p>html</p>\n--a--\n")
        << QStringList{QStringLiteral("text/plain|plain")} << QStringList() << QString();
    QTest::newRow("nested message/rfc822")
        << attachedMessage
        << QStringList{QStringLiteral("text/plain|Outer"), QStringLiteral("text/plain|Inner")}
        << QStringList{QStringLiteral("1.2.1.2|a.zip|application/zip")} << QString();
    QTest::newRow("named message/rfc822")
        << namedAttachedMessage << QStringList{QStringLiteral("text/plain|Outer")}
        << QStringList{QStringLiteral("1.2|forward.eml|message/rfc822")} << QString();
    // A message whose only part is not text has the whole message as attachment "1", with no body
    // parts.
    QTest::newRow("single non-text part")
        << QByteArray("Content-Type: application/octet-stream\n\nxx\n") << QStringList()
        << QStringList{QStringLiteral("1||application/octet-stream")} << QString();

    // Builds "1" followed by 32 copies of ".1": 33 components for a PDF 32 multiparts deep.
    QString deepPart = QStringLiteral("1");
    for (int i = 0; i < 32; ++i) {
        deepPart += QStringLiteral(".1");
    }
    // Exactly at the depth limit: 32 nested multiparts still parse and yield the PDF.
    QTest::newRow("32 levels of nesting")
        << nestedMultiparts(32) << QStringList()
        << QStringList{deepPart + QStringLiteral("|deep.pdf|application/pdf")} << QString();
    // One level deeper fails with the structure error, so 32 is the highest accepted depth.
    QTest::newRow("33 levels of nesting")
        << nestedMultiparts(33) << QStringList() << QStringList() << structureError;
    // Nested message/rfc822 parts count toward the same depth limit as multiparts.
    QTest::newRow("33 levels of message/rfc822")
        << nestedMessages(33) << QStringList() << QStringList() << structureError;
    // A very deep chain must be refused with the same error rather than exhaust the stack.
    QTest::newRow("20000 levels of message/rfc822")
        << nestedMessages(20000) << QStringList() << QStringList() << structureError;

    QStringList texts;
    // Expected texts t0 through t1022, in document order, for the 1023 children.
    for (int i = 0; i < 1023; ++i) {
        texts.append(QStringLiteral("text/plain|t") + QString::number(i));
    }
    // 1023 children plus the multipart make 1024 parts, the largest count accepted; one more child
    // gives 1025 and fails.
    QTest::newRow("1024 parts") << manyParts(1023) << texts << QStringList() << QString();
    QTest::newRow("1025 parts") << manyParts(1024) << QStringList() << QStringList()
                                << structureError;
    // A million parts must fail with the same error. The manyParts comment explains why the input
    // is built piece by piece.
    QTest::newRow("a million parts")
        << manyParts(1000000) << QStringList() << QStringList() << structureError;

    // KMime builds the parts of an attachment too, so a deep structure
    // inside a named message counts against the limits.
    QTest::newRow("deep structure inside a named attachment")
        << QByteArray("Content-Type: multipart/mixed; boundary=o\n\n--o\n\nOuter\n"
                      "--o\nContent-Type: message/rfc822; name=bomb.eml\n\n" +
                      nestedMessages(40) + "--o--\n")
        << QStringList() << QStringList() << structureError;
    // Each empty part between two delimiters makes KMime copy the rest of
    // the body: a hundred of them cost a hundred copies of the message.
    QTest::newRow("many empty parts")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n" +
                      QByteArray("--b\n").repeated(100) + QByteArray(2000, 'x') + "\n--b--\n")
        << QStringList() << QStringList() << structureError;
}

// Compares the error, the body parts and the attachments. On success the raw bytes must come back
// unchanged; on failure every field checked by verifyCleared must be empty.
void MessageParserTest::structure()
{
    QFETCH(QByteArray, raw);
    QFETCH(QStringList, bodyParts);
    QFETCH(QStringList, attachments);
    QFETCH(QString, error);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, error);
    QCOMPARE(textsOf(parsed.bodyParts), bodyParts);
    QCOMPARE(attachmentsOf(parsed.attachments), attachments);
    if (error.isEmpty()) {
        // parsed.raw must equal the input byte for byte, including its line ends.
        QCOMPARE(parsed.raw, raw);
    } else {
        verifyCleared(parsed);
    }
}

// One message with every address and threading header, using CRLF line ends. It checks how each
// header is decoded into its own field.
void MessageParserTest::headers()
{
    // From holds two mailboxes: the first one supplies fromName and fromAddress, and the from list
    // keeps both addresses.
    const QByteArray raw = "From: \"Taro Yamada\" <taro@example.jp>, second@example.com\r\n"
                           "To: a@example.com, \"B\" <b@example.com>\r\n"
                           "Cc: c@example.com\r\n"
                           "Bcc: d@example.com\r\n"
                           "Reply-To: r@example.com\r\n"
                           "Date: Tue, 02 Jan 2024 10:20:30 +0900\r\n"
                           "Message-ID: <id1@example.jp>\r\n"
                           "In-Reply-To: <p1@example.jp>\r\n"
                           "References: <r1@example.jp>\r\n <p1@example.jp>\r\n"
                           "Subject: Hello\r\n"
                           "\r\n"
                           "Body\r\n";

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.raw, raw);
    QCOMPARE(parsed.subject, QStringLiteral("Hello"));
    QCOMPARE(parsed.fromName, QStringLiteral("Taro Yamada"));
    QCOMPARE(parsed.fromAddress, QStringLiteral("taro@example.jp"));
    QCOMPARE(parsed.from, (QStringList{QStringLiteral("taro@example.jp"),
                                       QStringLiteral("second@example.com")}));
    QCOMPARE(parsed.to,
             (QStringList{QStringLiteral("a@example.com"), QStringLiteral("b@example.com")}));
    QCOMPARE(parsed.cc, QStringList{QStringLiteral("c@example.com")});
    QCOMPARE(parsed.bcc, QStringList{QStringLiteral("d@example.com")});
    QVERIFY(parsed.hasReplyTo);
    QCOMPARE(parsed.replyTo, QStringList{QStringLiteral("r@example.com")});
    // 10:20:30 at +0900 is 01:20:30 UTC, so the parsed date is compared in UTC.
    QCOMPARE(parsed.date, QDateTime(QDate(2024, 1, 2), QTime(1, 20, 30), Qt::UTC));
    // Message-ID is stored without its angle brackets.
    QCOMPARE(parsed.messageId, QByteArray("id1@example.jp"));
    QCOMPARE(parsed.inReplyTo, QList<QByteArray>{"p1@example.jp"});
    QCOMPARE(parsed.references, (QList<QByteArray>{"r1@example.jp", "p1@example.jp"}));
    // headerText keeps the header block as written, with the display-name quotes kept.
    QVERIFY(parsed.headerText.startsWith(QStringLiteral("From: \"Taro Yamada\"")));
    QVERIFY(parsed.headerText.contains(QStringLiteral("\nSubject: Hello\n")));
    // Carriage returns are removed, so the header text uses bare line feeds.
    QVERIFY(!parsed.headerText.contains(QLatin1Char('\r')));
    QCOMPARE(textsOf(parsed.bodyParts), QStringList{QStringLiteral("text/plain|Body")});
}

void MessageParserTest::replyTo_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("hasReplyTo");
    QTest::addColumn<QStringList>("replyTo");

    QTest::newRow("absent") << QByteArray("Subject: x\n\nb\n") << false << QStringList();
    // An empty Reply-To header still sets hasReplyTo, leaving the list empty; this tells it apart
    // from an absent header.
    QTest::newRow("present but empty")
        << QByteArray("Reply-To:\nSubject: x\n\nb\n") << true << QStringList();
    // Display names are dropped, and only the addresses are kept, in header order.
    QTest::newRow("two addresses")
        << QByteArray("Reply-To: a@example.com, B <b@example.com>\n\nb\n") << true
        << QStringList{QStringLiteral("a@example.com"), QStringLiteral("b@example.com")};
}

void MessageParserTest::replyTo()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, hasReplyTo);
    QFETCH(QStringList, replyTo);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.hasReplyTo, hasReplyTo);
    QCOMPARE(parsed.replyTo, replyTo);
}

void MessageParserTest::date_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QDateTime>("date");

    QTest::newRow("absent") << QByteArray("Subject: x\n\nb\n") << QDateTime();
    // An unparsable Date gives a null QDateTime rather than an error.
    QTest::newRow("unparsable") << QByteArray("Date: someday\n\nb\n") << QDateTime();
    QTest::newRow("UTC") << QByteArray("Date: Wed, 3 Jan 2024 00:00:01 +0000\n\nb\n")
                         << QDateTime(QDate(2024, 1, 3), QTime(0, 0, 1), Qt::UTC);
}

void MessageParserTest::date()
{
    QFETCH(QByteArray, raw);
    QFETCH(QDateTime, date);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, QString());
    // isValid is compared first, so a failing row tells an invalid date apart from a wrong value.
    QCOMPARE(parsed.date.isValid(), date.isValid());
    QCOMPARE(parsed.date, date);
}

void MessageParserTest::inputLimits_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("error");

    // An empty input is refused with its own error before any parsing.
    QTest::newRow("empty") << QByteArray() << QStringLiteral("メール原文が空です。");
    // "Subject: big\n\n" is 14 bytes, so 67108864 - 14 + 1 filler bytes make a message of 67108865
    // bytes, one more than 64 MiB.
    QTest::newRow("one byte over 64 MiB")
        << QByteArray("Subject: big\n\n") + QByteArray(67108864 - 14 + 1, 'a')
        << QStringLiteral("メール原文がサイズ上限を超えています。");
}

// The setting for interpreted patterns is made for this process only: a
// program it starts does not inherit it, and a setting made outside stays.
void MessageParserTest::regularExpressionSettingStaysInside()
{
    const QByteArray name("QT_ENABLE_REGEXP_JIT");
    // The outside value and whether it was set are saved first, so the process environment can be
    // restored for the slots that run after this one.
    const QByteArray outside = qgetenv(name.constData());
    const bool wasSet = qEnvironmentVariableIsSet(name.constData());
    // With the variable unset, the call must still not set it, so programs started later see no
    // change.
    qunsetenv(name.constData());
    preferInterpretedRegularExpressions();
    QVERIFY(!qEnvironmentVariableIsSet(name.constData()));

    // A value set beforehand must survive the call untouched.
    qputenv(name.constData(), "1");
    preferInterpretedRegularExpressions();
    QCOMPARE(qgetenv(name.constData()), QByteArray("1"));

    // Restores the saved state, unsetting the variable when it was absent, since qputenv cannot
    // express absence.
    if (wasSet)
        qputenv(name.constData(), outside);
    else
        qunsetenv(name.constData());
}

void MessageParserTest::inputLimits()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, error);

    const ParsedMessage parsed = parseReceivedMessage(raw);

    QCOMPARE(parsed.error, error);
    // Rejected input, whether empty or too large, leaves every field checked by verifyCleared
    // empty, just as structural errors do.
    verifyCleared(parsed);
}

void MessageParserTest::attachment_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("partId");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");

    // Error that rows expect when an id does not name an attachment.
    const QString notFound = QStringLiteral("添付ファイルが見つかりません。");
    // Asking for 1.2 returns the PDF's base64 content decoded, together with its filename.
    QTest::newRow("1.2 decoded") << mixedWithPdf << QStringLiteral("1.2")
                                 << QByteArray("%PDF-1.4 test") << QStringLiteral("report.pdf")
                                 << QString();
    // Id "1" names the whole single-part message; its quoted-printable body is decoded, "=3D" to
    // "=", and the name is empty because none is given.
    QTest::newRow("whole single-part message")
        << QByteArray("Content-Type: application/octet-stream\n"
                      "Content-Transfer-Encoding: quoted-printable\n\na=3Db\n")
        << QStringLiteral("1") << QByteArray("a=b") << QString() << QString();
    QTest::newRow("attachment inside an attached message")
        << attachedMessage << QStringLiteral("1.2.1.2") << QByteArray("PK\x03\x04")
        << QStringLiteral("a.zip") << QString();
    // A named attached message is handed out with CRLF line ends, though the input used bare line
    // feeds; the trailing newline is not kept.
    QTest::newRow("attached message with CRLF line ends")
        << namedAttachedMessage << QStringLiteral("1.2")
        << QByteArray("Subject: inner\r\nFrom: x@example.com\r\n\r\nInner body")
        << QStringLiteral("forward.eml") << QString();
    // 1.1 is the text body, not an attachment, so it is not found.
    QTest::newRow("body part") << mixedWithPdf << QStringLiteral("1.1") << QByteArray() << QString()
                               << notFound;
    // Ids must match exactly: a leading zero, a zero index, a wrong root, an index past the end,
    // an empty id, a path below a leaf and a leading space are all refused.
    for (const char* id : {"1.02", "1.0", "2.1", "1.9", "", "1.2.1", " 1.2"}) {
        QTest::addRow("identifier \"%s\"", id)
            << mixedWithPdf << QString::fromLatin1(id) << QByteArray() << QString() << notFound;
    }
    QTest::newRow("empty message") << QByteArray() << QStringLiteral("1") << QByteArray()
                                   << QString() << QStringLiteral("メール原文が空です。");
    // The structure limits apply when fetching an attachment too, so an over-deep message yields
    // no data even for id "1".
    QTest::newRow("structure beyond the limits") << nestedMultiparts(33) << QStringLiteral("1")
                                                 << QByteArray() << QString() << structureError;
}

void MessageParserTest::attachment()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, partId);
    QFETCH(QByteArray, data);
    QFETCH(QString, name);
    QFETCH(QString, error);

    // name is compared too, so a failing lookup must leave it empty, and a part without a name
    // must give an empty one.
    const AttachmentData result = attachmentData(raw, partId);

    QCOMPARE(result.error, error);
    QCOMPARE(result.data, data);
    QCOMPARE(result.name, name);
}

// An attached message of bare line feeds doubles in size when it is handed
// out with CRLF line ends.
void MessageParserTest::attachmentLargerThanLimit()
{
    // 34,000,000 bare newlines keep the raw message under 64 MiB, but with CRLF line ends they
    // become 68,000,000 bytes, past 67108864.
    const QByteArray raw = "Content-Type: multipart/mixed; boundary=o\n\n--o\n\nOuter\n"
                           "--o\nContent-Type: message/rfc822; name=big.eml\n\nSubject: big\n" +
                           QByteArray(34000000, '\n') + "x\n--o--\n";
    // Guards the premise: if the raw message itself passed the limit, this would only repeat the
    // input-size test.
    QVERIFY(raw.size() < 67108864);

    const AttachmentData result = attachmentData(raw, QStringLiteral("1.2"));

    QCOMPARE(result.error, QStringLiteral("添付データがサイズ上限を超えています。"));
    // On the size error both data and name come back empty.
    QVERIFY(result.data.isEmpty());
    QVERIFY(result.name.isEmpty());
}

void MessageParserTest::contentBlockCopy()
{
    const ParsedMessage parsed = parseReceivedMessage(mixedWithPdf);
    // accountId and uid are set before the copy so the test can show that copyContentBlock leaves
    // them alone.
    MailRecord record;
    record.accountId = QStringLiteral("account");
    record.uid = 7;

    copyContentBlock(parsed, record);

    QCOMPARE(record.raw, mixedWithPdf);
    QCOMPARE(record.subject, QStringLiteral("report"));
    QCOMPARE(record.fromAddress, QStringLiteral("a@example.com"));
    // Attachments and body parts are compared through their string forms against the parsed
    // source, not against fixed values.
    QCOMPARE(attachmentsOf(record.attachments), attachmentsOf(parsed.attachments));
    QCOMPARE(textsOf(record.bodyParts), textsOf(parsed.bodyParts));
    QCOMPARE(record.accountId, QStringLiteral("account"));
    QCOMPARE(record.uid, qint64(7));
}

// The parser skips KMime's look for uuencoded and yEnc data in a text body
// that cannot hold any; the result must be what KMime's own whole parse
// gives, for bodies that do hold such data too.
void MessageParserTest::sameAsAWholeKMimeParse_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("attachments");

    // One uuencoded line, repeated to build an encoded file and a run of lines with no begin
    // marker.
    const QByteArray mLine = "M5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9RX@\r\n";
    // A begin line, 20 data lines, the backtick line and end form a complete uuencoded block,
    // which KMime should count as one attachment.
    const QByteArray uuencoded = "begin 644 fox.txt\r\n" + mLine.repeated(20) + "`\r\nend\r\n";
    const QByteArray lines = mLine.repeated(40);
    // Each row gives the exact attachment count that KMime's whole parse should find, or -1 to
    // leave the count unchecked.
    QTest::newRow("plain text") << QByteArray("Subject: hello\r\n\r\nJust text.\r\n") << 0;
    // A lone carriage return inside a line must not change how the text is split.
    QTest::newRow("no Content-Type, lone CR")
        << QByteArray("Subject: a/b\r\n\r\nline one\rstill one\r\n") << 0;
    // The word "begin" inside prose must not be taken as the start of an encoded block.
    QTest::newRow("begin in prose")
        << QByteArray("Subject: x\r\nContent-Type: text/plain\r\n\r\nLet us begin now.\r\n") << 0;
    QTest::newRow("uuencoded file")
        << QByteArray("Subject: fox\r\n\r\nSee the file.\r\n\r\n") + uuencoded << 1;
    QTest::newRow("yEnc file") << QByteArray("Subject: data\r\n\r\n=ybegin line=128 size=3 "
                                             "name=a.bin\r\n\x8b\x8c\x8d\r\n=yend size=3\r\n")
                               << -1;
    // A run of encoded lines with no begin marker, under a subject numbered like one piece of a
    // split post.
    QTest::newRow("part of a split post")
        << QByteArray("Subject: fox.txt (2/3)\r\n\r\n") + lines << -1;
    QTest::newRow("Japanese text")
        << QByteArray(
               "Subject: =?ISO-2022-JP?B?GyRCJEskWyRzJDQbKEI=?=\r\nContent-Type: text/plain; "
               "charset=ISO-2022-JP\r\n\r\n\x1b$B$3$s$K$A$O\x1b(B\r\n")
        << 0;
    // Markup that contains "begin 644" is html text, not uuencoded data.
    QTest::newRow("HTML") << QByteArray("Content-Type: text/html; charset=UTF-8\r\n\r\n"
                                        "<p>begin 644 <b>x</b></p>\r\n")
                          << 0;
}

void MessageParserTest::sameAsAWholeKMimeParse()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, attachments);

    KMime::Message message;
    // The reference parse converts CRLF to LF first and walks with the declared text charset, so
    // both sides start from the same content.
    message.setContent(KMime::CRLFtoLF(raw));
    message.parse();
    const MimeTreeWalk::Result expected =
        MimeTreeWalk::walk(&message, declaredTextCharset(&message));

    const ParsedMessage parsed = parseReceivedMessage(raw);
    QCOMPARE(parsed.error, QString());
    // Body parts and attachments must match the reference walk exactly, as well as meeting the
    // row's count.
    QCOMPARE(textsOf(parsed.bodyParts), textsOf(expected.bodyParts));
    QCOMPARE(attachmentsOf(parsed.attachments), attachmentsOf(expected.attachments));
    // -1: whatever KMime makes of it.
    if (attachments >= 0)
        QCOMPARE(parsed.attachments.size(), attachments);
}

// Qt Test entry point without a GUI application; the moc include supplies the meta-object for the
// slots.
QTEST_GUILESS_MAIN(MessageParserTest)
#include "tst_messageparser.moc"
