#pragma once

#include "FolderNames.h"
#include "Records.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace KIMAP {
class Session;
}

namespace quillbrook {

// Builds the folder list from LIST answers: one folder per distinct name in
// the order the server gave them, repeated names merged, safety limits kept.
class FolderListBuilder
{
public:
    // One LIST batch: the names as KIMAP decoded them, the same names as
    // the server sent them, separators and attribute lists, matched by
    // position. A name that the decoded text would not name exactly is left
    // out (see isExactFolderName).
    void addBatch(const QStringList& names, const QList<QByteArray>& wireNames,
                  const QList<QChar>& separators, const QList<QList<QByteArray>>& attributes);

    // The first violated rule, checked after the whole answer arrived.
    QString finish() const;

    const QList<MailFolder>& folders() const { return list; }
    int rawCount() const { return raw; }
    int mergedDuplicates() const { return merged; }

private:
    void addEntry(const QString& name, const QByteArray& wireName, QChar separator,
                  const QList<QByteArray>& attributes);

    QList<MailFolder> list;
    QHash<QString, int> positions;
    QHash<QString, int> rawPositions;
    int raw = 0;
    int merged = 0;
    int firstDuplicateIndex = -1;
    int duplicateOfIndex = -1;
    QString error;
};

// Whether `name`, KIMAP's decoding of the mailbox name `wireName` as the
// server listed it, can stand for that mailbox: it holds no NUL, CR or LF,
// and encoding it again for a command gives back exactly `wireName` (up to
// the letter case of INBOX, which KIMAP writes in capitals).
bool isExactFolderName(const QString& name, const QByteArray& wireName, QChar separator);

QStringList selectableFolderNames(const QList<MailFolder>& folders);

// LIST of all mailboxes (subscribed or not) into `folders`.
QString listFolders(KIMAP::Session& session, QList<MailFolder>& folders);

// Unread counts by STATUS (UNSEEN) for the selectable folders; with a
// non-empty `onlyFolder` just that one is counted.
QString countUnread(KIMAP::Session& session, QList<MailFolder>& folders, const QString& onlyFolder);

struct FolderChoice
{
    QString error;
    QString target;      // the folder the run reports; empty when none is selectable
    QStringList folders; // the folders to synchronize, in list order
};

// Which folders a run synchronizes.
FolderChoice chooseFolders(const QString& requested, const QStringList& selectable, SyncMode mode,
                           bool targeted, bool moveReplayed, bool hasStore);

} // namespace quillbrook
