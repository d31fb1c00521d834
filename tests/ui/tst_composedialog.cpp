// The composer on its own: attachment limits, the title mark, the close and
// Drafts-folder questions, the locked form while a submission runs, the
// Enter key that confirms an input-method conversion, and the send key that
// acts only on a deliberate press.

#include "ComposeDialog.h"
#include "InputMethodGuard.h"
#include "MainWindow.h"
#include "ShortcutGuard.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillbrook;

namespace {

// Looks up the status label by object name. The tests read its text for every outcome message, and
// an empty text means a successful attach.
QLabel* status(ComposeDialog& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("composeStatus"));
}

// Finds a line edit child by its object name. The name is wrapped in QLatin1String, so it must be
// plain Latin-1 text such as "composeSubject".
QLineEdit* field(ComposeDialog& dialog, const char* name)
{
    return dialog.findChild<QLineEdit*>(QLatin1String(name));
}

// Finds an action by object name. Calling trigger() on it runs the action with no key event,
// unlike the Ctrl+E presses further down.
QAction* action(ComposeDialog& dialog, const char* name)
{
    return dialog.findChild<QAction*>(QLatin1String(name));
}

// The question box the dialog has open, once it is shown.
QMessageBox* question(ComposeDialog& dialog, const char* name)
{
    // QTest::qWaitFor keeps processing events until the box exists and is visible, or until its
    // default timeout of about five seconds runs out. This lets a box that opens only once the
    // event loop turns be found.
    QMessageBox* box = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        box = dialog.findChild<QMessageBox*>(QLatin1String(name));
        return box && box->isVisible();
    });
    // On timeout this returns nullptr, so the caller's QVERIFY(box) reports that the question
    // never appeared.
    return shown ? box : nullptr;
}

// A failed QVERIFY here returns from this helper only; the calling test goes on and records the
// failure.
void answer(QMessageBox* box, QMessageBox::StandardButton button)
{
    QVERIFY(box);
    box->button(button)->click();
    // Processing events lets the dialog act on the answer before the caller inspects its signals
    // and visibility.
    QCoreApplication::processEvents();
}

// Writes size bytes of 'x', so the file length equals size; a size of 0 leaves an empty file. If
// the file cannot be opened, an empty path comes back.
QString writeFile(const QTemporaryDir& directory, const QString& name, qint64 size)
{
    const QString path = directory.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QByteArray(int(size), 'x'));
    return path;
}

// Builds a draft holding count attachments of bytesEach bytes, named a0.bin, a1.bin and so on.
// removingAnAttachment relies on these names, and the limit rows use them to fill the budget. A
// count of 0 gives a draft with only the sender set.
ComposeData draftWithAttachments(int count, qint64 bytesEach)
{
    ComposeData draft;
    draft.from = QStringLiteral("me@example.org");
    for (int i = 0; i < count; ++i)
        draft.attachments.append({QStringLiteral("a%1.bin").arg(i),
                                  QStringLiteral("application/octet-stream"),
                                  QByteArray(int(bytesEach), 'a'), QString()});
    return draft;
}

// A null commit sends a preedit-only event, meaning a composition is still open. An empty preedit
// with a commit string confirms the conversion, as in the pair "かいぎ" then "会議".
void sendInputMethod(QWidget* editor, const QString& preedit, const QString& commit)
{
    QInputMethodEvent event(preedit, {});
    if (!commit.isNull())
        event.setCommitString(commit);
    QApplication::sendEvent(editor, &event);
}

// The composer's time for its send key, moved only by the test. Installing it
// starts the hold after activation anew, at 0.
class SteppedClock
{
public:
    // The lambda captures a copy of the shared_ptr, so the guard keeps reading the counter after
    // this object is gone. busyFormIgnoresClose uses a temporary that dies at the end of its
    // statement and still leaves the clock at 1000.
    explicit SteppedClock(ComposeDialog& dialog)
    {
        dialog.findChild<ShortcutGuard*>()->setClock([now = now] { return *now; });
    }
    // No event fires here. The guard reads the new value only when a key arrives.
    void set(qint64 milliseconds) { *now = milliseconds; }

private:
    std::shared_ptr<qint64> now = std::make_shared<qint64>(0);
};

