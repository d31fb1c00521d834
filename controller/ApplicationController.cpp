/*
 * Wires the main window, the account repository, the mail services and the credential store
 * together, turning window requests into store calls or service work and store results back into
 * window updates. The constructor builds the collaborators, loads settings, connects signals and
 * only then adds the update workers. Most store results end by reloading the account's folder
 * cache and asking the window for its page again. Shutdown runs once: it cuts the window off,
 * holds the refresh scheduler, stops every service under one shared deadline and closes the store
 * last, and the destructor calls it before deleting what remains.
 */
#include "ApplicationController.h"

#include "AccountDocument.h"
#include "AccountRegistrar.h"
#include "AccountRepository.h"
#include "AuthenticationBroker.h"
#include "ControllerTexts.h"
#include "CredentialStore.h"
#include "Diagnostics.h"
#include "DisplayText.h"
#include "DownloadHistoryDialog.h"
#include "FolderTokens.h"
#include "MailService.h"
#include "MainWindow.h"
#include "RefreshScheduler.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonValue>
#include <QMessageBox>
#include <QSettings>
#include <QUndoStack>

namespace quillbrook {

namespace {

const QString serviceName = QStringLiteral("Quillbrook");
// A cancelled operation stops at its next poll, and a connection it gives up
// is closed within seconds; this leaves room for the slowest of them.
constexpr int serviceStopMilliseconds = 20000;

} // namespace

ApplicationController::ApplicationController(MainWindow* window, const QString& databasePath,
                                             const QString& saslPluginDirectory, QObject* parent,
                                             const OAuthConfiguration& oauthConfiguration)
    : QObject(parent), window(window), saslPluginDirectory(saslPluginDirectory),
      oauthConfiguration(oauthConfiguration)
{
    registerMetaTypes();
    repository = new AccountRepository(databasePath, this);
    credentialStore = new CredentialStore(serviceName, this);
    registrar = new AccountRegistrar(repository, credentialStore, this);
    mailService = new MailService(saslPluginDirectory, this);
    // Connection tests and deletions each get their own service, so operationBusy can judge them
    // apart from the main service's work and neither waits behind it.
    testService = new MailService(saslPluginDirectory, this);
    deletionService = new MailService(saslPluginDirectory, this);
    broker = new AuthenticationBroker(credentialStore, this, oauthConfiguration);
    // The recovery file lives in the database's directory, so each database path has its own.
    recovery = new ComposeRecovery(
        QFileInfo(databasePath).absolutePath() + QStringLiteral("/compose-recovery.dat"), this);
    folderTokens = new FolderTokens(this);
    undoStack = new QUndoStack(this);
    // Beyond 1000 commands QUndoStack drops the oldest, so the history's memory stays bounded.
    undoStack->setUndoLimit(1000);
    connect(undoStack, &QUndoStack::canUndoChanged, this, &ApplicationController::updateUndoRedo);
    connect(undoStack, &QUndoStack::canRedoChanged, this, &ApplicationController::updateUndoRedo);

    if (window) {
        // Restored before messageColumnsChanged is connected, so the restore itself cannot write
        // the settings back through saveMessageColumns.
        window->restoreMessageColumns(QSettings().value(settingkeys::messageColumns).toByteArray());
        connect(window, &MainWindow::messageColumnsChanged, this,
                &ApplicationController::saveMessageColumns);
    }
    // Settings are loaded first: the window applies them below, and the worker loop reads
    // parallelUpdates, which loadSettings has already brought within limits.
    loadSettings();
    createRefreshScheduler();
    if (window)
        window->applySettings(settings);
    // Read at startup without opening the settings dialog; the secret reaches the broker only when
    // the read answers.
    readGoogleClientSecret(false);

    connectStore();
    connectWindow();
    // One extra MailService per parallel update, e.g. parallelUpdates 3 gives three workers beside
    // the three fixed services.
    for (int i = 0; i < settings.parallelUpdates; ++i)
        addWorker(new MailService(saslPluginDirectory, this));
}

ApplicationController::~ApplicationController()
{
    // shutdown returns at once when it has already run, so an explicit earlier call is not
    // repeated.
    shutdown();
    // Every thread has ended by now: what remains is only released.
    qDeleteAll(workers);
    workers.clear();
    // A service still running after the stop deadline was taken out of workers and its member set
    // to null, so these deletes skip it; the registrar goes before the repository and credential
    // store it was given.
    delete mailService;
    delete testService;
    delete deletionService;
    delete broker;
    delete registrar;
    delete credentialStore;
    delete repository;
}

void ApplicationController::shutdown()
{
    if (shuttingDown)
        return;
    shuttingDown = true;
    // Results still in flight no longer reach the window, and its requests
    // (an automatic refresh, a page) no longer start anything.
    if (window) {
        // Disconnects both ways: store results stop reaching the window, and window requests stop
        // reaching this controller or the store directly.
        repository->disconnect(window);
        window->disconnect(this);
        window->disconnect(repository);
    }
    repository->disconnect(this);
    // Held and cancelled before the services stop, so no new refresh is started on a service that
    // is being stopped.
    refreshScheduler->setHeld(true);
    refreshScheduler->cancel();
    stopServices();
    recovery->flush();
    // The history ends with the program: its commands give their message
    // handles back, and the store runs those requests before it closes.
    undoStack->clear();
    repository->shutdown();
}

QList<MailService*> ApplicationController::services() const
{
    // Workers first, then the three fixed services; stopServices treats them all alike.
    QList<MailService*> all = workers;
    all << mailService << testService << deletionService;
    return all;
}

void ApplicationController::stopServices()
{
    const QList<MailService*> all = services();
    // All are cancelled before any is waited for, so they end side by side.
    for (MailService* service : all) {
        // Disconnected first, so whatever a stopping service still emits reaches no controller
        // slot.
        service->disconnect(this);
        service->stop();
    }
    // One deadline for all: the total wait is at most 20 s, not 20 s per service; if the first
    // takes 15 s, the rest share the remaining 5 s.
    const QDeadlineTimer deadline(serviceStopMilliseconds);
    for (MailService* service : all) {
        if (service->waitStopped(deadline))
            continue;
        // Destroying it under its running thread would end the program
        // abruptly; it is left to the end of the process instead.
        diagnostics::record("shutdown-service-still-running");
        // Taken off this object's children, out of workers and out of the three members, so
        // neither QObject cleanup nor the destructor deletes it.
        service->setParent(nullptr);
        workers.removeOne(service);
        for (MailService** member : {&mailService, &testService, &deletionService}) {
            if (*member == service)
                *member = nullptr;
        }
    }
}

void ApplicationController::loadSettings()
{
    using namespace settingkeys;
    QSettings store;
    // Reads an integer setting, falling back to its declared default when the key is absent.
    const auto number = [&store](const Number& setting) {
        return store.value(setting.key, setting.defaultValue).toInt();
    };
    settings.pageSize = number(pageSize);
    settings.refreshSeconds = number(refreshSeconds);
    settings.googleClientId = store.value(googleClientId).toString();
    settings.parallelUpdates = number(parallelUpdates);
    settings.microsoftClientId = store.value(microsoftClientId).toString();
    // Without a stored choice, the flag defaults to true exactly when no client id is stored.
    settings.googleUseDefault =
        store.value(googleUseDefault, settings.googleClientId.isEmpty()).toBool();
    settings.microsoftUseDefault =
        store.value(microsoftUseDefault, settings.microsoftClientId.isEmpty()).toBool();
    // Any one number out of limits resets all three to their defaults together; the client ids and
    // flags are kept.
    if (!settings.isWithinLimits()) {
        settings.pageSize = pageSize.defaultValue;
        settings.refreshSeconds = refreshSeconds.defaultValue;
        settings.parallelUpdates = parallelUpdates.defaultValue;
    }
}

void ApplicationController::readGoogleClientSecret(bool openSettingsAfterwards)
{
    // A second call while a read is pending is dropped, including its request to open the settings
    // afterwards.
    if (secretsReading)
        return;
    secretsReading = true;
    // The callback may run after the controller is gone; the QPointer turns it into a no-op then.
    QPointer<ApplicationController> self(this);
    credentialStore->read(
        googleClientSecretKey(),
        [self, openSettingsAfterwards](const QString& value, const QString& error) {
            if (!self)
                return;
            self->secretsReading = false;
            // On error the flag is cleared so a later call can retry, but secretsReady stays as it
            // was and no dialog opens.
            if (!error.isEmpty()) {
                self->showStatus(texts::controller::settingsSecretUnreadablePrefix + error);
                return;
            }
            // A null value, meaning no stored secret, becomes an empty non-null string before it
            // reaches the broker.
            self->googleClientSecret = value.isNull() ? QStringLiteral("") : value;
            self->broker->setClientSettings(self->settings, self->googleClientSecret);
            self->secretsReady = true;
            if (openSettingsAfterwards)
                self->openSystemSettings();
        },
        true);
}

void ApplicationController::connectStore()
{
    connect(repository, &AccountRepository::localOperationFinished, this,
            &ApplicationController::localOperationFinished);
    connect(repository, &AccountRepository::flagsUpdated, this,
            &ApplicationController::flagsUpdated);
    if (window) {
        window->setAccountStorageAvailable(true);
        window->setDownloadHistoryAvailable(true);
    }
    connect(repository, &AccountRepository::loaded, this, &ApplicationController::accountsLoaded);
    connect(repository, &AccountRepository::failed, this, &ApplicationController::storeFailed);
    connect(repository, &AccountRepository::cacheLoaded, this, &ApplicationController::cacheLoaded);
    connect(repository, &AccountRepository::removed, this, [this](const QString& id) {
        // The broker forgets the account before its stored secrets are removed.
        broker->invalidate(id);
        removeSecrets(id, 0);
    });
    connect(repository, &AccountRepository::folderQueued, this,
            &ApplicationController::folderQueued);
    // Without a folder the account itself was never fetched: its first
    // refresh covers every folder, a targeted one would have nothing to do.
    connect(repository, &AccountRepository::initialFetchRequired, this,
            [this](const QString& id, const QString& folder) {
                enqueueRefresh(id, folder, false, !folder.isEmpty());
            });
    connect(repository, &AccountRepository::attachmentStarted, this, [this](const QString& name) {
        showStatus(displayLine(name) + texts::controller::downloadingSuffix);
    });
    connect(repository, &AccountRepository::attachmentSaved, this,
            &ApplicationController::attachmentSaved);
    connect(repository, &AccountRepository::historyLoaded, this,
            [this](const QList<DownloadEntry>& entries) {
                if (historyDialog)
                    historyDialog->setEntries(entries);
            });
}

void ApplicationController::connectWindow()
{
    MainWindow* w = window;
    if (!w)
        return;
    AccountRepository* store = repository;
    connect(w, &MainWindow::systemSettingsRequested, this,
            &ApplicationController::openSystemSettings);
    // Pages and messages go straight between window and store; these are the connections shutdown
    // cuts with window->disconnect(repository) and repository->disconnect(window).
    connect(w, &MainWindow::pageRequested, store, &AccountRepository::loadPage);
    connect(store, &AccountRepository::pageLoaded, w, &MainWindow::showPage);
    connect(w, &MainWindow::messageRequested, store, &AccountRepository::loadMessage);
    connect(store, &AccountRepository::messageLoaded, w, &MainWindow::showLoadedMessage);
    connect(w, &MainWindow::messageFlagRequested, this, &ApplicationController::changeFlag);
    connect(w, &MainWindow::automaticFlagRequested, store, &AccountRepository::setFlag);
    connect(w, &MainWindow::messageDeleteRequested, this, &ApplicationController::deleteMessages);
    connect(deletionService, &MailService::messageDeleted, this,
            &ApplicationController::messageDeleted);
    connect(w, &MainWindow::messageMoveBatchStarted, this, &ApplicationController::beginMoveBatch);
    connect(w, &MainWindow::messageMoveBatchFinished, this, &ApplicationController::endMoveBatch);
    connect(w, &MainWindow::messageMoveRequested, this, &ApplicationController::moveMessage);
    connect(w, &MainWindow::folderMoveRequested, this, &ApplicationController::moveFolder);
    connect(w, &MainWindow::addAccountRequested, this, [this] { openAccount(QString()); });
    connect(w, &MainWindow::editAccountRequested, this, &ApplicationController::openAccount);
    connect(w, &MainWindow::deleteAccountRequested, this, &ApplicationController::deleteAccount);
    connect(w, &MainWindow::folderOperationRequested, this,
            &ApplicationController::folderOperation);
    connect(w, &MainWindow::reauthorizeRequested, this, &ApplicationController::reauthorize);
    connect(w, &MainWindow::downloadRequested, this, &ApplicationController::downloadAttachment);
    connect(w, &MainWindow::historyRequested, this, &ApplicationController::openHistory);
    connect(w, &MainWindow::composeRequested, this, &ApplicationController::composeRequested);
    connect(w, &MainWindow::messageComposeRequested, this,
            &ApplicationController::messageComposeRequested);
    connect(store, &AccountRepository::composeMessageLoaded, this,
            &ApplicationController::composeMessageLoaded);
    connect(w, &MainWindow::accountOrderChanged, store, &AccountRepository::reorderAccounts);
    connect(w, &MainWindow::undoRedoRequested, this, &ApplicationController::routeUndoRedo);
    // A plain refresh only asks the store to check for a needed first fetch; the store answers
    // through initialFetchRequired, connected in connectStore.
    connect(w, &MainWindow::refreshRequested, store, &AccountRepository::checkInitialFetch);
    connect(w, &MainWindow::targetRefreshRequested, this,
            [this](const QString& id, const QString& folder, bool full) {
                // An empty folder means a refresh of the whole account, not a targeted one.
                enqueueRefresh(id, folder, full, !folder.isEmpty());
            });
    connect(w, &MainWindow::refreshAllRequested, this, [this] { refreshAll(false); });
    connect(w, &MainWindow::fullRefreshRequested, this, [this] { refreshAll(true); });
    connect(w, &MainWindow::cancelRefreshRequested, this, &ApplicationController::cancelRefresh);
    connect(registrar, &AccountRegistrar::finished, this, &ApplicationController::accountSaved);
    connect(testService, &MailService::finished, this, &ApplicationController::connectionTested);
}

void ApplicationController::showStatus(const QString& text)
{
    if (window)
        window->showStatus(text);
}

bool ApplicationController::operationBusy(OperationKind kind) const
{
    // Each kind is judged by the service that runs it: tests by testService, deletions by
    // deletionService, everything else by mailService; busyOperations can mark a kind busy even
    // while its service is idle.
    const MailService* service = kind == OperationKind::ConnectionTest ? testService
                                 : kind == OperationKind::Deletion     ? deletionService
                                                                       : mailService;
    return busyOperations.contains(kind) || service->isBusy();
}

void ApplicationController::showMessageBox(const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, window);
    // Plain text keeps error strings from being read as markup; open() with WA_DeleteOnClose shows
    // the box window-modal without blocking and frees it once closed.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void ApplicationController::accountsLoaded(const QList<Account>& loaded)
{
    // Each listed account's receiving server, in the form the store compares.
    QHash<QString, QJsonValue> previous;
    // Captured before accounts is replaced, so each account that stays can be compared with its
    // former receiving server.
    for (const Account& account : qAsConst(accounts))
        previous.insert(account.id, accountToJson(account).value(QLatin1String("imap")));
    accounts.clear();
    for (const Account& account : loaded) {
        // Accounts in the middle of removal stay hidden even when a reload still lists them.
        if (!removingAccounts.contains(account.id))
            accounts.append(account);
    }
    if (window)
        window->setAccounts(accounts);
    QStringList order;
    for (const Account& account : qAsConst(accounts))
        order.append(account.id);
    refreshScheduler->setAccountOrder(order);
    for (const Account& account : qAsConst(accounts)) {
        const auto before = previous.constFind(account.id);
        // Known accounts only check for a changed receiving server; new ones load their folder
        // cache and, if marked, get one whole-account refresh.
        if (before != previous.cend()) {
            if (*before != accountToJson(account).value(QLatin1String("imap")))
                receivingServerChanged(account.id);
            continue;
        }
        repository->loadFolderCache(account.id, true);
        // remove() returns true only when the id was in the set, so the first refresh is queued at
        // most once per marking.
        if (firstRefreshAccounts.remove(account.id))
            enqueueRefresh(account.id, QString(), false, false);
    }
    // Runs after every accounts load, even when the list did not change.
    offerComposeRecovery();
}

void ApplicationController::storeFailed(StoreOperation operation, const QString& accountId,
                                        const QString& error)
{
    switch (operation) {
    case StoreOperation::LoadAccounts:
        if (window)
            window->setAccountStorageAvailable(false);
        showStatus(texts::controller::accountsUnreadablePrefix + error);
        break;
    case StoreOperation::LoadFolderCache:
        showStatus(texts::controller::cacheUnreadablePrefix + error);
        break;
    case StoreOperation::ReorderAccounts:
        showMessageBox(texts::controller::orderNotSavedTitle, error);
        // Reloading resets the window's list to the order the store still holds.
        repository->loadAccounts();
        break;
    case StoreOperation::LoadHistory:
        showMessageBox(texts::controller::historyUnreadableTitle, error);
        break;
    case StoreOperation::RemoveAccount:
        accountRemovalFailed(accountId);
        break;
    case StoreOperation::SaveAccount:
        // The account registrar answers for its own saves.
        break;
    }
}

void ApplicationController::localOperationFinished(const QString& accountId, const QString& error)
{
    // The error is kept for the account rather than shown now; the cache is reloaded either way,
    // so the window matches the store.
    if (!error.isEmpty())
        pendingErrors.insert(accountId, error);
    repository->loadFolderCache(accountId, true);
    if (window)
        window->requestPage(false);
    updateUndoRedo();
}

void ApplicationController::flagsUpdated(const MailRecord& identity, const QString& error)
{
    // Success reloads the account's cache; a failure is only shown, and the page is requested in
    // both cases.
    if (error.isEmpty())
        repository->loadFolderCache(identity.accountId, true);
    else
        showStatus(error);
    if (window)
        window->requestPage(false);
}

void ApplicationController::folderQueued(const QString& accountId, const QString& error)
{
    if (!error.isEmpty()) {
        // A failed folder change drops the selection the window was holding for it.
        if (window)
            window->clearPendingSelection();
        pendingErrors.insert(accountId, error);
    }
    repository->loadFolderCache(accountId, true);
    if (window)
        window->requestPage(false);
    if (!error.isEmpty())
        showStatus(texts::controller::folderChangeFailedPrefix + error);
}

void ApplicationController::updateUndoRedo()
{
    if (window)
        window->setUndoRedoAvailable(undoStack->canUndo(), undoStack->canRedo());
}

void ApplicationController::routeUndoRedo(bool redo)
{
    if (redo)
        undoStack->redo();
    else
        undoStack->undo();
    updateUndoRedo();
}

void ApplicationController::saveMessageColumns()
{
    if (!window)
        return;
    QSettings store;
    store.setValue(settingkeys::messageColumns, window->messageColumnsState());
    // sync() writes at once, so status() reports a failed write while the user can still be told.
    store.sync();
    if (store.status() != QSettings::NoError)
        showStatus(texts::controller::columnsNotSaved);
}

} // namespace quillbrook
