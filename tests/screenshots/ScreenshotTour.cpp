// The real program with a guide that walks it through its main states and
// writes a picture of the screen for each into QUILLBROOK_SCREENSHOT_DIR.
// QUILLBROOK_TOUR names the tour: "empty" (a fresh start) or "accounts" (the
// data of quillbrook-demo-seed, with QUILLBROOK_TOUR_SILENT_PORT holding a
// server that accepts connections and never answers).

#include "AccountDialog.h"
#include "Application.h"
#include "ComposeDialog.h"
#include "FolderChooserDialog.h"
#include "FolderModel.h"
#include "MainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTcpServer>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>

namespace {

using quillbrook::FolderModel;
using quillbrook::MainWindow;

struct Step
{
    QString name;
    std::function<bool()> ready;
    std::function<void()> act;
};

MainWindow* window()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* main = qobject_cast<MainWindow*>(widget); main && main->isVisible())
            return main;
    }
    return nullptr;
}

QTreeView* tree()
{
    return window() ? window()->findChild<QTreeView*>(QStringLiteral("folderTree")) : nullptr;
}

QTreeView* messages()
{
    return window() ? window()->findChild<QTreeView*>(QStringLiteral("messageList")) : nullptr;
}

void shootWidget(QWidget* widget, const QString& name)
{
    const QString directory = qEnvironmentVariable("QUILLBROOK_SCREENSHOT_DIR");
    QDir().mkpath(directory);
    const QRect frame = widget->frameGeometry();
    const QString path = directory + QLatin1Char('/') + name + QStringLiteral(".png");
    QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(path);
    std::printf("wrote %s\n", qPrintable(path));
    std::fflush(stdout);
}

void shoot(const QString& name)
{
    const QString directory = qEnvironmentVariable("QUILLBROOK_SCREENSHOT_DIR");
    QDir().mkpath(directory);
    const QRect frame = window() ? window()->frameGeometry() : QRect();
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(
        0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString path = directory + QLatin1Char('/') + name + QStringLiteral(".png");
    picture.save(path);
    std::printf("wrote %s\n", qPrintable(path));
    std::fflush(stdout);
}

QModelIndex folderIndex(const QString& email, const QString& path)
{
    QAbstractItemModel* model = tree()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex account = model->index(row, 0);
        if (!account.data().toString().startsWith(email))
            continue;
        const QModelIndexList found = model->match(account, FolderModel::FolderPathRole, path, 1,
                                                   Qt::MatchExactly | Qt::MatchRecursive);
        if (path.isEmpty())
            return account;
        if (!found.isEmpty())
            return found.first();
    }
    return QModelIndex();
}

QString status()
{
    return window() ? window()->statusBar()->currentMessage() : QString();
}

QList<Step> emptyTour()
{
    return {
        {QStringLiteral("empty"),
         [] { return status() == QStringLiteral("アカウントを追加してください。"); },
         [] {
             shoot(QStringLiteral("01-empty"));
         }},
    };
}

