/*
 * Checks MimeStructureScan against KMime. For every input, the part count and maximum depth the
 * scan reports must equal what KMime's own parser builds. Inputs just past the nesting or
 * part-count limits must be reported as outside them. Two helpers, lineFeedsOnly and find, are
 * compared with KMime::CRLFtoLF and QByteArray::indexOf over fixed and pseudo-random inputs.
 */
#include "MimeStructureScan.h"

#include <KMime/Message>
#include <KMime/Util>

#include <QtTest>

#include <algorithm>

using namespace quillbrook;

namespace {

// Counts taken from a parsed KMime tree: every node including the root, and the deepest level
// reached with the root at depth 0.
struct TreeSize
{
    int parts = 0;
    int maxDepth = 0;
};

// Walks the tree depth first, counting this node before its children. A plain single-part message
// gives parts 1 and maxDepth 0.
void measure(KMime::Content* part, int depth, TreeSize& size)
{
    ++size.parts;
    size.maxDepth = std::max(size.maxDepth, depth);
    const QVector<KMime::Content*> children = part->contents();
    for (KMime::Content* child : children) {
        measure(child, depth + 1, size);
    }
}

// What KMime actually builds from the bytes.
TreeSize kmimeTree(const QByteArray& content)
{
    // The message is parsed fully before measuring, so contents() reflects the bytes rather than
    // an empty message.
    KMime::Message message;
    message.setContent(content);
    message.parse();
    TreeSize size;
    measure(&message, 0, size);
    return size;
}

} // namespace

class MimeStructureScanTest : public QObject
{
    Q_OBJECT

private slots:
    void matchesKMime_data();
    void matchesKMime();
    void limits_data();
    void limits();
    void lineFeedsOnlyMatchesKMime_data();
    void lineFeedsOnlyMatchesKMime();
    void findMatchesIndexOf();
};

// Covers edge cases where a hand-written scanner could part ways with KMime. These include a
// missing body, a missing closing delimiter, a delimiter that is not at a line start, a missing
// boundary parameter, nesting, and upper-case media types.
void MimeStructureScanTest::matchesKMime_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("single part") << QByteArray("Subject: x\n\nbody\n");
    QTest::newRow("no head") << QByteArray("\nbody only\n");
    QTest::newRow("head only") << QByteArray(
        "Subject: x\nContent-Type: multipart/mixed; boundary=b");
    QTest::newRow("multipart") << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n"
                                             "pre\n--b\n\none\n--b\n\ntwo\n--b--\nepilogue\n");
    QTest::newRow("no closing delimiter")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo\n");
    QTest::newRow("delimiter inside a line")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n--b\n\na --b\n--b--\n");
    QTest::newRow("only the closing delimiter")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n--b--\n");
    QTest::newRow("no boundary parameter")
        << QByteArray("Content-Type: multipart/mixed\n\n--b\n\none\n--b--\n");
    // The second delimiter follows the first with no blank line, so the first part is empty and
    // the rest of the body is the nested multipart.
    QTest::newRow("empty part takes the rest")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n--b\n--b\n"
                      "Content-Type: multipart/mixed; boundary=c\n\n--c\n\nx\n--c--\n--b--\n");
    QTest::newRow("nested") << QByteArray(
        "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
        "Content-Type: multipart/alternative; boundary=c\n\n--c\n\nx\n--c\n\ny\n"
        "--c--\n--b\nContent-Type: message/rfc822\n\nSubject: in\n\nz\n--b--\n");
    QTest::newRow("upper-case message/rfc822")
        << QByteArray("Content-Type: MESSAGE/RFC822\n\nContent-Type: message/rfc822\n\nx\n");
    QTest::newRow("uuencoded text")
        << QByteArray("Subject: x\n\nSee the file.\n\nbegin 644 fox.txt\n"
                      "M5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9RX@\n"
                      "*,#$R,S0U-C<X.0  \n`\nend\n");
}

// Each row must agree with KMime on both counts, and none of these inputs may trip the limits.
void MimeStructureScanTest::matchesKMime()
{
    QFETCH(QByteArray, content);

    const MimeStructureScan::Result scan = MimeStructureScan::scan(content);
    const TreeSize tree = kmimeTree(content);

    QVERIFY(scan.withinLimits);
    QCOMPARE(scan.parts, tree.parts);
    QCOMPARE(scan.maxDepth, tree.maxDepth);
}

