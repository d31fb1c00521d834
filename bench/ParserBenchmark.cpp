// Parses a generated corpus of mixed messages (plain, Japanese, multipart with
// attachments; 2-50 KB each), then a corpus twice as large, and prints the
// throughput of each and the ratio of their times: about 2 means the cost
// grows linearly with the amount of mail. Times are processor time of the
// process, best of three interleaved runs, so that other load on the machine
// does not count.
#include "MessageParser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextCodec>

#include <cstdio>
#include <ctime>
#include <vector>

using namespace quillbrook;

namespace {

const QString japaneseLine = QStringLiteral(
    "お世話になっております。株式会社①の山田です。先日の件について、資料をお送りします。\n");

// Appends random words from the ten below until at least `size` bytes are reached, ending about
// one word in twelve with a newline instead of a space; the text can run one word plus the final
// newline past `size`.
QByteArray asciiText(QRandomGenerator& random, qsizetype size)
{
    static const char* words[] = {"meeting", "report", "schedule", "budget",  "review",
                                  "quarter", "the",    "and",      "project", "update"};
    QByteArray text;
    while (text.size() < size) {
        text += words[random.bounded(10)];
        text += (random.bounded(12) == 0) ? "\n" : " ";
    }
    return text + "\n";
}

// Builds a MIME encoded word in base64 form from bytes that are already in the named charset.
QByteArray encodedWord(const QByteArray& charset, const QByteArray& bytes)
{
    return "=?" + charset + "?B?" + bytes.toBase64() + "?=";
}

// Shared header block in which every field ends with a bare LF; the caller adds Content-Type and
// the blank line that ends the headers.
QByteArray headers(int index, const QByteArray& subject)
{
    return "From: Sender " + QByteArray::number(index) + " <sender" + QByteArray::number(index) +
           "@example.jp>\nTo: user@example.jp\nDate: Tue, 02 Jan 2024 10:20:30 +0900\n"
           "Message-ID: <" +
           QByteArray::number(index) + "@example.jp>\nSubject: " + subject +
           "\nMIME-Version: 1.0\n";
}

QByteArray plainMessage(QRandomGenerator& random, int index, qsizetype size)
{
    return headers(index, "Plain report " + QByteArray::number(index)) +
           "Content-Type: text/plain; charset=us-ascii\n\n" + asciiText(random, size);
}

QByteArray japaneseMessage(int index, qsizetype size)
{
    QTextCodec* jis = QTextCodec::codecForName("ISO-2022-JP");
    QString text;
    // Counts three bytes per character as an estimate: for a size of 6000, lines are added until
    // the text holds at least 2000 characters.
    while (text.size() * 3 < size) {
        text += japaneseLine;
    }
    // The subject is split over two encoded words, with the second on a folded continuation line.
    const QByteArray subject =
        encodedWord("ISO-2022-JP", jis->fromUnicode(QStringLiteral("ご案内①その"))) + "\n " +
        encodedWord("ISO-2022-JP", jis->fromUnicode(QString::number(index)));
    return headers(index, subject) + "Content-Type: text/plain; charset=ISO-2022-JP\n\n" +
           jis->fromUnicode(text);
}

QByteArray randomBytes(QRandomGenerator& random, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = char(random.bounded(256));
    }
    return bytes;
}

QByteArray multipartMessage(QRandomGenerator& random, int index, qsizetype size)
{
    // Percent-encoded UTF-8, as the RFC 2231 filename* parameter below expects.
    const QByteArray name = QStringLiteral("報告書%1.pdf").arg(index).toUtf8().toPercentEncoding();
    // The attachment is random bytes three quarters of size, so its base64 text is about size
    // long: a size of 4000 gives 3000 bytes and 4000 base64 characters, all on one unbroken line.
    return headers(index, "With attachment " + QByteArray::number(index)) +
           "Content-Type: multipart/mixed; boundary=\"=_b\"\n\n--=_b\n"
           "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
           japaneseLine.toUtf8() + asciiText(random, 300) +
           "--=_b\nContent-Type: application/pdf\n"
           "Content-Disposition: attachment; filename*=UTF-8''" +
           name + "\nContent-Transfer-Encoding: base64\n\n" +
           randomBytes(random, size * 3 / 4).toBase64(QByteArray::Base64Encoding) + "\n--=_b--\n";
}

