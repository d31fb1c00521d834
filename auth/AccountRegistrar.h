#pragma once

#include "Records.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

namespace quillbrook {

class AccountRepository;
class CredentialStore;

// Saves an account's secrets (OS secret store) and configuration (database)
// as one logical transaction: secrets first, then the configuration; when a
// later step fails the secrets written are removed again (new account) or the
// previous ones put back (edit). One save at a time; GUI thread only.
class AccountRegistrar : public QObject
{
    Q_OBJECT

public:
    AccountRegistrar(AccountRepository* repository, CredentialStore* credentials,
                     QObject* parent = nullptr);

    // Gives the account a new id and saves it. A secret is the password, or
    // for an OAuth 2 server the refresh-token blob of its authorization.
    void registerAccount(Account account, const QString& smtpSecret, const QString& imapSecret);
    void edit(const Account& account, const QString& smtpSecret, const QString& imapSecret);
    // A save is under way; another is refused until it has finished.
    bool isSaving() const { return saving; }

signals:
    // Exactly once per request; `error` is empty on success.
    void finished(QString id, QString error);

private:
    void readPrevious(const QString& smtpSecret, const QString& imapSecret);
    void store(const Account& account, const QString& smtpSecret, const QString& imapSecret);
    void rollback(const QString& error);
    void restoreNext(QStringList keys, QString error);
    void repositoryInserted(const QString& id);
    void repositoryFailed(StoreOperation operation, const QString& accountId, const QString& error);
    void finishSave(const QString& error);

    AccountRepository* repository;
    CredentialStore* credentials;
    bool saving = false;
    bool editing = false;
    Account pending;
    // Key → value before the edit, in the order the keys were read.
    QList<QPair<QString, QString>> previous;
};

} // namespace quillbrook
