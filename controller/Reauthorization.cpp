#include "Reauthorization.h"

#include "AuthenticationBroker.h"
#include "CredentialStore.h"

#include <QPointer>

namespace quillbrook {

Reauthorization::Reauthorization(const Account& account, ServerSide side,
                                 CredentialStore* credentials, AuthenticationBroker* broker,
                                 const OAuthConfiguration& configuration, QObject* parent,
                                 OAuthFlow::BrowserOpener openBrowser)
    : QObject(parent), account(account), side(side), credentials(credentials), broker(broker),
      flow(new OAuthFlow(configuration, this, std::move(openBrowser)))
{
    connect(flow, &OAuthFlow::authorizationReceived, this, &Reauthorization::authorizationReceived);
    connect(flow, &OAuthFlow::finished, this,
            [this](const QString& refreshBlob, const QString& error) {
                if (error.isEmpty())
                    store(refreshBlob);
                else
                    emit finished(error);
            });
}

bool Reauthorization::applies(const Account& account, ServerSide side)
{
    return account.server(side).authentication == Authentication::OAuth2;
}

const ServerSettings& Reauthorization::server() const
{
    return account.server(side);
}

void Reauthorization::start(const QString& clientSecret)
{
    // The user name is the login hint: the browser offers that account.
    flow->start(server().oauthProvider, server().oauthClientId, server().user, clientSecret);
}

void Reauthorization::cancel()
{
    flow->cancel();
}

QString Reauthorization::sharedKey() const
{
    // One authorization serves both sides when they name the same provider,
    // user and registration, as when the account was added: a refused
    // authorization is then renewed for both at once.
    const ServerSide otherSide = side == ServerSide::Smtp ? ServerSide::Imap : ServerSide::Smtp;
    const ServerSettings& other = account.server(otherSide);
    if (other.authentication != Authentication::OAuth2 ||
        other.oauthProvider != server().oauthProvider || other.user != server().user ||
        other.oauthClientId != server().oauthClientId)
        return QString();
    return secretKey(account.id, otherSide, Authentication::OAuth2);
}

void Reauthorization::store(const QString& refreshBlob)
{
    const QString otherKey = sharedKey();
    QPointer<Reauthorization> self(this);
    credentials->write(secretKey(account.id, side, Authentication::OAuth2), refreshBlob,
                       [self, otherKey, refreshBlob](const QString&, const QString& error) {
                           if (!self)
                               return;
                           if (!error.isEmpty() || otherKey.isEmpty()) {
                               self->stored(error);
                               return;
                           }
                           self->credentials->write(
                               otherKey, refreshBlob,
                               [self](const QString&, const QString& otherError) {
                                   if (self)
                                       self->stored(otherError);
                               });
                       });
}

void Reauthorization::stored(const QString& error)
{
    // Tokens cached from the old authorization must not outlive it, even
    // when only one of the writes went through.
    broker->invalidate(account.id);
    emit finished(error);
}

} // namespace quillbrook
