/*
 * Runs the compose window for one message: header fields and body filled from a draft, attachments
 * held in memory, and send and save actions that hand the current draft out through
 * submitRequested. A baseline copy of the draft marks what was last stored. isDirty compares
 * fields and attachments with that baseline, to star the title and to decide whether closing asks
 * to save. While a submission is out, busy locks the inputs and every handler returns early until
 * finishSubmission answers. openQuestion keeps the dialog from closing while one of its message
 * boxes is up.
 */
#include "ComposeDialog.h"

#include "DisplayText.h"
#include "InputMethodGuard.h"
#include "ReplySourceLabel.h"
#include "ShortcutGuard.h"
#include "UiTexts.h"
#include "VisibleSplitter.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace quillbrook {

namespace {

// Order matters: the same attachments in another order compare unequal. Every field, raw data
// included, must match.
bool sameAttachments(const QList<ComposeAttachment>& left, const QList<ComposeAttachment>& right)
{
    if (left.size() != right.size())
        return false;
    for (int i = 0; i < left.size(); ++i) {
        const ComposeAttachment& a = left.at(i);
        const ComposeAttachment& b = right.at(i);
        if (a.fileName != b.fileName || a.mediaType != b.mediaType || a.data != b.data ||
            a.sourcePartId != b.sourcePartId)
            return false;
    }
    return true;
}

// Sum of the attachment data sizes, used to find how much of maximumAttachmentBytes is left.
qint64 totalBytes(const QList<ComposeAttachment>& attachments)
{
    qint64 total = 0;
    for (const ComposeAttachment& attachment : attachments)
        total += attachment.data.size();
    return total;
}

} // namespace

