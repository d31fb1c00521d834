#pragma once

#include "ClientRegistration.h"
#include "OAuthConfiguration.h"
#include "Records.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace quillbrook {

class CredentialStore;
class OAuthClient;

// Turns an account and protocol into the secret MailService logs in with: the
// stored password, or a fresh OAuth access token refreshed from the stored
// authorization. An OAuth account never falls back to a password. Main thread
// only; every callback runs exactly once unless the broker is destroyed first.
class AuthenticationBroker : public QObject
{
    Q_OBJECT

public:
    using SecretCallback = std::function<void(QString secret, QString error)>;
    using TransientCallback =
        std::function<void(QString secret, QString refreshBlob, QString error)>;

    explicit AuthenticationBroker(CredentialStore* credentials, QObject* parent = nullptr,
                                  const OAuthConfiguration& configuration = {});

    void acquire(const Account& account, ServerSide side, SecretCallback callback);
    // For settings not stored yet: a password comes back unchanged; an OAuth
    // authorization (a refresh-token blob) is refreshed and comes back with
    // the access token and the possibly renewed blob.
    void transient(const ServerSettings& settings, const QString& secret,
                   TransientCallback callback);
    // Affects refreshes started afterwards.
    void setClientSettings(const SystemSettings& settings, const QString& googleClientSecret);
    // Pending acquisitions of the account end with an error and its cached
    // access tokens are dropped.
    void invalidate(const QString& accountId);
    // invalidate, and cancel the account's running refreshes.
    void forget(const QString& accountId);

private:
    using TokensCallback = std::function<void(const OAuthTokens& tokens, QString error)>;

    void refresh(const ServerSettings& settings, const QString& refreshBlob,
                 TokensCallback callback, const QString& accountId = {});
    void refreshStored(const QString& accountId, const QString& key, const ServerSettings& settings,
                       const QString& refreshBlob, quint64 generation, SecretCallback done);
    void saveRefreshed(const QString& accountId, const QString& key, const OAuthTokens& tokens,
                       quint64 generation, SecretCallback done);
    QString clientSecretFor(const ServerSettings& settings) const;
    void release(const QString& accountId, OAuthClient* client);

    CredentialStore* credentials;
    QNetworkAccessManager* network;
    QHash<QString, OAuthTokens> cache;
    QHash<QString, quint64> generations;
    QHash<QString, QList<QPointer<OAuthClient>>> refreshes;
    std::optional<SystemSettings> clientSettings;
    QString googleClientSecret;
    const OAuthConfiguration configuration;
};

} // namespace quillbrook
