#pragma once

// A TCP proxy in front of a plaintext IMAP port that watches and disturbs
// the conversation: it counts connections and body fetches, logs the
// client's command lines, and can cut the connection after a number of body
// bytes, stall a body fetch (at once or after a number of body bytes, with
// the socket left open), hide capabilities, refuse chosen commands, or strip
// COPYUID from the server's answers.

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

namespace quillbrook::test {

class FaultProxy : public QTcpServer
{
public:
    explicit FaultProxy(quint16 target) : target(target) { listen(QHostAddress::LocalHost, 0); }

    // Observations.
    int connections = 0;
    int bodyFetches = 0;             // UID FETCH commands asking for BODY[TEXT] or BODY[]
    QList<QByteArray> bodyFetchSets; // their UID sets, in order
    int bodyConnections = 0;         // connections that fetched whole messages
    int mostOpen = 0;                // connections open at the same time, at most
    bool stalled = false;
    QList<QByteArray> commands; // client lines, without the line end
    int refusals = 0;

    // Faults.
    qint64 cutAfterBodyBytes = -1;   // cut once this many bytes followed a body fetch
    int cuts = 0;                    // how many connections to cut that way
    bool stallBodyFetch = false;     // stop forwarding once a body fetch was sent
    qint64 stallAfterBodyBytes = -1; // go silent once this many bytes followed a body fetch
    int stalls = 0;                  // how many connections to silence that way
    QList<QByteArray> hiddenCapabilities;
    // Lines for which this returns true are answered with BAD by the proxy
    // and never reach the server.
    std::function<bool(const QByteArray& line)> refuse;
    bool stripCopyUid = false; // drop the UIDPLUS COPYUID response code

    int commandsContaining(const QList<QByteArray>& parts) const
    {
        int count = 0;
        for (const QByteArray& line : commands) {
            bool all = true;
            for (const QByteArray& part : parts)
                all = all && line.contains(part);
            count += all ? 1 : 0;
        }
        return count;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        mostOpen = qMax(mostOpen, ++open);
        auto* client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        connect(client, &QTcpSocket::disconnected, this, [this] { --open; });
        auto* upstream = new QTcpSocket(this);
        upstream->connectToHost(QHostAddress::LocalHost, target);
        auto state = std::make_shared<Connection>();
        connect(client, &QTcpSocket::readyRead, this, [this, client, upstream, state] {
            const QByteArray bytes = fromClient(*state, client->readAll(), client);
            // Either transport's body fetch: the session's texts or the body
            // connection's whole messages.
            if (bytes.contains("BODY.PEEK[]") && !state->wholeMessages) {
                state->wholeMessages = true;
                ++bodyConnections;
            }
            if (bytes.contains("BODY.PEEK[TEXT]") || bytes.contains("BODY.PEEK[]")) {
                ++bodyFetches;
                state->bodyFetchSeen = true;
                static const QRegularExpression set(QStringLiteral("UID FETCH (\\S+) "));
                const auto match = set.match(QString::fromLatin1(bytes));
                bodyFetchSets << match.captured(1).toLatin1();
            }
            upstream->write(bytes);
        });
        connect(upstream, &QTcpSocket::readyRead, this, [this, client, upstream, state] {
            fromServer(*state, upstream->readAll(), client, upstream);
        });
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    }

private:
    int open = 0;

    struct Connection
    {
        bool bodyFetchSeen = false;
        bool wholeMessages = false;
        qint64 bodyBytes = 0;
        bool dead = false;
        bool silent = false;   // open, but nothing more reaches the client
        QByteArray held;       // partial server line held back for rewriting
        QByteArray clientLine; // partial client line
    };

    // Logs the client's lines and returns what goes on to the server: all
    // of it, or, while refusing commands, the complete lines not refused.
    QByteArray fromClient(Connection& state, const QByteArray& bytes, QTcpSocket* client)
    {
        QByteArray data = state.clientLine + bytes;
        const int end = data.lastIndexOf('\n') + 1;
        state.clientLine = data.mid(end);
        QByteArray forward;
        const QList<QByteArray> lines = data.left(end).split('\n');
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const QByteArray line =
                lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
            commands << line.left(300);
            if (refuse && refuse(line)) {
                ++refusals;
                client->write(line.left(line.indexOf(' ')) + " BAD Refused by the test proxy\r\n");
            } else {
                forward += lines.at(i) + '\n';
            }
        }
        if (!refuse)
            return bytes;
        return forward;
    }

    void fromServer(Connection& state, QByteArray bytes, QTcpSocket* client, QTcpSocket* upstream)
    {
        if (state.dead || state.silent)
            return;
        if (!hiddenCapabilities.isEmpty() || stripCopyUid)
            bytes = rewriteLines(state, bytes);
        if (state.bodyFetchSeen && stallBodyFetch) {
            stalled = true;
            return;
        }
        if (state.bodyFetchSeen && stallAfterBodyBytes >= 0 && stalls > 0) {
            const qint64 room = stallAfterBodyBytes - state.bodyBytes;
            if (bytes.size() >= room) {
                bytes.truncate(int(qMax<qint64>(room, 0)));
                --stalls;
                state.silent = true;
                stalled = true;
            }
            state.bodyBytes += bytes.size();
        }
        bool cut = false;
        if (state.bodyFetchSeen && cutAfterBodyBytes >= 0 && cuts > 0) {
            const qint64 room = cutAfterBodyBytes - state.bodyBytes;
            if (bytes.size() >= room) {
                bytes.truncate(int(qMax<qint64>(room, 0)));
                cut = true;
            }
            state.bodyBytes += bytes.size();
        }
        client->write(bytes);
        if (cut) {
            --cuts;
            state.dead = true;
            // The line goes quiet first and drops a moment later, as a
            // broken network does. (KIMAP discards responses it has buffered
            // but not yet parsed when the socket closes at once; those would
            // be fetched again, correctly but needlessly.)
            upstream->abort();
            QTimer::singleShot(300, client, [client] { client->abort(); });
        }
    }

    // Rewrites whole lines only, so that a rewrite never splits.
    QByteArray rewriteLines(Connection& state, const QByteArray& bytes)
    {
        QByteArray data = state.held + bytes;
        const int end = data.lastIndexOf('\n') + 1;
        state.held = data.mid(end);
        data.truncate(end);
        QList<QByteArray> lines = data.split('\n');
        for (QByteArray& line : lines) {
            if (stripCopyUid && line.contains("[COPYUID ")) {
                static const QRegularExpression code(QStringLiteral("\\[COPYUID [^\\]]*\\] ?"));
                line = QString::fromLatin1(line).remove(code).toLatin1();
            }
            if (!line.contains("CAPABILITY"))
                continue;
            QString text = QString::fromLatin1(line);
            for (const QByteArray& hidden : hiddenCapabilities)
                text.remove(QRegularExpression(QStringLiteral(" ") + QString::fromLatin1(hidden) +
                                               QStringLiteral("(?=[ \\]\\r])")));
            line = text.toLatin1();
        }
        return lines.join('\n');
    }

    quint16 target;
};

} // namespace quillbrook::test
