#pragma once

#include "SettingsKeys.h"
#include "Vocabulary.h"

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace quillbrook {

// One server endpoint of an account (the SMTP side or the IMAP side).
struct ServerSettings
{
    QString host;
    int port = 0;
    QString user;
    Authentication authentication = Authentication::Plain;
    Encryption encryption = Encryption::Tls;
    QString oauthProvider; // "google" or "microsoft"
    QString oauthClientId;
};

struct Account
{
    QString id;
    QString email;
    ServerSettings smtp;
    ServerSettings imap;

    const ServerSettings& server(ServerSide side) const
    {
        return side == ServerSide::Imap ? imap : smtp;
    }
};

struct MailFolder
{
    QString name;
    QChar separator;
    QList<QByteArray> flags;
    qint64 unread = 0;
};

struct MailBodyPart
{
    QString mediaType;
    QString text;
};

struct MailAttachment
{
    QString part; // MIME part identifier such as "1" or "1.2"
    QString name;
    QString type;
};

// Flag bits as the store keeps them in one integer.
enum MessageFlag : int {
    FlagSeen = 1,
    FlagImportant = 2,
};

// The parsed content of a message: what the received-message parser reads
// from the raw source. A cached MailRecord carries it too, so that code which
// needs only the content (a reply, the index row) takes either one.
struct MailContent
{
    QByteArray raw;
    QByteArray messageId;
    QList<QByteArray> inReplyTo;
    QList<QByteArray> references;
    QString subject;
    QString fromName;
    QString fromAddress;
    QStringList from;
    QStringList replyTo;
    bool hasReplyTo = false;
    QDateTime date;
    QStringList to;
    QStringList cc;
    QStringList bcc;
    QString headerText;
    QList<MailBodyPart> bodyParts;
    QList<MailAttachment> attachments;
};

// A message in the cache: its identity and flags beside its content. List
// rows fill only the content fields the metadata document keeps.
struct MailRecord : MailContent
{
    QString accountId;
    QString folder;
    qint64 uidValidity = 0;
    qint64 uid = 0;
    bool seen = false;
    bool important = false;
    QString storageFolder;
};

struct MailQuery
{
    QString accountId;
    QString folder;
    QString search;
    int page = 1;
    MessageSortKey sortKey = MessageSortKey::Date;
    bool importantOnly = false;
    bool unreadOnly = false;
    Qt::SortOrder sortOrder = Qt::DescendingOrder;
    qint64 requestId = 0;
    qint64 anchorUid = 0;
    qint64 anchorUidValidity = 0;
    int pageSize = settingkeys::pageSize.defaultValue;
    QString anchorStorageFolder;
};

struct MailPage
{
    MailQuery query;
    qint64 total = 0;
    QList<MailRecord> messages;
    QString error;
};

struct ComposeAttachment
{
    QString fileName;
    QString mediaType;
    QByteArray data;
    QString sourcePartId;
};

struct ComposeData
{
    QString from;
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    QString body;
    QString replySubject;
    QByteArray inReplyTo;
    QList<QByteArray> references;
    QList<ComposeAttachment> attachments;
    QByteArray sourceRaw;
};

struct DownloadEntry
{
    QString id;
    QString account;
    QString folder;
    qint64 uidValidity = 0;
    qint64 uid = 0;
    QString subject;
    QString path;
    qint64 size = 0;
    QDateTime savedAt;
    QString mime;
};

struct OAuthTokens
{
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt;
};

struct SystemSettings
{
    int pageSize = settingkeys::pageSize.defaultValue;
    int refreshSeconds = settingkeys::refreshSeconds.defaultValue;
    QString googleClientId;
    int parallelUpdates = settingkeys::parallelUpdates.defaultValue;
    QString microsoftClientId;
    bool googleUseDefault = true;
    bool microsoftUseDefault = true;

    // The three numbers lie in their ranges (SettingsKeys.h).
    bool isWithinLimits() const;

    bool operator==(const SystemSettings& other) const;
    bool operator!=(const SystemSettings& other) const { return !(*this == other); }
};

// The user interface ranks and decorates special folders in this order.
const QStringList& specialFolderNames();

inline constexpr char folderMimeType[] = "application/x-quillbrook-folder";
inline constexpr char messagesMimeType[] = "application/x-quillbrook-messages";
inline constexpr char accountOrderMimeType[] = "application/x-quillbrook-account-order";

// Registers the records with Qt's meta-type system so that they can travel in
// queued signals. Safe to call any number of times from any thread.
void registerMetaTypes();

} // namespace quillbrook

Q_DECLARE_METATYPE(quillbrook::Account)
Q_DECLARE_METATYPE(quillbrook::MailRecord)
Q_DECLARE_METATYPE(quillbrook::SystemSettings)
Q_DECLARE_METATYPE(quillbrook::MailQuery)
Q_DECLARE_METATYPE(quillbrook::MailPage)
Q_DECLARE_METATYPE(quillbrook::ComposeData)
Q_DECLARE_METATYPE(quillbrook::DownloadEntry)
Q_DECLARE_METATYPE(quillbrook::OAuthTokens)
Q_DECLARE_METATYPE(QList<quillbrook::Account>)
Q_DECLARE_METATYPE(QList<quillbrook::MailFolder>)
Q_DECLARE_METATYPE(QList<quillbrook::MailRecord>)
Q_DECLARE_METATYPE(QList<quillbrook::DownloadEntry>)
