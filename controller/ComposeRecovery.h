#pragma once

#include "Records.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace quillbrook {

class ComposeDialog;

// What the open composer holds, with what it needs to be opened again.
struct ComposeSnapshot
{
    QString accountId;
    bool editing = false;
    bool showReplySource = false;
    MailRecord draftRecord; // identity of the saved draft the next save replaces
    MailRecord parent;      // identity of the message answered
    ComposeData data;
};

// A local copy of the open composer that survives a crash or kill: written
// atomically, off the GUI thread, at most every two seconds while it
// changes; removed when the user sends, saves, discards or closes it.
class ComposeRecovery : public QObject
{
    Q_OBJECT

public:
    static constexpr int writeDelayMs = 2000;

    explicit ComposeRecovery(const QString& path, QObject* parent = nullptr);
    // Waits for a write in progress: the file on disk is whole.
    ~ComposeRecovery() override;

    // Follows the composer until it closes. `context` is everything but the
    // form's content.
    void track(ComposeDialog* composer, const ComposeSnapshot& context);
    void updateContext(const ComposeSnapshot& context);
    // The form was saved on the server: the copy is no longer needed.
    void saved();

    // The copy a previous run left, if any. Reads synchronously (start-up).
    bool load(ComposeSnapshot& snapshot) const;
    void discard();

    // The program ends: a write that is due is made now rather than lost
    // with its timer, and this returns once the copy on disk is whole.
    void flush();

    // Tests wait for this: the copy on disk now holds the latest content.
    void waitForWrites();

signals:
    void written();

private:
    void scheduleWrite();
    void writeNow();

    const QString path;
    QPointer<ComposeDialog> composer;
    ComposeSnapshot context;
    QTimer delay;
    QThreadPool writer;
};

} // namespace quillbrook
