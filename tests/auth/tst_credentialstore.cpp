/*
 * Exercises CredentialStore against a live Secret Service. Each slot gets a new store named
 * "Quillbrook" and queues write, read and remove jobs whose callbacks append an Outcome to a
 * shared list. It then polls until enough outcomes have arrived and checks their order, values and
 * errors. Every key begins with a fresh UUID, so entries left by earlier runs or other slots
 * cannot affect a result. Written values are also looked up with secret-tool, bypassing the store,
 * and secretKey's account/side/kind naming is checked separately.
 */
#include "CredentialStore.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace quillbrook;

namespace {

// Records one finished job: the label given to record, plus the value and error its callback
// received.
struct Outcome
{
    QString label;
    QString value;
    QString error;
};

// Produces a key such as "<uuid>/imap/password", with a new UUID on every call.
QString freshKey(const char* kind)
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces) % QLatin1Char('/') %
           QLatin1String(kind);
}

// What the Secret Service holds for the key, read past QtKeychain with
// libsecret's own tool; the attributes are those of QtKeychain's schema.
QString lookUpDirectly(const QString& key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Quillbrook"),
                QStringLiteral("user"), key});
    // Gives up after ten seconds so a hung tool cannot stall the test. The marker returned in that
    // case never equals a secret, so the comparison fails.
    if (!tool.waitForFinished(10000))
        return QStringLiteral("<secret-tool did not finish>");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace

class CredentialStoreTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CredentialStore> store;
    QList<Outcome> outcomes;

    // Returns a callback that logs its outcome under `label`. Outcomes land in completion order,
    // which the ordering tests compare against request order.
    CredentialCallback record(const QString& label)
    {
        return [this, label](QString value, QString error) {
            outcomes.append({label, value, error});
        };
    }

    // Waits up to 20 seconds for at least `count` outcomes. It returns false on timeout, and
    // QVERIFY turns that into a failure.
    bool waitFor(int count)
    {
        return QTest::qWaitFor([&] { return outcomes.size() >= count; }, 20000);
    }