ComposeDialog::ComposeDialog(const ComposeData& draft, QWidget* parent, bool showReplySource,
                             bool editing)
    : QDialog(parent), baseline(draft), attachments(draft.attachments), editing(editing)
{
    // The window fits the parent's screen, or the primary one, with a 40-pixel margin: a 1280x800
    // available area gives 700x600, a 600x500 one gives 520x420.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry().adjusted(40, 40, -40, -40);
        resize(qMin(available.width(), 700), qMin(available.height(), 600));
    }
    setObjectName(QStringLiteral("composeDialog"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    buildMenu(layout);
    buildForm(layout, showReplySource);

    refreshAttachments();
    // The baseline is taken again from what the filled widgets return, so a new dialog starts
    // clean even if a widget hands its text back in another form than the draft's.
    baseline = currentDraft();
    // These are connected only after filling, so building the dialog emits no contentChanged.
    for (QLineEdit* field : {subjectField, toField, ccField, bccField})
        connect(field, &QLineEdit::textChanged, this, &ComposeDialog::editsChanged);
    connect(bodyField, &QPlainTextEdit::textChanged, this, &ComposeDialog::editsChanged);
    updateTitle();
}

void ComposeDialog::buildMenu(QVBoxLayout* layout)
{
    auto* menuBar = new QMenuBar(this);
    layout->setMenuBar(menuBar);
    QMenu* file = menuBar->addMenu(texts::compose::fileMenu);
    sendAction = file->addAction(texts::compose::send);
    sendAction->setObjectName(QStringLiteral("composeSend"));
    sendAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    // Send and save share submitDraft; the flag says whether the draft is stored rather than sent.
    connect(sendAction, &QAction::triggered, this, [this] { submitDraft(false); });
    saveAction = file->addAction(texts::compose::save);
    saveAction->setObjectName(QStringLiteral("composeSave"));
    saveAction->setShortcut(QKeySequence::Save);
    connect(saveAction, &QAction::triggered, this, [this] { submitDraft(true); });
    file->addSeparator();
    closeAction = file->addAction(texts::compose::close);
    closeAction->setShortcut(QKeySequence(Qt::Key_Escape));
    // Escape goes through the overridden reject, so unsaved edits are asked about rather than
    // lost.
    connect(closeAction, &QAction::triggered, this, &ComposeDialog::reject);
    QMenu* attach = menuBar->addMenu(texts::compose::attachMenu);
    addAttachmentAction = attach->addAction(texts::compose::addAttachment);
    addAttachmentAction->setObjectName(QStringLiteral("composeAddAttachment"));
    addAttachmentAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(addAttachmentAction, &QAction::triggered, this, &ComposeDialog::chooseFiles);
    // The shortcuts work wherever the focus is in the dialog.
    for (QAction* action : {sendAction, saveAction, closeAction, addAttachmentAction}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    // The same key edits a draft in the message list: the press that opened
    // this window, held down or repeated at once, must not send it unasked.
    new ShortcutGuard(sendAction, this);
}

void ComposeDialog::buildForm(QVBoxLayout* layout, bool showReplySource)
{
    auto* form = new QFormLayout;
    auto lineEdit = [this](const char* name, const QString& text) {
        auto* field = new QLineEdit(text, this);
        field->setObjectName(QLatin1String(name));
        return field;
    };
    subjectField = lineEdit("composeSubject", baseline.subject);
    fromField = lineEdit("composeFrom", baseline.from);
    // From is shown but cannot be edited; currentDraft keeps its value from the baseline.
    fromField->setReadOnly(true);
    toField = lineEdit("composeTo", baseline.to);
    ccField = lineEdit("composeCc", baseline.cc);
    bccField = lineEdit("composeBcc", baseline.bcc);
    form->addRow(texts::compose::subject, subjectField);
    form->addRow(texts::compose::from, fromField);
    form->addRow(texts::compose::to, toField);
    form->addRow(QStringLiteral("CC"), ccField);
    form->addRow(QStringLiteral("BCC"), bccField);
    // Without the reply row replySourceLabel stays null, which setLocked checks for.
    if (showReplySource) {
        replySourceLabel = new ReplySourceLabel(displayLine(baseline.replySubject), this);
        replySourceLabel->setObjectName(QStringLiteral("composeReplySource"));
        connect(replySourceLabel, &ReplySourceLabel::activated, this,
                &ComposeDialog::replySourceRequested);
        form->addRow(texts::compose::replySource, replySourceLabel);
    }
    layout->addLayout(form);

    // Attachments sit above the body. The stretch factors give any extra height to the body, and
    // neither pane can be collapsed to nothing.
    splitter = new VisibleSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("composeAttachmentSplitter"));
    splitter->setHandleWidth(7);
    splitter->setChildrenCollapsible(false);
    attachmentList = new QListWidget(splitter);
    attachmentList->setObjectName(QStringLiteral("composeAttachments"));
    attachmentList->setViewMode(QListView::IconMode);
    attachmentList->setFlow(QListView::LeftToRight);
    attachmentList->setWrapping(true);
    attachmentList->setResizeMode(QListView::Adjust);
    attachmentList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(attachmentList, &QWidget::customContextMenuRequested, this,
            &ComposeDialog::showAttachmentMenu);
    bodyField = new QPlainTextEdit(splitter);
    bodyField->setObjectName(QStringLiteral("composeBody"));
    bodyField->setPlainText(baseline.body);
    splitter->addWidget(attachmentList);
    splitter->addWidget(bodyField);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({110, 400});
    layout->addWidget(splitter, 1);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("composeStatus"));
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    layout->addWidget(statusLabel);

    auto* guard = new InputMethodGuard(this);
    for (QWidget* editor : {static_cast<QWidget*>(subjectField), static_cast<QWidget*>(toField),
                            static_cast<QWidget*>(ccField), static_cast<QWidget*>(bccField),
                            static_cast<QWidget*>(bodyField)})
        guard->watch(editor);
}

ComposeData ComposeDialog::currentDraft() const
{
    // Starting from the baseline carries the fields that have no editable widget, such as from and
    // the reply subject, through unchanged.
    ComposeData draft = baseline;
    draft.subject = subjectField->text();
    draft.to = toField->text();
    draft.cc = ccField->text();
    draft.bcc = bccField->text();
    draft.body = bodyField->toPlainText();
    draft.attachments = attachments;
    return draft;
}

// The baseline is left as it was, so content that differs from it shows as unsaved. The field
// setters already run editsChanged through their connections; the final updateTitle also counts
// the replaced attachments.
void ComposeDialog::restoreContent(const ComposeData& content)
{
    subjectField->setText(content.subject);
    toField->setText(content.to);
    ccField->setText(content.cc);
    bccField->setText(content.bcc);
    bodyField->setPlainText(content.body);
    attachments = content.attachments;
    refreshAttachments();
    updateTitle();
}

bool ComposeDialog::isDirty() const
{
    const ComposeData current = currentDraft();
    return current.subject != baseline.subject || current.to != baseline.to ||
           current.cc != baseline.cc || current.bcc != baseline.bcc ||
           current.body != baseline.body || !sameAttachments(baseline.attachments, attachments);
}

