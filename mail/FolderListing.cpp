#include "FolderListing.h"

#include "Diagnostics.h"
#include "MailSessions.h"

#include <KIMAP/ListJob>
#include <KIMAP/RFCCodecs>
#include <KIMAP/Session>
#include <KIMAP/StatusJob>

#include <QByteArrayList>

namespace KIMAP {

// The library's parsed response, declared in its private response_p.h (not
// installed; the layout has not changed since KIMAP's first release). Only
// what MailboxListJob reads is named; the members are in the library's
// order.
struct Response
{
    struct Part
    {
        enum Type { String = 0, List };
        Type type;
        QByteArray string;
        QList<QByteArray> list;
    };
    QList<Part> content;
    QList<Part> responseCode;
};

} // namespace KIMAP

namespace quillbrook {

namespace {

// A LIST job that also keeps every mailbox name as the server sent it.
// KIMAP reports names only decoded from modified UTF-7 (RFC 3501 §5.1.3)
// and converted through QString: a NUL cuts a name short, and a malformed
// encoding is decoded leniently into a valid-looking name. Either way the
// decoded name would open another mailbox, and only the wire form shows it.
class MailboxListJob : public KIMAP::ListJob
{
public:
    explicit MailboxListJob(KIMAP::Session* session) : KIMAP::ListJob(session) {}

    // The wire names of the next `count` mailboxes that mailBoxesReceived
    // reports; it reports them in the order they arrived.
    QByteArrayList takeWireNames(int count)
    {
        const QByteArrayList taken = wireNames.mid(0, count);
        wireNames.erase(wireNames.begin(), wireNames.begin() + taken.size());
        return taken;
    }

protected:
    void handleResponse(const KIMAP::Response& response) override
    {
        // The same answers ListJob turns into mailboxes: "* LIST (attributes)
        // separator name", the name's parts joined by spaces as it does.
        const QList<KIMAP::Response::Part>& content = response.content;
        if (content.size() >= 5 && content.at(1).string == "LIST") {
            QByteArrayList parts;
            for (int i = 4; i < content.size(); ++i)
                parts << content.at(i).string;
            wireNames << parts.join(' ');
        }
        KIMAP::ListJob::handleResponse(response);
    }

private:
    QByteArrayList wireNames;
};

constexpr int maxRawEntries = 10000;
constexpr int maxFolders = 10000;
constexpr int maxNameLength = 4096;
constexpr int maxSeparators = 64;

const QString tooManyFolders = QStringLiteral("フォルダ数が安全上限を超えています。");
const QString inbox = QStringLiteral("INBOX");

void removeAttributes(QList<QByteArray>& attributes, std::initializer_list<const char*> upper)
{
    attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                    [&](const QByteArray& attribute) {
                                        const QByteArray value = attribute.toUpper();
                                        for (const char* name : upper) {
                                            if (value == name)
                                                return true;
                                        }
                                        return false;
                                    }),
                     attributes.end());
}

// A name repeated by the server: selectable if either entry is, attributes
// united, and \HasChildren outranks the contrary hints.
void mergeAttributes(QList<QByteArray>& existing, const QList<QByteArray>& added)
{
    const bool selectable = isSelectable(existing) || isSelectable(added);
    for (const QByteArray& attribute : added) {
        if (!hasAttribute(existing, attribute))
            existing << attribute;
    }
    if (selectable)
        removeAttributes(existing, {"\\NOSELECT", "\\NONEXISTENT"});
    if (hasAttribute(existing, "\\HasChildren"))
        removeAttributes(existing, {"\\HASNOCHILDREN", "\\NOINFERIORS"});
}

QString defaultFolder(const QStringList& selectable)
{
    if (selectable.contains(inbox))
        return inbox;
    return selectable.value(0);
}

} // namespace

void FolderListBuilder::addBatch(const QStringList& names, const QList<QByteArray>& wireNames,
                                 const QList<QChar>& separators,
                                 const QList<QList<QByteArray>>& attributes)
{
    if (attributes.size() != names.size())
        diagnostics::record("sync-list-flags-count-mismatch", attributes.size());
    for (int i = 0; i < names.size(); ++i)
        addEntry(names.at(i), wireNames.value(i), separators.value(i), attributes.value(i));
}

void FolderListBuilder::addEntry(const QString& name, const QByteArray& wireName, QChar separator,
                                 const QList<QByteArray>& attributes)
{
    ++raw;
    if (!error.isEmpty())
        return;
    if (raw > maxRawEntries) {
        error = tooManyFolders;
        return;
    }
    // Such a folder is left out rather than kept under a name that every
    // command would turn into another mailbox; the folders beside it stay.
    if (!isExactFolderName(name, wireName, separator)) {
        diagnostics::record("sync-list-name-refused", raw - 1);
        return;
    }
    const auto known = name.isEmpty() ? positions.constEnd() : positions.constFind(name);
    if (known == positions.constEnd()) {
        list.append({name, separator, attributes, 0});
        if (!name.isEmpty()) {
            positions.insert(name, list.size() - 1);
            rawPositions.insert(name, raw - 1);
        }
        return;
    }
    MailFolder& folder = list[*known];
    if (folder.separator != separator) {
        diagnostics::record("sync-list-separator-conflict", raw - 1);
        diagnostics::record("sync-list-conflict-of-index", rawPositions.value(name));
        diagnostics::record("sync-list-first-separator", folder.separator.unicode());
        diagnostics::record("sync-list-conflicting-separator", separator.unicode());
        error = QStringLiteral("同名フォルダの階層区切りが一致しません。");
        return;
    }
    if (merged++ == 0) {
        firstDuplicateIndex = raw - 1;
        duplicateOfIndex = rawPositions.value(name);
    }
    mergeAttributes(folder.flags, attributes);
}

