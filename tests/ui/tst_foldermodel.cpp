// Drag payloads and drop rules of the folder tree's model.

#include "FolderModel.h"
#include "MessageListModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using namespace quillbrook;

namespace {

// Account "a1" with INBOX and Work/Sub; account "a2" with INBOX.
void fill(FolderModel& model)
{
    // Each account gets a top-level item tagged with its id, INBOX as child 0 and a group item as
    // child 1; only a1 gets Work, and Work/Sub under it, inside the group.
    for (const QString& id : {QStringLiteral("a1"), QStringLiteral("a2")}) {
        auto* account = new QStandardItem(id + QStringLiteral("@example.jp"));
        account->setData(id, FolderModel::AccountIdRole);
        model.appendRow(account);
        // Folder items carry the account id, full path and "/" separator under FolderModel's
        // roles; account and group items carry no path.
        auto addFolder = [&](QStandardItem* parent, const QString& path, const QString& text) {
            auto* item = new QStandardItem(text);
            item->setData(id, FolderModel::AccountIdRole);
            item->setData(path, FolderModel::FolderPathRole);
            item->setData(QStringLiteral("/"), FolderModel::SeparatorRole);
            parent->appendRow(item);
            return item;
        };
        addFolder(account, QStringLiteral("INBOX"), QStringLiteral("INBOX"));
        auto* group = new QStandardItem(QStringLiteral("フォルダ"));
        group->setData(id, FolderModel::AccountIdRole);
        // GroupRole marks a heading, which folderDrop shows refuses folder drops.
        group->setData(true, FolderModel::GroupRole);
        account->appendRow(group);
        if (id == QStringLiteral("a1")) {
            QStandardItem* work = addFolder(group, QStringLiteral("Work"), QStringLiteral("Work"));
            addFolder(work, QStringLiteral("Work/Sub"), QStringLiteral("Sub"));
        }
    }
}

// Resolves a drop target: "<account>" gives the account item, "<group>" gives a1's group, and
// anything else is a path searched recursively and then filtered by account, since both accounts
// have an INBOX.
QModelIndex indexOf(FolderModel& model, const QString& account, const QString& path)
{
    if (path == QStringLiteral("<account>"))
        return model.item(account == QStringLiteral("a1") ? 0 : 1)->index();
    if (path == QStringLiteral("<group>"))
        return model.item(0)->child(1)->index();
    // A hit count of -1 returns every match, which is needed because INBOX exists under both
    // accounts.
    const QModelIndexList found = model.match(model.index(0, 0), FolderModel::FolderPathRole, path,
                                              -1, Qt::MatchExactly | Qt::MatchRecursive);
    for (const QModelIndex& index : found) {
        if (index.data(FolderModel::AccountIdRole).toString() == account)
            return index;
    }
    // An unknown path gives an invalid index, which dropMimeData receives as a drop on the root.
    return QModelIndex();
}

// A folder drag is a compact JSON object holding the drag token, account, folder path and
// separator.
QByteArray folderPayload(const QString& token, const QString& account, const QString& folder,
                         const QString& separator)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("token"), token},
                                     {QStringLiteral("account"), account},
                                     {QStringLiteral("folder"), folder},
                                     {QStringLiteral("separator"), separator}})
        .toJson(QJsonDocument::Compact);
}

// Builds count entries whose UIDs run 1, 2, … with the last one replaced by uid, so a bad value
// sits at the end: count 3 with uid "0" gives "1", "2", "0". UIDs and validity travel as JSON
// strings.
QByteArray messagesPayload(const QString& token, int count, const QString& account,
                           const QString& uid, const QString& validity = QStringLiteral("7"))
{
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
        entries.append(
            QJsonObject{{QStringLiteral("account"), account},
                        {QStringLiteral("folder"), QStringLiteral("INBOX")},
                        {QStringLiteral("validity"), validity},
                        {QStringLiteral("uid"), i == count - 1 ? uid : QString::number(i + 1)},
                        {QStringLiteral("storage"), QStringLiteral("INBOX")}});
    }
    return QJsonDocument(
               QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("messages"), entries}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