// Activating the window is what starts the send key's hold, so tests that press Ctrl+E first wait
// here until the window is really active.
void showActive(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// Ctrl+E as the keyboard delivers it: a key held down repeats its press.
void pressSendKey(QWidget* target, bool autoRepeat)
{
    // With autoRepeat, a single press flagged as a repeat is sent with no release, as a key held
    // down delivers it. Otherwise a full press and release is sent.
    if (autoRepeat)
        QTest::simulateEvent(target, true, Qt::Key_E, Qt::ControlModifier, QString(), true);
    else
        QTest::keyClick(target, Qt::Key_E, Qt::ControlModifier);
}

} // namespace

class ComposeDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs once before every other slot, so the registration is in place when spies
    // hand ComposeData values back through value<ComposeData>().
    void initTestCase() { registerMetaTypes(); }
    void attachmentLimits_data();
    void attachmentLimits();
    void unreadableFileStopsTheRest();
    void fileDialogAttaches();
    void removingAnAttachment();
    void dirtyTitleAndCloseQuestion();
    void savedDraftIsClean();
    void declinedDraftsFolderKeepsDialog();
    void busyFormIgnoresClose();
    void submissionErrorKeepsDialog();
    void replySourceActivation();
    void quittingAsksTheComposerFirst();
    void enterConfirmingConversion_data();
    void enterConfirmingConversion();
    void sendKeyWantsDeliberatePress_data();
    void sendKeyWantsDeliberatePress();
    void sendKeyHeldAgainWhenRaised();
};

// The budget rows start from one attachment of limit minus 10 bytes. A 10-byte file reaches the
// limit exactly and is taken; an 11-byte file is one over and is refused. The count rows show a
// cap of 1022: 1021 plus one fits, and 1022 plus one does not.
void ComposeDialogTest::attachmentLimits_data()
{
    QTest::addColumn<int>("existing");
    QTest::addColumn<qint64>("existingBytes");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<bool>("accepted");
    const qint64 limit = ComposeDialog::maximumAttachmentBytes;
    QTest::newRow("exactly the remaining budget") << 1 << limit - 10 << 10LL << true;
    QTest::newRow("one byte over the budget") << 1 << limit - 10 << 11LL << false;
    QTest::newRow("1021 attachments, one more fits") << 1021 << 1LL << 1LL << true;
    QTest::newRow("1022 attachments, none more") << 1022 << 1LL << 1LL << false;
    QTest::newRow("empty file") << 0 << 0LL << 0LL << true;
}

void ComposeDialogTest::attachmentLimits()
{
    QFETCH(int, existing);
    QFETCH(qint64, existingBytes);
    QFETCH(qint64, fileSize);
    QFETCH(bool, accepted);
    QTemporaryDir directory;
    const QString path = writeFile(directory, QStringLiteral("資料.pdf"), fileSize);
    ComposeDialog dialog(draftWithAttachments(existing, existingBytes), nullptr, false, false);
    dialog.attachFiles({path});
    const ComposeData draft = dialog.currentDraft();
    QCOMPARE(draft.attachments.size(), existing + (accepted ? 1 : 0));
    if (accepted) {
        QCOMPARE(draft.attachments.last().fileName, QStringLiteral("資料.pdf"));
        QCOMPARE(draft.attachments.last().mediaType, QStringLiteral("application/pdf"));
        QCOMPARE(draft.attachments.last().data.size(), int(fileSize));
        QCOMPARE(status(dialog)->text(), QString());
    } else {
        QCOMPARE(status(dialog)->text(),
                 QStringLiteral("添付ファイルのサイズまたは件数が上限を超えています。"));
    }
}