QList<Step> accountsTour()
{
    return {
        {QStringLiteral("accounts loaded"),
         [] {
             return tree() && tree()->model()->rowCount() == 3 &&
                    messages()->model()->rowCount() > 0;
         },
         [] {
             tree()->setCurrentIndex(folderIndex(QStringLiteral("taro@"), QStringLiteral("INBOX")));
         }},
        {QStringLiteral("inbox listed"), [] { return messages()->model()->rowCount() >= 8; },
         [] {
             QAbstractItemModel* model = messages()->model();
             const QModelIndexList found =
                 model->match(model->index(0, 3), Qt::DisplayRole, QStringLiteral("会議資料の送付"),
                              1, Qt::MatchExactly | Qt::MatchRecursive);
             if (!found.isEmpty())
                 messages()->setCurrentIndex(found.first());
         }},
        {QStringLiteral("message shown"),
         [] {
             auto* summary = window()->findChild<QLabel*>(QStringLiteral("messageSummary"));
             return summary && summary->text().contains(QStringLiteral("会議資料"));
         },
         [] {
             shoot(QStringLiteral("02-accounts"));
         }},
        {QStringLiteral("threads"), [] { return true; },
         [] {
             window()->findChild<QAction*>(QStringLiteral("threadAction"))->setChecked(true);
             QTimer::singleShot(300, [] { shoot(QStringLiteral("05-threads")); });
         }},
        {QStringLiteral("hostile message"), [] { return messages()->model()->rowCount() > 0; },
         [] {
             QAbstractItemModel* model = messages()->model();
             const QModelIndexList found = model->match(model->index(0, 3), Qt::DisplayRole,
                                                        QStringLiteral("【緊急】アカウントの確認"),
                                                        1, Qt::MatchExactly | Qt::MatchRecursive);
             if (!found.isEmpty())
                 messages()->setCurrentIndex(found.first());
         }},
        {QStringLiteral("hostile message shown"),
         [] {
             auto* summary = window()->findChild<QLabel*>(QStringLiteral("messageSummary"));
             return summary && summary->text().contains(QStringLiteral("緊急"));
         },
         [] {
             shoot(QStringLiteral("06-hostile-message"));
         }},
        {QStringLiteral("about"), [] { return true; },
         [] {
             window()->findChild<QAction*>(QStringLiteral("aboutAction"))->trigger();
         }},
        {QStringLiteral("about shown"),
         [] {
             auto* about = window()->findChild<QDialog*>(QStringLiteral("aboutDialog"));
             return about && about->isVisible();
         },
         [] {
             QTimer::singleShot(400, [] {
                 auto* about = window()->findChild<QDialog*>(QStringLiteral("aboutDialog"));
                 shootWidget(about, QStringLiteral("07-about"));
                 about->close();
             });
         }},
        {QStringLiteral("about closed"),
         [] { return !window()->findChild<QDialog*>(QStringLiteral("aboutDialog")); },
         [] {
         }},
        {QStringLiteral("settings"), [] { return true; },
         [] {
             window()->findChild<QAction*>(QStringLiteral("systemSettingsAction"))->trigger();
         }},
        {QStringLiteral("settings shown"),
         [] {
             auto* dialog = window()->findChild<QDialog*>(QStringLiteral("systemSettingsDialog"));
             return dialog && dialog->isVisible();
         },
         [] {
             QTimer::singleShot(400, [] {
                 auto* dialog =
                     window()->findChild<QDialog*>(QStringLiteral("systemSettingsDialog"));
                 shootWidget(dialog, QStringLiteral("08-settings"));
                 dialog->close();
             });
         }},
        {QStringLiteral("account dialog"),
         [] { return !window()->findChild<QDialog*>(QStringLiteral("systemSettingsDialog")); },
         [] {
             window()->findChild<QAction*>(QStringLiteral("addAccountAction"))->trigger();
         }},
        {QStringLiteral("account dialog shown"),
         [] {
             auto* dialog = window()->findChild<QDialog*>(QStringLiteral("accountDialog"));
             return dialog && dialog->isVisible();
         },
         [] {
             QTimer::singleShot(400, [] {
                 auto* dialog = window()->findChild<QDialog*>(QStringLiteral("accountDialog"));
                 if (auto* email = dialog->findChild<QLineEdit*>(QStringLiteral("accountEmail")))
                     email->setText(QStringLiteral("jiro@outlook.jp"));
                 QTimer::singleShot(300, [dialog] {
                     shootWidget(dialog, QStringLiteral("10-account-dialog"));
                     dialog->close();
                 });
             });
         }},
        {QStringLiteral("folder chooser"),
         [] { return !window()->findChild<QDialog*>(QStringLiteral("accountDialog")); },
         [] {
             // The chooser runs its own event loop; the next step finds it.
             QTimer::singleShot(0, [] {
                 window()->findChild<QAction*>(QStringLiteral("moveMessagesAction"))->trigger();
             });
         }},
        {QStringLiteral("folder chooser shown"),
         [] {
             return qobject_cast<quillbrook::FolderChooserDialog*>(
                 QApplication::activeModalWidget());
         },
         [] {
             QWidget* chooser = QApplication::activeModalWidget();
             chooser->findChild<QLineEdit*>(QStringLiteral("folderChooserFilter"))
                 ->setText(QStringLiteral("仕事"));
             QTimer::singleShot(400, [chooser] {
                 shootWidget(chooser, QStringLiteral("21-folder-chooser"));
                 static_cast<QDialog*>(chooser)->reject();
             });
         }},
        {QStringLiteral("message menu"), [] { return !QApplication::activeModalWidget(); },
         [] {
             QTimer::singleShot(600, [] {
                 shoot(QStringLiteral("22-message-menu"));
                 if (QWidget* popup = QApplication::activePopupWidget())
                     popup->close();
             });
             emit messages()->customContextMenuRequested(
                 messages()->visualRect(messages()->currentIndex()).center());
         }},
        {QStringLiteral("a move to undo"),
         [] {
             return !window()->findChild<QDialog*>(QStringLiteral("accountDialog")) &&
                    !QApplication::activePopupWidget();
         },
         [] {
             if (const auto message = window()->currentMessage())
                 emit window()->messageMoveRequested(*message, QStringLiteral("趣味"));
         }},
        {QStringLiteral("undo menu"),
         [] { return window()->findChild<QAction*>(QStringLiteral("undoAction"))->isEnabled(); },
         [] {
             QMenu* edit = window()->menuBar()->actions().first()->menu();
             QTimer::singleShot(400, [edit] {
                 shoot(QStringLiteral("09-undo-menu"));
                 edit->close();
             });
             edit->popup(
                 window()->menuBar()->mapToGlobal(QPoint(0, window()->menuBar()->height())));
         }},
        {QStringLiteral("context menu"), [] { return !QApplication::activePopupWidget(); },
         [] {
             const QModelIndex index =
                 folderIndex(QStringLiteral("taro@"), QStringLiteral("仕事/会議"));
             for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
                 tree()->expand(up);
             QTimer::singleShot(600, [] {
                 shoot(QStringLiteral("03-folder-menu"));
                 if (QWidget* popup = QApplication::activePopupWidget())
                     popup->close();
             });
             emit tree()->customContextMenuRequested(tree()->visualRect(index).center());
         }},
        {QStringLiteral("refresh started"), [] { return !QApplication::activePopupWidget(); },
         [] {
             window()->findChild<QAction*>(QStringLiteral("refreshAction"))->trigger();
         }},
        {QStringLiteral("failure shown"),
         [] {
             const QModelIndex account = folderIndex(QStringLiteral("taro@"), QString());
             return !account.data(Qt::ToolTipRole).toString().isEmpty();
         },
         [] {
             QTimer::singleShot(1500, [] { shoot(QStringLiteral("04-refresh-busy-and-failed")); });
         }},
    };
}

