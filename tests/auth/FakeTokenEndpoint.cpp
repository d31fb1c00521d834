/*
 * A fake HTTP token server for tests, listening on a local port the system picks. serve() buffers
 * each connection until a whole request (headers plus Content-Length body) has arrived, records it
 * in requests, and answers with the next Answer queued by script(). Answers are ready-made HTTP
 * responses built by json(), tokens() or raw(). A silent() answer parks the socket in held until
 * answerHeld() writes to it. Once the script runs out, each later request gets a 500 JSON error.
 */
#include "FakeTokenEndpoint.h"

#include <QTcpSocket>

#include <memory>

// The body is read as Latin-1 and parsed as a URL-encoded form again on each call, so field() and
// hasField() always see the whole recorded body.
QUrlQuery FakeTokenEndpoint::Request::form() const
{
    return QUrlQuery(QString::fromLatin1(body));
}

QString FakeTokenEndpoint::Request::field(const QString& name) const
{
    return form().queryItemValue(name, QUrl::FullyDecoded);
}

bool FakeTokenEndpoint::Request::hasField(const QString& name) const
{
    return form().hasQueryItem(name);
}

FakeTokenEndpoint::FakeTokenEndpoint(QObject* parent) : QObject(parent)
{
    // Port 0 lets the system choose a free port, and url() reads it back, so tests never collide
    // on a fixed port.
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal can stand for several connections, so the loop drains them all.
        while (server.hasPendingConnections())
            serve(server.nextPendingConnection());
    });
}

QUrl FakeTokenEndpoint::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(server.serverPort()));
}

void FakeTokenEndpoint::script(const QList<Answer>& answers)
{
    pending = answers;
}

FakeTokenEndpoint::Answer FakeTokenEndpoint::json(int status, const QByteArray& body)
{
    // Content-Length and Connection: close together let the client find the end of the body and
    // expect the socket to close after it.
    return raw("HTTP/1.1 " + QByteArray::number(status) +
               " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

FakeTokenEndpoint::Answer FakeTokenEndpoint::tokens(const QByteArray& accessToken,
                                                    const QByteArray& refreshToken, int expiresIn)
{
    QByteArray body = "{\"access_token\":\"" + accessToken + "\",\"token_type\":\"Bearer\"," +
                      "\"expires_in\":" + QByteArray::number(expiresIn);
    // An empty refresh token leaves the field out. For example, tokens("at-1", {}, 3600) gives the
    // body {"access_token":"at-1","token_type":"Bearer","expires_in":3600}.
    if (!refreshToken.isEmpty())
        body += ",\"refresh_token\":\"" + refreshToken + "\"";
    return json(200, body + "}");
}

FakeTokenEndpoint::Answer FakeTokenEndpoint::raw(const QByteArray& text)
{
    return Answer{text, false};
}

FakeTokenEndpoint::Answer FakeTokenEndpoint::silent()
{
    return Answer{{}, true};
}

void FakeTokenEndpoint::answerHeld(const Answer& answer)
{
    // Held sockets that were deleted (the QPointer is then null) or that are no longer connected
    // are dropped. Only the oldest live one gets the answer.
    while (!held.isEmpty()) {
        const QPointer<QTcpSocket> socket = held.takeFirst();
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(answer.raw);
            socket->disconnectFromHost();
            return;
        }
    }
}

void FakeTokenEndpoint::serve(QTcpSocket* socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        // Bytes pile up across readyRead calls until the blank line that ends the headers has
        // arrived.
        const int headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        int contentLength = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            request.headerLines.append(line);
            if (line.toLower().startsWith("content-length:"))
                contentLength = line.mid(15).trimmed().toInt();
        }
        // The body is not complete yet. For example, with headerEnd 100 and Content-Length 20, the
        // request waits until the buffer holds 124 bytes.
        if (buffer->size() < headerEnd + 4 + contentLength)
            return;
        request.body = buffer->mid(headerEnd + 4, contentLength);
        buffer->clear();
        requests.append(request);
        // The request is recorded before the answer is chosen, so a request beyond the script
        // still shows up in requests.
        const Answer answer = pending.isEmpty() ? json(500, "{\"error\":\"unexpected request\"}")
                                                : pending.takeFirst();
        if (answer.hold) {
            held.append(socket);
            return;
        }
        socket->write(answer.raw);
        socket->disconnectFromHost();
    });
}
