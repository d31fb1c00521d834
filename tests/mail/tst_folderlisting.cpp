// The folder-list phase: merging and limits as tables, and a real LIST and
// STATUS against Dovecot with Japanese folder names.

#include "FolderListing.h"
#include "MailSessions.h"
#include "TestServers.h"

#include <KIMAP/CreateJob>
#include <KIMAP/Session>

#include <QDir>
#include <QTest>

using namespace quillbrook;
using namespace quillbrook::test;

using Attributes = QList<QByteArray>;

struct Entry
{
    QString name;
    QChar separator;
    Attributes attributes;
};
Q_DECLARE_METATYPE(QList<Entry>)

class FolderListingTest : public QObject
{
    Q_OBJECT

private slots:
    void merging_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<Attributes>>("attributes");

        const QChar slash(QLatin1Char('/'));
        QTest::newRow("inbox twice, union, selectable wins")
            << QList<Entry>{{QStringLiteral("INBOX"), slash, {"\\Noselect", "\\HasNoChildren"}},
                            {QStringLiteral("Work"), slash, {}},
                            {QStringLiteral("INBOX"), slash, {"\\Marked", "\\HasChildren"}}}
            << QString() << QStringList{QStringLiteral("INBOX"), QStringLiteral("Work")}
            << QList<Attributes>{{"\\Marked", "\\HasChildren"}, {}};
        QTest::newRow("both not selectable stays not selectable")
            << QList<Entry>{{QStringLiteral("A"), slash, {"\\Noselect"}},
                            {QStringLiteral("A"), slash, {"\\NOSELECT", "\\NonExistent"}}}
            << QString() << QStringList{QStringLiteral("A")}
            << QList<Attributes>{{"\\Noselect", "\\NonExistent"}};
        QTest::newRow("separator conflict")
            << QList<Entry>{{QStringLiteral("A"), slash, {}},
                            {QStringLiteral("A"), QChar(QLatin1Char('.')), {}}}
            << QStringLiteral("同名フォルダの階層区切りが一致しません。") << QStringList()
            << QList<Attributes>();

        QList<Entry> many;
        for (int i = 0; i < 10001; ++i)
            many.append({QStringLiteral("F%1").arg(i % 10), slash, {}});
        QTest::newRow("10001 entries, mostly duplicates")
            << many << QStringLiteral("フォルダ数が安全上限を超えています。") << QStringList()
            << QList<Attributes>();
        many = many.mid(0, 10000);
        QTest::newRow("10000 entries")
            << many << QString()
            << QStringList{QStringLiteral("F0"), QStringLiteral("F1"), QStringLiteral("F2"),
                           QStringLiteral("F3"), QStringLiteral("F4"), QStringLiteral("F5"),
                           QStringLiteral("F6"), QStringLiteral("F7"), QStringLiteral("F8"),
                           QStringLiteral("F9")}
            << QVector<Attributes>(10).toList();