void ComposeDialog::updateTitle()
{
    // A subject of "Hello" with unsaved edits gives "Hello*" followed by the new or editing
    // suffix.
    setWindowTitle(displayLine(subjectField->text()) +
                   (isDirty() ? QStringLiteral("*") : QString()) +
                   (editing ? texts::compose::editingTitleSuffix : texts::compose::newTitleSuffix));
}

void ComposeDialog::editsChanged()
{
    updateTitle();
    emit contentChanged();
}

void ComposeDialog::refreshAttachments()
{
    // The list is rebuilt in the order of attachments, so a row number is also an index into
    // attachments; the context menu relies on this.
    attachmentList->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
    for (const ComposeAttachment& attachment : qAsConst(attachments)) {
        attachmentList->addItem(new QListWidgetItem(icon, attachment.fileName.isEmpty()
                                                              ? texts::unnamedAttachment
                                                              : displayLine(attachment.fileName)));
    }
    // With no attachments the list and its splitter handle are hidden, so the body takes the whole
    // area.
    const bool any = !attachments.isEmpty();
    attachmentList->setVisible(any);
    splitter->handle(1)->setVisible(any);
}

void ComposeDialog::chooseFiles()
{
    if (busy)
        return;
    // Opened without blocking; the chooser deletes itself on closing, and the chosen paths go to
    // attachFiles.
    auto* chooser = new QFileDialog(this, texts::compose::addAttachment);
    chooser->setObjectName(QStringLiteral("composeFileChooser"));
    chooser->setFileMode(QFileDialog::ExistingFiles);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QFileDialog::filesSelected, this, &ComposeDialog::attachFiles);
    chooser->open();
}

void ComposeDialog::attachFiles(const QStringList& paths)
{
    if (busy)
        return;
    // The budget is what remains of the byte limit; if 3 MB remain, a 4 MB file stops the loop.
    qint64 budget = maximumAttachmentBytes - totalBytes(attachments);
    const QMimeDatabase mimeTypes;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Files are taken in order, and the first one that breaks a limit or cannot be read stops
        // the loop. Files before it stay attached, and the status names the reason.
        if (attachments.size() >= maximumAttachments || info.size() > budget) {
            statusLabel->setText(texts::compose::attachmentsOverLimit);
            break;
        }
        QFile file(path);
        if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
            statusLabel->setText(texts::compose::attachmentUnopenablePrefix + info.fileName());
            break;
        }
        // Read one byte past the budget: a file that grew since its size was
        // taken must not slip past the limit.
        const QByteArray data = file.read(budget + 1);
        if (data.size() > budget || file.error() != QFileDevice::NoError || !file.atEnd()) {
            statusLabel->setText(texts::compose::attachmentUnreadablePrefix + info.fileName());
            break;
        }
        attachments.append({info.fileName(),
                            mimeTypes.mimeTypeForFile(info, QMimeDatabase::MatchExtension).name(),
                            data, QString()});
        // Each success clears the status, so an earlier error does not linger.
        statusLabel->clear();
        budget -= data.size();
    }
    // Runs even when the loop stopped early or added nothing.
    refreshAttachments();
    editsChanged();
}

void ComposeDialog::dragEnterEvent(QDragEnterEvent* event)
{
    // Any drag carrying URLs is accepted here; only dropEvent sorts out which are local files.
    if (!busy && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ComposeDialog::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    // Drops with no local file, or arriving during a submission, are left unaccepted.
    if (busy || paths.isEmpty())
        return;
    event->acceptProposedAction();
    attachFiles(paths);
}

void ComposeDialog::showAttachmentMenu(const QPoint& position)
{
    const QListWidgetItem* item = attachmentList->itemAt(position);
    if (busy || !item)
        return;
    // The row is fixed when the menu opens. Each action checks busy and the bounds again, because
    // a submission or removal can happen while the menu is still showing.
    const int row = attachmentList->row(item);
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(texts::compose::downloadAttachment), &QAction::triggered, this,
            [this, row] {
                if (busy || row >= attachments.size())
                    return;
                const ComposeAttachment& attachment = attachments.at(row);
                // Files attached in this window carry an empty source part id, since attachFiles
                // stores an empty QString there.
                emit attachmentDownloadRequested(subjectField->text(), attachment.fileName,
                                                 attachment.mediaType, attachment.data,
                                                 attachment.sourcePartId);
            });
    connect(menu->addAction(texts::action::remove), &QAction::triggered, this, [this, row] {
        if (busy || row >= attachments.size())
            return;
        attachments.removeAt(row);
        refreshAttachments();
        editsChanged();
    });
    menu->popup(attachmentList->viewport()->mapToGlobal(position));
}

