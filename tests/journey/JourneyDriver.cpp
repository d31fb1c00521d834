// A user, in process: preloaded into the real program (LD_PRELOAD), it walks
// the window through a whole working session using only the widgets and
// actions a user reaches, found by their object names, and exits with the
// program's own quit. It links Qt alone, so the program under test is the
// unchanged binary. A step that does not come true within its time ends the
// program with exit code 3 and names the step on standard error.
//
// JOURNEY_PHASE "work": add an account, refresh, read, reply with an
// attachment, move two messages by drag and drop, undo, redo, refresh,
// delete one message, save an attachment, look at the history, quit.
// JOURNEY_PHASE "offline": everything is shown from the cache, then quit.

#include "TestFiles.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace {

// One stage of the journey. The timer in startJourney polls ready until it returns true, then runs
// act once and drops the step, so each act only has to set up what the next step's ready looks
// for.
struct Step
{
    // Printed as "journey: <name>" on standard output when the step is taken, and on standard
    // error when it times out; the test looks for these lines.
    const char* name;
    std::function<bool()> ready;
    std::function<void()> act;
    // The timer adds 50 ms a tick, counted from when the previous step acted. With the default of
    // 60000, a step fails on the 1201st tick without readiness, when the count reaches 60050.
    int timeoutMs = 60000;
};

QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

// Matches the main window by class name through the meta-object, because the driver links only Qt
// and cannot name the type. It returns null until that window is visible, so every lookup below
// waits for it.
QMainWindow* window()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("quillbrook::MainWindow") && widget->isVisible())
            return static_cast<QMainWindow*>(widget);
    }
    return nullptr;
}

// Searches all descendants of parent by object name, or of the main window when no parent is
// given. It returns null while there is no window.
template <typename T> T* named(const char* name, QObject* parent = nullptr)
{
    QObject* root = parent ? parent : window();
    return root ? root->findChild<T*>(QLatin1String(name)) : nullptr;
}

// Also returns null for a widget that exists but is hidden, so a ready check waits for a dialog
// that is actually on screen.
template <typename T> T* shown(const char* name)
{
    T* widget = named<T>(name);
    return widget && widget->isVisible() ? widget : nullptr;
}

QAction* action(const char* name)
{
    return named<QAction>(name);
}

// Returns an empty string while there is no window, so status comparisons simply fail until it
// appears.
QString status()
{
    return window() ? window()->statusBar()->currentMessage() : QString();
}

QTreeView* folders()
{
    return named<QTreeView>("folderTree");
}

QTreeView* messages()
{
    return named<QTreeView>("messageList");
}

// These must agree with the program's models: the role whose data folderIndex and showingFolder
// compare with a folder path, and the message list column searched for subjects.
constexpr int folderPathRole = Qt::UserRole + 1;
constexpr int subjectColumn = 3;

