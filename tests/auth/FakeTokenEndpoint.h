#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

// A scripted OAuth token endpoint on 127.0.0.1: each incoming request is
// recorded and answered with the next scripted answer, verbatim. A request
// beyond the script is answered with 500 and still recorded, so a test sees
// that the client asked for more than it should.
class FakeTokenEndpoint : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QList<QByteArray> headerLines;
        QByteArray body;

        QUrlQuery form() const;
        QString field(const QString& name) const;
        bool hasField(const QString& name) const;
    };

    struct Answer
    {
        QByteArray raw;
        bool hold = false; // accept the request and never answer
    };

    explicit FakeTokenEndpoint(QObject* parent = nullptr);

    QUrl url() const;
    void script(const QList<Answer>& answers);

    QList<Request> requests;

    static Answer json(int status, const QByteArray& body);
    static Answer tokens(const QByteArray& accessToken, const QByteArray& refreshToken,
                         int expiresIn = 3600);
    static Answer raw(const QByteArray& text);
    static Answer silent();

    // Answers the oldest request that a silent() answer kept waiting.
    void answerHeld(const Answer& answer);

private:
    void serve(QTcpSocket* socket);

    QTcpServer server;
    QList<Answer> pending;
    QList<QPointer<QTcpSocket>> held;
};
