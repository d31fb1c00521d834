/*
 * Maps the vocabulary enums to and from the texts and column numbers they are stored or shown as.
 * The column numbers and the folder-operation texts each come from one set of constants or one
 * table here, so both directions of a conversion read the same source.
 */
#include "Vocabulary.h"

namespace quillbrook {

namespace {

// These are the message list's sortable columns; sortKeyForColumn turns any other column number
// into the date key.
constexpr int subjectColumn = 3;
constexpr int senderNameColumn = 4;
constexpr int senderAddressColumn = 5;
constexpr int dateColumn = 6;

struct FolderOperationName
{
    FolderOperation operation;
    QLatin1String text;
};

// Both folderOperationText and folderOperationFromText scan this table, so a row added here makes
// a new operation both writable and readable.
constexpr FolderOperationName folderOperationNames[] = {
    {FolderOperation::Create, QLatin1String("create")},
    {FolderOperation::Rename, QLatin1String("rename")},
    {FolderOperation::Delete, QLatin1String("delete")},
    {FolderOperation::DeleteEmpty, QLatin1String("delete-empty")},
};

} // namespace

QString serverSideText(ServerSide side)
{
    switch (side) {
    case ServerSide::Imap:
        return QStringLiteral("imap");
    case ServerSide::Smtp:
        break;
    }
    // Smtp, and any value outside the enum, gives "smtp".
    return QStringLiteral("smtp");
}

MessageSortKey sortKeyForColumn(int column)
{
    switch (column) {
    case subjectColumn:
        return MessageSortKey::Subject;
    case senderNameColumn:
        return MessageSortKey::SenderName;
    case senderAddressColumn:
        return MessageSortKey::SenderAddress;
    default:
        return MessageSortKey::Date;
    }
}

int columnForSortKey(MessageSortKey key)
{
    switch (key) {
    case MessageSortKey::Subject:
        return subjectColumn;
    case MessageSortKey::SenderName:
        return senderNameColumn;
    case MessageSortKey::SenderAddress:
        return senderAddressColumn;
    case MessageSortKey::Date:
        break;
    }
    return dateColumn;
}

QString folderOperationText(FolderOperation operation)
{
    for (const FolderOperationName& name : folderOperationNames) {
        if (name.operation == operation)
            return name.text;
    }
    // An operation without a row in the table gives an empty text.
    return {};
}

bool folderOperationFromText(const QString& text, FolderOperation& operation)
{
    for (const FolderOperationName& name : folderOperationNames) {
        if (text == name.text) {
            operation = name.operation;
            return true;
        }
    }
    return false;
}

} // namespace quillbrook