        const QString limit = QStringLiteral("フォルダの階層または名前が安全上限を超えています。");
        QTest::newRow("name of 4096")
            << QList<Entry>{{QString(4096, QLatin1Char('n')), slash, {}}} << QString()
            << QStringList{QString(4096, QLatin1Char('n'))} << QList<Attributes>{{}};
        QTest::newRow("name of 4097") << QList<Entry>{{QString(4097, QLatin1Char('n')), slash, {}}}
                                      << limit << QStringList() << QList<Attributes>();
        const QString deep64 = QStringLiteral("a/").repeated(64) + QStringLiteral("z");
        const QString deep65 = QStringLiteral("a/").repeated(65) + QStringLiteral("z");
        QTest::newRow("64 separators") << QList<Entry>{{deep64, slash, {}}} << QString()
                                       << QStringList{deep64} << QList<Attributes>{{}};
        QTest::newRow("65 separators")
            << QList<Entry>{{deep65, slash, {}}} << limit << QStringList() << QList<Attributes>();
        QTest::newRow("65 slashes without a separator")
            << QList<Entry>{{deep65, QChar(), {}}} << QString() << QStringList{deep65}
            << QList<Attributes>{{}};
    }

    void merging()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, error);
        QFETCH(QStringList, names);
        QFETCH(QList<Attributes>, attributes);

        FolderListBuilder builder;
        // Deliver in two batches, as a server's answer arrives in pieces.
        for (int start = 0; start < entries.size(); start += (entries.size() + 1) / 2) {
            QStringList batchNames;
            QList<QChar> separators;
            QList<Attributes> batchAttributes;
            for (const Entry& entry : entries.mid(start, (entries.size() + 1) / 2)) {
                batchNames << entry.name;
                separators << entry.separator;
                batchAttributes << entry.attributes;
            }
            builder.addBatch(batchNames, separators, batchAttributes);
        }
        QCOMPARE(builder.finish(), error);
        if (!error.isEmpty())
            return;
        QStringList listed;
        QList<Attributes> listedAttributes;
        for (const MailFolder& folder : builder.folders()) {
            listed << folder.name;
            listedAttributes << folder.flags;
        }
        QCOMPARE(listed, names);
        QCOMPARE(listedAttributes, attributes);
    }

    void choice_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QStringList>("selectable");
        QTest::addColumn<SyncMode>("mode");
        QTest::addColumn<bool>("moveReplayed");
        QTest::addColumn<bool>("hasStore");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("folders");

        const QStringList withInbox{QStringLiteral("Archive"), QStringLiteral("INBOX"),
                                    QStringLiteral("Sent")};
        const QStringList withoutInbox{QStringLiteral("Archive"), QStringLiteral("Sent")};
        const QString missing = QStringLiteral("選択フォルダが見つからないか、選択できません。");
        QTest::newRow("full folder, none given: INBOX")
            << QString() << withInbox << SyncMode::FullFolder << false << true << QString()
            << QStringLiteral("INBOX") << QStringList{QStringLiteral("INBOX")};
        QTest::newRow("full folder, no INBOX: first selectable")
            << QString() << withoutInbox << SyncMode::FullFolder << false << true << QString()
            << QStringLiteral("Archive") << QStringList{QStringLiteral("Archive")};
        QTest::newRow("full folder after a replayed move: every folder")
            << QString() << withInbox << SyncMode::FullFolder << true << true << QString()
            << QStringLiteral("INBOX") << withInbox;
        QTest::newRow("recent all") << QString() << withInbox << SyncMode::RecentAll << false
                                    << true << QString() << QStringLiteral("INBOX") << withInbox;
        QTest::newRow("full all with unknown folder falls back")
            << QStringLiteral("Gone") << withInbox << SyncMode::FullAll << false << true
            << QString() << QStringLiteral("INBOX") << withInbox;
        QTest::newRow("full folder with unknown folder")
            << QStringLiteral("Gone") << withInbox << SyncMode::FullFolder << false << true
            << missing << QString() << QStringList();
        QTest::newRow("nothing selectable")
            << QString() << QStringList() << SyncMode::FullAll << false << true << QString()
            << QString() << QStringList();
        QTest::newRow("all folders need a store")
            << QString() << withInbox << SyncMode::FullAll << false << false
            << QStringLiteral("全フォルダ同期にはローカル保存先が必要です。")
            << QStringLiteral("INBOX") << withInbox;
        QTest::newRow("full folder without a store")
            << QStringLiteral("Sent") << withInbox << SyncMode::FullFolder << false << false
            << QString() << QStringLiteral("Sent") << QStringList{QStringLiteral("Sent")};
    }

    void choice()
    {
        QFETCH(QString, requested);
        QFETCH(QStringList, selectable);
        QFETCH(SyncMode, mode);
        QFETCH(bool, moveReplayed);
        QFETCH(bool, hasStore);
        QFETCH(QString, error);
        QFETCH(QString, target);
        QFETCH(QStringList, folders);
        const bool targeted = !requested.isEmpty() && isSingleFolderMode(mode);
        const FolderChoice choice =
            chooseFolders(requested, selectable, mode, targeted, moveReplayed, hasStore);
        QCOMPARE(choice.error, error);
        if (!error.isEmpty() && target.isEmpty())
            return;
        QCOMPARE(choice.target, target);
        QCOMPARE(choice.folders, folders);
    }

    void japaneseFoldersOnDovecot()
    {
        trustTestCertificateAuthority();
        QCOMPARE(ensureSaslPluginPath(QStringLiteral(QUILLBROOK_SASL_DIR)), QString());
        DovecotServer imap;
        imap.addUser(QStringLiteral("hanako"), QStringLiteral("hanako-pw"));
        QCOMPARE(imap.start(), QString());
        ServerSettings server;
        server.host = QStringLiteral("127.0.0.1");
        server.port = imap.plainPort();
        server.user = QStringLiteral("hanako");
        server.encryption = Encryption::None;

        const QStringList created{QStringLiteral("仕事"), QStringLiteral("仕事/請求書 2024"),
                                  QStringLiteral("個人&趣味")};
        QList<MailFolder> folders;
        const QString error = withImapSession(
            server, QStringLiteral("hanako-pw"),
            [&](KIMAP::Session& session) -> QString {
                for (const QString& name : created) {
                    auto* job = new KIMAP::CreateJob(&session);
                    OwnedJob owned(job);
                    job->setMailBox(name);
                    const QString createError =
                        runJob(job, "imap-create", QDeadlineTimer(QDeadlineTimer::Forever));
                    if (!createError.isEmpty())
                        return createError;
                }
                QString result = listFolders(session, folders);
                if (result.isEmpty())
                    result = countUnread(session, folders, QString());
                return result;
            },
            false);
        QCOMPARE(error, QString());
        const QStringList names = selectableFolderNames(folders);
        for (const QString& name : created)
            QVERIFY2(names.contains(name), qPrintable(names.join(QLatin1Char(','))));
        QVERIFY(names.contains(QStringLiteral("INBOX")));
        for (const MailFolder& folder : folders) {
            QCOMPARE(folder.separator, QChar(QLatin1Char('/')));
            QCOMPARE(folder.unread, qint64(0));
        }
        // On the server the names are modified UTF-7 (RFC 3501 §5.1.3).
        QVERIFY(QDir(imap.mailDirectory(QStringLiteral("hanako")) + QStringLiteral("/.&TtVOiw-"))
                    .exists());
    }
};

QTEST_MAIN(FolderListingTest)
#include "tst_folderlisting.moc"
