// Undoable mail operations: message moves and flags, folder moves and
// creation, each recorded in the store as a pending operation. Commands name
// folders by tokens, so that a later rename or move retargets them, and
// messages by handles the store resolves to their current place.

#include "AccountRepository.h"
#include "ApplicationController.h"
#include "FolderNames.h"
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
    // its message handle back, so the store's handle table stays small.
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

QString ApplicationController::folderToken(const QString& accountId, const QString& folder)
{
    const QString token = newUuid();
    folderTokens.insert(token, {accountId, folder});
    return token;
}

std::function<void()> ApplicationController::handleForgetter(const QString& handle)
{
    QPointer<AccountRepository> store(repository);
    const bool* closing = &shuttingDown;
    return [store, handle, closing] {
        if (store && !*closing)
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
        QStringLiteral("メールフラグの変更"),
        [store, handle, identity, importantFlag, previous] {
            store->setFlagByHandle(handle, identity, importantFlag, previous);
        },
        [store, handle, identity, importantFlag, enabled] {
            store->setFlagByHandle(handle, identity, importantFlag, enabled);
        },
        handleForgetter(handle)));
}

void ApplicationController::moveMessage(const MailRecord& identity, const QString& destination)
{
    if (identity.folder == destination || removingAccounts.contains(identity.accountId))
        return;
    const QString handle = newUuid();
    const QString sourceToken = folderToken(identity.accountId, identity.folder);
    const QString destinationToken = folderToken(identity.accountId, destination);
    AccountRepository* store = repository;
    const QHash<QString, FolderRef>* tokens = &folderTokens;
    pushCommand(new OperationCommand(
        QStringLiteral("メールの移動"),
        [store, handle, identity, tokens, sourceToken] {
            store->queueMove(handle, identity, tokens->value(sourceToken).folder);
        },
        [store, handle, identity, tokens, destinationToken] {
            store->queueMove(handle, identity, tokens->value(destinationToken).folder);
        },
        handleForgetter(handle)));
}

void ApplicationController::moveFolder(const QString& accountId, const QString& source,
                                       const QString& parent, QChar separator)
{
    const QString sourceToken = folderToken(accountId, source);
    const int cut = source.lastIndexOf(separator);
    const QString oldParent = cut >= 0 ? source.left(cut) : QString();
    const QString oldParentToken = folderToken(accountId, oldParent);
    const QString newParentToken = folderToken(accountId, parent);
    if (folderTokens.value(oldParentToken).folder == parent)
        return;
    undoStack->push(new OperationCommand(
        QStringLiteral("フォルダの移動"),
        [this, sourceToken, oldParentToken, separator] {
            moveFolderByTokens(sourceToken, oldParentToken, separator);
        },
        [this, sourceToken, newParentToken, separator] {
            moveFolderByTokens(sourceToken, newParentToken, separator);
        }));
}

void ApplicationController::moveFolderByTokens(const QString& folderToken,
                                               const QString& parentToken, QChar separator)
{
    const FolderRef folder = folderTokens.value(folderToken);
    const QString parentPath = folderTokens.value(parentToken).folder;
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
    const QString token = folderToken(accountId, destination);
    AccountRepository* store = repository;
    const QHash<QString, FolderRef>* tokens = &folderTokens;
    undoStack->push(new OperationCommand(
        QStringLiteral("フォルダの作成"),
        [store, accountId, tokens, token] {
            store->revertFolderCreation(accountId, tokens->value(token).folder);
        },
        [store, accountId, tokens, token] {
            store->queueFolderOperation(accountId, FolderOperation::Create, QString(),
                                        tokens->value(token).folder);
        }));
}

void ApplicationController::applyFolderOperation(const QString& accountId,
                                                 FolderOperation operation, const QString& source,
                                                 const QString& destination)
{
    repository->queueFolderOperation(accountId, operation, source, destination);
    if (operation != FolderOperation::Rename)
        return;
    const QChar separator = window ? window->folderSeparator(accountId, source) : QChar();
    for (FolderRef& ref : folderTokens) {
        if (ref.accountId == accountId)
            ref.folder = renamedFolder(ref.folder, source, destination, separator);
    }
    if (window)
        window->followFolderMove(accountId, source, destination);
}

} // namespace quillbrook
