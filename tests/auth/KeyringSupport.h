#pragma once

#include <QString>

namespace quillbrook {
class CredentialStore;
}

// Waits for one credential-store operation; the error text, or
// "<no answer>" when the store did not call back in time.
struct StoredValue
{
    QString value;
    QString error;
};

QString storeNow(quillbrook::CredentialStore& store, const QString& key, const QString& value);
StoredValue readNow(quillbrook::CredentialStore& store, const QString& key,
                    bool missingIsEmpty = true);
QString removeNow(quillbrook::CredentialStore& store, const QString& key);