// Boundary pairs: each limit is hit exactly in one row and exceeded by one in the next.
void MimeStructureScanTest::limits_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("withinLimits");

    const QByteArray wrapper = "Content-Type: message/rfc822\n\n";
    // Each wrapper nests a message/rfc822 one level deeper, so 32 wrappers are accepted and 33 are
    // not.
    QTest::newRow("depth 32") << wrapper.repeated(32) + "x\n" << true;
    QTest::newRow("depth 33") << wrapper.repeated(33) + "x\n" << false;
    const QByteArray header = "Content-Type: multipart/mixed; boundary=b\n\n";
    // The multipart root plus 1023 children makes 1024 parts, which is accepted. One more
    // delimited part, 1025 in all, is refused.
    QTest::newRow("1024 parts") << header + QByteArray("--b\n\nx\n").repeated(1023) + "--b--\n"
                                << true;
    QTest::newRow("1025 parts") << header + QByteArray("--b\n\nx\n").repeated(1024) + "--b--\n"
                                << false;
    QTest::newRow("one empty part") << header + "--b\n--b\n\nx\n--b--\n" << true;
    // Only 200 delimiters, far fewer than 1024, yet this input must be reported as outside the
    // limits.
    QTest::newRow("many empty parts") << header + QByteArray("--b\n").repeated(200) + "\nx\n--b--\n"
                                      << false;
}

void MimeStructureScanTest::limits()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, withinLimits);

    QCOMPARE(MimeStructureScan::scan(content).withinLimits, withinLimits);
}

void MimeStructureScanTest::lineFeedsOnlyMatchesKMime_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no CR") << QByteArray("a\nb\n");
    QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone CR") << QByteArray("a\rb\r\nc");
    QTest::newRow("CR at the end") << QByteArray("a\r\nb\r");
    QTest::newRow("CR CR LF") << QByteArray("\r\r\n\r\n\r");
    QTest::newRow("LF CR") << QByteArray("\n\r\n\r");
    QTest::newRow("only CRLF") << QByteArray("\r\n");
    // Random mixes of the three bytes that matter.
    QRandomGenerator random(7);
    // The fixed seed makes the 200 rows the same on every run. Lengths run from 0 to 39.
    for (int row = 0; row < 200; ++row) {
        QByteArray raw;
        const int size = int(random.bounded(40));
        // Each byte is CR, LF or 'a', chosen by indexing the three-character literal.
        for (int i = 0; i < size; ++i)
            raw += "\r\na"[random.bounded(3)];
        QTest::addRow("random %d", row) << raw;
    }
}

void MimeStructureScanTest::lineFeedsOnlyMatchesKMime()
{
    QFETCH(QByteArray, raw);
    // lineFeedsOnly must produce byte for byte what CRLFtoLF produces, including for lone CRs and
    // a trailing CR.
    QCOMPARE(MimeStructureScan::lineFeedsOnly(raw), KMime::CRLFtoLF(raw));
}

// A three-byte alphabet keeps matches frequent, so overlapping and adjacent hits get exercised.
void MimeStructureScanTest::findMatchesIndexOf()
{
    QRandomGenerator random(11);
    for (int round = 0; round < 2000; ++round) {
        QByteArray text;
        const int size = int(random.bounded(60));
        for (int i = 0; i < size; ++i)
            text += "-\nb"[random.bounded(3)];
        QByteArray needle;
        // Needles are 1 to 4 bytes long, so they are never empty.
        const int length = 1 + int(random.bounded(4));
        for (int i = 0; i < length; ++i)
            needle += "-\nb"[random.bounded(3)];
        // from runs from 0 to size inclusive, so a search starting exactly at the end is covered.
        // find must then return -1 like indexOf.
        const int from = int(random.bounded(size + 1));
        QCOMPARE(MimeStructureScan::find(text, needle, from),
                 qsizetype(text.indexOf(needle, from)));
    }
}

QTEST_GUILESS_MAIN(MimeStructureScanTest)
#include "tst_mimestructurescan.moc"
