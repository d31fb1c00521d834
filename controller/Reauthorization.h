#pragma once

#include "OAuthFlow.h"
#include "Records.h"

#include <QObject>
#include <QString>

namespace quillbrook {

class AuthenticationBroker;
class CredentialStore;

// Renews the stored OAuth authorization of one side (SMTP or IMAP) of a
// listed account: a browser authorization as the side's user, written to the
// credential store, after which the broker forgets the account's cached
// tokens. Ends exactly once with `finished`.
class Reauthorization : public QObject
{
    Q_OBJECT

public:
    Reauthorization(const Account& account, ServerSide side, CredentialStore* credentials,
                    AuthenticationBroker* broker, const OAuthConfiguration& configuration,
                    QObject* parent = nullptr, OAuthFlow::BrowserOpener openBrowser = {});

    // Whether the side logs in with OAuth at all; only then is there
    // anything to renew.
    static bool applies(const Account& account, ServerSide side);

    QString accountId() const { return account.id; }
    // `clientSecret` belongs to the side's registration (empty for most).
    void start(const QString& clientSecret);
    void cancel();

signals:
    void authorizationReceived();
    // Empty: the new authorization is stored.
    void finished(QString error);

private:
    void store(const QString& refreshBlob);
    void stored(const QString& error);
    const ServerSettings& server() const;
    // The key of the other side when one authorization serves both.
    QString sharedKey() const;

    const Account account;
    const ServerSide side;
    CredentialStore* credentials;
    AuthenticationBroker* broker;
    OAuthFlow* flow;
};

} // namespace quillbrook
