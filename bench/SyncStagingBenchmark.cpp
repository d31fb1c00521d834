// Staging and commit throughput of the store on one large folder, driven the
// way a folder pass drives it: blocking calls from a worker thread, reuse and
// staging in batches of 100, then one counted commit. The second pass finds
// every message cached and only re-commits it. The same passes run again on a
// second database without the list indexes and the search triggers, so that
// the price of keeping those shows as a ratio measured in the same run.
//
// Usage: sync-staging-benchmark [message count, default 100000] [body bytes,
// default 800; real mail averages about 27,000]

#include "AccountDocument.h"
#include "AccountRepository.h"
#include "Records.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>

using namespace quillbrook;

namespace {

// Messages per reuse and stage call: a count of 250 gives batches of uids 1-100, 101-200 and
// 201-250.
constexpr int batchSize = 100;
// Passed to beginSync and set on every record, so the records match the pass they are staged into.
constexpr qint64 uidValidity = 1234;
const QString folderName = QStringLiteral("INBOX");

Account benchmarkAccount()
{
    Account account;
    // A new random id on each call gives every database a fresh account.
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = QStringLiteral("bench@example.org");
    account.smtp = {QStringLiteral("smtp.example.org"),
                    465,
                    QStringLiteral("bench"),
                    Authentication::Plain,
                    Encryption::Tls,
                    {},
                    {}};
    account.imap = {QStringLiteral("imap.example.org"),
                    993,
                    QStringLiteral("bench"),
                    Authentication::Plain,
                    Encryption::Tls,
                    {},
                    {}};
    return account;
}

// A parsed message with a body of about `bodyBytes`, as the folder pass hands
// it to the store.
MailRecord benchmarkMessage(const QString& accountId, qint64 uid, int bodyBytes)
{
    MailRecord record;
    record.accountId = accountId;
    record.folder = folderName;
    record.uidValidity = uidValidity;
    record.uid = uid;
    record.seen = uid % 3 != 0;
    record.important = uid % 17 == 0;
    record.subject = QStringLiteral("Weekly report %1: numbers, plans and open questions").arg(uid);
    record.fromName = QStringLiteral("Sender %1").arg(uid % 97);
    record.fromAddress = QStringLiteral("sender%1@example.org").arg(uid % 97);
    record.from = QStringList{record.fromAddress};
    record.to = QStringList{QStringLiteral("bench@example.org")};
    record.date = QDateTime::fromMSecsSinceEpoch(1600000000000LL + uid * 60000, Qt::UTC);
    record.messageId = QByteArray("<") + QByteArray::number(uid) + "@bench.example.org>";
    const QString line = QStringLiteral("Line of body text for message %1. ").arg(uid);
    // Repeats the line bodyBytes divided by its length, at least once: for uid 1 the line is 33
    // characters, so 800 gives 24 copies, or 792 characters.
    const QString body = line.repeated(qMax(1, bodyBytes / int(line.size())));
    record.bodyParts = {{QStringLiteral("text/plain"), body}};
    // A minimal raw message with CRLF line ends, built from the same fields so that raw and parsed
    // parts agree.
    record.raw = QByteArray("From: ") + record.fromAddress.toUtf8() +
                 "\r\nTo: bench@example.org\r\nSubject: " + record.subject.toUtf8() +
                 "\r\nMessage-ID: " + record.messageId + "\r\n\r\n" + body.toUtf8() + "\r\n";
    return record;
}

// Seconds spent inside store calls, and the first error any of them returned.
struct Measure
{
    QElapsedTimer timer;
    double seconds = 0;
    double commitSeconds = 0;
    QString error;

