/*
 * Blocking helpers that start one asynchronous credential-store write, read or remove and spin the
 * event loop until its callback fires. Each returns the callback's result, or "<no answer>" as the
 * error after 20 seconds.
 */
#include "KeyringSupport.h"

#include "CredentialStore.h"

#include <QTest>

namespace {

StoredValue waitForCallback(const std::function<void(quillbrook::CredentialCallback)>& start)
{
    // Holds the timeout answer until the callback replaces it.
    StoredValue result{{}, QStringLiteral("<no answer>")};
    bool answered = false;
    start([&](QString value, QString error) {
        result = {value, error};
        answered = true;
    });
    // qWaitFor keeps processing events, so a callback queued on the event loop can still arrive
    // while waiting.
    if (!QTest::qWaitFor([&] { return answered; }, 20000))
        return StoredValue{{}, QStringLiteral("<no answer>")};
    return result;
}

} // namespace

QString storeNow(quillbrook::CredentialStore& store, const QString& key, const QString& value)
{
    return waitForCallback(
               [&](quillbrook::CredentialCallback callback) { store.write(key, value, callback); })
        .error;
}

StoredValue readNow(quillbrook::CredentialStore& store, const QString& key, bool missingIsEmpty)
{
    return waitForCallback([&](quillbrook::CredentialCallback callback) {
        store.read(key, callback, missingIsEmpty);
    });
}

QString removeNow(quillbrook::CredentialStore& store, const QString& key)
{
    return waitForCallback(
               [&](quillbrook::CredentialCallback callback) { store.remove(key, callback); })
        .error;
}