// Steps that wait until `milliseconds` have passed since the step before,
// so that a delayed picture of that step is not covered.
Step pause(int milliseconds)
{
    auto* clock = new QElapsedTimer;
    return {QStringLiteral("pause"),
            [clock, milliseconds] {
                if (!clock->isValid())
                    clock->start();
                return clock->elapsed() >= milliseconds && !QApplication::activePopupWidget();
            },
            [] {
            }};
}

quillbrook::ComposeDialog* composer()
{
    auto* dialog = window() ? window()->findChild<quillbrook::ComposeDialog*>() : nullptr;
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

QMessageBox* composerQuestion()
{
    auto* box = composer() ? composer()->findChild<QMessageBox*>() : nullptr;
    return box && box->isVisible() ? box : nullptr;
}

// A file to attach, written into the private home the tour runs in.
QString demoFile(const QString& name, int size)
{
    const QString path = QDir::homePath() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(size, 'x'));
    return path;
}

void selectAttachmentMessage()
{
    QAbstractItemModel* model = messages()->model();
    const QModelIndexList found =
        model->match(model->index(0, 3), Qt::DisplayRole, QStringLiteral("会議資料の送付"), 1,
                     Qt::MatchExactly | Qt::MatchRecursive);
    if (!found.isEmpty())
        messages()->setCurrentIndex(found.first());
}