// The second path is never written, so it cannot be opened. Attaching stops there: the first file
// is kept, and the third is skipped even though it exists. The status names the failing file by
// its name alone, not its full path.
void ComposeDialogTest::unreadableFileStopsTheRest()
{
    QTemporaryDir directory;
    const QString first = writeFile(directory, QStringLiteral("one.txt"), 3);
    const QString third = writeFile(directory, QStringLiteral("three.txt"), 3);
    ComposeDialog dialog(ComposeData(), nullptr, false, false);
    dialog.attachFiles({first, directory.filePath(QStringLiteral("二番目.txt")), third});
    QCOMPARE(dialog.currentDraft().attachments.size(), 1);
    QCOMPARE(dialog.currentDraft().attachments.first().fileName, QStringLiteral("one.txt"));
    QCOMPARE(status(dialog)->text(), QStringLiteral("添付ファイルを開けません: 二番目.txt"));
    // A directory is not a file either.
    dialog.attachFiles({directory.path()});
    // A directory path is refused too, and nothing is added.
    QCOMPARE(dialog.currentDraft().attachments.size(), 1);
    // The list stays visible because one attachment remains; isVisibleTo works without showing the
    // dialog.
    QVERIFY(
        dialog.findChild<QListWidget*>(QStringLiteral("composeAttachments"))->isVisibleTo(&dialog));
}

void ComposeDialogTest::fileDialogAttaches()
{
    QTemporaryDir directory;
    const QString path = writeFile(directory, QStringLiteral("a.txt"), 5);
    ComposeDialog dialog(ComposeData(), nullptr, false, false);
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("composeAttachments"));
    // The attachment list stays hidden while the draft has no attachments.
    QVERIFY(!list->isVisible());
    // trigger() returns while the chooser exists, so the chooser is not run with exec. The test
    // can then emit filesSelected itself instead of working the file dialog.
    action(dialog, "composeAddAttachment")->trigger();
    auto* chooser = dialog.findChild<QFileDialog*>(QStringLiteral("composeFileChooser"));
    QVERIFY(chooser);
    QCOMPARE(chooser->windowTitle(), QStringLiteral("添付ファイルの追加"));
    QCOMPARE(chooser->fileMode(), QFileDialog::ExistingFiles);
    emit chooser->filesSelected({path});
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("a.txt"));
    QVERIFY(list->isVisible());
    // Adding a file marks the draft as changed, and the title shows the '*'.
    QVERIFY(dialog.windowTitle().contains(QLatin1Char('*')));
}

void ComposeDialogTest::removingAnAttachment()
{
    ComposeDialog dialog(draftWithAttachments(2, 4), nullptr, false, false);
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("composeAttachments"));
    QSignalSpy downloads(&dialog, &ComposeDialog::attachmentDownloadRequested);
    // The menu is requested at the centre of the second row, so both entries act on a1.bin.
    const QPoint second = list->visualItemRect(list->item(1)).center();
    emit list->customContextMenuRequested(second);
    QMenu* menu = nullptr;
    // The popup is found as the one visible QMenu child of the dialog.
    for (QMenu* candidate : dialog.findChildren<QMenu*>()) {
        if (candidate->isVisible())
            menu = candidate;
    }
    QVERIFY(menu);
    const QList<QAction*> entries = menu->actions();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0)->text(), QStringLiteral("ダウンロード"));
    entries.at(0)->trigger();
    QCOMPARE(downloads.size(), 1);
    // The second argument of the download signal carries the file name of the row under the point.
    QCOMPARE(downloads.first().at(1).toString(), QStringLiteral("a1.bin"));
    // The second entry removes that row, leaving a0.bin and a changed draft.
    entries.at(1)->trigger();
    // Triggering the actions directly leaves the popup open, so the test closes it here.
    menu->close();
    QCOMPARE(list->count(), 1);
    QCOMPARE(dialog.currentDraft().attachments.first().fileName, QStringLiteral("a0.bin"));
    QVERIFY(dialog.isDirty());
}

