#pragma once

#include "Vocabulary.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace QKeychain {
class Job;
}

namespace quillbrook {

// value, error: `error` is empty on success.
using CredentialCallback = std::function<void(QString value, QString error)>;

// Key of an account server's secret: "<id>/<side>/oauth" for OAuth 2
// authentication, "<id>/<side>/password" otherwise ("imap" or "smtp").
QString secretKey(const QString& accountId, ServerSide side, Authentication authentication);

// Key of the user's own Google client secret.
QString googleClientSecretKey();

// The program's only wrapper around the OS secret store. Keychain jobs run one
// at a time in request order, so a read queued after a write of the same key
// sees the written value. GUI thread only; callbacks run on the GUI thread.
class CredentialStore : public QObject
{
    Q_OBJECT

public:
    explicit CredentialStore(const QString& serviceName, QObject* parent = nullptr);

    // A missing entry is an error unless `missingIsEmpty` is set.
    void read(const QString& key, CredentialCallback callback, bool missingIsEmpty);
    void write(const QString& key, const QString& value, CredentialCallback callback);
    // A missing entry counts as removed.
    void remove(const QString& key, CredentialCallback callback);

private:
    void enqueue(std::function<void()> starter);
    void startNextJob();
    // Prepares and starts `job`; `handler` receives it when it has finished.
    void run(QKeychain::Job* job, const QString& key, std::function<void(QKeychain::Job*)> handler);

    const QString serviceName;
    std::deque<std::function<void()>> queue;
    bool busy = false;
};

} // namespace quillbrook
