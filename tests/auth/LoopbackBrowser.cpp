/*
 * Opens a TCP connection to the given loopback port, writes the raw request once connected, and
 * collects every byte answered until the peer disconnects, a socket error occurs or 15 seconds
 * pass.
 */
#include "LoopbackBrowser.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

QByteArray sendToLoopback(quint16 port, const QByteArray& request, bool* closed,
                          const QHostAddress& address)
{
    QTcpSocket socket;
    QByteArray answer;
    bool ended = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { ended = true; });
    // An error ends the wait too, so a refused connection returns at once with whatever arrived.
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&] { ended = true; });
    socket.connectToHost(address, port);
    const bool finished = QTest::qWaitFor([&] { return ended; }, 15000);
    // Picks up bytes that were still buffered when the disconnect or error ended the wait.
    answer += socket.readAll();
    if (closed)
        *closed = finished;
    return answer;
}
