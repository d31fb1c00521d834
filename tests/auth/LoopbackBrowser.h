#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QtGlobal>

// Plays the browser: sends raw bytes to the OAuth loopback port and returns
// everything the listener answered before it closed the connection. `closed`
// tells whether the listener closed it within the wait. `address` is the
// loopback address the browser resolved the redirect's host to.
QByteArray sendToLoopback(quint16 port, const QByteArray& request, bool* closed = nullptr,
                          const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
