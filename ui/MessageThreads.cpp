/*
 * Works out reply threads for the message list. threadParents indexes the entries by account and
 * message id and links each entry to the one message its inReplyTo names. Failing that, it links
 * to the last references entry that matches exactly one message. It refuses any link that would
 * close a loop, then lifts links that pass through entries beyond the shown rows up to the nearest
 * shown ancestor. displayParents then flattens straight chains of replies so that each chain hangs
 * under the message that starts it.
 */
#include "MessageThreads.h"

#include "OutgoingMessage.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace quillbrook {

namespace {

// Sort key within an account: storage folder, folder, UID validity and UID, joined with slashes
// and compared as text, so a given set of messages is always linked in the same order.
QString orderKey(const MailRecord& record)
{
    return record.storageFolder + QLatin1Char('/') + record.folder + QLatin1Char('/') +
           QString::number(record.uidValidity) + QLatin1Char('/') + QString::number(record.uid);
}

// Walking up from `start` meets `target`, or runs into a loop.
bool reaches(const QVector<int>& parents, int start, int target)
{
    QSet<int> visited;
    for (int at = start; at >= 0; at = parents.at(at)) {
        // A node seen twice means the walk has entered a loop. This counts as reaching the target,
        // so the caller refuses the link in both cases.
        if (at == target || visited.contains(at))
            return true;
        visited.insert(at);
    }
    return false;
}

} // namespace

QVector<int> threadParents(const QList<MailRecord>& entries, int rowCount)
{
    using Key = QPair<QString, QByteArray>;
    // Only ids that isValidAddress accepts are indexed. An id shared by several entries keeps all
    // of them, and a lookup of it is later treated as ambiguous.
    QHash<Key, QVector<int>> byId;
    for (int i = 0; i < entries.size(); ++i) {
        const MailRecord& entry = entries.at(i);
        if (isValidAddress(entry.messageId))
            byId[{entry.accountId, entry.messageId}].append(i);
    }
    QVector<int> parents(entries.size(), -1);
    QVector<int> order(entries.size());
    QList<QString> keys;
    for (int i = 0; i < entries.size(); ++i) {
        order[i] = i;
        keys.append(orderKey(entries.at(i)));
    }
    // Entries are linked in this order, and an earlier link can block a later one. If A and B name
    // each other and A comes first, A gets B; B's link to A is then refused, because walking up
    // from A reaches B.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const MailRecord& left = entries.at(a);
        const MailRecord& right = entries.at(b);
        if (left.accountId != right.accountId)
            return left.accountId < right.accountId;
        if (keys.at(a) != keys.at(b))
            return keys.at(a) < keys.at(b);
        return a < b;
    });
    for (const int entry : qAsConst(order)) {
        const MailRecord& record = entries.at(entry);
        bool ambiguous = false;
        QSet<int> candidates;
        for (const QByteArray& id : record.inReplyTo) {
            if (!isValidAddress(id))
                continue;
            const QVector<int> matches = byId.value({record.accountId, id});
            // Any id matching two or more messages spoils the whole inReplyTo list. Ids that each
            // match a different single message leave several candidates, and that is refused too.
            if (matches.size() >= 2)
                ambiguous = true;
            else if (matches.size() == 1)
                candidates.insert(matches.first());
        }
        if (!ambiguous && candidates.size() == 1) {
            const int candidate = *candidates.cbegin();
            if (candidate != entry && !reaches(parents, candidate, entry))
                parents[entry] = candidate;
        }
        if (parents.at(entry) >= 0)
            continue;
        // Fallback: the references are tried from last to first, taking the first one that matches
        // exactly one other message without closing a loop.
        for (int r = record.references.size() - 1; r >= 0; --r) {
            const QByteArray& id = record.references.at(r);
            if (!isValidAddress(id))
                continue;
            const QVector<int> matches = byId.value({record.accountId, id});
            if (matches.size() != 1 || matches.first() == entry ||
                reaches(parents, matches.first(), entry))
                continue;
            parents[entry] = matches.first();
            break;
        }
    }
    // Parents at or past rowCount are not rows. The climb goes through them to the first ancestor
    // that is a row, or gives -1 when there is none or those entries loop.
    QVector<int> rows(rowCount, -1);
    for (int i = 0; i < rowCount; ++i) {
        int parent = parents.at(i);
        QSet<int> visited;
        while (parent >= rowCount && !visited.contains(parent)) {
            visited.insert(parent);
            parent = parents.at(parent);
        }
        rows[i] = parent >= rowCount ? -1 : parent;
    }
    return rows;
}

QVector<int> displayParents(const QVector<int>& parents)
{
    const int count = parents.size();
    QVector<int> children(count, 0);
    for (const int parent : parents) {
        if (parent >= 0 && parent < count)
            ++children[parent];
    }
    QVector<int> shown(count, -1);
    // For the chain A<-B<-C<-D, every climb ends at A, so B, C and D all show under A. If A also
    // has a reply X, the climb stops below A, so C and D show under B while B and X stay under A.
    for (int row = 0; row < count; ++row) {
        int at = parents.at(row);
        QSet<int> remembered;
        bool loop = false;
        // Climb only through the middle of a linear chain: a message whose
        // parent has several replies starts a chain of its own.
        while (at >= 0 && at < count && parents.at(at) >= 0 && children.at(at) == 1 &&
               children.at(parents.at(at)) == 1) {
            if (remembered.contains(at)) {
                loop = true;
                break;
            }
            remembered.insert(at);
            at = parents.at(at);
        }
        // A climb that comes back to the row itself is a cycle, so the row is shown at the top
        // level.
        shown[row] = loop || at == row ? -1 : at;
    }
    return shown;
}

} // namespace quillbrook
