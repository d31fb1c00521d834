/*
 * Wraps the platform secret store behind three calls, read, write and remove. Each queues a
 * starter, and only one keychain job runs at a time. The busy flag is cleared and the next starter
 * run only after a finished job's handler has returned. Every callback receives a value and an
 * error string, the error empty on success. secretKey builds the keys, and AuthenticationBroker
 * relies on their accountId/ prefix when it drops an account's tokens.
 */
#include "CredentialStore.h"

#include <QPointer>
#include <qt5keychain/keychain.h>

namespace quillbrook {

namespace {

constexpr int maxLibraryErrorLength = 1024;

// A library error text is capped at 1024 characters; when the library gives none, a generic
// message stands in its place.
QString jobError(const QKeychain::Job* job)
{
    const QString text = job->errorString();
    if (text.isEmpty())
        return QStringLiteral("OSの秘密情報ストアを利用できません。");
    return text.left(maxLibraryErrorLength);
}

} // namespace

QString secretKey(const QString& accountId, ServerSide side, Authentication authentication)
{
    const QLatin1String kind = authentication == Authentication::OAuth2
                                   ? QLatin1String("/oauth")
                                   : QLatin1String("/password");
    return accountId % QLatin1Char('/') % serverSideText(side) % kind;
}

QString googleClientSecretKey()
{
    return QStringLiteral("system/google-client-secret");
}

CredentialStore::CredentialStore(const QString& serviceName, QObject* parent)
    : QObject(parent), serviceName(serviceName)
{}

// With missingIsEmpty, an absent entry succeeds with an empty value, which lets callers record
// that nothing was stored.
void CredentialStore::read(const QString& key, CredentialCallback callback, bool missingIsEmpty)
{
    enqueue([this, key, callback = std::move(callback), missingIsEmpty] {
        auto* job = new QKeychain::ReadPasswordJob(serviceName);
        run(job, key, [callback, missingIsEmpty](QKeychain::Job* finished) {
            const QKeychain::Error error = finished->error();
            if (error == QKeychain::NoError)
                callback(static_cast<QKeychain::ReadPasswordJob*>(finished)->textData(), {});
            else if (error == QKeychain::EntryNotFound && missingIsEmpty)
                callback({}, {});
            else
                callback({}, jobError(finished));
        });
    });
}

void CredentialStore::write(const QString& key, const QString& value, CredentialCallback callback)
{
    enqueue([this, key, value, callback = std::move(callback)] {
        auto* job = new QKeychain::WritePasswordJob(serviceName);
        job->setTextData(value);
        run(job, key, [callback](QKeychain::Job* finished) {
            callback({}, finished->error() == QKeychain::NoError ? QString() : jobError(finished));
        });
    });
}

void CredentialStore::remove(const QString& key, CredentialCallback callback)
{
    enqueue([this, key, callback = std::move(callback)] {
        auto* job = new QKeychain::DeletePasswordJob(serviceName);
        run(job, key, [callback](QKeychain::Job* finished) {
            const QKeychain::Error error = finished->error();
            // Removing an entry that does not exist counts as success, so removing twice or
            // removing an unwritten key reports no error.
            const bool removed = error == QKeychain::NoError || error == QKeychain::EntryNotFound;
            callback({}, removed ? QString() : jobError(finished));
        });
    });
}

void CredentialStore::enqueue(std::function<void()> starter)
{
    queue.push_back(std::move(starter));
    startNextJob();
}

void CredentialStore::startNextJob()
{
    // A request made while a job runs is only queued; the finished handler starts it later.
    if (busy || queue.empty())
        return;
    busy = true;
    // The starter is taken off the queue before it runs, so the next queued request is at the
    // front when this job ends.
    const std::function<void()> starter = std::move(queue.front());
    queue.pop_front();
    starter();
}

void CredentialStore::run(QKeychain::Job* job, const QString& key,
                          std::function<void(QKeychain::Job*)> handler)
{
    // Jobs have no parent: the secret service answers asynchronously into the
    // job, so a job destroyed with the store while it runs would be written
    // to after it is freed. A job deletes itself once it has finished; the
    // connection below ends with the store.
    //
    // Never let the library fall back to a plain-text file when no secret
    // store is reachable.
    job->setInsecureFallback(false);
    job->setKey(key);
    QPointer<CredentialStore> self(this);
    connect(job, &QKeychain::Job::finished, this,
            [self, handler = std::move(handler)](QKeychain::Job* finished) {
                // The handler runs while busy is still set, so a callback that chains another
                // request, as AccountRegistrar does, only queues it. That request then starts
                // below in first-in, first-out order.
                handler(finished);
                // The callback may have destroyed the store.
                if (!self)
                    return;
                self->busy = false;
                self->startNextJob();
            });
    job->start();
}

} // namespace quillbrook