// Searches the whole tree recursively, starting from the first top-level row, and stops at the
// first exact match. An empty model or an unknown path gives an invalid index, which ready checks
// use to wait for a folder to appear.
QModelIndex folderIndex(const QString& path)
{
    QAbstractItemModel* model = folders() ? folders()->model() : nullptr;
    if (!model || model->rowCount() == 0)
        return {};
    const QModelIndexList found = model->match(model->index(0, 0), folderPathRole, path, 1,
                                               Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
}

// Matches the display text of the subject column exactly and takes only the first hit. With two
// messages of the same subject, the first one in model order is chosen.
QModelIndex messageIndex(const QString& subject)
{
    QAbstractItemModel* model = messages() ? messages()->model() : nullptr;
    if (!model || model->rowCount() == 0)
        return {};
    const QModelIndexList found = model->match(model->index(0, subjectColumn), Qt::DisplayRole,
                                               subject, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
}

bool listed(const QString& subject)
{
    return messageIndex(subject).isValid();
}

// Compares the path of the tree's current item, so it becomes true only after the program has made
// that folder current.
bool showingFolder(const QString& path)
{
    return folders() && folders()->currentIndex().data(folderPathRole).toString() == path;
}

// Selects the folder through the view, the way a user's click changes the current item.
void openFolder(const QString& path)
{
    folders()->setCurrentIndex(folderIndex(path));
}

// A field missing under that name is skipped without error; the mismatch then shows up as a later
// step timing out, not as a crash.
void fill(QWidget* dialog, const char* name, const QString& text)
{
    if (auto* field = dialog->findChild<QLineEdit*>(QLatin1String(name)))
        field->setText(text);
}

// Messages in a Maildir folder of the server that are not marked deleted.
int onServer(const QString& folder)
{
    // Follows the Maildir++ layout the test builds: INBOX is the root, and other folders live in
    // dot-prefixed subdirectories, for example "Archive" becomes "<maildir>/.Archive". Ready
    // checks call this on every tick, so it rereads the directory each time.
    return quillbrook::test::undeletedInMaildir(
        env("JOURNEY_MAILDIR") +
        (folder == QStringLiteral("INBOX") ? QString() : QStringLiteral("/.") + folder));
}

QDialog* composer()
{
    return shown<QDialog>("composeDialog");
}

QString downloads()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// Looked up only under the visible composer, so it is null while no reply is being written.
QFileDialog* fileChooser()
{
    return composer() ? composer()->findChild<QFileDialog*>(QStringLiteral("composeFileChooser"))
                      : nullptr;
}

// Types the path into the chooser's file name field and opens it, as a user
// does (selectFile leaves a focused field alone).
void chooseReplyAttachment()
{
    // Called only after the "file chooser" step found the chooser visible.
    QFileDialog* chooser = fileChooser();
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name)
        return;
    // This is the file initTestCase writes into the private home; workingSession later compares
    // the sent attachment with its bytes.
    name->setText(QDir::homePath() + QStringLiteral("/見積書_修正版.pdf"));
    // Calls the dialog's accept slot through the meta-object, as the Open button would, so the
    // typed name is taken.
    QMetaObject::invokeMethod(chooser, "accept");
}

// The subject of the multipart message seeded by the test. Several steps find and select it by
// this exact text.
const QString japaneseSubject = QStringLiteral("【至急】見積もりのご確認");

// The steps run in this order; each act brings about the state that the next ready waits for.
QList<Step> workPhase()
{
    return {
        {"empty start", [] { return status() == QStringLiteral("アカウントを追加してください。"); },
         [] {
             // The ready check waits for the status message the program shows when no account
             // exists.
             action("addAccountAction")->trigger();
         }},
        {"account dialog", [] { return shown<QDialog>("accountDialog") != nullptr; },
         [] {
             // Field names are built from a prefix, for example "IMAP4Host" or "SMTPPort"; the
             // password differs per side to match the users added to each server.
             QDialog* dialog = shown<QDialog>("accountDialog");
             fill(dialog, "accountEmail", QStringLiteral("hanako@example.jp"));
             for (const char* side : {"IMAP4", "SMTP"}) {
                 const bool imap = qstrcmp(side, "IMAP4") == 0;
                 const QString prefix = QLatin1String(side);
                 fill(dialog, qPrintable(prefix + QStringLiteral("Host")),
                      QStringLiteral("127.0.0.1"));
                 fill(dialog, qPrintable(prefix + QStringLiteral("User")),
                      QStringLiteral("hanako"));
                 fill(dialog, qPrintable(prefix + QStringLiteral("Password")),
                      imap ? QStringLiteral("imap-pw") : QStringLiteral("smtp-pw"));
                 // The port comes from runProgram's environment; an unset variable gives 0.
                 dialog->findChild<QSpinBox*>(prefix + QStringLiteral("Port"))
                     ->setValue(env(imap ? "JOURNEY_IMAP_PORT" : "JOURNEY_SMTP_PORT").toInt());
             }
             // The next step takes an enabled Ok button as the sign that this test passed.
             dialog->findChild<QAbstractButton*>(QStringLiteral("connectionTest"))->click();
         }},
        {"connection test passed",
         [] {
             QDialog* dialog = shown<QDialog>("accountDialog");
             auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
             // Waiting for Ok to become enabled rather than for a message keeps the check tied to
             // what a user can press.
             return buttons && buttons->button(QDialogButtonBox::Ok)->isEnabled();
         },
         [] {
             shown<QDialog>("accountDialog")
                 ->findChild<QDialogButtonBox*>()
                 ->button(QDialogButtonBox::Ok)
                 ->click();
         }},
        {"first refresh",
         [] {
             // The first refresh counts as done only when the status shows the refreshed message,
             // INBOX is current, the seeded subject is listed and Archive exists in the tree.
             return status() == QStringLiteral("更新しました。") &&
                    showingFolder(QStringLiteral("INBOX")) && listed(japaneseSubject) &&
                    folderIndex(QStringLiteral("Archive")).isValid();
         },
         [] {
             // Selecting the message is what fills the summary label that the next step reads.
             messages()->setCurrentIndex(messageIndex(japaneseSubject));
         }},
        {"message read",
         [] {
             auto* summary = named<QLabel>("messageSummary");
             return summary && summary->text().contains(QStringLiteral("見積もり"));
         },
         [] {
             action("replyAction")->trigger();
         }},
        {"reply open", [] { return composer() != nullptr; },
         [] {
             QDialog* dialog = composer();
             dialog->findChild<QPlainTextEdit*>(QStringLiteral("composeBody"))
                 ->setPlainText(
                     QStringLiteral("佐藤様\n\n見積もりを確認しました。修正版を添付します。"));
             // The chooser opened by this action is the one fileChooser finds under the composer.
             dialog->findChild<QAction*>(QStringLiteral("composeAddAttachment"))->trigger();
         }},
        {"file chooser",
         [] {
             auto* chooser = fileChooser();
             return chooser && chooser->isVisible();
         },
         [] {
             chooseReplyAttachment();
         }},
        {"attachment added",
         [] {
             // Exactly one entry is expected: the file just chosen.
             auto* list = composer()->findChild<QListWidget*>(QStringLiteral("composeAttachments"));
             return list && list->count() == 1;
         },
         [] {
             // The ready check for "reply sent" requires the dialog to be both hidden and
             // destroyed, not just closed.
             composer()->findChild<QAction*>(QStringLiteral("composeSend"))->trigger();
         }},
        {"reply sent", [] { return composer() == nullptr && !named<QDialog>("composeDialog"); },
         [] {
             // Two messages dragged onto Archive, as the tree takes a drop.
             QAbstractItemModel* list = messages()->model();
             // Both notices stay in INBOX after the reply, so their indexes are valid here.
             QModelIndexList dragged{messageIndex(QStringLiteral("お知らせ 1")),
                                     messageIndex(QStringLiteral("お知らせ 2"))};
             // mimeData returns a new object that the caller owns; unique_ptr frees it once the
             // drop has consumed it.
             std::unique_ptr<QMimeData> data(list->mimeData(dragged));
             // Row and column -1 in the drop below mean the drop lands on the Archive item itself,
             // not between its rows.
             const QModelIndex archive = folderIndex(QStringLiteral("Archive"));
             // The tree takes message drops as copies; the move is its own.
             folders()->model()->dropMimeData(data.get(), Qt::CopyAction, -1, -1, archive);
         },
         120000},
        {"moved",
         [] {
             // The move counts only once both notices are gone from the list and undo has become
             // possible.
             return !listed(QStringLiteral("お知らせ 1")) &&
                    !listed(QStringLiteral("お知らせ 2")) && action("undoAction")->isEnabled();
         },
         [] {
             // Focus returns to the message list before undo, as it would after a user's drag.
             messages()->setFocus();
             action("undoAction")->trigger();
         }},
        {"undone",
         [] {
             // Undo is seen when both notices are listed again and redo has become available.
             return listed(QStringLiteral("お知らせ 1")) && listed(QStringLiteral("お知らせ 2")) &&
                    action("redoAction")->isEnabled();
         },
         [] {
             // Redo repeats the move; its result is then checked both in the window and on the
             // server.
             action("redoAction")->trigger();
         }},
        {"redone",
         [] {
             // Refresh can be pressed once the one after sending is over.
             return !listed(QStringLiteral("お知らせ 1")) &&
                    !listed(QStringLiteral("お知らせ 2")) && action("refreshAction")->isEnabled();
         },
         [] {
             action("refreshAction")->trigger();
         }},
        {"moves on the server",
         [] {
             // INBOX starts with four messages: the Japanese one and three notices. After the
             // move, two remain in INBOX and two are in Archive, so both counts must be 2.
             if (onServer(QStringLiteral("Archive")) == 2 && onServer(QStringLiteral("INBOX")) == 2)
                 return true;
             // A refresh that began before the moves carries none of them;
             // like a user, press it again once it is over.
             if (action("refreshAction")->isEnabled() &&
                 status() == QStringLiteral("更新しました。"))
                 action("refreshAction")->trigger();
             // Returning false keeps the step polling; the only action taken meanwhile is the
             // extra refresh above.
             return false;
         },
         [] {
             // Notice 3 stays in INBOX; it is the one deleted next.
             messages()->setCurrentIndex(messageIndex(QStringLiteral("お知らせ 3")));
         }},
        {"message to delete",
         [] {
             auto* summary = named<QLabel>("messageSummary");
             // Also waits until refresh is enabled again, so the deletion is not started while a
             // refresh is still running.
             return summary && summary->text().contains(QStringLiteral("お知らせ 3")) &&
                    action("refreshAction")->isEnabled();
         },
         [] {
             // The confirmation runs its own event loop; the next step
             // answers it from inside.
             QTimer::singleShot(0, [] { action("deleteMessageAction")->trigger(); });
         }},
        {"deletion confirmed",
         [] { return shown<QMessageBox>("deleteMessageConfirmation") != nullptr; },
         [] {
             // Clicking Yes ends the confirmation's own event loop and lets the deletion go ahead.
             auto* box = shown<QMessageBox>("deleteMessageConfirmation");
             box->button(QMessageBox::Yes)->click();
         }},
        {"deleted on the server",
         [] {
             // The INBOX count drops from 2 to 1 on the server, and the message must also be gone
             // from the list.
             return onServer(QStringLiteral("INBOX")) == 1 && !listed(QStringLiteral("お知らせ 3"));
         },
         [] {
             // Reselects the Japanese message; it is the only one with an attachment.
             messages()->setCurrentIndex(messageIndex(japaneseSubject));
         }},
        {"attachment listed",
         [] {
             auto* list = named<QListWidget>("messageAttachments");
             // The summary check ties the single listed attachment to the Japanese message and not
             // to one shown earlier.
             return list && list->count() == 1 &&
                    named<QLabel>("messageSummary")->text().contains(QStringLiteral("見積もり"));
         },
         [] {
             auto* list = named<QListWidget>("messageAttachments");
             // Emits the signal a mouse click on the first row would emit.
             emit list->itemClicked(list->item(0));
         }},
        {"attachment saved",
         [] { return QFile::exists(downloads() + QStringLiteral("/見積書.pdf")); },
         [] {
             // The expected file name is the one decoded from the attachment's filename*
             // parameter.
             action("downloadHistoryAction")->trigger();
         }},
        {"history",
         [] {
             auto* dialog = shown<QDialog>("downloadHistoryDialog");
             auto* rows = dialog ? dialog->findChild<QTreeView*>(QStringLiteral("downloadHistory"))
                                 : nullptr;
             // One row is expected, and its third column must end with the saved file's name.
             return rows && rows->model()->rowCount() == 1 &&
                    rows->model()->index(0, 2).data().toString().endsWith(
                        QStringLiteral("見積書.pdf"));
         },
         [] {
             // Closing the main window is the program's own way out; the test requires exit code
             // 0.
             shown<QDialog>("downloadHistoryDialog")->close();
             window()->close();
         }},
    };
}

// The offline phase allows 20 s per step, since no step waits on a network.
QList<Step> offlinePhase()
{
    return {
        {"folders from the cache",
         [] {
             // The folder tree must come back from the cache, with Archive included.
             return folderIndex(QStringLiteral("INBOX")).isValid() &&
                    folderIndex(QStringLiteral("Archive")).isValid();
         },
         [] { openFolder(QStringLiteral("INBOX")); }, 20000},
        {"inbox from the cache",
         [] {
             // The cache must hold the result of the working session: the Japanese message is
             // still in INBOX, notice 3 was deleted, and notice 1 was moved away.
             return listed(japaneseSubject) && !listed(QStringLiteral("お知らせ 3")) &&
                    !listed(QStringLiteral("お知らせ 1"));
         },
         [] { openFolder(QStringLiteral("Archive")); }, 20000},
        {"archive from the cache",
         [] {
             // The moved notices must be found in Archive from the cache alone.
             return listed(QStringLiteral("お知らせ 1")) && listed(QStringLiteral("お知らせ 2"));
         },
         [] { window()->close(); }, 20000},
    };
}

// Adds the certificate from JOURNEY_CA to the process-wide default trust, so the program's TLS
// connections accept the test servers. It runs before the first step, ahead of any connection the
// account setup starts.
void trustTestAuthority()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    authorities += QSslCertificate::fromPath(env("JOURNEY_CA"));
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Runs while the application object is being constructed. Without JOURNEY_PHASE it returns at
// once, so the preloaded library leaves an ordinary run untouched.
void startJourney()
{
    const QString phase = env("JOURNEY_PHASE");
    if (phase.isEmpty())
        return;
    trustTestAuthority();
    // The timer is parented to the application, so it is destroyed along with it.
    auto* timer = new QTimer(QCoreApplication::instance());
    // The steps and the time waited belong to the connection, which goes
    // with the timer when the application ends.
    QList<Step> phaseSteps = phase == QStringLiteral("offline") ? offlinePhase() : workPhase();
    QObject::connect(
        timer, &QTimer::timeout, [timer, steps = std::move(phaseSteps), waited = 0]() mutable {
            // After the last step the timer keeps firing and does nothing; the program ends
            // through the last act.
            if (steps.isEmpty())
                return;
            waited += 50;
            // A timeout reports the stuck step together with the status bar, the composer's status
            // and the server's Maildir counts, to show where it stopped.
            if (waited > steps.first().timeoutMs) {
                auto* composerStatus =
                    composer() ? composer()->findChild<QLabel*>(QStringLiteral("composeStatus"))
                               : nullptr;
                std::fprintf(stderr, "journey: step timed out: %s (status: %s; composer: %s)\n",
                             steps.first().name, qPrintable(status()),
                             composerStatus ? qPrintable(composerStatus->text()) : "-");
                std::fprintf(stderr, "journey: server INBOX %d, Archive %d\n",
                             onServer(QStringLiteral("INBOX")),
                             onServer(QStringLiteral("Archive")));
                timer->stop();
                // Ends the event loop with code 3, which runProgram returns and the test compares
                // with 0.
                QCoreApplication::exit(3);
                return;
            }
            // Time keeps counting while the window is missing, so a program that never shows its
            // window also times out.
            if (!window() || !steps.first().ready())
                return;
            // The step is removed before act runs, so an act that spins an event loop cannot cause
            // it to run a second time.
            const Step step = steps.takeFirst();
            waited = 0;
            std::printf("journey: %s\n", step.name);
            // Flushed at once, so the test's captured output holds every step taken even if the
            // program ends abruptly.
            std::fflush(stdout);
            step.act();
        });
    // The 50 ms interval matches the 50 added to waited on each tick.
    timer->start(50);
}

} // namespace

// Registers startJourney to run whenever any QCoreApplication is created in the process.
Q_COREAPP_STARTUP_FUNCTION(startJourney)