    // Once an error is recorded, later steps are skipped without being timed. Only the call itself
    // is timed, and a commit step adds its time to both totals.
    void run(const QString& step, const std::function<QString()>& call, bool commit = false)
    {
        if (!error.isEmpty())
            return;
        timer.start();
        const QString result = call();
        const double elapsed = timer.nsecsElapsed() / 1e9;
        seconds += elapsed;
        if (commit)
            commitSeconds += elapsed;
        if (!result.isEmpty())
            error = step + QStringLiteral(": ") + result;
    }
};

// One folder pass. `reusable` tells whether every message is already cached,
// which the pass checks (a miss would mean a download in a real pass).
Measure folderPass(AccountRepository& store, const QString& accountId, int count, int bodyBytes,
                   bool reusable)
{
    Measure measure;
    const QString key = QStringLiteral("bench-pass");
    // The folder list handed to commitSync; it holds only the one benchmarked folder.
    const QList<MailFolder> folders{{folderName, QLatin1Char('/'), {}, 0}};
    measure.run(QStringLiteral("begin"), [&] {
        // Every later store call in this pass is tied to this sync through `key`.
        return store.beginSync(accountId, folderName, uidValidity, 0, QDateTime(), key);
    });
    // Collects every uid seen in the pass, so that retainUids keeps all of them.
    QList<qint64> live;
    // Stops at the first error, whether a store call returned it or the reuse check set it.
    for (qint64 first = 1; first <= count && measure.error.isEmpty(); first += batchSize) {
        QList<ReuseCandidate> candidates;
        QList<MailRecord> downloads;
        for (qint64 uid = first; uid < first + batchSize && uid <= count; ++uid) {
            const MailRecord record = benchmarkMessage(accountId, uid, bodyBytes);
            candidates.append({uid, record.seen, record.important});
            live.append(uid);
            // On the first pass every record is downloaded and staged; on the second, downloads
            // stay empty and only reuse runs.
            if (!reusable)
                downloads.append(record);
        }
        QSet<qint64> reused;
        measure.run(QStringLiteral("reuse"),
                    [&] { return store.reuseMessages(key, candidates, reused); });
        // When the check fails, the error is set directly, which ends the batch loop and makes the
        // retain and commit steps return at once.
        if (reusable && reused.size() != candidates.size())
            measure.error = QStringLiteral("reuse: %1 of %2 messages found cached")
                                .arg(reused.size())
                                .arg(candidates.size());
        if (!downloads.isEmpty())
            measure.run(QStringLiteral("stage"),
                        [&] { return store.stageMessages(key, downloads); });
    }
    measure.run(QStringLiteral("retain"), [&] { return store.retainUids(key, live); });
    measure.run(
        QStringLiteral("commit"),
        [&] { return store.commitSync(key, count, folders, false, false); }, true);
    // Runs on every path, including after an error, once the pass has finished with `key`.
    store.abortSync(key);
    return measure;
}

bool report(const char* label, int count, const Measure& measure)
{
    if (!measure.error.isEmpty()) {
        std::fprintf(stderr, "%s failed: %s\n", label, qPrintable(measure.error));
        return false;
    }
    // Throughput counts time inside store calls only; building the records is not included.
    std::printf("%-28s %7d messages in %7.2f s: %9.0f messages/s (commit %.2f s)\n", label, count,
                measure.seconds, count / measure.seconds, measure.commitSeconds);
    return true;
}

// Opens its own named connection, separate from the store's. It returns -1 when the database
// cannot be opened or queried, and half the sum of the two table counts otherwise: 100000 rows in
// each gives 100000.
qint64 cachedCount(const QString& path)
{
    const QString name = QStringLiteral("bench-check");
    qint64 count = -1;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        if (database.open()) {
            QSqlQuery query(database);
            if (query.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM cache_messages)+(SELECT "
                                          "COUNT(*) FROM cache_index)")) &&
                query.next())
                count = query.value(0).toLongLong() / 2;
        }
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

