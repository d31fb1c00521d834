/*
 * Resolves dotted part identifiers with contentForPartIdentifier on parsed KMime messages and
 * checks which media type each one reaches. "1" is the whole message and each further number picks
 * a child counted from 1. Under message/rfc822, the next number selects the encapsulated message.
 * Every malformed or out-of-range identifier must resolve to nothing, shown as an empty expected
 * type.
 */
#include "PartIdentifier.h"

#include <KMime/Message>

#include <QtTest>

using namespace quillbrook;

namespace {

// Two top-level parts; the second holds two alternatives.
const QByteArray twoParts = "Content-Type: multipart/mixed; boundary=m\n\n"
                            "--m\nContent-Type: text/plain\n\nfirst\n"
                            "--m\nContent-Type: multipart/alternative; boundary=a\n\n"
                            "--a\nContent-Type: text/plain\n\nplain\n"
                            "--a\nContent-Type: text/html\n\n<p>html</p>\n"
                            "--a--\n"
                            "--m--\n";

// The second part wraps a single-part message, so the only node below it is that message itself.
const QByteArray withMessage = "Content-Type: multipart/mixed; boundary=m\n\n"
                               "--m\nContent-Type: text/plain\n\nfirst\n"
                               "--m\nContent-Type: message/rfc822\n\n"
                               "Subject: inner\nContent-Type: image/png\n\nxx\n"
                               "--m--\n";

// Parses the raw bytes and returns the media type of the resolved part. It returns an empty string
// when resolution yields null, matching the refused rows.
QString mimeTypeAt(const QByteArray& raw, const QString& partId)
{
    KMime::Message message;
    message.setContent(raw);
    message.parse();
    KMime::Content* part = contentForPartIdentifier(&message, partId);
    return part ? QString::fromLatin1(part->contentType()->mimeType()) : QString();
}

} // namespace

class PartIdentifierTest : public QObject
{
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
};

// The accepted rows walk both fixtures. In twoParts, 1.2.2 is the second alternative inside the
// second top-level part.
void PartIdentifierTest::resolve_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("partId");
    QTest::addColumn<QString>("mimeType"); // empty: refused

    QTest::newRow("1") << twoParts << QStringLiteral("1") << QStringLiteral("multipart/mixed");
    QTest::newRow("1.1") << twoParts << QStringLiteral("1.1") << QStringLiteral("text/plain");
    QTest::newRow("1.2") << twoParts << QStringLiteral("1.2")
                         << QStringLiteral("multipart/alternative");
    QTest::newRow("1.2.2") << twoParts << QStringLiteral("1.2.2") << QStringLiteral("text/html");
    QTest::newRow("encapsulated message")
        << withMessage << QStringLiteral("1.2.1") << QStringLiteral("image/png");
    QTest::newRow("message/rfc822 part")
        << withMessage << QStringLiteral("1.2") << QStringLiteral("message/rfc822");

    // Refusals cover leading zeros and zero, indices past the existing children, and identifiers
    // that descend below a leaf. They also cover empty or stray dots, signs, whitespace, very
    // large numbers, non-decimal forms, other separators and a non-ASCII digit.
    const char* refused[] = {"1.02",
                             "1.0",
                             "2.1",
                             "1.9",
                             "1.3",
                             "",
                             "2",
                             "0",
                             "01",
                             "1.",
                             ".1",
                             "1..2",
                             "+1",
                             "1.+2",
                             "1.-1",
                             " 1.2",
                             "1.2 ",
                             "1. 2",
                             "1.1.1",
                             "1.2.1.1",
                             "1.4294967298",
                             "1.2147483649",
                             "1.1e0",
                             "1.0x2",
                             "1,2",
                             "1.2.",
                             "1.\xef\xbc\x92" /* fullwidth digit two */};
    // Every refusal runs against twoParts, whose existing children are known: two at the top and
    // two under 1.2.
    for (const char* partId : refused) {
        QTest::addRow("refused \"%s\"", partId)
            << twoParts << QString::fromUtf8(partId) << QString();
    }
}

void PartIdentifierTest::resolve()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, partId);
    QFETCH(QString, mimeType);

    QCOMPARE(mimeTypeAt(raw, partId), mimeType);
}

QTEST_GUILESS_MAIN(PartIdentifierTest)
#include "tst_partidentifier.moc"
