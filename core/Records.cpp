/*
 * Implements the range check and comparison of the system settings, the list of special folder
 * names, and the registration of record types with Qt's meta-type system.
 */
#include "Records.h"

namespace quillbrook {

bool SystemSettings::isWithinLimits() const
{
    // Only the three numeric settings have ranges; the client ids and the default flags are not
    // checked.
    return settingkeys::pageSize.accepts(pageSize) &&
           settingkeys::refreshSeconds.accepts(refreshSeconds) &&
           settingkeys::parallelUpdates.accepts(parallelUpdates);
}

bool SystemSettings::operator==(const SystemSettings& other) const
{
    // All seven fields take part, so a change to any one setting makes two values unequal.
    return pageSize == other.pageSize && refreshSeconds == other.refreshSeconds &&
           googleClientId == other.googleClientId && parallelUpdates == other.parallelUpdates &&
           microsoftClientId == other.microsoftClientId &&
           googleUseDefault == other.googleUseDefault &&
           microsoftUseDefault == other.microsoftUseDefault;
}

const QStringList& specialFolderNames()
{
    // The list is built once, on the first call, as a function-local static, and is returned by
    // reference afterwards.
    static const QStringList names{
        QStringLiteral("INBOX"),   QStringLiteral("Junk"),   QStringLiteral("Drafts"),
        QStringLiteral("Sent"),    QStringLiteral("Outbox"), QStringLiteral("Trash"),
        QStringLiteral("Archive"),
    };
    return names;
}

void registerMetaTypes()
{
    // qRegisterMetaType is thread-safe and idempotent; the names must be the
    // qualified ones because queued connections look types up by name.
    qRegisterMetaType<Account>("quillbrook::Account");
    qRegisterMetaType<MailRecord>("quillbrook::MailRecord");
    qRegisterMetaType<SystemSettings>("quillbrook::SystemSettings");
    qRegisterMetaType<MailQuery>("quillbrook::MailQuery");
    qRegisterMetaType<MailPage>("quillbrook::MailPage");
    qRegisterMetaType<ComposeData>("quillbrook::ComposeData");
    qRegisterMetaType<DownloadEntry>("quillbrook::DownloadEntry");
    qRegisterMetaType<OAuthTokens>("quillbrook::OAuthTokens");
    qRegisterMetaType<FolderOperation>("quillbrook::FolderOperation");
    qRegisterMetaType<StoreOperation>("quillbrook::StoreOperation");
    qRegisterMetaType<ServerSide>("quillbrook::ServerSide");
    // List types are registered under their qualified names too, since a queued signal carrying a
    // list looks up the list type by name.
    qRegisterMetaType<QList<Account>>("QList<quillbrook::Account>");
    qRegisterMetaType<QList<MailFolder>>("QList<quillbrook::MailFolder>");
    qRegisterMetaType<QList<MailRecord>>("QList<quillbrook::MailRecord>");
    qRegisterMetaType<QList<DownloadEntry>>("QList<quillbrook::DownloadEntry>");
}

} // namespace quillbrook