// Writing mail: a new message with attachments, the question on closing it,
// a reply with its link to the answered message, and the download history.
QList<Step> writingTour()
{
    return {
        pause(2500),
        {QStringLiteral("new message"), [] { return !composer(); },
         [] {
             tree()->setCurrentIndex(folderIndex(QStringLiteral("taro@"), QStringLiteral("INBOX")));
             window()->findChild<QAction*>(QStringLiteral("composeAction"))->trigger();
         }},
        {QStringLiteral("new message shown"), [] { return composer() != nullptr; },
         [] {
             quillbrook::ComposeDialog* dialog = composer();
             dialog->findChild<QLineEdit*>(QStringLiteral("composeSubject"))
                 ->setText(QStringLiteral("来週の打ち合わせ資料"));
             dialog->findChild<QLineEdit*>(QStringLiteral("composeTo"))
                 ->setText(QStringLiteral("sato@example.co.jp, suzuki@example.jp"));
             dialog->findChild<QLineEdit*>(QStringLiteral("composeCc"))
                 ->setText(QStringLiteral("yamada@example.jp"));
             dialog->findChild<QPlainTextEdit*>(QStringLiteral("composeBody"))
                 ->setPlainText(
                     QStringLiteral("佐藤様、鈴木様\n\nお世話になっております。山田です。\n"
                                    "来週の打ち合わせ資料と議事録を添付します。\n"
                                    "ご確認のほど、よろしくお願いいたします。\n\n山田 太郎"));
             dialog->attachFiles({demoFile(QStringLiteral("打ち合わせ資料.pdf"), 180000),
                                  demoFile(QStringLiteral("議事録_2026年12月.docx"), 24000)});
             QTimer::singleShot(400, [dialog] {
                 shootWidget(dialog, QStringLiteral("17-composer-new"));
                 dialog->reject();
             });
         }},
        {QStringLiteral("close question"), [] { return composerQuestion() != nullptr; },
         [] {
             QTimer::singleShot(400, [] {
                 shootWidget(composer(), QStringLiteral("18-composer-close-question"));
                 composerQuestion()->button(QMessageBox::No)->click();
             });
         }},
        {QStringLiteral("message to answer"), [] { return !composer(); },
         [] {
             selectAttachmentMessage();
         }},
        {QStringLiteral("reply"),
         [] {
             const auto message = window()->currentMessage();
             return message && !message->raw.isEmpty();
         },
         [] {
             window()->findChild<QAction*>(QStringLiteral("replyAction"))->trigger();
         }},
        {QStringLiteral("reply shown"), [] { return composer() != nullptr; },
         [] {
             quillbrook::ComposeDialog* dialog = composer();
             dialog->findChild<QPlainTextEdit*>(QStringLiteral("composeBody"))
                 ->setPlainText(QStringLiteral("承知しました。資料を確認します。"));
             QTimer::singleShot(400, [dialog] {
                 shootWidget(dialog, QStringLiteral("19-composer-reply"));
                 dialog->finishSubmission(false, QString());
             });
         }},
        {QStringLiteral("history"),
         [] {
             const auto message = window()->currentMessage();
             return message && !message->attachments.isEmpty();
         },
         [] {
             const auto message = window()->currentMessage();
             emit window()->downloadRequested(*message, message->attachments.first().part);
             QTimer::singleShot(800, [] {
                 window()->findChild<QAction*>(QStringLiteral("downloadHistoryAction"))->trigger();
             });
         }},
        {QStringLiteral("history shown"),
         [] {
             auto* dialog = window()->findChild<QDialog*>(QStringLiteral("downloadHistoryDialog"));
             auto* rows = dialog ? dialog->findChild<QTreeView*>() : nullptr;
             return rows && rows->model()->rowCount() > 0;
         },
         [] {
             QTimer::singleShot(400, [] {
                 auto* dialog =
                     window()->findChild<QDialog*>(QStringLiteral("downloadHistoryDialog"));
                 shootWidget(dialog, QStringLiteral("20-download-history"));
                 dialog->close();
             });
         }},
    };
}

// Stands in for the system browser: the authorization page is not opened.
class SilentBrowser : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    Q_INVOKABLE void open(const QUrl&) {}
};

