#include "Reauthorization.h"

#include "AuthenticationBroker.h"
#include "CredentialStore.h"

#include <QPointer>

namespace quillbrook {

namespace {

const QString smtpSide = QStringLiteral("smtp");
const QString imapSide = QStringLiteral("imap");

} // namespace

Reauthorization::Reauthorization(const Account& account, const QString& protocol,
                                 CredentialStore* credentials, AuthenticationBroker* broker,
                                 const OAuthConfiguration& configuration, QObject* parent,
                                 OAuthFlow::BrowserOpener openBrowser)
    : QObject(parent), account(account), protocol(protocol), credentials(credentials),
      broker(broker), flow(new OAuthFlow(configuration, this, std::move(openBrowser)))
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

bool Reauthorization::applies(const Account& account, const QString& protocol)
{
    const ServerSettings& side = protocol == smtpSide ? account.smtp : account.imap;
    return side.authentication == Authentication::OAuth2;
}

const ServerSettings& Reauthorization::side() const
{
    return protocol == smtpSide ? account.smtp : account.imap;
}

void Reauthorization::start(const QString& clientSecret)
{
    // The user name is the login hint: the browser offers that account.
    flow->start(side().oauthProvider, side().oauthClientId, side().user, clientSecret);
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
    const bool smtp = protocol == smtpSide;
    const ServerSettings& other = smtp ? account.imap : account.smtp;
    if (other.authentication != Authentication::OAuth2 ||
        other.oauthProvider != side().oauthProvider || other.user != side().user ||
        other.oauthClientId != side().oauthClientId)
        return QString();
    return secretKey(account.id, smtp ? imapSide : smtpSide, Authentication::OAuth2);
}

void Reauthorization::store(const QString& refreshBlob)
{
    const QString otherKey = sharedKey();
    QPointer<Reauthorization> self(this);
    credentials->write(secretKey(account.id, protocol, Authentication::OAuth2), refreshBlob,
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
