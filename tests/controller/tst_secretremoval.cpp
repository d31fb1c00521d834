// Deleting an account when the OS credential store refuses every removal:
// the account goes, one warning per secret that stays behind, and no refresh
// starts before the last removal was tried. Runs without any Secret Service
// (the session bus address points at a socket that does not exist).

#include "ApplicationController.h"
#include "CacheSeeding.h"
#include "FolderModel.h"
#include "MainWindow.h"
#include "TestFiles.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUuid>

using namespace quillbrook;

class SecretRemovalTest : public QObject
{
    Q_OBJECT

private slots:
    void everyFailedRemovalIsReportedOnce();

private:
    QTemporaryDir directory;
};

void SecretRemovalTest::everyFailedRemovalIsReportedOnce()
{
    registerMetaTypes();
    QList<seeding::SeedAccount> seeds;
    for (const QString& user : {QStringLiteral("taro"), QStringLiteral("hanako")}) {
        Account account;
        account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        account.email = user + QStringLiteral("@example.jp");
        account.imap.host = QStringLiteral("127.0.0.1");
        account.imap.port = 9;
        account.imap.user = user;
        account.smtp = account.imap;
        MailFolder inbox;
        inbox.name = QStringLiteral("INBOX");
        inbox.separator = QLatin1Char('/');
        seeds.append({account, {{inbox, 1, {}}}});
    }
    const QString path = directory.filePath(QStringLiteral("removal.sqlite"));
    QCOMPARE(seeding::seedDatabase(path, seeds), QString());

    MainWindow window(false);
    window.show();
    ApplicationController controller(&window, path, QString());
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("folderTree"));
    QTRY_COMPARE(tree->model()->rowCount(), 2);
    const QString doomed = seeds.at(0).account.id;
    const QString other = seeds.at(1).account.id;
    const auto toolTipOfOther = [&] {
        const QModelIndex first = tree->model()->index(0, 0);
        return first.data(FolderModel::AccountIdRole).toString() == other
                   ? first.data(Qt::ToolTipRole).toString()
                   : QString();
    };

    emit window.deleteAccountRequested(doomed);
    // Asked for while the deletion runs: it waits for the deletion to end.
    emit window.targetRefreshRequested(other, QString(), false);
    QTRY_COMPARE(tree->model()->rowCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!toolTipOfOther().isEmpty(), 60000);
    QVERIFY(toolTipOfOther().contains(QStringLiteral("秘密情報を読み込めません: ")));

    // By then each of the four keys was tried, and each failure was shown
    // once.
    const QList<QMessageBox*> boxes = window.findChildren<QMessageBox*>();
    QCOMPARE(boxes.size(), 4);
    for (QMessageBox* box : boxes) {
        QCOMPARE(box->windowTitle(), QStringLiteral("秘密情報の削除に失敗"));
        QCOMPARE(box->text(),
                 QStringLiteral("アカウント設定は削除しましたが、OS資格情報の一部が残っています。"
                                "資格情報マネージャーで削除してください。ID: ") +
                     doomed);
    }
}

int main(int argc, char** argv)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    quillbrook::test::isolateHome(QFile::encodeName(scratch.path()));
    QApplication application(argc, argv);
    SecretRemovalTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secretremoval.moc"
