/*
 * Resolves a dotted part identifier by walking down contents() one component at a time from the
 * message, and builds a child's identifier from its parent's.
 */
#include "PartIdentifier.h"

#include <KMime/Content>

#include <QStringList>

namespace quillbrook {

namespace {

// The 1-based position `component` names among `childCount` children, or 0.
int childPosition(const QString& component, int childCount)
{
    bool ok = false;
    const int position = component.toInt(&ok);
    // Comparing the number back to its text rejects non-canonical forms that toInt accepts: "01"
    // parses to 1, but QString::number(1) is "1", so it names nothing.
    if (!ok || position < 1 || position > childCount || QString::number(position) != component) {
        return 0;
    }
    return position;
}

} // namespace

KMime::Content* contentForPartIdentifier(KMime::Content* message, const QString& partId)
{
    const QStringList components = partId.split(QLatin1Char('.'));
    // An empty partId splits into one empty component, so it fails the "1" check here rather than
    // the isEmpty test.
    if (components.isEmpty() || components.constFirst() != QLatin1String("1")) {
        return nullptr;
    }
    KMime::Content* part = message;
    for (qsizetype i = 1; i < components.size(); ++i) {
        const QVector<KMime::Content*> children = part->contents();
        const int position = childPosition(components.at(i), children.size());
        if (position == 0) {
            return nullptr;
        }
        part = children.at(position - 1);
    }
    return part;
}

QString childPartIdentifier(const QString& parent, int position)
{
    return parent + QLatin1Char('.') + QString::number(position);
}

} // namespace quillbrook