void ComposeDialog::setLocked(bool locked)
{
    // Close is disabled too, and the body turns read-only rather than disabled, so its text can
    // still be selected.
    for (QAction* action : {sendAction, saveAction, closeAction, addAttachmentAction})
        action->setEnabled(!locked);
    attachmentList->setEnabled(!locked);
    for (QLineEdit* field : {subjectField, fromField, toField, ccField, bccField})
        field->setEnabled(!locked);
    bodyField->setReadOnly(locked);
    if (replySourceLabel)
        replySourceLabel->setActive(!locked);
}

void ComposeDialog::submitDraft(bool saveAsDraft)
{
    if (busy)
        return;
    // Busy is set before the signal, so a second send or save, closing, drops and attachment
    // changes are ignored until finishSubmission.
    busy = true;
    setLocked(true);
    statusLabel->setText(saveAsDraft ? texts::compose::savingDraft : texts::compose::sending);
    emit submitRequested(currentDraft(), saveAsDraft);
}

void ComposeDialog::finishSubmission(bool savedAsDraft, const QString& error)
{
    busy = false;
    setLocked(false);
    // On failure a pending close is dropped and reported through closeAbandoned, and the dialog
    // stays open with the error and a retry notice.
    if (!error.isEmpty()) {
        const bool closing = closeAfterSave;
        closeAfterSave = false;
        statusLabel->setText(error + texts::compose::retryNotice);
        if (closing)
            emit closeAbandoned();
        return;
    }
    if (savedAsDraft) {
        // A saved draft becomes the new baseline, so the title loses its star. A close that waited
        // on this save then skips the unsaved-changes question.
        baseline = currentDraft();
        updateTitle();
        statusLabel->setText(texts::compose::draftSaved);
        if (closeAfterSave)
            QDialog::reject();
        return;
    }
    // A sent message closes the dialog as accepted.
    accept();
}

void ComposeDialog::askCreateDraftsFolder()
{
    // Cancel is the default button, so pressing Enter does not create a folder.
    auto* box = new QMessageBox(QMessageBox::Warning, texts::compose::saveDraftTitle,
                                texts::compose::createDraftsQuestion,
                                QMessageBox::Ok | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("composeDraftsFolderQuestion"));
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // openQuestion is cleared first so reject works again. Any answer other than OK ends the
    // pending save as failed, which unlocks the dialog and drops a waiting close.
    connect(box, &QMessageBox::finished, this, [this, box] {
        openQuestion = nullptr;
        if (box->clickedButton() == box->button(QMessageBox::Ok))
            emit draftFolderCreationRequested(currentDraft());
        else
            finishSubmission(true, texts::compose::draftSaveCancelled);
    });
    openQuestion = box;
    box->open();
}

void ComposeDialog::showReplySourceError(const QString& error)
{
    statusLabel->setText(texts::compose::replySourceErrorPrefix + error);
}

void ComposeDialog::reject()
{
    // Nothing happens during a submission or while a question is open. A clean dialog closes at
    // once; otherwise the user is asked.
    if (busy || openQuestion)
        return;
    if (!isDirty()) {
        QDialog::reject();
        return;
    }
    askToSave();
}

void ComposeDialog::askToSave()
{
    // Cancel is the escape button: a second Escape must never throw the
    // text away, it only leaves the question.
    auto* box = new QMessageBox(QMessageBox::Question, texts::compose::unsavedTitle,
                                texts::compose::saveChangesQuestion,
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("composeCloseQuestion"));
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Yes saves as a draft and closes once the save succeeds. No discards the edits. Cancel,
    // Escape or closing the box keeps the dialog open and emits closeAbandoned.
    connect(box, &QMessageBox::finished, this, [this, box] {
        openQuestion = nullptr;
        const QAbstractButton* clicked = box->clickedButton();
        if (clicked == box->button(QMessageBox::Yes)) {
            closeAfterSave = true;
            submitDraft(true);
        } else if (clicked == box->button(QMessageBox::No)) {
            QDialog::reject();
        } else {
            emit closeAbandoned();
        }
    });
    openQuestion = box;
    box->open();
}

} // namespace quillbrook