class FolderModelTest : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy can store MailRecord and the other argument types only after they are registered.
    void initTestCase() { quillbrook::registerMetaTypes(); }
    void folderDrop_data();
    void folderDrop();
    void messagesDrop_data();
    void messagesDrop();
    void accountOrder_data();
    void accountOrder();
    void dragPayloads();
    void messageListPayload();
};

// Only a1's Work is ever dragged. The signal names the target as the new parent, so a drop on the
// account item moves Work to the top level with an empty parent.
void FolderModelTest::folderDrop_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("targetAccount");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("parent");
    const QString token = dragToken();
    const QString a1 = QStringLiteral("a1");
    const QByteArray work = folderPayload(token, a1, QStringLiteral("Work"), QStringLiteral("/"));
    QTest::newRow("into INBOX") << work << a1 << QStringLiteral("INBOX") << true
                                << QStringLiteral("INBOX");
    QTest::newRow("onto its account: top level")
        << work << a1 << QStringLiteral("<account>") << true << QString();
    // A folder cannot move onto itself or below one of its own descendants; Work/Sub lies under
    // Work.
    QTest::newRow("onto itself") << work << a1 << QStringLiteral("Work") << false << QString();
    QTest::newRow("into its own child")
        << work << a1 << QStringLiteral("Work/Sub") << false << QString();
    QTest::newRow("onto the group")
        << work << a1 << QStringLiteral("<group>") << false << QString();
    // A folder never moves to another account.
    QTest::newRow("into another account")
        << work << QStringLiteral("a2") << QStringLiteral("INBOX") << false << QString();
    // The token must equal this process's dragToken, so a payload carrying any other token is
    // refused.
    QTest::newRow("foreign token")
        << folderPayload(QStringLiteral("{other}"), a1, QStringLiteral("Work"), QStringLiteral("/"))
        << a1 << QStringLiteral("INBOX") << false << QString();
    // The separator must be exactly one character, because it is emitted as a QChar.
    QTest::newRow("separator of two characters")
        << folderPayload(token, a1, QStringLiteral("Work"), QStringLiteral("//")) << a1
        << QStringLiteral("INBOX") << false << QString();
    QTest::newRow("no folder") << folderPayload(token, a1, QString(), QStringLiteral("/")) << a1
                               << QStringLiteral("INBOX") << false << QString();
    QTest::newRow("not JSON") << QByteArray("Work") << a1 << QStringLiteral("INBOX") << false
                              << QString();
}

void FolderModelTest::folderDrop()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, targetAccount);
    QFETCH(QString, target);
    QFETCH(bool, accepted);
    QFETCH(QString, parent);
    FolderModel model;
    fill(model);
    QSignalSpy moves(&model, &FolderModel::folderMoveRequested);
    QMimeData data;
    data.setData(QLatin1String(folderMimeType), payload);
    // Row -1 with a valid parent index means a drop onto the target item itself.
    QCOMPARE(
        model.dropMimeData(&data, Qt::CopyAction, -1, 0, indexOf(model, targetAccount, target)),
        accepted);
    QCOMPARE(moves.count(), accepted ? 1 : 0);
    if (accepted) {
        // Argument 0 goes unchecked; arguments 1 to 3 are the folder path, the new parent and the
        // separator.
        QCOMPARE(moves.first().at(1).toString(), QStringLiteral("Work"));
        QCOMPARE(moves.first().at(2).toString(), parent);
        QCOMPARE(moves.first().at(3).value<QChar>(), QLatin1Char('/'));
    }
}

