#include "BodyDownload.h"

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
constexpr int pollMilliseconds = 100;
constexpr qint64 lineLimit = 1048576;
constexpr qint64 readChunk = 262144;
constexpr int serverTextLimit = 200;

const QString malformed = QStringLiteral("IMAPサーバの応答が不正です。");
const QString connectionLost = QStringLiteral("本文取得用の接続が切断されました。");
const QString certificateRejected = QStringLiteral("TLS証明書の検証に失敗しました。");
const QString timedOut = QStringLiteral("本文取得用の接続がタイムアウトしました。");

bool isNumber(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The literal announced at the end of `line` ("{123}"), or -1.
qint64 literalSize(const QByteArray& line)
{
    if (!line.endsWith('}'))
        return -1;
    const int open = line.lastIndexOf('{');
    if (open < 0)
        return -1;
    const QByteArray digits = line.mid(open + 1, line.size() - open - 2);
    return isNumber(digits) ? digits.toLongLong() : -1;
}

// Reads the values of one FETCH response: the text after "FETCH (" with
// every literal replaced by a NUL byte, the literals in order.
class FetchItems
{
public:
    FetchItems(const QByteArray& text, QList<QByteArray>& literals) : text(text), literals(literals)
    {}

    qint64 uid = 0;
    QList<QByteArray> flags;
    bool hasBody = false;
    QByteArray body;

    bool parse(int from)
    {
        at = from;
        for (;;) {
            skipSpaces();
            if (at >= text.size())
                return false;
            if (text.at(at) == ')')
                return true;
            const QByteArray name = itemName().toUpper();
            if (name.isEmpty())
                return false;
            skipSpaces();
            if (name == "UID") {
                const QByteArray value = atom();
                if (!isNumber(value))
                    return false;
                uid = value.toLongLong();
            } else if (name == "FLAGS") {
                if (!flagList())
                    return false;
            } else if (name == "BODY[]") {
                // NIL is no body at all: the message counts as missing
                // rather than arriving empty.
                bool nil = false;
                if (!stringValue(body, nil))
                    return false;
                hasBody = !nil;
            } else if (!skipValue()) {
                return false;
            }
        }
    }

private:
    void skipSpaces()
    {
        while (at < text.size() && text.at(at) == ' ')
            ++at;
    }

    // An item name such as UID or BODY[HEADER.FIELDS (DATE)]<0>.
    QByteArray itemName()
    {
        const int start = at;
        int depth = 0;
        while (at < text.size()) {
            const char c = text.at(at);
            if (c == '[')
                ++depth;
            else if (c == ']')
                --depth;
            else if (depth == 0 && (c == ' ' || c == '(' || c == ')' || c == '\0'))
                break;
            ++at;
        }
        return text.mid(start, at - start);
    }

    QByteArray atom()
    {
        const int start = at;
        while (at < text.size() && text.at(at) != ' ' && text.at(at) != ')' && text.at(at) != '(' &&
               text.at(at) != '\0')
            ++at;
        return text.mid(start, at - start);
    }

    // A parenthesised list, each element read by `element`.
    template <typename Element> bool list(Element element)
    {
        if (at >= text.size() || text.at(at) != '(')
            return false;
        ++at;
        for (;;) {
            skipSpaces();
            if (at >= text.size())
                return false;
            if (text.at(at) == ')') {
                ++at;
                return true;
            }
            if (!element())
                return false;
        }
    }

    bool flagList()
    {
        return list([this] {
            const QByteArray flag = atom();
            flags << flag;
            return !flag.isEmpty();
        });
    }

    // A literal, a quoted string or NIL.
    bool stringValue(QByteArray& value, bool& nil)
    {
        if (at >= text.size())
            return false;
        const char c = text.at(at);
        if (c == '\0')
            return takeLiteral(&value);
        if (c == '"')
            return quoted(&value);
        nil = atom().toUpper() == "NIL";
        return nil;
    }

    bool takeLiteral(QByteArray* value)
    {
        ++at;
        if (literalIndex >= literals.size())
            return false;
        if (value)
            value->swap(literals[literalIndex]);
        ++literalIndex;
        return true;
    }

    bool quoted(QByteArray* value)
    {
        ++at;
        while (at < text.size()) {
            char c = text.at(at++);
            if (c == '"')
                return true;
            if (c == '\\') {
                if (at >= text.size())
                    return false;
                c = text.at(at++);
            }
            if (value)
                value->append(c);
        }
        return false;
    }

    // Any other value, lists nested in any depth included.
    bool skipValue()
    {
        if (at >= text.size())
            return false;
        const char c = text.at(at);
        if (c == '\0')
            return takeLiteral(nullptr);
        if (c == '"')
            return quoted(nullptr);
        if (c != '(')
            return !atom().isEmpty();
        return list([this] { return skipValue(); });
    }

    const QByteArray& text;
    QList<QByteArray>& literals;
    int at = 0;
    int literalIndex = 0;
};

} // namespace