// Drops what the list pages and the search add to every write, through a
// connection of its own; the store's statements are prepared again on their
// next use.
QString dropAddedIndexes(const QString& path)
{
    const QString name = QStringLiteral("bench-plain");
    QString error;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        if (!database.open())
            error = QStringLiteral("cannot open the database");
        // When the open fails, the error is already set, so no statement is run.
        QSqlQuery query(database);
        for (const char* statement : {"DROP INDEX IF EXISTS cache_index_list_date",
                                      "DROP INDEX IF EXISTS cache_index_list_subject",
                                      "DROP TRIGGER IF EXISTS search_index_delete",
                                      "DROP TRIGGER IF EXISTS search_index_text",
                                      "DROP TRIGGER IF EXISTS search_index_place"}) {
            // Stops at the first statement that fails and keeps its error text.
            if (error.isEmpty() && !query.exec(QString::fromLatin1(statement)))
                error = query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

struct Passes
{
    Measure first;
    Measure second;
};

// A first and a second folder pass into a new database; `plain` drops the
// added indexes first.
bool runPasses(int count, int bodyBytes, bool plain, Passes& passes)
{
    // The store is declared after the directory, so it is destroyed first and the database file
    // goes away only after that.
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("quillbrook.sqlite"));
    AccountRepository store(path);
    const Account account = benchmarkAccount();

    // Blocks until the account insert reports either a non-empty account list or a failure.
    QEventLoop loop;
    QString setupError;
    QObject::connect(&store, &AccountRepository::loaded, &loop, [&](const QList<Account>& all) {
        if (!all.isEmpty())
            loop.quit();
    });
    QObject::connect(&store, &AccountRepository::failed, &loop,
                     [&](StoreOperation, const QString&, const QString& error) {
                         setupError = error;
                         loop.quit();
                     });
    store.insertAccount(account);
    loop.exec();
    // The indexes are dropped only after the insert finished, so the store has already created its
    // tables.
    if (setupError.isEmpty() && plain)
        setupError = dropAddedIndexes(path);
    if (!setupError.isEmpty()) {
        std::fprintf(stderr, "setup failed: %s\n", qPrintable(setupError));
        return false;
    }

    // The passes run on a worker thread, as in a real folder pass, while the main thread waits.
    // The second pass runs only if the first one succeeded.
    QThread* worker = QThread::create([&] {
        passes.first = folderPass(store, account.id, count, bodyBytes, false);
        if (passes.first.error.isEmpty())
            passes.second = folderPass(store, account.id, count, bodyBytes, true);
    });
    worker->start();
    worker->wait();
    delete worker;

    const char* const firstLabel = plain ? "plain: stage and commit" : "stage and commit";
    const char* const secondLabel = plain ? "plain: re-commit" : "re-commit, all reused";
    const bool ok =
        report(firstLabel, count, passes.first) && report(secondLabel, count, passes.second);
    // Both counts are checked against the message count so that a pass that left out messages does
    // not report a rate; on a mismatch cachedCount runs again for the message.
    if (ok && cachedCount(path) != count) {
        std::fprintf(stderr, "expected %d cached messages, found %lld\n", count,
                     static_cast<long long>(cachedCount(path)));
        return false;
    }
    return ok;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    // Returns 0 for an empty list and the upper middle value for an even count: [1, 2, 3, 4] gives
    // 3.
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // A non-numeric argument converts to 0, which the check below rejects.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    const int bodyBytes = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 800;
    const int repetitions = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 3;
    if (count < 1 || bodyBytes < 1 || repetitions < 1) {
        std::fprintf(stderr,
                     "usage: sync-staging-benchmark [message count] [body bytes] [repetitions]\n");
        return 2;
    }
    // Alternating, so that a change in the machine's load falls on both.
    QList<double> indexedFirst, indexedSecond, plainFirst, plainSecond;
    // Each repetition builds two new databases, indexed first and then plain; any failure ends the
    // program with status 1.
    for (int i = 0; i < repetitions; ++i) {
        Passes indexed;
        Passes plain;
        if (!runPasses(count, bodyBytes, false, indexed) ||
            !runPasses(count, bodyBytes, true, plain))
            return 1;
        // Only commit time is compared, since the indexes and triggers dropped in the plain run
        // are maintained when the commit writes.
        indexedFirst << indexed.first.commitSeconds;
        indexedSecond << indexed.second.commitSeconds;
        plainFirst << plain.first.commitSeconds;
        plainSecond << plain.second.commitSeconds;
    }
    // For example, 4.60 s against 4.00 s prints 1.15, which is right at the target.
    std::printf("median commit with the list and search indexes / without: %.2f s / %.2f s = "
                "%.2f (first pass), %.3f s / %.3f s = %.2f (re-commit); target <= 1.15\n",
                median(indexedFirst), median(plainFirst), median(indexedFirst) / median(plainFirst),
                median(indexedSecond), median(plainSecond),
                median(indexedSecond) / median(plainSecond));
    return 0;
}