// A message drop is all or nothing. One entry with a zero or non-numeric UID, a zero validity or
// another account refuses the whole drop, as does a foreign token. More than 1000 messages refuses
// it too.
void FolderModelTest::messagesDrop_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("moved");
    const QString token = dragToken();
    const QString a1 = QStringLiteral("a1");
    QTest::newRow("three messages")
        << messagesPayload(token, 3, a1, QStringLiteral("3")) << QStringLiteral("Work") << 3;
    QTest::newRow("1000 messages") << messagesPayload(token, 1000, a1, QStringLiteral("1000"))
                                   << QStringLiteral("Work") << 1000;
    QTest::newRow("1001 messages")
        << messagesPayload(token, 1001, a1, QStringLiteral("1001")) << QStringLiteral("Work") << 0;
    QTest::newRow("one uid 0 refuses all")
        << messagesPayload(token, 3, a1, QStringLiteral("0")) << QStringLiteral("Work") << 0;
    QTest::newRow("uid not a number")
        << messagesPayload(token, 2, a1, QStringLiteral("x")) << QStringLiteral("Work") << 0;
    QTest::newRow("validity 0") << messagesPayload(token, 1, a1, QStringLiteral("4"),
                                                   QStringLiteral("0"))
                                << QStringLiteral("Work") << 0;
    QTest::newRow("other account's message")
        << messagesPayload(token, 1, QStringLiteral("a2"), QStringLiteral("4"))
        << QStringLiteral("Work") << 0;
    QTest::newRow("foreign token")
        << messagesPayload(QStringLiteral("{x}"), 1, a1, QStringLiteral("4"))
        << QStringLiteral("Work") << 0;
    // Messages go only into folders; a drop onto the account item is refused.
    QTest::newRow("onto the account item")
        << messagesPayload(token, 1, a1, QStringLiteral("4")) << QStringLiteral("<account>") << 0;
    // An empty messages list is refused rather than accepted as doing nothing.
    QTest::newRow("empty list") << messagesPayload(token, 0, a1, QStringLiteral("4"))
                                << QStringLiteral("Work") << 0;
}

void FolderModelTest::messagesDrop()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, target);
    QFETCH(int, moved);
    FolderModel model;
    fill(model);
    // An accepted drop emits started once, then one messageMoveRequested per message, then
    // finished once; a refused drop emits none of them.
    QSignalSpy started(&model, &FolderModel::messageMoveBatchStarted);
    QSignalSpy moves(&model, &FolderModel::messageMoveRequested);
    QSignalSpy finished(&model, &FolderModel::messageMoveBatchFinished);
    QMimeData data;
    data.setData(QLatin1String(messagesMimeType), payload);
    const bool accepted = model.dropMimeData(&data, Qt::CopyAction, -1, 0,
                                             indexOf(model, QStringLiteral("a1"), target));
    QCOMPARE(accepted, moved > 0);
    QCOMPARE(moves.count(), moved);
    QCOMPARE(started.count(), moved > 0 ? 1 : 0);
    QCOMPARE(finished.count(), moved > 0 ? 1 : 0);
    if (moved > 0) {
        // The first request carries the first entry, UID 1. Its validity is parsed to the int 7,
        // and its storage field lands in storageFolder.
        const MailRecord identity = moves.first().at(0).value<MailRecord>();
        QCOMPARE(identity.accountId, QStringLiteral("a1"));
        QCOMPARE(identity.uid, 1);
        QCOMPARE(identity.uidValidity, 7);
        QCOMPARE(identity.storageFolder, QStringLiteral("INBOX"));
        QCOMPARE(moves.first().at(1).toString(), target);
    }
}

// The account-order payload is the bare UTF-8 account id; row is the insertion point among
// top-level items, with -1 meaning the end.
void FolderModelTest::accountOrder_data()
{
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("second to the top") << QStringLiteral("a2") << 0 << true
                                       << QStringList{QStringLiteral("a2"), QStringLiteral("a1")};
    QTest::newRow("first to the end") << QStringLiteral("a1") << -1 << true
                                      << QStringList{QStringLiteral("a2"), QStringLiteral("a1")};
    // Row 1 is just past a1's own row 0, so a1 stays put: the drop is accepted, but no order
    // change is signalled.
    QTest::newRow("own position") << QStringLiteral("a1") << 1 << true << QStringList();
    QTest::newRow("unknown account") << QStringLiteral("zz") << 0 << false << QStringList();
    // Row 5 lies beyond the two top-level items and is refused.
    QTest::newRow("beyond the end") << QStringLiteral("a1") << 5 << false << QStringList();
}