private slots:
    void init()
    {
        // The service name must match the "server" attribute that lookUpDirectly queries.
        store = std::make_unique<CredentialStore>(QStringLiteral("Quillbrook"));
        outcomes.clear();
    }

    void cleanup() { store.reset(); }

    void writeThenRead()
    {
        const QString key = freshKey("imap/password");
        // The non-ASCII characters, quotes and backslash check that the text survives storage
        // unchanged.
        const QString secret = QStringLiteral("pässwörd 秘密 \"quoted\" \\ end");
        store->write(key, secret, record(QStringLiteral("write")));
        store->read(key, record(QStringLiteral("read")), false);
        QVERIFY(waitFor(2));
        // A successful write reports neither a value nor an error.
        QCOMPARE(outcomes.at(0).error, QString());
        QCOMPARE(outcomes.at(0).value, QString());
        QCOMPARE(outcomes.at(1).error, QString());
        QCOMPARE(outcomes.at(1).value, secret);
        // The entry is a real Secret Service item under the service name.
        QCOMPARE(lookUpDirectly(key), secret);
    }

    void missingEntry_data()
    {
        QTest::addColumn<bool>("missingIsEmpty");
        QTest::newRow("missing reads as empty") << true;
        QTest::newRow("missing is an error") << false;
    }

    void missingEntry()
    {
        QFETCH(bool, missingIsEmpty);
        store->read(freshKey("smtp/oauth"), record(QStringLiteral("read")), missingIsEmpty);
        QVERIFY(waitFor(1));
        QCOMPARE(outcomes.at(0).value, QString());
        // The third argument to read decides what an absent key produces. True gives an empty
        // value without error; false gives an error.
        QCOMPARE(outcomes.at(0).error.isEmpty(), missingIsEmpty);
    }

    void removeTwice()
    {
        const QString key = freshKey("imap/password");
        store->write(key, QStringLiteral("secret"), record(QStringLiteral("write")));
        store->remove(key, record(QStringLiteral("remove")));
        store->remove(key, record(QStringLiteral("remove again")));
        store->read(key, record(QStringLiteral("read")), false);
        QVERIFY(waitFor(4));
        // Removing an entry that is already gone reports no error. Only the later strict read,
        // with missingIsEmpty false, fails.
        QCOMPARE(outcomes.at(1).error, QString());
        QCOMPARE(outcomes.at(2).error, QString());
        QVERIFY(!outcomes.at(3).error.isEmpty());
        QCOMPARE(lookUpDirectly(key), QString());
    }

    // Jobs queued back to back run one at a time in request order: every
    // read sees exactly the write queued before it.
    void queuedJobsRunInOrder()
    {
        const QString key = freshKey("smtp/password");
        for (int i = 1; i <= 3; ++i) {
            store->write(key, QString::number(i), record(QStringLiteral("write %1").arg(i)));
            store->read(key, record(QStringLiteral("read %1").arg(i)), false);
        }
        store->remove(key, record(QStringLiteral("remove")));
        store->read(key, record(QStringLiteral("read after remove")), true);
        // Expects eight outcomes: three write/read pairs, the remove and the final read.
        QVERIFY(waitFor(8));
        QStringList labels;
        for (const Outcome& outcome : qAsConst(outcomes)) {
            labels << outcome.label;
            QCOMPARE(outcome.error, QString());
        }
        QCOMPARE(labels,
                 QString::fromLatin1(
                     "write 1,read 1,write 2,read 2,write 3,read 3,remove,read after remove")
                     .split(QLatin1Char(',')));
        QCOMPARE(outcomes.at(1).value, QStringLiteral("1"));
        QCOMPARE(outcomes.at(3).value, QStringLiteral("2"));
        QCOMPARE(outcomes.at(5).value, QStringLiteral("3"));
        // The last read passed true, so the removed key reads as empty without an error.
        QCOMPARE(outcomes.at(7).value, QString());
    }

    // A callback may queue more work; it runs after the jobs already queued.
    void callbackQueuesMore()
    {
        const QString key = freshKey("imap/oauth");
        // This callback logs by hand because it also queues a read. That read joins the queue
        // behind "write b" and therefore sees "b".
        store->write(key, QStringLiteral("a"), [this, key](QString, QString) {
            outcomes.append({QStringLiteral("write a"), {}, {}});
            store->read(key, record(QStringLiteral("read from callback")), false);
        });
        store->write(key, QStringLiteral("b"), record(QStringLiteral("write b")));
        QVERIFY(waitFor(3));
        QCOMPARE(outcomes.at(1).label, QStringLiteral("write b"));
        QCOMPARE(outcomes.at(2).label, QStringLiteral("read from callback"));
        QCOMPARE(outcomes.at(2).value, QStringLiteral("b"));
    }

    // Destroying the store with jobs running and queued calls nothing back.
    void destroyedWhileBusy()
    {
        const QString key = freshKey("imap/password");
        store->write(key, QStringLiteral("x"), record(QStringLiteral("write")));
        store->read(key, record(QStringLiteral("read")), false);
        store.reset();
        // Gives any late callback 200 ms to appear before asserting that none came.
        QTest::qWait(200);
        QVERIFY(outcomes.isEmpty());
    }

    void keys_data()
    {
        QTest::addColumn<ServerSide>("side");
        QTest::addColumn<Authentication>("authentication");
        QTest::addColumn<QString>("key");
        // Plain and Login both map to the "password" kind and OAuth2 maps to "oauth". The side
        // inserts "imap" or "smtp" after the account.
        QTest::newRow("plain") << ServerSide::Imap << Authentication::Plain
                               << QStringLiteral("acc/imap/password");
        QTest::newRow("login") << ServerSide::Smtp << Authentication::Login
                               << QStringLiteral("acc/smtp/password");
        QTest::newRow("oauth") << ServerSide::Smtp << Authentication::OAuth2
                               << QStringLiteral("acc/smtp/oauth");
        QTest::newRow("imap oauth")
            << ServerSide::Imap << Authentication::OAuth2 << QStringLiteral("acc/imap/oauth");
    }

    void keys()
    {
        QFETCH(ServerSide, side);
        QFETCH(Authentication, authentication);
        QFETCH(QString, key);
        QCOMPARE(secretKey(QStringLiteral("acc"), side, authentication), key);
    }
};

QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "tst_credentialstore.moc"