void ComposeDialogTest::dirtyTitleAndCloseQuestion()
{
    ComposeData draft;
    draft.subject = QStringLiteral("定例会");
    ComposeDialog dialog(draft, nullptr, false, true);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("定例会 - メール編集"));
    field(dialog, "composeSubject")->setText(QStringLiteral("定例会議"));
    // The title is the subject, then '*' once the form has changed, then a fixed ending. Here the
    // fourth constructor argument is true and the ending is "メール編集".
    QCOMPARE(dialog.windowTitle(), QStringLiteral("定例会議* - メール編集"));

    QSignalSpy abandoned(&dialog, &ComposeDialog::closeAbandoned);
    QSignalSpy submitted(&dialog, &ComposeDialog::submitRequested);
    dialog.reject();
    // Closing a changed form asks first, with Yes as the default button.
    QMessageBox* box = question(dialog, "composeCloseQuestion");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("変更を下書きに保存しますか？"));
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
    // Escape leaves the question and keeps the text.
    QTest::keyClick(box, Qt::Key_Escape);
    // QTRY_COMPARE waits for the abandon signal, because the Escape is handled through the box's
    // event processing.
    QTRY_COMPARE(abandoned.size(), 1);
    QVERIFY(dialog.isVisible());
    QCOMPARE(submitted.size(), 0);

    dialog.reject();
    answer(question(dialog, "composeCloseQuestion"), QMessageBox::Yes);
    QCOMPARE(submitted.size(), 1);
    // The second signal argument is true for a draft save. A send in busyFormIgnoresClose carries
    // false.
    QCOMPARE(submitted.first().at(1).toBool(), true);
    QCOMPARE(submitted.first().at(0).value<ComposeData>().subject, QStringLiteral("定例会議"));
    QCOMPARE(status(dialog)->text(), QStringLiteral("下書きを保存中..."));
    // A successful save started from the close question closes the dialog with the Rejected
    // result.
    dialog.finishSubmission(true, QString());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void ComposeDialogTest::savedDraftIsClean()
{
    ComposeDialog dialog(ComposeData(), nullptr, false, false);
    dialog.show();
    dialog.findChild<QPlainTextEdit*>(QStringLiteral("composeBody"))
        ->setPlainText(QStringLiteral("本文"));
    // With an empty subject the title starts with '*'. With the fourth argument false the ending
    // is "新規メール".
    QCOMPARE(dialog.windowTitle(), QStringLiteral("* - 新規メール"));
    action(dialog, "composeSave")->trigger();
    // Once the save succeeds, the '*' goes away and the dialog stays open with a saved message.
    dialog.finishSubmission(true, QString());
    QCOMPARE(dialog.windowTitle(), QStringLiteral(" - 新規メール"));
    QCOMPARE(status(dialog)->text(), QStringLiteral("下書きを保存しました。"));
    QVERIFY(dialog.isVisible());
    // A clean form closes at once, with no question box.
    dialog.reject();
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.findChild<QMessageBox*>());
}