// One whole server response: its tag ("*", "+" or a command's), the rest of
// its text with each literal replaced by a NUL byte, and the literals.
struct BodyDownload::Response
{
    QByteArray tag;
    QByteArray text;
    QList<QByteArray> literals;
};

BodyDownload::BodyDownload() = default;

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
    buffer.clear();
    consumed = 0;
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
    Response greeting;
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
    Response tagged;
    const QString error = command("STARTTLS", tagged);
    if (!error.isEmpty())
        return error;
    // Bytes that came after the answer were sent before the encryption and
    // must not be read as if they came through it.
    if (buffer.size() > consumed || socket->bytesAvailable() > 0)
        return malformed;
    buffer.clear();
    consumed = 0;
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
    Response tagged;
    int answered = 0;
    const QString error = command("AUTHENTICATE " + mechanism, tagged, [&](Response& response) {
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
    Response tagged;
    const QString error =
        command("EXAMINE \"" + KIMAP::quoteIMAP(name) + '"', tagged, [&](Response& response) {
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
    Response tagged;
    const QString error =
        command("UID FETCH " + uidSet(uids).toImapSequenceSet() + " (UID FLAGS BODY.PEEK[])",
                tagged, [&](Response& response) {
                    if (response.tag != "*")
                        return response.tag == "+" ? malformed : QString();
                    const QByteArray& text = response.text;
                    const int space = text.indexOf(' ');
                    if (space < 0 || !text.mid(space + 1).toUpper().startsWith("FETCH ("))
                        return QString();
                    FetchItems items(text, response.literals);
                    if (!items.parse(space + 8))
                        return malformed;
                    // A FETCH without the body is an unasked flag update.
                    if (!items.hasBody)
                        return QString();
                    if (items.uid < 1)
                        return malformed;
                    return onMessage(items.uid, items.flags, std::move(items.body));
                });
    if (!error.isEmpty())
        return fail(error);
    return {};
}

QString BodyDownload::command(const QByteArray& text, Response& tagged,
                              const std::function<QString(Response&)>& onUntagged)
{
    const QByteArray tag = 'Q' + QByteArray::number(nextTag++);
    QString error = send(tag + ' ' + text);
    while (error.isEmpty()) {
        Response response;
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
            return malformed;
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
}

QString BodyDownload::readResponse(Response& response)
{
    QByteArray line;
    QString error = readLine(line);
    if (!error.isEmpty())
        return error;
    const int space = line.indexOf(' ');
    response.tag = space < 0 ? line : line.left(space);
    line = space < 0 ? QByteArray() : line.mid(space + 1);
    qint64 literalBytes = 0;
    for (;;) {
        const qint64 size = literalSize(line);
        if (size < 0) {
            response.text += line;
            return {};
        }
        // No response may hold more than the largest message taken, however
        // its literals divide it.
        literalBytes += size;
        if (literalBytes > limits::maxMessageBytes)
            return texts::messageTooLarge;
        response.text += line.left(line.lastIndexOf('{'));
        response.text += '\0';
        QByteArray literal;
        error = readBytes(size, literal);
        if (error.isEmpty())
            error = readLine(line);
        if (!error.isEmpty())
            return error;
        response.literals << std::move(literal);
    }
}

QString BodyDownload::readLine(QByteArray& line)
{
    qint64 scanned = consumed;
    for (;;) {
        const qint64 end = buffer.indexOf("\r\n", int(scanned));
        if (end >= 0) {
            line = buffer.mid(int(consumed), int(end - consumed));
            consumed = end + 2;
            return {};
        }
        if (buffer.size() - consumed > lineLimit)
            return malformed;
        scanned = qMax(consumed, qint64(buffer.size()) - 1);
        const QString error = waitForBytes();
        if (!error.isEmpty())
            return error;
        // Only the unread rest of the buffer moves, and it is part of a line.
        buffer.remove(0, int(consumed));
        scanned -= consumed;
        consumed = 0;
        buffer += socket->read(readChunk);
    }
}

QString BodyDownload::readBytes(qint64 count, QByteArray& bytes)
{
    bytes.resize(int(count));
    const qint64 buffered = qMin<qint64>(count, buffer.size() - consumed);
    memcpy(bytes.data(), buffer.constData() + consumed, size_t(buffered));
    consumed += buffered;
    qint64 filled = buffered;
    // The rest goes straight from the socket into the message.
    while (filled < count) {
        const QString error = waitForBytes();
        if (!error.isEmpty())
            return error;
        const qint64 read = socket->read(bytes.data() + filled, count - filled);
        if (read < 0)
            return connectionLost;
        filled += read;
    }
    return {};
}

QString BodyDownload::waitForBytes()
{
    return waitUntil([this] { return socket->bytesAvailable() > 0; },
                     &QSslSocket::waitForReadyRead);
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
        const auto state = socket->state();
        if (state == QAbstractSocket::UnconnectedState || state == QAbstractSocket::ClosingState)
            return socket->sslHandshakeErrors().isEmpty() ? connectionLost : certificateRejected;
        (socket.get()->*step)(pollMilliseconds);
    }
}

} // namespace quillbrook