quillbrook::AccountDialog* accountDialog()
{
    return window() ? window()->findChild<quillbrook::AccountDialog*>() : nullptr;
}

void fillServer(const QString& group, const QString& host, int port, const QString& user,
                const QString& password)
{
    quillbrook::AccountDialog* dialog = accountDialog();
    dialog->findChild<QLineEdit*>(group + QStringLiteral("Host"))->setText(host);
    dialog->findChild<QSpinBox*>(group + QStringLiteral("Port"))->setValue(port);
    dialog->findChild<QLineEdit*>(group + QStringLiteral("User"))->setText(user);
    dialog->findChild<QLineEdit*>(group + QStringLiteral("Password"))->setText(password);
}

QString accountError()
{
    return accountDialog()->findChild<QLabel*>(QStringLiteral("accountError"))->text();
}

// The account dialog through its states (empty, filled, test failed, test
// passed, waiting for the browser), then a refresh in progress. A server
// that accepts no connection fails the test; the passed state stands for a
// server that answers, which the tour does not have.
QList<Step> accountDialogTour()
{
    static QString shot;
    static quint16 closedPort = 0;
    const auto shootDialog = [](const QString& name) {
        QTimer::singleShot(400, [name] {
            if (quillbrook::AccountDialog* dialog = accountDialog())
                shootWidget(dialog, name);
            shot = name;
        });
    };
    return {
        {QStringLiteral("account dialog opened again"),
         [] {
             // After the picture of the tour before.
             return QFile::exists(qEnvironmentVariable("QUILLBROOK_SCREENSHOT_DIR") +
                                  QStringLiteral("/04-refresh-busy-and-failed.png")) &&
                    !accountDialog() && !QApplication::activePopupWidget();
         },
         [] {
             QTcpServer probe;
             probe.listen(QHostAddress::LocalHost, 0);
             closedPort = probe.serverPort();
             window()->findChild<QAction*>(QStringLiteral("addAccountAction"))->trigger();
         }},
        {QStringLiteral("empty account dialog"),
         [] { return accountDialog() && accountDialog()->isVisible(); },
         [shootDialog] {
             shootDialog(QStringLiteral("11-account-dialog-empty"));
         }},
        {QStringLiteral("account dialog filled"),
         [] { return shot == QStringLiteral("11-account-dialog-empty"); },
         [shootDialog] {
             accountDialog()
                 ->findChild<QLineEdit*>(QStringLiteral("accountEmail"))
                 ->setText(QStringLiteral("hanako@example.co.jp"));
             for (const QString& group : {QStringLiteral("IMAP4"), QStringLiteral("SMTP")})
                 fillServer(group, QStringLiteral("localhost"), closedPort,
                            QStringLiteral("hanako"), QStringLiteral("password"));
             shootDialog(QStringLiteral("12-account-dialog-filled"));
         }},
        {QStringLiteral("connection test started"),
         [] { return shot == QStringLiteral("12-account-dialog-filled"); },
         [] {
             accountDialog()->findChild<QPushButton*>(QStringLiteral("connectionTest"))->click();
         }},
        {QStringLiteral("connection test failed"),
         [] { return accountError().contains(QStringLiteral("接続に失敗しました")); },
         [shootDialog] {
             shootDialog(QStringLiteral("13-account-dialog-test-failed"));
         }},
        {QStringLiteral("connection test passed"),
         [] { return shot == QStringLiteral("13-account-dialog-test-failed"); },
         [shootDialog] {
             const int silent = qEnvironmentVariableIntValue("QUILLBROOK_TOUR_SILENT_PORT");
             for (const QString& group : {QStringLiteral("IMAP4"), QStringLiteral("SMTP")})
                 fillServer(group, QStringLiteral("localhost"), silent, QStringLiteral("hanako"),
                            QStringLiteral("password"));
             accountDialog()->findChild<QPushButton*>(QStringLiteral("connectionTest"))->click();
             // The servers' answer, as a working pair of servers gives it.
             accountDialog()->showTestResult(QString(), QString());
             shootDialog(QStringLiteral("14-account-dialog-test-passed"));
         }},
        {QStringLiteral("waiting for the browser"),
         [] { return shot == QStringLiteral("14-account-dialog-test-passed"); },
         [shootDialog] {
             quillbrook::AccountDialog* dialog = accountDialog();
             dialog->findChild<QLineEdit*>(QStringLiteral("accountEmail"))
                 ->setText(QStringLiteral("hanako@gmail.com"));
             for (const QString& group : {QStringLiteral("IMAP4"), QStringLiteral("SMTP")}) {
                 fillServer(group,
                            group == QStringLiteral("SMTP") ? QStringLiteral("smtp.gmail.com")
                                                            : QStringLiteral("imap.gmail.com"),
                            group == QStringLiteral("SMTP") ? 465 : 993,
                            QStringLiteral("hanako@gmail.com"), QString());
                 auto* authentication =
                     dialog->findChild<QComboBox*>(group + QStringLiteral("Authentication"));
                 authentication->setCurrentIndex(
                     authentication->findText(QStringLiteral("OAuth2")));
             }
             dialog->findChild<QPushButton*>(QStringLiteral("connectionTest"))->click();
             shootDialog(QStringLiteral("15-account-dialog-oauth-waiting"));
         }},
        {QStringLiteral("account dialog closed"),
         [] { return shot == QStringLiteral("15-account-dialog-oauth-waiting"); },
         [] {
             // The first Cancel abandons the authorization, the second closes.
             accountDialog()->reject();
             accountDialog()->reject();
         }},
        // The silent account may still be busy from the refresh before.
        {QStringLiteral("refreshes cancelled"), [] { return !accountDialog(); },
         [] {
             emit window()->cancelRefreshRequested();
         }},
        {QStringLiteral("refresh of the silent account"),
         [] { return window()->findChild<QAction*>(QStringLiteral("refreshAction"))->isEnabled(); },
         [] {
             const QModelIndex account = folderIndex(QStringLiteral("support@"), QString());
             emit window()->targetRefreshRequested(
                 account.data(FolderModel::AccountIdRole).toString(), QString(), false);
         }},
        {QStringLiteral("refresh in progress"),
         [] { return status().contains(QStringLiteral("support@example.org のデータを取得中")); },
         [] {
             QTimer::singleShot(600, [] { shoot(QStringLiteral("16-refresh-in-progress")); });
         }},
    };
}

