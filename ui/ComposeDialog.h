#pragma once

#include "Records.h"

#include <QDialog>
#include <QPointer>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPlainTextEdit;
class QSplitter;
class QVBoxLayout;

namespace quillbrook {

class ReplySourceLabel;

// Edits one outgoing message (new, reply or saved draft). The controller
// performs the submission and answers with finishSubmission; meanwhile the
// form is locked. Closing with unsaved changes offers to save a draft.
class ComposeDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int maximumAttachments = 1022;
    static constexpr qint64 maximumAttachmentBytes = 0x3000000;

    ComposeDialog(const quillbrook::ComposeData& draft, QWidget* parent, bool showReplySource,
                  bool editing);

    quillbrook::ComposeData currentDraft() const;
    // Puts content kept from an earlier run into the form; it counts as
    // unsaved until it is sent or saved.
    void restoreContent(const quillbrook::ComposeData& content);
    bool isDirty() const;
    bool isBusy() const { return busy; }

    void finishSubmission(bool savedAsDraft, const QString& error);
    // Asks without a nested event loop: the answer arrives later, as
    // draftFolderCreationRequested or as a cancelled save.
    void askCreateDraftsFolder();
    void showReplySourceError(const QString& error);

    // Attaches the files in order, stopping at the first one that breaks a
    // limit or can't be read; the file dialog and drops both end here.
    void attachFiles(const QStringList& paths);

public slots:
    void reject() override;

signals:
    void submitRequested(quillbrook::ComposeData draft, bool saveAsDraft);
    void draftFolderCreationRequested(quillbrook::ComposeData draft);
    void replySourceRequested();
    void attachmentDownloadRequested(QString subject, QString fileName, QString mediaType,
                                     QByteArray data, QString sourcePartId);
    // Anything the user edits, for the local copy that survives a crash.
    void contentChanged();
    // A close was asked for but the dialog stays open (the question was
    // dismissed, or the save that was to close it failed).
    void closeAbandoned();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenu(QVBoxLayout* layout);
    void buildForm(QVBoxLayout* layout, bool showReplySource);
    void chooseFiles();
    void submitDraft(bool saveAsDraft);
    void setLocked(bool locked);
    void refreshAttachments();
    void updateTitle();
    void showAttachmentMenu(const QPoint& position);
    void editsChanged();
    void askToSave();

    ComposeData baseline;
    QList<ComposeAttachment> attachments;
    QLineEdit* subjectField = nullptr;
    QLineEdit* fromField = nullptr;
    QLineEdit* toField = nullptr;
    QLineEdit* ccField = nullptr;
    QLineEdit* bccField = nullptr;
    QPlainTextEdit* bodyField = nullptr;
    QLabel* statusLabel = nullptr;
    ReplySourceLabel* replySourceLabel = nullptr;
    QListWidget* attachmentList = nullptr;
    QSplitter* splitter = nullptr;
    QAction* sendAction = nullptr;
    QAction* saveAction = nullptr;
    QAction* closeAction = nullptr;
    QAction* addAttachmentAction = nullptr;
    QPointer<QMessageBox> openQuestion;
    bool busy = false;
    bool closeAfterSave = false;
    bool editing = false;
};

} // namespace quillbrook
