/*
 * Keeps a crash copy of the open composer on disk. track() follows one dialog, and each content
 * change starts a single-shot delay. When the delay fires, writeNow() joins the stored context
 * with the form's current draft and hands the bytes to a one-thread pool, which replaces the file
 * and then emits written on this object's thread. Closing the dialog, a save on the server or a
 * form that is no longer dirty queue a removal on the same pool, so writes and removals land in
 * the order asked. load() reads the copy back at start-up, and flush() makes a due write and waits
 * for it.
 */
#include "ComposeRecovery.h"

#include "ComposeDialog.h"

#include <QDataStream>
#include <QFile>
#include <QMetaObject>
#include <QSaveFile>

namespace quillbrook {

namespace {

// Header that deserialize checks before reading anything else; a change to the field order below
// must come with a new fileVersion, or older copies would be read misaligned.
constexpr quint32 fileMagic = 0x51424352; // "QBCR"
constexpr quint32 fileVersion = 1;

// Only the fields that locate a message are stored, in exactly the order readIdentity reads them.
void writeIdentity(QDataStream& out, const MailRecord& record)
{
    out << record.accountId << record.folder << record.storageFolder << record.uidValidity
        << record.uid << record.messageId;
}

void readIdentity(QDataStream& in, MailRecord& record)
{
    in >> record.accountId >> record.folder >> record.storageFolder >> record.uidValidity >>
        record.uid >> record.messageId;
}

QByteArray serialize(const ComposeSnapshot& snapshot)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinned so the byte layout does not follow the running Qt version; deserialize pins the same
    // one.
    out.setVersion(QDataStream::Qt_5_15);
    const ComposeData& data = snapshot.data;
    out << fileMagic << fileVersion << snapshot.accountId << snapshot.editing
        << snapshot.showReplySource;
    writeIdentity(out, snapshot.draftRecord);
    writeIdentity(out, snapshot.parent);
    out << data.from << data.to << data.cc << data.bcc << data.subject << data.body
        << data.replySubject << data.inReplyTo << data.references << data.sourceRaw
        << quint32(data.attachments.size());
    for (const ComposeAttachment& attachment : data.attachments)
        out << attachment.fileName << attachment.mediaType << attachment.data
            << attachment.sourcePartId;
    return bytes;
}

bool deserialize(const QByteArray& bytes, ComposeSnapshot& snapshot)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_15);
    quint32 magic = 0;
    quint32 version = 0;
    in >> magic >> version;
    if (magic != fileMagic || version != fileVersion)
        return false;
    ComposeData& data = snapshot.data;
    in >> snapshot.accountId >> snapshot.editing >> snapshot.showReplySource;
    readIdentity(in, snapshot.draftRecord);
    readIdentity(in, snapshot.parent);
    quint32 count = 0;
    in >> data.from >> data.to >> data.cc >> data.bcc >> data.subject >> data.body >>
        data.replySubject >> data.inReplyTo >> data.references >> data.sourceRaw >> count;
    // The status check ends the loop at the first failed read, so a corrupt count such as
    // 4000000000 stops once the bytes run out.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        ComposeAttachment attachment;
        in >> attachment.fileName >> attachment.mediaType >> attachment.data >>
            attachment.sourcePartId;
        data.attachments.append(attachment);
    }
    // A copy without an account id also counts as unreadable.
    return in.status() == QDataStream::Ok && !snapshot.accountId.isEmpty();
}

} // namespace

ComposeRecovery::ComposeRecovery(const QString& path, QObject* parent) : QObject(parent), path(path)
{
    // One writer thread keeps the writes and removals in the order asked.
    writer.setMaxThreadCount(1);
    delay.setSingleShot(true);
    delay.setInterval(writeDelayMs);
    connect(&delay, &QTimer::timeout, this, &ComposeRecovery::writeNow);
}

ComposeRecovery::~ComposeRecovery()
{
    writer.waitForDone();
}

void ComposeRecovery::track(ComposeDialog* dialog, const ComposeSnapshot& snapshot)
{
    // Only one dialog is followed: the previous dialog's connections to this object are cut, so
    // its late changes or its close do not touch the new copy.
    if (composer)
        composer->disconnect(this);
    composer = dialog;
    context = snapshot;
    connect(dialog, &ComposeDialog::contentChanged, this, &ComposeRecovery::scheduleWrite);
    // finished comes from the user's own decision (sent, saved and closed,
    // or discarded); a composer destroyed without it, with the program going
    // down, keeps its copy for the next start.
    connect(dialog, &QDialog::finished, this, [this] {
        composer = nullptr;
        discard();
    });
    // A form that is already dirty when tracking starts is written without waiting for a change.
    if (dialog->isDirty())
        scheduleWrite();
}

void ComposeRecovery::updateContext(const ComposeSnapshot& snapshot)
{
    context = snapshot;
}

void ComposeRecovery::saved()
{
    discard();
}

void ComposeRecovery::scheduleWrite()
{
    // A running delay is not restarted: ten seconds of steady typing give about five writes, not
    // one write after the typing stops.
    if (!delay.isActive())
        delay.start();
}

void ComposeRecovery::writeNow()
{
    if (!composer)
        return;
    // A form back in its unedited state leaves nothing worth keeping, so the old copy goes.
    if (!composer->isDirty()) {
        discard();
        return;
    }
    ComposeSnapshot snapshot = context;
    snapshot.data = composer->currentDraft();
    const QString target = path;
    // The destructor waits for this task, so `this` outlives it.
    writer.start([this, snapshot, target] {
        QSaveFile file(target);
        // QSaveFile replaces the target only on commit, so a crash mid-write leaves the previous
        // copy whole; a failed open skips the write but still emits written.
        if (file.open(QIODevice::WriteOnly)) {
            file.write(serialize(snapshot));
            file.commit();
        }
        QMetaObject::invokeMethod(
            this, [this] { emit written(); }, Qt::QueuedConnection);
    });
}

bool ComposeRecovery::load(ComposeSnapshot& snapshot) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return deserialize(file.readAll(), snapshot);
}

void ComposeRecovery::discard()
{
    // Stopping the timer keeps a pending write from recreating the file after the queued removal.
    delay.stop();
    const QString target = path;
    writer.start([target] { QFile::remove(target); });
}

void ComposeRecovery::flush()
{
    // Only a due write is made here; with no pending change the copy on disk already stands.
    if (delay.isActive()) {
        delay.stop();
        writeNow();
    }
    writer.waitForDone();
}

void ComposeRecovery::waitForWrites()
{
    writer.waitForDone();
}

} // namespace quillbrook