void runTour()
{
    const bool empty = qEnvironmentVariable("QUILLBROOK_TOUR") == QStringLiteral("empty");
    auto* steps =
        new QList<Step>(empty ? emptyTour() : accountsTour() + accountDialogTour() + writingTour());
    if (!empty) {
        // An own Google registration, so that an authorization can start,
        // and a browser that opens nothing.
        QSettings(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"))
            .setValue(QStringLiteral("google/clientId"),
                      QStringLiteral("demo-client.apps.googleusercontent.com"));
        QDesktopServices::setUrlHandler(QStringLiteral("https"),
                                        new SilentBrowser(QCoreApplication::instance()), "open");
    }
    if (const int port = qEnvironmentVariableIntValue("QUILLBROOK_TOUR_SILENT_PORT")) {
        // Accepts and keeps connections, never says a word.
        auto* silent = new QTcpServer(QCoreApplication::instance());
        silent->listen(QHostAddress::LocalHost, quint16(port));
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    auto* elapsed = new int(0);
    QObject::connect(timer, &QTimer::timeout, [timer, steps, elapsed] {
        *elapsed += 50;
        if (steps->isEmpty()) {
            if (*elapsed > 2500) {
                timer->stop();
                QCoreApplication::exit(0);
            }
            return;
        }
        if (*elapsed > 30000) {
            std::fprintf(stderr, "tour step timed out: %s (status: %s)\n",
                         qPrintable(steps->first().name), qPrintable(status()));
            timer->stop();
            QCoreApplication::exit(3);
            return;
        }
        if (!window() || !steps->first().ready())
            return;
        const Step step = steps->takeFirst();
        *elapsed = 0;
        step.act();
    });
    timer->start(50);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(runTour)

int main(int argc, char** argv)
{
    return quillbrook::runApplication(argc, argv);
}

#include "ScreenshotTour.moc"
