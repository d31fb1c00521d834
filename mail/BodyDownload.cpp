#include "BodyDownload.h"

#include "FetchResponse.h"

#include "Diagnostics.h"
#include "MailLimits.h"
#include "MailSessions.h"
#include "MailTexts.h"
#include "MessageFetching.h"

#include <KIMAP/RFCCodecs>

#include <QSslSocket>

namespace quillbrook {

namespace {

constexpr int setupMilliseconds = 20000;
// Without a byte from the server for this long the connection counts as
// lost, as on the KIMAP sessions.
constexpr int idleMilliseconds = 15000;
// An answer that is due must also advance by at least `progressBytes`, or
// end, within this long: a server that sends a byte now and then keeps the
// connection from falling silent, yet never finishes.
constexpr int progressMilliseconds = 30000;
constexpr qint64 progressBytes = 1024;
constexpr int pollMilliseconds = 100;
constexpr int serverTextLimit = 200;

const QString connectionLost = QStringLiteral("本文取得用の接続が切断されました。");
const QString certificateRejected = QStringLiteral("TLS証明書の検証に失敗しました。");
const QString timedOut = QStringLiteral("本文取得用の接続がタイムアウトしました。");

} // namespace

BodyDownload::BodyDownload() : reader(*this) {}

BodyDownload::~BodyDownload()
{
    if (isOpen()) {
        // A polite end; nothing waits for the answer.
        socket->write("Z LOGOUT\r\n");
        socket->flush();
        socket->disconnectFromHost();
    }
    close();
}

void BodyDownload::setRelease(std::function<void()> function)
{
    release = std::move(function);
}

bool BodyDownload::isOpen() const
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

void BodyDownload::discardConnection()
{
    if (socket) {
        socket->abort();
        socket.reset();
    }
    reader.clear();
}

void BodyDownload::close()
{
    discardConnection();
    if (release) {
        const auto function = std::move(release);
        release = nullptr;
        function();
    }
}

QString BodyDownload::fail(const QString& error)
{
    close();
    return error;
}

void BodyDownload::connectTo(const ServerSettings& server)
{
    socket = std::make_unique<QSslSocket>();
    socket->setPeerVerifyName(server.host);
    if (server.encryption == Encryption::Tls)
        socket->connectToHostEncrypted(server.host, quint16(server.port));
    else
        socket->connectToHost(server.host, quint16(server.port));
}

QString BodyDownload::open(const ServerSettings& server, const QString& secret)
{
    diagnostics::Trace trace("body-download-open");
    const bool early = socket != nullptr;
    QString error = logIn(server, secret);
    // A connection begun early may have been closed by the server meanwhile
    // (its limit for a connection that does not log in): it is made once
    // more.
    if (early && error == connectionLost) {
        diagnostics::record("body-download-reconnect");
        discardConnection();
        error = logIn(server, secret);
    }
    if (!error.isEmpty())
        return fail(error);
    return {};
}

QString BodyDownload::logIn(const ServerSettings& server, const QString& secret)
{
    if (!socket)
        connectTo(server);
    const QDeadlineTimer setup(setupMilliseconds);
    idle = setup;
    restartProgress();
    ImapResponse greeting;
    QString error = readResponse(greeting);
    if (error.isEmpty() && (greeting.tag != "*" || !greeting.text.toUpper().startsWith("OK ")))
        error = QStringLiteral("IMAPサーバが接続を受け付けませんでした。");
    if (error.isEmpty() && server.encryption == Encryption::StartTls)
        error = startTls();
    if (error.isEmpty())
        error = authenticate(server, secret);
    return error;
}

QString BodyDownload::startTls()
{
    ImapResponse tagged;
    const QString error = command("STARTTLS", tagged);
    if (!error.isEmpty())
        return error;
    // Bytes that came after the answer were sent before the encryption and
    // must not be read as if they came through it.
    if (reader.hasUnreadBytes() || socket->bytesAvailable() > 0)
        return texts::malformedResponse;
    reader.clear();
    socket->startClientEncryption();
    return waitUntil([this] { return socket->isEncrypted(); }, &QSslSocket::waitForEncrypted);
}

QString BodyDownload::authenticate(const ServerSettings& server, const QString& secret)
{
    const QByteArray user = server.user.toUtf8();
    const QByteArray password = secret.toUtf8();
    QByteArray mechanism;
    QList<QByteArray> answers;
    QByteArray cancel = "*";
    switch (server.authentication) {
    case Authentication::Plain:
        mechanism = "PLAIN";
        answers << (QByteArray(1, '\0') + user + QByteArray(1, '\0') + password);
        break;
    case Authentication::Login:
        mechanism = "LOGIN";
        answers << user << password;
        break;
    case Authentication::OAuth2:
        mechanism = "XOAUTH2";
        answers << ("user=" + user + "\001auth=Bearer " + password + "\001\001");
        // XOAUTH2 reports a failure in a challenge that wants an empty answer.
        cancel.clear();
        break;
    }
    if (mechanism.isEmpty())
        return texts::unknownAuthentication;
    ImapResponse tagged;
    int answered = 0;
    const QString error = command("AUTHENTICATE " + mechanism, tagged, [&](ImapResponse& response) {
        if (response.tag != "+")
            return QString();
        const QByteArray answer =
            answered < answers.size() ? answers.at(answered).toBase64() : cancel;
        ++answered;
        return send(answer);
    });
    // A refusal is a failed login; a connection that ended is not.
    if (error == connectionLost)
        return error;
    if (!error.isEmpty())
        return QStringLiteral("本文取得用の接続でログインできませんでした。");
    return {};
}

QString BodyDownload::examine(const QString& folder, qint64 uidValidity)
{
    if (!isOpen())
        return connectionLost;
    const QByteArray name = KIMAP::encodeImapFolderName(folder.toUtf8());
    if (name.contains('\r') || name.contains('\n') || name.contains('\0'))
        return fail(QStringLiteral("フォルダ名に使用できない文字が含まれています。"));
    qint64 announced = 0;
    ImapResponse tagged;
    const QString error =
        // The encoded name has its quotes and backslashes escaped already.
        command("EXAMINE \"" + name + '"', tagged, [&](ImapResponse& response) {
            static const QByteArray key = "[UIDVALIDITY ";
            const int at = response.text.toUpper().indexOf(key);
            if (response.tag == "*" && at >= 0) {
                const int end = response.text.indexOf(']', at);
                announced = response.text.mid(at + key.size(), end - at - key.size()).toLongLong();
            }
            return QString();
        });
    if (!error.isEmpty())
        return fail(error);
    if (announced != uidValidity)
        return fail(texts::uidValidityChanged);
    return {};
}

QString BodyDownload::fetch(const QList<qint64>& uids, const MessageHandler& onMessage)
{
    if (uids.isEmpty())
        return {};
    if (!isOpen())
        return connectionLost;
    diagnostics::Trace trace("body-download-fetch", uids.size());
    ImapResponse tagged;
    const QString error =
        command("UID FETCH " + uidSet(uids).toImapSequenceSet() + " (UID FLAGS BODY.PEEK[])",
                tagged, [&](ImapResponse& response) {
                    if (response.tag != "*")
                        return response.tag == "+" ? texts::malformedResponse : QString();
                    const QByteArray& text = response.text;
                    const int space = text.indexOf(' ');
                    if (space < 0 || !text.mid(space + 1).toUpper().startsWith("FETCH ("))
                        return QString();
                    FetchedItems items;
                    const QString itemError =
                        readFetchItems(text, space + 8, response.literals, items);
                    if (!itemError.isEmpty())
                        return itemError;
                    // A FETCH without the body is an unasked flag update.
                    if (!items.hasBody)
                        return QString();
                    if (items.uid < 1)
                        return texts::malformedResponse;
                    return onMessage(items.uid, items.flags, std::move(items.body));
                });
    if (!error.isEmpty())
        return fail(error);
    return {};
}

QString BodyDownload::command(const QByteArray& text, ImapResponse& tagged,
                              const std::function<QString(ImapResponse&)>& onUntagged)
{
    const QByteArray tag = 'Q' + QByteArray::number(nextTag++);
    QString error = send(tag + ' ' + text);
    while (error.isEmpty()) {
        ImapResponse response;
        error = readResponse(response);
        if (!error.isEmpty())
            break;
        if (response.tag == tag) {
            tagged = std::move(response);
            if (tagged.text.toUpper().startsWith("OK"))
                return {};
            return QStringLiteral("IMAPサーバがコマンドを拒否しました: %1")
                .arg(QString::fromUtf8(tagged.text.left(serverTextLimit)));
        }
        if (response.tag == "+" && !onUntagged)
            return texts::malformedResponse;
        if (onUntagged) {
            error = onUntagged(response);
            restartIdle();
        }
    }
    return error;
}

QString BodyDownload::send(const QByteArray& text)
{
    if (!isOpen())
        return connectionLost;
    socket->write(text + "\r\n");
    restartIdle();
    return {};
}

// The server's silence counts from now on: the time before went to the
// caller (between calls, in a message handler), not to waiting for it.
void BodyDownload::restartIdle()
{
    if (idle.remainingTime() < idleMilliseconds)
        idle.setRemainingTime(idleMilliseconds);
    restartProgress();
}

void BodyDownload::restartProgress()
{
    progress.setRemainingTime(progressMilliseconds);
    bytesSinceProgress = 0;
}

QString BodyDownload::readResponse(ImapResponse& response)
{
    const QString error = reader.read(response);
    // A whole response is progress, however small.
    if (error.isEmpty())
        restartProgress();
    return error;
}

QString BodyDownload::waitForBytes()
{
    return waitUntil([this] { return socket->bytesAvailable() > 0; },
                     &QSslSocket::waitForReadyRead);
}

qint64 BodyDownload::bytesAvailable() const
{
    return socket ? socket->bytesAvailable() : 0;
}

QString BodyDownload::read(char* data, qint64 maximum, qint64& count)
{
    count = socket ? socket->read(data, maximum) : -1;
    if (count < 0) {
        count = 0;
        return connectionLost;
    }
    bytesSinceProgress += count;
    if (bytesSinceProgress >= progressBytes)
        restartProgress();
    return {};
}

// Waits in short steps until `ready`, the connection ends, the caller is
// cancelled or the server has been silent for too long.
QString BodyDownload::waitUntil(const std::function<bool()>& ready, bool (QSslSocket::*step)(int))
{
    for (;;) {
        if (!socket)
            return connectionLost;
        if (ready()) {
            idle.setRemainingTime(idleMilliseconds);
            return {};
        }
        if (isCancelled())
            return texts::cancelled;
        if (idle.hasExpired()) {
            diagnostics::record("body-download-timeout");
            return timedOut;
        }
        if (progress.hasExpired()) {
            diagnostics::record("body-download-no-progress");
            return texts::noProgress;
        }
        const auto state = socket->state();
        if (state == QAbstractSocket::UnconnectedState || state == QAbstractSocket::ClosingState)
            return socket->sslHandshakeErrors().isEmpty() ? connectionLost : certificateRejected;
        (socket.get()->*step)(pollMilliseconds);
    }
}

} // namespace quillbrook