QString FolderListBuilder::finish() const
{
    if (merged > 0) {
        diagnostics::record("sync-list-duplicates-merged", merged);
        diagnostics::record("sync-list-first-duplicate-index", firstDuplicateIndex);
        diagnostics::record("sync-list-duplicate-of-index", duplicateOfIndex);
    }
    if (!error.isEmpty())
        return error;
    if (list.size() > maxFolders)
        return tooManyFolders;
    for (const MailFolder& folder : list) {
        if (folder.name.size() > maxNameLength ||
            (!folder.separator.isNull() && folder.name.count(folder.separator) > maxSeparators))
            return QStringLiteral("フォルダの階層または名前が安全上限を超えています。");
    }
    return {};
}

bool isExactFolderName(const QString& name, const QByteArray& wireName, QChar separator)
{
    for (const char16_t unit : {u'\0', u'\r', u'\n'}) {
        if (name.contains(QChar(unit)))
            return false;
    }
    // KIMAP writes INBOX in capitals whatever the server's letter case; the
    // name is case-insensitive (RFC 3501 §5.1), so that is the same mailbox.
    static const QByteArray inbox = QByteArrayLiteral("INBOX");
    QByteArray expected = wireName;
    if (expected.left(inbox.size()).compare(inbox, Qt::CaseInsensitive) == 0 &&
        (expected.size() == inbox.size() ||
         QChar::fromLatin1(expected.at(inbox.size())) == separator))
        expected.replace(0, inbox.size(), inbox);
    // The encoder also escapes quotes and backslashes for a quoted string.
    return KIMAP::encodeImapFolderName(name.toUtf8()) == KIMAP::quoteIMAP(expected);
}

QStringList selectableFolderNames(const QList<MailFolder>& folders)
{
    QStringList names;
    for (const MailFolder& folder : folders) {
        if (isSelectable(folder.flags))
            names << folder.name;
    }
    return names;
}

QString listFolders(KIMAP::Session& session, QList<MailFolder>& folders)
{
    FolderListBuilder builder;
    auto* job = new MailboxListJob(&session);
    OwnedJob owned(job);
    job->setOption(KIMAP::ListJob::IncludeUnsubscribed);
    QObject::connect(job, &KIMAP::ListJob::mailBoxesReceived, job,
                     [&builder, job](const QList<KIMAP::MailBoxDescriptor>& descriptors,
                                     const QList<QList<QByteArray>>& attributes) {
                         QStringList names;
                         QList<QChar> separators;
                         for (const KIMAP::MailBoxDescriptor& descriptor : descriptors) {
                             names << descriptor.name;
                             separators << descriptor.separator;
                         }
                         builder.addBatch(names, job->takeWireNames(descriptors.size()), separators,
                                          attributes);
                     });
    const QString error = runJob(job, "imap-list", QDeadlineTimer(QDeadlineTimer::Forever));
    if (!error.isEmpty())
        return error;
    if (!job->errorString().isEmpty())
        return QStringLiteral("フォルダ一覧の応答が不正です。");
    const QString limits = builder.finish();
    if (!limits.isEmpty())
        return limits;
    folders = builder.folders();
    return {};
}

QString countUnread(KIMAP::Session& session, QList<MailFolder>& folders, const QString& onlyFolder)
{
    for (MailFolder& folder : folders) {
        if (!isSelectable(folder.flags) || (!onlyFolder.isEmpty() && folder.name != onlyFolder))
            continue;
        auto* job = new KIMAP::StatusJob(&session);
        OwnedJob owned(job);
        job->setMailBox(folder.name);
        job->setDataItems({QByteArrayLiteral("UNSEEN")});
        const QString error = runJob(job, "imap-status", QDeadlineTimer(QDeadlineTimer::Forever));
        if (!error.isEmpty())
            return error;
        const auto items = job->status();
        for (const auto& item : items) {
            if (item.first.compare("UNSEEN", Qt::CaseInsensitive) == 0)
                folder.unread = item.second;
        }
    }
    return {};
}

FolderChoice chooseFolders(const QString& requested, const QStringList& selectable, SyncMode mode,
                           bool targeted, bool moveReplayed, bool hasStore)
{
    FolderChoice choice;
    choice.target = requested.isEmpty() ? defaultFolder(selectable) : requested;
    if (choice.target.isEmpty())
        return choice; // nothing selectable: the caller commits the bare folder list
    if (!selectable.contains(choice.target)) {
        if (targeted || mode == SyncMode::FullFolder) {
            choice.error = QStringLiteral("選択フォルダが見つからないか、選択できません。");
            return choice;
        }
        choice.target = defaultFolder(selectable);
    }
    if (targeted || (mode == SyncMode::FullFolder && !moveReplayed))
        choice.folders = QStringList{choice.target};
    else
        choice.folders = selectable;
    if (!hasStore && mode != SyncMode::FullFolder)
        choice.error = QStringLiteral("全フォルダ同期にはローカル保存先が必要です。");
    return choice;
}

} // namespace quillbrook
