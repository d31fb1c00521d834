#pragma once

#include <QMetaType>
#include <QString>

// The closed sets of meanings that cross layers, as types. The numbers and
// texts they are stored as (account document, database rows, the message
// list's column numbers) appear only in the conversion functions below.
namespace quillbrook {

// Which folders a synchronization covers and how: a full pass considers
// every message, a recent pass those dated after the newest cached one.
enum class SyncMode : int {
    FullFolder = 0,   // the given folder, or the default one
    RecentAll = 1,    // every selectable folder, recent passes
    FullAll = 2,      // every selectable folder, full passes
    RecentFolder = 3, // the given folder, recent pass
};

constexpr bool isRecentMode(SyncMode mode)
{
    return mode == SyncMode::RecentAll || mode == SyncMode::RecentFolder;
}

// The modes that synchronize one given folder rather than all of them.
constexpr bool isSingleFolderMode(SyncMode mode)
{
    return mode == SyncMode::FullFolder || mode == SyncMode::RecentFolder;
}

// How an account logs in to one server.
enum class Authentication : int {
    Plain = 0,
    Login = 1,
    OAuth2 = 2,
};

// How the connection to one server is secured.
enum class Encryption : int {
    None = 0,
    Tls = 1,      // implicit TLS from the first byte
    StartTls = 2, // upgraded after the greeting
};

// The account document stores both as integers. A stored number outside the
// set is carried as it is, so that validation can reject it with its own
// message instead of the document reader guessing.
constexpr Authentication authenticationFromStored(int stored)
{
    return static_cast<Authentication>(stored);
}
constexpr int storedAuthentication(Authentication authentication)
{
    return static_cast<int>(authentication);
}
constexpr bool isKnown(Authentication authentication)
{
    return authentication == Authentication::Plain || authentication == Authentication::Login ||
           authentication == Authentication::OAuth2;
}

constexpr Encryption encryptionFromStored(int stored)
{
    return static_cast<Encryption>(stored);
}
constexpr int storedEncryption(Encryption encryption)
{
    return static_cast<int>(encryption);
}
constexpr bool isKnown(Encryption encryption)
{
    return encryption == Encryption::None || encryption == Encryption::Tls ||
           encryption == Encryption::StartTls;
}

// The two servers of an account: receiving (IMAP) and sending (SMTP).
enum class ServerSide {
    Imap,
    Smtp,
};

// The texts credential keys hold ("imap", "smtp").
QString serverSideText(ServerSide side);

// What the message list is sorted by; ties go by UID.
enum class MessageSortKey {
    Subject,
    SenderName,
    SenderAddress,
    Date,
};

// The message list's column numbers: 3 subject, 4 sender name, 5 sender
// address, 6 date; any other column sorts by date.
MessageSortKey sortKeyForColumn(int column);
int columnForSortKey(MessageSortKey key);

// A local folder operation waiting to be replayed on the server.
enum class FolderOperation {
    Create,      // the destination
    Rename,      // the source to the destination (also a move in the tree)
    Delete,      // the source and everything below it
    DeleteEmpty, // the undo of a creation: the source, only while still empty
};

// The texts the database stores ("create", "rename", "delete",
// "delete-empty"). Reading gives false for any other text.
QString folderOperationText(FolderOperation operation);
bool folderOperationFromText(const QString& text, FolderOperation& operation);

// The store requests whose failure is reported by one signal, with the
// account concerned where there is one.
enum class StoreOperation {
    LoadAccounts,
    SaveAccount, // an insert or a configuration update
    RemoveAccount,
    ReorderAccounts,
    LoadFolderCache,
    LoadHistory,
};

// User-visible texts about this vocabulary, shared by several layers.
namespace texts {
inline const QString unknownAuthentication = QStringLiteral("不明な認証方式です。");
// The name shown and saved for an attachment that carries none.
inline const QString unnamedAttachment = QStringLiteral("添付ファイル");
} // namespace texts

} // namespace quillbrook

Q_DECLARE_METATYPE(quillbrook::SyncMode)
Q_DECLARE_METATYPE(quillbrook::Authentication)
Q_DECLARE_METATYPE(quillbrook::Encryption)
Q_DECLARE_METATYPE(quillbrook::ServerSide)
Q_DECLARE_METATYPE(quillbrook::MessageSortKey)
Q_DECLARE_METATYPE(quillbrook::FolderOperation)
Q_DECLARE_METATYPE(quillbrook::StoreOperation)
