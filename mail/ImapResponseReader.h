#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace quillbrook {

// One whole server response: its tag ("*", "+" or a command's), the rest of
// its text with each literal replaced by a NUL byte, and the literals.
struct ImapResponse
{
    QByteArray tag;
    QByteArray text;
    QList<QByteArray> literals;
};

// Where the reader's bytes come from: a socket, or a test's or a fuzzer's
// bytes.
class ImapByteSource
{
public:
    virtual ~ImapByteSource() = default;
    // Returns once bytes can be read, or the reason none will come.
    virtual QString waitForBytes() = 0;
    // How many bytes a read can take now without waiting.
    virtual qint64 bytesAvailable() const = 0;
    // Up to `maximum` bytes into `data`, their count in `count`; or the
    // reason the connection failed.
    virtual QString read(char* data, qint64 maximum, qint64& count) = 0;
};

// Splits what a server sends into whole responses. Whatever the server
// sends, a response stays within the limits below: no line of it is longer
// than `lineLimit`, its literals together are no larger than the largest
// message taken, and its text beside them is no larger than
// `textAllowance`. A response over a limit is an error, after which the
// connection is not to be read any further.
class ImapResponseReader
{
public:
    static constexpr qint64 lineLimit = 1048576;
    static constexpr qint64 textAllowance = 1048576;

    explicit ImapResponseReader(ImapByteSource& source);

    QString read(ImapResponse& response);

    // Whether bytes arrived that no response has taken yet.
    bool hasUnreadBytes() const;
    // Forgets what was received and not read (the connection starts anew).
    void clear();

private:
    QString readLine(QByteArray& line);
    QString readBytes(qint64 count, QByteArray& bytes);

    ImapByteSource& source;
    QByteArray buffer; // received; read up to `consumed`
    qint64 consumed = 0;
};

} // namespace quillbrook
