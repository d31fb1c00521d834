#pragma once

#include <QByteArray>
#include <QtGlobal>

// Plays the browser: sends raw bytes to the OAuth loopback port and returns
// everything the listener answered before it closed the connection. `closed`
// tells whether the listener closed it within the wait.
QByteArray sendToLoopback(quint16 port, const QByteArray& request, bool* closed = nullptr);