void ComposeDialogTest::declinedDraftsFolderKeepsDialog()
{
    ComposeDialog dialog(ComposeData(), nullptr, false, false);
    dialog.show();
    field(dialog, "composeTo")->setText(QStringLiteral("you@example.org"));
    QSignalSpy creation(&dialog, &ComposeDialog::draftFolderCreationRequested);
    dialog.reject();
    answer(question(dialog, "composeCloseQuestion"), QMessageBox::Yes);
    // The test calls askCreateDraftsFolder itself, in the place of whatever answers a save that
    // finds no Drafts folder.
    dialog.askCreateDraftsFolder();
    QMessageBox* box = question(dialog, "composeDraftsFolderQuestion");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Draftsフォルダがありません。作成して保存しますか？"));
    // Cancel is the default button here. Unlike the close question, the safe answer is to create
    // nothing.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
    answer(box, QMessageBox::Cancel);
    QCOMPARE(creation.size(), 0);
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.isBusy());
    // Declining leaves the dialog open and not busy, and the status says the save was cancelled
    // and not retried.
    QVERIFY(status(dialog)->text().startsWith(
        QStringLiteral("下書きの保存を取り消しました。\n自動再試行は行っていません。")));

    // Consent asks the controller to create the folder, with the form's content.
    action(dialog, "composeSave")->trigger();
    dialog.askCreateDraftsFolder();
    // Ok emits draftFolderCreationRequested, carrying the form's current content as the first
    // argument.
    answer(question(dialog, "composeDraftsFolderQuestion"), QMessageBox::Ok);
    QCOMPARE(creation.size(), 1);
    QCOMPARE(creation.first().first().value<ComposeData>().to, QStringLiteral("you@example.org"));
}