void FolderModelTest::accountOrder()
{
    QFETCH(QString, dragged);
    QFETCH(int, row);
    QFETCH(bool, accepted);
    QFETCH(QStringList, order);
    FolderModel model;
    fill(model);
    QSignalSpy changes(&model, &FolderModel::accountOrderChanged);
    QMimeData data;
    data.setData(QLatin1String(accountOrderMimeType), dragged.toUtf8());
    QCOMPARE(model.dropMimeData(&data, Qt::CopyAction, row, 0, QModelIndex()), accepted);
    QCOMPARE(changes.count(), order.isEmpty() ? 0 : 1);
    if (!order.isEmpty()) {
        QCOMPARE(changes.first().at(0).toStringList(), order);
        // The model reorders its own items, so the new first item has the first id of the reported
        // order.
        QCOMPARE(model.item(0)->data(FolderModel::AccountIdRole).toString(), order.first());
    }
}

// mimeData builds the payload that matches the dragged item and returns null for a group item or
// an empty selection.
void FolderModelTest::dragPayloads()
{
    FolderModel model;
    fill(model);
    // The caller owns the QMimeData that mimeData returns, hence unique_ptr.
    std::unique_ptr<QMimeData> account(
        model.mimeData({indexOf(model, QStringLiteral("a2"), QStringLiteral("<account>"))}));
    QVERIFY(account);
    QCOMPARE(account->data(QLatin1String(accountOrderMimeType)), QByteArray("a2"));
    std::unique_ptr<QMimeData> folder(
        model.mimeData({indexOf(model, QStringLiteral("a1"), QStringLiteral("Work/Sub"))}));
    QVERIFY(folder);
    const QJsonObject object =
        QJsonDocument::fromJson(folder->data(QLatin1String(folderMimeType))).object();
    QCOMPARE(object.value(QStringLiteral("token")).toString(), dragToken());
    QCOMPARE(object.value(QStringLiteral("folder")).toString(), QStringLiteral("Work/Sub"));
    QCOMPARE(object.value(QStringLiteral("separator")).toString(), QStringLiteral("/"));
    QVERIFY(!model.mimeData({indexOf(model, QStringLiteral("a1"), QStringLiteral("<group>"))}));
    QVERIFY(!model.mimeData({}));
    // The token is braced and stable within the process.
    QVERIFY(dragToken().startsWith(QLatin1Char('{')));
    QCOMPARE(dragToken(), dragToken());
}

void FolderModelTest::messageListPayload()
{
    MessageListModel model;
    QList<MailRecord> records;
    for (int uid : {11, 12}) {
        MailRecord record;
        record.accountId = QStringLiteral("a1");
        record.folder = QStringLiteral("INBOX");
        record.uidValidity = 7;
        record.uid = uid;
        records.append(record);
    }
    model.setMessages(records, {-1, -1});
    // Several cells of one row count once.
    std::unique_ptr<QMimeData> data(
        model.mimeData({model.index(1, 0), model.index(1, 3), model.index(0, 6)}));
    QVERIFY(data);
    FolderModel folders;
    fill(folders);
    QSignalSpy moves(&folders, &FolderModel::messageMoveRequested);
    // A payload built by MessageListModel is accepted by FolderModel, so both use the same format
    // and token.
    QVERIFY(folders.dropMimeData(data.get(), Qt::CopyAction, -1, 0,
                                 indexOf(folders, QStringLiteral("a1"), QStringLiteral("Work"))));
    QCOMPARE(moves.count(), 2);
    // The order follows the first cell given for each row: row 1, UID 12, comes before row 0, UID
    // 11, and row 1's second cell adds nothing.
    QCOMPARE(moves.at(0).at(0).value<MailRecord>().uid, 12);
    QCOMPARE(moves.at(1).at(0).value<MailRecord>().uid, 11);
}

QTEST_MAIN(FolderModelTest)
#include "tst_foldermodel.moc"
