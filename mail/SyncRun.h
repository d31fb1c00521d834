#pragma once

#include "FolderPass.h"
#include "Records.h"
#include "SyncBudget.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace quillbrook {

class AccountRepository;

struct SyncRequest
{
    Account account;
    QString secret;
    QString folder;
    AccountRepository* store = nullptr;
    SyncMode mode = SyncMode::FullFolder;
    std::shared_ptr<SyncBudget> budget;
    QString saslPluginDirectory;
};

// The service's side of a run: its signals and the counters it shares with
// the controller's scheduling.
struct SyncHooks
{
    std::function<void(const QString& folder, qint64 completed, qint64 total)> progress;
    std::function<void(const QString& folder)> folderFinished;
    std::function<void()> capacityChanged;
    std::atomic<int>* connectionAllowance = nullptr;
    std::atomic<int>* connectionDemand = nullptr;
    const std::atomic<int>* cancelFlag = nullptr;
};

struct SyncOutcome
{
    QString error;
    QString folder; // the folder the run reports
    QList<MailFolder> folders;
    QList<MailRecord> messages; // only without a store
};

// One whole synchronization run on the calling (non-GUI) thread: folder
// list, replay of pending operations, folder passes with resume and retry,
// extra worker connections within the budget.
SyncOutcome runSynchronization(const SyncRequest& request, const SyncHooks& hooks);

} // namespace quillbrook
