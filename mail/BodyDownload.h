#pragma once

#include "ImapResponseReader.h"
#include "Records.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QSslSocket;

namespace quillbrook {

// A second IMAP connection that downloads whole messages for a folder pass
// as the raw bytes of their literals. KIMAP turns every fetched part into a
// KMime tree (and its text into UTF-16) on its own thread, which costs more
// than the rest of the download and doubles the memory a large message
// takes; this connection hands the bytes over untouched. Everything else
// stays on the pass's KIMAP session.
//
// The calling thread blocks in every call; no call is made from the GUI
// thread. Once a call failed, the connection is closed and every further
// call fails.
class BodyDownload : private ImapByteSource
{
public:
    BodyDownload();
    ~BodyDownload() override;
    BodyDownload(const BodyDownload&) = delete;
    BodyDownload& operator=(const BodyDownload&) = delete;

    // Starts connecting to `server` without waiting: the connection and its
    // TLS handshake go on while the calling thread runs its event loop.
    void connectTo(const ServerSettings& server);

    // Connects (or goes on from connectTo), secures the connection as
    // `server` asks (the certificate is checked as for every other
    // connection) and logs in with `secret`. A connection from connectTo
    // that the server has closed in the meantime is made once more.
    QString open(const ServerSettings& server, const QString& secret);

    // EXAMINE, so nothing in the folder changes; the folder must still have
    // `uidValidity`.
    QString examine(const QString& folder, qint64 uidValidity);

    // UID FETCH of `uids` (FLAGS and BODY.PEEK[]). `onMessage` receives each
    // message as it completes, with its flags and its bytes exactly as the
    // server sent them; an error text it returns ends the download and the
    // connection.
    using MessageHandler =
        std::function<QString(qint64 uid, const QList<QByteArray>& flags, QByteArray raw)>;
    QString fetch(const QList<qint64>& uids, const MessageHandler& onMessage);

    // Called once when the connection is gone (a budget slot given back).
    void setRelease(std::function<void()> release);

    bool isOpen() const;

private:
    QString readResponse(ImapResponse& response);
    QString waitForBytes() override;
    qint64 bytesAvailable() const override;
    QString read(char* data, qint64 maximum, qint64& count) override;
    QString waitUntil(const std::function<bool()>& ready, bool (QSslSocket::*step)(int));
    QString command(const QByteArray& text, ImapResponse& tagged,
                    const std::function<QString(ImapResponse&)>& onUntagged = {});
    QString send(const QByteArray& text);
    void restartIdle();
    void restartProgress();
    QString logIn(const ServerSettings& server, const QString& secret);
    QString startTls();
    QString authenticate(const ServerSettings& server, const QString& secret);
    QString fail(const QString& error);
    void discardConnection();
    void close();

    std::unique_ptr<QSslSocket> socket;
    ImapResponseReader reader;
    int nextTag = 1;
    QDeadlineTimer idle;
    // Renewed by each whole response and each `progressBytes` received.
    QDeadlineTimer progress;
    qint64 bytesSinceProgress = 0;
    std::function<void()> release;
};

} // namespace quillbrook
