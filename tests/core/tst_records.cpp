/*
 * Checks the plain record types: their default values, the field-by-field equality of
 * SystemSettings, and that registerMetaTypes makes them known to Qt's meta-type system under
 * namespace-qualified names. The last test sends a QList<MailRecord> and a MailPage through a
 * queued signal from a worker thread. That works only once those types are registered, and the
 * test checks that the copy arriving on the receiver's thread keeps its contents.
 */
#include "Records.h"

#include <QTest>
#include <QThread>

using namespace quillbrook;

namespace {

// Emits records from a worker thread into a queued connection, the way the
// store and the mail service hand results to the GUI thread.
class Emitter : public QObject
{
    Q_OBJECT

signals:
    // The parameter types are written with full namespace qualification, matching the names that
    // registeredUnderQualifiedNames looks up.
    void recordsReady(const QList<quillbrook::MailRecord>& records,
                      const quillbrook::MailPage& page);
};

} // namespace

class RecordsTest : public QObject
{
    Q_OBJECT

private slots:
    // These are the defaults other code relies on: port 0, PLAIN over TLS, page 1 of 100 messages
    // sorted by date descending with no filters, and a 30-second refresh with 4 parallel updates
    // using the default Google and Microsoft settings.
    void defaults()
    {
        const ServerSettings server;
        QCOMPARE(server.port, 0);
        QCOMPARE(server.authentication, Authentication::Plain);
        QCOMPARE(server.encryption, Encryption::Tls);

        const MailQuery query;
        QCOMPARE(query.page, 1);
        QCOMPARE(query.pageSize, 100);
        QCOMPARE(query.sortKey, MessageSortKey::Date);
        QCOMPARE(query.sortOrder, Qt::DescendingOrder);
        QVERIFY(!query.importantOnly && !query.unreadOnly && query.search.isEmpty());

        const SystemSettings settings;
        QCOMPARE(settings.refreshSeconds, 30);
        QCOMPARE(settings.parallelUpdates, 4);
        QVERIFY(settings.googleUseDefault && settings.microsoftUseDefault);
    }

    void settingsEqualityComparesEveryField()
    {
        const SystemSettings base;
        QList<SystemSettings> changed;
        // Each of the 7 iterations changes exactly one field from its default. If operator!=
        // ignored that field, QVERIFY2 fails and prints the field number. A field added to
        // SystemSettings needs its own case here to be covered.
        for (int field = 0; field < 7; ++field) {
            SystemSettings s;
            switch (field) {
            case 0:
                s.pageSize = 50;
                break;
            case 1:
                s.refreshSeconds = 60;
                break;
            case 2:
                s.googleClientId = QStringLiteral("g");
                break;
            case 3:
                s.parallelUpdates = 2;
                break;
            case 4:
                s.microsoftClientId = QStringLiteral("m");
                break;
            case 5:
                s.googleUseDefault = false;
                break;
            case 6:
                s.microsoftUseDefault = false;
                break;
            }
            QVERIFY2(s != base, qPrintable(QString::number(field)));
        }
        // Two default-constructed values must still compare equal, which shows the inequalities
        // above are not simply always true.
        QVERIFY(SystemSettings() == base);
    }

    void registeredUnderQualifiedNames()
    {
        registerMetaTypes();
        // These names are looked up as strings, so they must match exactly what registerMetaTypes
        // declares, including the namespace and the QList wrappers.
        const char* names[] = {"quillbrook::Account",           "quillbrook::MailRecord",
                               "quillbrook::SystemSettings",    "quillbrook::MailQuery",
                               "quillbrook::MailPage",          "quillbrook::ComposeData",
                               "quillbrook::DownloadEntry",     "quillbrook::OAuthTokens",
                               "QList<quillbrook::Account>",    "QList<quillbrook::MailFolder>",
                               "QList<quillbrook::MailRecord>", "QList<quillbrook::DownloadEntry>"};
        for (const char* name : names)
            QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
    }

    void recordsCrossThreadsInQueuedSignals()
    {
        registerMetaTypes();
        Emitter emitter;
        QObject receiver;
        QList<MailRecord> records;
        MailPage received;
        bool arrived = false;
        // Because the connection is queued, the lambda runs on the receiver's thread (the test
        // thread). The arguments are copied into an event that is delivered when
        // QTRY_VERIFY_WITH_TIMEOUT processes events while polling.
        connect(
            &emitter, &Emitter::recordsReady, &receiver,
            [&](const QList<MailRecord>& list, const MailPage& page) {
                QCOMPARE(QThread::currentThread(), receiver.thread());
                records = list;
                received = page;
                arrived = true;
            },
            Qt::QueuedConnection);
        MailRecord record;
        // A non-ASCII subject and a nested attachment list check that the copy made for the queued
        // call keeps string contents and inner lists.
        record.subject = QStringLiteral("件名");
        record.attachments.append(
            {QStringLiteral("1.2"), QStringLiteral("a.pdf"), QStringLiteral("application/pdf")});
        MailPage page;
        page.total = 7;

        // The lambda captures by reference; record and page outlive it because the test joins the
        // thread before returning.
        QThread* worker = QThread::create([&] { emit emitter.recordsReady({record}, page); });
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(arrived, 5000);
        // The thread must finish before the delete, since destroying a QThread that is still
        // running is a fatal error in Qt.
        worker->wait();
        delete worker;

        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).subject, record.subject);
        QCOMPARE(records.at(0).attachments.at(0).part, QStringLiteral("1.2"));
        QCOMPARE(received.total, qint64(7));
    }
};

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
