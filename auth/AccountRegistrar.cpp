/*
 * Saves a new or edited account in steps: registerAccount and edit validate the request, require a
 * usable OAuth authorization where one is needed, then record the account in pending and set
 * saving. An edit first reads the two entries it will overwrite into previous, and only then calls
 * store. store writes the IMAP secret, then the SMTP secret, then hands the account to the
 * repository. The repository's inserted signal completes the save, and its failed signal or any
 * failed secret step leads to rollback. Each async callback holds a QPointer, so a destroyed
 * registrar silently drops the rest of the chain.
 */
#include "AccountRegistrar.h"

#include "AccountDocument.h"
#include "AccountRepository.h"
#include "CredentialStore.h"
#include "OAuthClient.h"

#include <QPointer>
#include <QUuid>

namespace quillbrook {

namespace {

QString busyMessage()
{
    return QStringLiteral("アカウントを保存中です。");
}

// An OAuth 2 server must come with an authorization; a typed password is
// never stored in its place.
bool hasAuthorizations(const Account& account, const QString& smtpSecret, const QString& imapSecret)
{
    // A server that does not use OAuth 2 passes with any secret; an OAuth 2 server passes only
    // when its secret decodes to a non-empty refresh token.
    const auto authorized = [](const ServerSettings& server, const QString& secret) {
        return server.authentication != Authentication::OAuth2 ||
               !OAuthClient::decodeRefreshToken(secret).isEmpty();
    };
    return authorized(account.smtp, smtpSecret) && authorized(account.imap, imapSecret);
}

// The key includes the server's authentication kind, so switching a server between password and
// OAuth 2 addresses a different entry.
QString smtpKey(const Account& account)
{
    return secretKey(account.id, ServerSide::Smtp, account.smtp.authentication);
}

QString imapKey(const Account& account)
{
    return secretKey(account.id, ServerSide::Imap, account.imap.authentication);
}

} // namespace

AccountRegistrar::AccountRegistrar(AccountRepository* repository, CredentialStore* credentials,
                                   QObject* parent)
    : QObject(parent), repository(repository), credentials(credentials)
{
    // These two connections finish or roll back a save once the database step has run.
    connect(repository, &AccountRepository::inserted, this, &AccountRegistrar::repositoryInserted);
    connect(repository, &AccountRepository::failed, this, &AccountRegistrar::repositoryFailed);
}

void AccountRegistrar::registerAccount(Account account, const QString& smtpSecret,
                                       const QString& imapSecret)
{
    // A request during a running save is answered at once with the busy message, and the running
    // save's state is left as it is.
    if (saving) {
        emit finished({}, busyMessage());
        return;
    }
    // A fresh id is made on every call; a refused request reports an empty id, not this one.
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString invalid = validateAccount(account, true);
    if (!invalid.isEmpty()) {
        emit finished({}, invalid);
        return;
    }
    if (!hasAuthorizations(account, smtpSecret, imapSecret)) {
        emit finished({}, QStringLiteral("OAuth認可がありません。通常のパスワードを代用することは"
                                         "できません。"));
        return;
    }
    pending = account;
    saving = true;
    editing = false;
    store(account, smtpSecret, imapSecret);
}

void AccountRegistrar::edit(const Account& account, const QString& smtpSecret,
                            const QString& imapSecret)
{
    if (saving) {
        emit finished(account.id, busyMessage());
        return;
    }
    const QString invalid = validateAccount(account, true);
    if (!invalid.isEmpty()) {
        emit finished(account.id, invalid);
        return;
    }
    if (!hasAuthorizations(account, smtpSecret, imapSecret)) {
        emit finished(account.id, QStringLiteral("OAuthの認可が必要です。"));
        return;
    }
    pending = account;
    saving = true;
    editing = true;
    // Cleared first so that restoreNext sees only the values read for this edit.
    previous.clear();
    readPrevious(smtpSecret, imapSecret);
}

// Keeps the two entries the edit is about to overwrite, so that a failure can
// put them back. Entries of the other authentication kind are not touched.
void AccountRegistrar::readPrevious(const QString& smtpSecret, const QString& imapSecret)
{
    QPointer<AccountRegistrar> self(this);
    const QString smtp = smtpKey(pending);
    const QString imap = imapKey(pending);
    // missingIsEmpty is true, so an absent entry is recorded with an empty value. A read failure
    // goes straight to finishSave because nothing has been written yet.
    credentials->read(
        smtp,
        [self, smtp, imap, smtpSecret, imapSecret](QString smtpValue, QString error) {
            if (!self)
                return;
            if (!error.isEmpty()) {
                self->finishSave(error);
                return;
            }
            self->previous.append({smtp, smtpValue});
            self->credentials->read(
                imap,
                [self, imap, smtpSecret, imapSecret](QString imapValue, QString error) {
                    if (!self)
                        return;
                    if (!error.isEmpty()) {
                        self->finishSave(error);
                        return;
                    }
                    self->previous.append({imap, imapValue});
                    self->store(self->pending, smtpSecret, imapSecret);
                },
                true);
        },
        true);
}

void AccountRegistrar::store(const Account& account, const QString& smtpSecret,
                             const QString& imapSecret)
{
    QPointer<AccountRegistrar> self(this);
    const QString smtp = smtpKey(account);
    // IMAP is written before SMTP, and the database is touched only after both succeed; a failure
    // at either write rolls back both keys.
    credentials->write(
        imapKey(account), imapSecret, [self, smtp, smtpSecret](QString, QString error) {
            if (!self)
                return;
            if (!error.isEmpty()) {
                self->rollback(error);
                return;
            }
            self->credentials->write(smtp, smtpSecret, [self](QString, QString error) {
                if (!self)
                    return;
                if (!error.isEmpty()) {
                    self->rollback(error);
                    return;
                }
                if (self->editing)
                    self->repository->updateAccountConfig(self->pending);
                else
                    self->repository->insertAccount(self->pending);
            });
        });
}

void AccountRegistrar::repositoryInserted(const QString& id)
{
    // Signals about other accounts, or arriving when no save is running, are ignored.
    if (saving && id == pending.id)
        finishSave({});
}

void AccountRegistrar::repositoryFailed(StoreOperation operation, const QString& accountId,
                                        const QString& error)
{
    if (saving && operation == StoreOperation::SaveAccount && accountId == pending.id)
        rollback(error);
}

void AccountRegistrar::rollback(const QString& error)
{
    if (editing) {
        QStringList keys;
        for (const auto& entry : qAsConst(previous))
            keys << entry.first;
        restoreNext(keys, error);
        return;
    }
    QPointer<AccountRegistrar> self(this);
    const QString imap = imapKey(pending);
    // Both keys are removed even if only the IMAP one was written; CredentialStore counts a
    // missing entry as removed. The original error is kept, and a note with the account id is
    // added if either removal fails.
    credentials->remove(smtpKey(pending), [self, imap, error](QString, QString smtpError) {
        if (!self)
            return;
        self->credentials->remove(imap, [self, error, smtpError](QString, QString imapError) {
            if (!self)
                return;
            QString result = error;
            if (!smtpError.isEmpty() || !imapError.isEmpty())
                result += QStringLiteral("\n一部の秘密情報を削除できませんでした。アカウントID: ") +
                          self->pending.id;
            self->finishSave(result);
        });
    });
}

// Restores one key per call and recurses from the callback, so the keys are handled strictly in
// order. For the keys [smtp, imap], with the SMTP restore failing, the message grows by one note
// and the IMAP key is still restored before finishSave.
void AccountRegistrar::restoreNext(QStringList keys, QString error)
{
    if (keys.isEmpty()) {
        finishSave(error);
        return;
    }
    const QString key = keys.takeFirst();
    QString value;
    // If a key occurs twice, the last value read wins.
    for (const auto& entry : qAsConst(previous)) {
        if (entry.first == key)
            value = entry.second;
    }
    QPointer<AccountRegistrar> self(this);
    const auto next = [self, keys, error](QString, QString stepError) {
        if (!self)
            return;
        QString result = error;
        if (!stepError.isEmpty())
            result += QStringLiteral("\n秘密情報の復元に失敗しました。再設定が必要です。");
        self->restoreNext(keys, result);
    };
    // An entry that did not exist before the edit is removed, not left empty.
    if (value.isEmpty())
        credentials->remove(key, next);
    else
        credentials->write(key, value, next);
}

void AccountRegistrar::finishSave(const QString& error)
{
    // The id is copied before pending is reset because finished carries it. State is cleared
    // before the emit, so a slot may start the next save at once.
    const QString id = pending.id;
    saving = false;
    editing = false;
    pending = Account();
    previous.clear();
    emit finished(id, error);
}

} // namespace quillbrook