void ComposeDialogTest::busyFormIgnoresClose()
{
    ComposeDialog dialog(ComposeData(), nullptr, false, false);
    showActive(dialog);
    // The temporary clock sets the time to 1000, where the hold is over. See the 1000 ms row
    // below.
    SteppedClock(dialog).set(1000);
    field(dialog, "composeSubject")->setText(QStringLiteral("件名"));
    QSignalSpy submitted(&dialog, &ComposeDialog::submitRequested);
    QTest::keyClick(&dialog, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(submitted.size(), 1);
    // A Ctrl+E send carries false as its draft flag.
    QCOMPARE(submitted.first().at(1).toBool(), false);
    QCOMPARE(status(dialog)->text(), QStringLiteral("送信中..."));
    // While busy, the subject is disabled and the body is read-only.
    QVERIFY(!field(dialog, "composeSubject")->isEnabled());
    QVERIFY(dialog.findChild<QPlainTextEdit*>(QStringLiteral("composeBody"))->isReadOnly());
    // Escape, close() and Ctrl+S are all ignored while busy: no question opens and no second
    // submission starts.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    QTest::keyClick(&dialog, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.findChild<QMessageBox*>());
    QCOMPARE(submitted.size(), 1);
    // An empty message with false ends the send and closes the dialog as accepted. The same call
    // with a message keeps it open, as the next test shows.
    dialog.finishSubmission(false, QString());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void ComposeDialogTest::submissionErrorKeepsDialog()
{
    ComposeDialog dialog(ComposeData(), nullptr, false, false);
    dialog.show();
    field(dialog, "composeSubject")->setText(QStringLiteral("件名"));
    action(dialog, "composeSend")->trigger();
    // A failed submission gives the form back. The status appends fixed notes to the message, and
    // the title keeps its '*' because nothing was sent.
    dialog.finishSubmission(false, QStringLiteral("SMTPサーバに接続できません。"));
    QVERIFY(dialog.isVisible());
    QVERIFY(field(dialog, "composeSubject")->isEnabled());
    QCOMPARE(status(dialog)->text(),
             QStringLiteral("SMTPサーバに接続できません。\n自動再試行は行っていません。"
                            "送信の場合、再試行前にサーバ側も確認してください。"));
    QVERIFY(dialog.windowTitle().contains(QLatin1Char('*')));
}

void ComposeDialogTest::replySourceActivation()
{
    ComposeData draft;
    draft.replySubject = QStringLiteral("Re: 見積もり");
    // The third constructor argument true creates the reply source label from replySubject. With
    // false, as in plain below, the label does not exist.
    ComposeDialog dialog(draft, nullptr, true, false);
    dialog.show();
    auto* link = dialog.findChild<QLabel*>(QStringLiteral("composeReplySource"));
    QVERIFY(link);
    QCOMPARE(link->text(), QStringLiteral("Re: 見積もり"));
    QSignalSpy requested(&dialog, &ComposeDialog::replySourceRequested);
    QTest::mouseClick(link, Qt::LeftButton);
    QTest::keyClick(link, Qt::Key_Space);
    // A mouse click and a Space press each count as one activation.
    QCOMPARE(requested.size(), 2);
    // A press that leaves the label before its release is no click.
    QTest::mousePress(link, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(-5, -5));
    QCOMPARE(requested.size(), 2);
    // Once a send has started, clicks on the label are ignored.
    action(dialog, "composeSend")->trigger();
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(requested.size(), 2);
    dialog.showReplySourceError(QStringLiteral("見つかりません"));
    QCOMPARE(status(dialog)->text(),
             QStringLiteral("返信元メールを表示できません: 見つかりません"));
    ComposeDialog plain(draft, nullptr, false, false);
    QVERIFY(!plain.findChild<QLabel*>(QStringLiteral("composeReplySource")));
}

void ComposeDialogTest::quittingAsksTheComposerFirst()
{
    MainWindow window(false);
    window.show();
    auto* composer = new ComposeDialog(ComposeData(), &window, false, false);
    // WA_DeleteOnClose makes closing the composer delete it, and the QPointer watched turns null
    // to show this.
    composer->setAttribute(Qt::WA_DeleteOnClose);
    composer->show();
    QPointer<ComposeDialog> watched(composer);
    field(*composer, "composeSubject")->setText(QStringLiteral("未送信"));

    // Keeping the composer open keeps the program running.
    window.close();
    QVERIFY(window.isVisible());
    QTest::keyClick(question(*composer, "composeCloseQuestion"), Qt::Key_Escape);
    QTRY_VERIFY(!composer->findChild<QMessageBox*>());
    QVERIFY(window.isVisible());
    QVERIFY(watched);

    // Discarding it lets the window close; saving would have waited for the save.
    window.close();
    // Discarding closes the composer, and the main window then finishes closing. Both are awaited
    // with QTRY.
    answer(question(*composer, "composeCloseQuestion"), QMessageBox::No);
    QTRY_VERIFY(!window.isVisible());
    QTRY_VERIFY(!watched);
}

void ComposeDialogTest::enterConfirmingConversion_data()
{
    QTest::addColumn<bool>("lineEditor");
    QTest::newRow("single-line field") << true;
    QTest::newRow("body") << false;
}

void ComposeDialogTest::enterConfirmingConversion()
{
    // The key that confirms 会議 must not also act: no Return signal in a
    // line field (the search field starts a search with it), no new line in
    // the body. The next Enter, in a later turn, is an Enter again.
    QFETCH(bool, lineEditor);
    QWidget window;
    InputMethodGuard guard;
    QLineEdit line(&window);
    QPlainTextEdit body(&window);
    // Both pointers are cast to QWidget so the conditional has a common type.
    QWidget* editor = lineEditor ? static_cast<QWidget*>(&line) : static_cast<QWidget*>(&body);
    guard.watch(editor);
    window.show();
    editor->setFocus();
    // The spy is on the line field even in the body case, where it must stay at 0.
    QSignalSpy returns(&line, &QLineEdit::returnPressed);
    auto text = [&] {
        return lineEditor ? line.text() : body.toPlainText();
    };

    // Neither the Return sent while the preedit is open nor the keypad Enter right after the
    // commit may reach the editor. The text is exactly "会議", with no newline and no returnPressed.
    sendInputMethod(editor, QStringLiteral("かいぎ"), QString());
    QTest::keyClick(editor, Qt::Key_Return);
    sendInputMethod(editor, QString(), QStringLiteral("会議"));
    QTest::keyClick(editor, Qt::Key_Enter);
    QCOMPARE(text(), QStringLiteral("会議"));
    QCOMPARE(returns.size(), 0);

    // Letting the event loop turn ends the confirmation, so the next Return acts as usual:
    // returnPressed once in the line field, or a newline in the body.
    QCoreApplication::processEvents();
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(lineEditor ? returns.size() : int(text() == QStringLiteral("会議\n")), 1);
}

void ComposeDialogTest::sendKeyWantsDeliberatePress_data()
{
    // Ctrl+E also opens a draft from the message list; the composer appears
    // under the user's fingers. Time is counted from its activation.
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<bool>("fromMenu");
    QTest::addColumn<bool>("sends");
    // Rows with autoRepeat never send, even 60000 ms in, because a repeat is never a deliberate
    // press. Single presses at 0 and 999 are held back, and at 1000 the press sends, so the hold
    // ends at 1000 ms. A menu click sends even at 0, since the hold applies only to the key.
    QTest::newRow("key still held from opening") << 0LL << true << false << false;
    QTest::newRow("key held long after opening") << 60000LL << true << false << false;
    QTest::newRow("second press at once") << 0LL << false << false << false;
    QTest::newRow("press just inside the hold") << 999LL << false << false << false;
    QTest::newRow("press once the hold is over") << 1000LL << false << false << true;
    QTest::newRow("menu entry clicked at once") << 0LL << false << true << true;
}

void ComposeDialogTest::sendKeyWantsDeliberatePress()
{
    QFETCH(qint64, elapsed);
    QFETCH(bool, autoRepeat);
    QFETCH(bool, fromMenu);
    QFETCH(bool, sends);
    ComposeDialog dialog(ComposeData(), nullptr, false, true);
    showActive(dialog);
    // The clock is installed after activation, and installing it restarts the hold at 0, so
    // elapsed counts from here.
    SteppedClock clock(dialog);
    QLineEdit* subject = field(dialog, "composeSubject");
    subject->setFocus();
    QSignalSpy submitted(&dialog, &ComposeDialog::submitRequested);
    clock.set(elapsed);
    if (fromMenu) {
        // The File menu is taken as the menu of the menu bar's first action. The click lands on
        // the centre of the composeSend entry.
        auto* file = dialog.findChild<QMenuBar*>()->actions().first()->menu();
        file->popup(dialog.mapToGlobal(QPoint(0, 0)));
        QVERIFY(QTest::qWaitForWindowExposed(file));
        QTest::mouseClick(file, Qt::LeftButton, {},
                          file->actionGeometry(action(dialog, "composeSend")).center());
    } else {
        pressSendKey(subject, autoRepeat);
    }
    QCOMPARE(submitted.size(), sends ? 1 : 0);
    // Busy state follows a send exactly: busy when sent, idle when held back.
    QCOMPARE(dialog.isBusy(), sends);
    // Held back, the key did nothing else either: the text stays as it was.
    QCOMPARE(subject->text(), QString());
}

void ComposeDialogTest::sendKeyHeldAgainWhenRaised()
{
    // Ctrl+E on a draft while the composer is open only brings the composer
    // to the front: the next press must not send what is in it.
    QWidget other;
    ComposeDialog dialog(ComposeData(), nullptr, false, true);
    showActive(dialog);
    SteppedClock clock(dialog);
    QSignalSpy submitted(&dialog, &ComposeDialog::submitRequested);
    // The hold started at installation would be over by 5000, but activating another window and
    // then the dialog starts it again at 5000.
    clock.set(5000);
    showActive(other);
    showActive(dialog);
    // At 5000 the press falls inside the renewed hold and is held back.
    pressSendKey(&dialog, false);
    QCOMPARE(submitted.size(), 0);
    clock.set(6000);
    // At 6000 the hold is over, yet a repeat is still refused. Only the deliberate press that
    // follows sends.
    pressSendKey(&dialog, true);
    QCOMPARE(submitted.size(), 0);
    pressSendKey(&dialog, false);
    QCOMPARE(submitted.size(), 1);
}

QTEST_MAIN(ComposeDialogTest)
#include "tst_composedialog.moc"
