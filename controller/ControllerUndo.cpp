// Undoable mail operations: message moves and flags, folder moves and
// creation, each recorded in the store as a pending operation. Commands name
// folders by tokens, so that a later rename or move retargets them, and
// messages by handles the store resolves to their current place; both live
// as long as the command that uses them.

#include "AccountRepository.h"
#include "ApplicationController.h"
#include "ControllerTexts.h"
#include "FolderTokens.h"
#include "MainWindow.h"

#include <QUndoCommand>
#include <QUndoStack>
#include <QUuid>

#include <functional>

namespace quillbrook {

namespace {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

class OperationCommand : public QUndoCommand
{
public:
    OperationCommand(const QString& text, std::function<void()> undoAction,
                     std::function<void()> redoAction, std::function<void()> discardAction = {})
        : QUndoCommand(text), undoAction(std::move(undoAction)), redoAction(std::move(redoAction)),
          discardAction(std::move(discardAction))
    {}
    // A command that leaves the history (limit, clear, a new branch) gives
    // back its folder tokens and message handle, so that neither the token
    // table nor the store's handle table keeps growing.
    ~OperationCommand() override
    {
        if (discardAction)
            discardAction();
    }
    void undo() override { undoAction(); }
    void redo() override { redoAction(); }

private:
    std::function<void()> undoAction;
    std::function<void()> redoAction;
    std::function<void()> discardAction;
};

} // namespace

std::function<void()> ApplicationController::commandReleaser(const QStringList& tokens,
                                                             const QString& handle)
{
    // The stack may be destroyed after the table and the store: what is
    // gone then has nothing left to release.
    QPointer<FolderTokens> table(folderTokens);
    QPointer<AccountRepository> store(repository);
    return [table, store, tokens, handle] {
        if (table) {
            for (const QString& token : tokens)
                table->giveBack(token);
        }
        if (store && !handle.isEmpty())
            store->forgetHandle(handle);
    };
}

void ApplicationController::pushCommand(QUndoCommand* command)
{
    // A batch (the moves of a drop or of a selection, or one flag change of
    // several messages) forms one step named like its commands, begun only
    // when one of them does something: a drop onto the folder the messages
    // are in leaves no step.
    if (moveBatchOpen && !moveMacroBegun) {
        undoStack->beginMacro(command->text());
        moveMacroBegun = true;
    }
    undoStack->push(command);
}

void ApplicationController::beginMoveBatch()
{
    moveBatchOpen = true;
    moveMacroBegun = false;
}

void ApplicationController::endMoveBatch()
{
    if (moveMacroBegun)
        undoStack->endMacro();
    moveBatchOpen = false;
    moveMacroBegun = false;
}

void ApplicationController::changeFlag(const MailRecord& identity, bool importantFlag, bool enabled)
{
    const QString handle = newUuid();
    const bool previous = importantFlag ? identity.important : identity.seen;
    AccountRepository* store = repository;
    pushCommand(new OperationCommand(
        texts::controller::flagChange,
        [store, handle, identity, importantFlag, previous] {
            store->setFlagByHandle(handle, identity, importantFlag, previous);
        },
        [store, handle, identity, importantFlag, enabled] {
            store->setFlagByHandle(handle, identity, importantFlag, enabled);
        },
        commandReleaser({}, handle)));
}

void ApplicationController::moveMessage(const MailRecord& identity, const QString& destination)
{
    if (identity.folder == destination || removingAccounts.contains(identity.accountId))
        return;
    const QString handle = newUuid();
    const QString sourceToken = folderTokens->take(identity.accountId, identity.folder);
    const QString destinationToken = folderTokens->take(identity.accountId, destination);
    AccountRepository* store = repository;
    const FolderTokens* tokens = folderTokens;
    pushCommand(new OperationCommand(
        texts::controller::messageMove,
        [store, handle, identity, tokens, sourceToken] {
            store->queueMove(handle, identity, tokens->folder(sourceToken));
        },
        [store, handle, identity, tokens, destinationToken] {
            store->queueMove(handle, identity, tokens->folder(destinationToken));
        },
        commandReleaser({sourceToken, destinationToken}, handle)));
}

void ApplicationController::moveFolder(const QString& accountId, const QString& source,
                                       const QString& parent, QChar separator)
{
    const int cut = source.lastIndexOf(separator);
    const QString oldParent = cut >= 0 ? source.left(cut) : QString();
    if (oldParent == parent)
        return;
    const QString sourceToken = folderTokens->take(accountId, source);
    const QString oldParentToken = folderTokens->take(accountId, oldParent);
    const QString newParentToken = folderTokens->take(accountId, parent);
    undoStack->push(new OperationCommand(
        texts::controller::folderMove,
        [this, sourceToken, oldParentToken, separator] {
            moveFolderByTokens(sourceToken, oldParentToken, separator);
        },
        [this, sourceToken, newParentToken, separator] {
            moveFolderByTokens(sourceToken, newParentToken, separator);
        },
        commandReleaser({sourceToken, oldParentToken, newParentToken})));
}

void ApplicationController::moveFolderByTokens(const QString& folderToken,
                                               const QString& parentToken, QChar separator)
{
    const FolderRef folder = folderTokens->value(folderToken);
    const QString parentPath = folderTokens->folder(parentToken);
    const QString leaf = folder.folder.mid(folder.folder.lastIndexOf(separator) + 1);
    const QString newPath = parentPath.isEmpty() ? leaf : parentPath + separator + leaf;
    if (newPath != folder.folder)
        applyFolderOperation(folder.accountId, FolderOperation::Rename, folder.folder, newPath);
}

void ApplicationController::folderOperation(const QString& accountId, FolderOperation operation,
                                            const QString& source, const QString& destination)
{
    if (removingAccounts.contains(accountId))
        return;
    if (operation != FolderOperation::Create) {
        applyFolderOperation(accountId, operation, source, destination);
        return;
    }
    const QString token = folderTokens->take(accountId, destination);
    AccountRepository* store = repository;
    const FolderTokens* tokens = folderTokens;
    undoStack->push(new OperationCommand(
        texts::controller::folderCreation,
        [store, accountId, tokens, token] {
            store->revertFolderCreation(accountId, tokens->folder(token));
        },
        [store, accountId, tokens, token] {
            store->queueFolderOperation(accountId, FolderOperation::Create, QString(),
                                        tokens->folder(token));
        },
        commandReleaser({token})));
}

void ApplicationController::applyFolderOperation(const QString& accountId,
                                                 FolderOperation operation, const QString& source,
                                                 const QString& destination)
{
    repository->queueFolderOperation(accountId, operation, source, destination);
    if (operation != FolderOperation::Rename)
        return;
    const QChar separator = window ? window->folderSeparator(accountId, source) : QChar();
    folderTokens->renameFolder(accountId, source, destination, separator);
    if (window)
        window->followFolderMove(accountId, source, destination);
}

} // namespace quillbrook
