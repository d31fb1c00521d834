/*
 * Gives a caller the secret for one side of an account. For a password server this is the stored
 * entry. For an OAuth 2 server it is a cached access token, or a token gained by refreshing the
 * stored authorization, whose renewed refresh token is written back first. A per-account
 * generation counter is captured when a request starts and compared after each async step.
 * invalidate bumps it, so requests that are still running end with the aborted message instead of
 * touching the cache or the store. Refresh clients started for an account are kept in refreshes so
 * that forget can cancel them.
 */
#include "AuthenticationBroker.h"

#include "AccountDocument.h"
#include "CredentialStore.h"
#include "Diagnostics.h"
#include "OAuthClient.h"

#include <QDateTime>
#include <QNetworkAccessManager>

#include <memory>

namespace quillbrook {

namespace {

// A token this close to its expiry could lapse during the login it serves.
constexpr qint64 cacheMarginSeconds = 60;

QString abortedMessage()
{
    return QStringLiteral("アカウントの情報取得を中断しました。");
}

} // namespace

AuthenticationBroker::AuthenticationBroker(CredentialStore* credentials, QObject* parent,
                                           const OAuthConfiguration& configuration)
    : QObject(parent), credentials(credentials), network(new QNetworkAccessManager(this)),
      configuration(configuration)
{}

void AuthenticationBroker::acquire(const Account& account, ServerSide side, SecretCallback callback)
{
    // The Trace lives in a shared pointer captured by done, so it lasts until every copy of the
    // callback is gone and spans the whole acquisition.
    auto trace = std::make_shared<diagnostics::Trace>("credentials-acquire");
    SecretCallback done = [callback = std::move(callback), trace](QString secret, QString error) {
        callback(secret, error);
    };
    const QString invalid = validateAccount(account, true);
    if (!invalid.isEmpty()) {
        done({}, invalid);
        return;
    }
    const ServerSettings settings = account.server(side);
    const QString key = secretKey(account.id, side, settings.authentication);
    // value() yields 0 for an account never invalidated, so a first acquisition and its check
    // agree.
    const quint64 generation = generations.value(account.id);
    const bool oauth = settings.authentication == Authentication::OAuth2;

    if (oauth) {
        const auto cached = cache.constFind(key);
        // The token must outlast now plus 60 seconds. Expiring at 12:00:30 and checked at
        // 11:59:40, 11:59:40 + 60 s = 12:00:40 is past the expiry, so the token is refreshed
        // instead of reused.
        if (cached != cache.constEnd() &&
            cached->expiresAt > QDateTime::currentDateTimeUtc().addSecs(cacheMarginSeconds)) {
            done(cached->accessToken, {});
            return;
        }
    }

    QPointer<AuthenticationBroker> self(this);
    const QString accountId = account.id;
    // missingIsEmpty is false here: an absent entry is reported as an error instead of being
    // treated as an empty password.
    credentials->read(
        key,
        [self, accountId, key, settings, generation, oauth, done](QString secret, QString error) {
            if (!self)
                return;
            if (self->generations.value(accountId) != generation) {
                done({}, abortedMessage());
                return;
            }
            if (!error.isEmpty()) {
                done({}, error);
                return;
            }
            if (!oauth) {
                done(secret, {});
                return;
            }
            self->refreshStored(accountId, key, settings, secret, generation, done);
        },
        false);
}

void AuthenticationBroker::refreshStored(const QString& accountId, const QString& key,
                                         const ServerSettings& settings, const QString& refreshBlob,
                                         quint64 generation, SecretCallback done)
{
    QPointer<AuthenticationBroker> self(this);
    refresh(
        settings, refreshBlob,
        [self, accountId, key, generation, done](const OAuthTokens& tokens, QString error) {
            if (!self)
                return;
            if (!error.isEmpty()) {
                // A failed refresh also drops any cached token for the key, so the next
                // acquisition starts from the store.
                self->cache.remove(key);
                done({}, error);
                return;
            }
            // Invalidated meanwhile (settings edited, re-authorized, account
            // removed): writing the token back could overwrite a newer
            // authorization or bring back a removed one.
            if (self->generations.value(accountId) != generation) {
                done({}, abortedMessage());
                return;
            }
            self->saveRefreshed(accountId, key, tokens, generation, done);
        },
        accountId);
}

void AuthenticationBroker::saveRefreshed(const QString& accountId, const QString& key,
                                         const OAuthTokens& tokens, quint64 generation,
                                         SecretCallback done)
{
    // The provider may have rotated the refresh token; the old one may stop
    // working, so the new one is stored before the access token is used.
    QPointer<AuthenticationBroker> self(this);
    // The written blob encodes the refresh token returned by the refresh, which may be the one
    // already stored.
    credentials->write(key, OAuthClient::encodeRefreshToken(tokens.refreshToken),
                       [self, accountId, key, tokens, generation, done](QString, QString error) {
                           if (!self)
                               return;
                           if (!error.isEmpty()) {
                               self->cache.remove(key);
                               done({}, error);
                               return;
                           }
                           // Checked again after the write, since invalidate may have run while
                           // the write was pending; the token is then neither cached nor returned.
                           if (self->generations.value(accountId) != generation) {
                               done({}, abortedMessage());
                               return;
                           }
                           self->cache.insert(key, tokens);
                           done(tokens.accessToken, {});
                       });
}

void AuthenticationBroker::refresh(const ServerSettings& settings, const QString& refreshBlob,
                                   TokensCallback callback, const QString& accountId)
{
    auto trace = std::make_shared<diagnostics::Trace>("oauth-refresh");
    const QString token = OAuthClient::decodeRefreshToken(refreshBlob);
    // A blob that does not decode ends the request without contacting the provider.
    if (token.isEmpty()) {
        callback({}, QStringLiteral("OAuth認可が不正です。パスワードへは切り替えません。"
                                    "再認可してください。"));
        return;
    }
    auto* client = new OAuthClient(this, network, configuration);
    // Only refreshes tied to a stored account are tracked; transient passes no id, so forget
    // cannot cancel those.
    if (!accountId.isEmpty())
        refreshes[accountId].append(client);
    connect(client, &OAuthClient::failed, this,
            [this, client, accountId, callback, trace](QString error) {
                // Each result handler releases the client before calling back, so the callback
                // runs once, and refreshes no longer lists the client.
                release(accountId, client);
                callback({}, error);
            });
    connect(client, &OAuthClient::tokensReady, this,
            [this, client, accountId, callback, trace](const OAuthTokens& tokens) {
                release(accountId, client);
                callback(tokens, {});
            });
    client->refresh(settings.oauthProvider, settings.oauthClientId, token,
                    clientSecretFor(settings));
}

// Drops the client from its account's list, and erases an emptied list so refreshes keeps no empty
// entries. Deletion is deferred because release is called from within the client's own signals.
void AuthenticationBroker::release(const QString& accountId, OAuthClient* client)
{
    const auto running = refreshes.find(accountId);
    if (running != refreshes.end()) {
        running->removeAll(client);
        if (running->isEmpty())
            refreshes.erase(running);
    }
    client->disconnect(this);
    client->deleteLater();
}

void AuthenticationBroker::transient(const ServerSettings& settings, const QString& secret,
                                     TransientCallback callback)
{
    // An unrecognised kind is refused before a password could pass through unchanged.
    if (!isKnown(settings.authentication)) {
        callback({}, {}, texts::unknownAuthentication);
        return;
    }
    if (settings.authentication != Authentication::OAuth2) {
        // A password comes back unchanged with an empty blob.
        callback(secret, {}, {});
        return;
    }
    refresh(settings, secret, [callback](const OAuthTokens& tokens, QString error) {
        if (!error.isEmpty())
            callback({}, {}, error);
        else
            callback(tokens.accessToken, OAuthClient::encodeRefreshToken(tokens.refreshToken), {});
    });
}

void AuthenticationBroker::setClientSettings(const SystemSettings& settings,
                                             const QString& googleClientSecret)
{
    clientSettings = settings;
    this->googleClientSecret = googleClientSecret;
}

QString AuthenticationBroker::clientSecretFor(const ServerSettings& settings) const
{
    // Microsoft registrations are public clients without a secret.
    if (settings.oauthProvider != QLatin1String("google"))
        return {};
    // With settings present, the secret follows the authorization's client id. Without them, a
    // null googleClientSecret selects the built-in secret, while an empty but non-null one is used
    // as given.
    if (clientSettings)
        return secretForClientId(*clientSettings, googleClientSecret, settings.oauthClientId);
    return googleClientSecret.isNull() ? builtInGoogleClientSecret() : googleClientSecret;
}

void AuthenticationBroker::invalidate(const QString& accountId)
{
    // Any acquisition that captured the old value now ends with the aborted message at its next
    // check.
    ++generations[accountId];
    // Keys have the form accountId/side/kind, so the trailing slash keeps account "abc" from
    // dropping tokens of "abcd".
    const QString prefix = accountId + QLatin1Char('/');
    for (auto entry = cache.begin(); entry != cache.end();) {
        if (entry.key().startsWith(prefix))
            entry = cache.erase(entry);
        else
            ++entry;
    }
}

void AuthenticationBroker::forget(const QString& accountId)
{
    invalidate(accountId);
    // take empties the list, so a cancelled client's later release finds nothing to remove;
    // clients already deleted are skipped through their null QPointer.
    const QList<QPointer<OAuthClient>> running = refreshes.take(accountId);
    for (const QPointer<OAuthClient>& client : running) {
        if (client)
            client->cancel();
    }
}

} // namespace quillbrook