QByteArray alternativeMessage(QRandomGenerator& random, int index, qsizetype size)
{
    // Half of size is used twice, once as plain text and once inside the HTML, so the whole
    // message stays near size.
    const QByteArray text = asciiText(random, size / 2);
    return headers(index, "Newsletter " + QByteArray::number(index)) +
           "Content-Type: multipart/alternative; boundary=alt\n\n--alt\n"
           "Content-Type: text/plain; charset=utf-8\n\n" +
           text + "--alt\nContent-Type: text/html; charset=utf-8\n\n<html><body><p>" + text +
           "</p></body></html>\n--alt--\n";
}

std::vector<QByteArray> corpus(int count)
{
    // A fixed seed makes the corpus identical on every run. Because the messages are built in
    // order from one generator, corpus(20000) starts with the same 10000 messages as
    // corpus(10000).
    QRandomGenerator random(20240102);
    std::vector<QByteArray> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The body size is 2048 to 51199 bytes, because bounded excludes its upper limit.
        const qsizetype size = 2048 + random.bounded(48 * 1024);
        // Each group of ten messages holds four plain, two Japanese, three multipart with an
        // attachment and one alternative.
        switch (i % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
            messages.push_back(plainMessage(random, i, size));
            break;
        case 4:
        case 5:
            messages.push_back(japaneseMessage(i, size));
            break;
        case 6:
        case 7:
        case 8:
            messages.push_back(multipartMessage(random, i, size));
            break;
        default:
            messages.push_back(alternativeMessage(random, i, size));
        }
    }
    return messages;
}

struct Run
{
    qint64 bytes = 0;
    double seconds = 0; // processor time of this process
    // Elapsed real time, printed beside the processor time for comparison.
    double wallSeconds = 0;
};

double processorSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

Run parseAll(const std::vector<QByteArray>& messages)
{
    Run run;
    qsizetype failures = 0;
    QElapsedTimer timer;
    timer.start();
    const double start = processorSeconds();
    for (const QByteArray& raw : messages) {
        const ParsedMessage parsed = parseReceivedMessage(raw);
        // A message counts as failed when its error text is not empty; failed messages still add
        // to the bytes and the time.
        failures += parsed.error.isEmpty() ? 0 : 1;
        run.bytes += raw.size();
    }
    run.seconds = processorSeconds() - start;
    run.wallSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (failures > 0) {
        std::printf("  %lld messages failed to parse\n", static_cast<long long>(failures));
    }
    return run;
}

void keepFastest(Run& best, const Run& run)
{
    // A zero time marks a Run that has not been filled yet, so the first result is always kept.
    if (best.seconds == 0 || run.seconds < best.seconds) {
        best = run;
    }
}

void print(const char* label, size_t count, const Run& run)
{
    // Both rates divide by processor time, not by wall time.
    std::printf("%-8s %6zu messages %6.1f MB  cpu %6.2f s (wall %6.2f s)  %6.0f messages/s  %6.1f "
                "MB/s\n",
                label, count, double(run.bytes) / 1e6, run.seconds, run.wallSeconds,
                double(count) / run.seconds, double(run.bytes) / 1e6 / run.seconds);
}

} // namespace

int main()
{
    quillbrook::preferInterpretedRegularExpressions();
    const std::vector<QByteArray> single = corpus(10000);
    const std::vector<QByteArray> doubled = corpus(20000);
    // The first 500 messages are parsed once and the result is discarded, so work done only on the
    // first calls is not timed.
    parseAll(std::vector<QByteArray>(single.begin(), single.begin() + 500)); // warm-up
    // Interleaved, best of three each: the machine is shared.
    Run first;
    Run second;
    for (int i = 0; i < 3; ++i) {
        keepFastest(first, parseAll(single));
        keepFastest(second, parseAll(doubled));
    }
    print("corpus", single.size(), first);
    print("doubled", doubled.size(), second);
    // For example, 12.4 s against 6.1 s prints 2.03.
    std::printf("time ratio doubled/corpus: %.2f\n", second.seconds / first.seconds);
    return 0;
}
