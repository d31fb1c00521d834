// Page and search latency of the store on a folder of 100,000 messages with
// realistic metadata and bodies of a few KB, beside a second folder of
// 100,000 in the same account. Each query runs through
// AccountRepository::loadPage (request to answer, as the message list sees
// it) and, as the baseline, as the plain SQL over the effective_index view
// (filter on the view's folder, instr search, window-free count and
// LIMIT/OFFSET) through the sqlite3 shell on the same file. The ratio is
// store time over baseline time.
//
// Usage: message-page-benchmark [database file] [repetitions, default 20]
//                               [baseline repetitions, default 3]
//                               [only the queries whose name contains this]
// The database is generated on first use and reused afterwards (default
// message-pages-2x100k.sqlite in the working directory). A new file is
// indexed by the store in the background first; the time that takes and the
// space the list and search indexes take are printed too.

#include "AccountDocument.h"
#include "AccountRepository.h"
#include "MessageIndex.h"
#include "Records.h"
#include "StoreConnection.h"
#include "StoreSql.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace quillbrook;

namespace {

constexpr int messageCount = 100000;
constexpr qint64 uidValidity = 4242;
const QString accountId = QStringLiteral("b0b0b0b0-0000-4000-8000-000000000001");
const QString folderName = QStringLiteral("INBOX");
const QString otherFolder = QStringLiteral("Archive");
// Placed in the body of every 1000th message: a search that matches 0.1%.
const QString rareWord = QStringLiteral("zephyrquartz");
// In every 500th body, a Japanese sentence with rare words (東京, 食べ).
const QString rareSentence = QStringLiteral("東京駅で昼ご飯を食べました。");
// In every 700th subject a full-width, in every 900th body a half-width form.
const QString fullWidthWord = QStringLiteral("ＵＳＢメモリ");
const QString halfWidthWord = QStringLiteral("ｶﾀｶﾅ表記");

const QStringList words{
    QStringLiteral("meeting"),  QStringLiteral("report"),   QStringLiteral("budget"),
    QStringLiteral("schedule"), QStringLiteral("release"),  QStringLiteral("customer"),
    QStringLiteral("invoice"),  QStringLiteral("review"),   QStringLiteral("update"),
    QStringLiteral("question"), QStringLiteral("proposal"), QStringLiteral("agenda"),
    QStringLiteral("shipping"), QStringLiteral("contract"), QStringLiteral("feedback"),
    QStringLiteral("会議"),     QStringLiteral("報告"),     QStringLiteral("予算"),
    QStringLiteral("日程"),     QStringLiteral("確認"),     QStringLiteral("お願い"),
};
const QStringList names{QStringLiteral("Alice Example"), QStringLiteral("Bob Builder"),
                        QStringLiteral("山田 太郎"),     QStringLiteral("佐藤 花子"),
                        QStringLiteral("Carol Smith"),   QStringLiteral("Dave Jones"),
                        QStringLiteral("Eve Network"),   QStringLiteral("鈴木 一郎")};

QString phrase(QRandomGenerator& random, int length)
{
    QStringList picked;
    for (int i = 0; i < length; ++i)
        picked.append(words.at(random.bounded(words.size())));
    return picked.join(QLatin1Char(' '));
}

MailRecord generatedMessage(QRandomGenerator& random, const QString& folder, qint64 uid)
{
    MailRecord record;
    record.accountId = accountId;
    record.folder = folder;
    record.uidValidity = uidValidity;
    record.uid = uid;
    record.seen = random.bounded(10) >= 3;      // 30% unread
    record.important = random.bounded(20) == 0; // 5% important
    record.subject = phrase(random, 3 + random.bounded(6));
    if (uid % 700 == 0)
        record.subject += QLatin1Char(' ') + fullWidthWord;
    const int sender = random.bounded(400);
    record.fromName = names.at(sender % names.size());
    record.fromAddress = QStringLiteral("sender%1@example.org").arg(sender);
    record.from = QStringList{record.fromAddress};
    record.to = QStringList{QStringLiteral("me@example.org")};
    // Three years of mail, not in UID order.
    record.date = QDateTime::fromMSecsSinceEpoch(
        1600000000000LL + qint64(random.bounded(94608000)) * 1000, Qt::UTC);
    record.messageId = "<" + QByteArray::number(uid) + "@bench.example.org>";
    QString body;
    const int lines = 30 + random.bounded(40); // about 2-5 KB
    for (int line = 0; line < lines; ++line)
        body += phrase(random, 8) + QLatin1Char('\n');
    if (uid % 1000 == 0)
        body += rareWord + QLatin1Char('\n');
    if (uid % 500 == 0)
        body += rareSentence + QLatin1Char('\n');
    if (uid % 900 == 0)
        body += halfWidthWord + QLatin1Char('\n');
    record.bodyParts = {{QStringLiteral("text/plain"), body}};
    record.raw = "From: " + record.fromAddress.toUtf8() +
                 "\r\nTo: me@example.org\r\nSubject: " + record.subject.toUtf8() +
                 "\r\nMessage-ID: " + record.messageId +
                 "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body.toUtf8();
    return record;
}

QString generate(const QString& path)
{
    StoreConnection store(path);
    if (!store.openError.isEmpty())
        return store.openError;
    Account account;
    account.id = accountId;
    account.email = QStringLiteral("me@example.org");
    account.smtp = {QStringLiteral("smtp.example.org"),
                    465,
                    QStringLiteral("me"),
                    Authentication::Plain,
                    Encryption::Tls,
                    {},
                    {}};
    account.imap = {QStringLiteral("imap.example.org"),
                    993,
                    QStringLiteral("me"),
                    Authentication::Plain,
                    Encryption::Tls,
                    {},
                    {}};
    QRandomGenerator random(20240601);
    return runTransaction(store.database, [&]() -> QString {
        QString error = executeStatement(
            store.database, QStringLiteral("INSERT INTO accounts VALUES(?,0,?)"),
            {accountId, QString::fromUtf8(
                            QJsonDocument(accountToJson(account)).toJson(QJsonDocument::Compact))});
        for (const QString& folder : {folderName, otherFolder}) {
            if (error.isEmpty())
                error = executeStatement(
                    store.database,
                    QStringLiteral("INSERT INTO cache_folders VALUES(?,?,'/','[]',0)"),
                    {accountId, folder});
        }
        QSqlQuery messages(store.database);
        QSqlQuery index(store.database);
        if (error.isEmpty())
            error = prepareSql(messages,
                               QStringLiteral("INSERT INTO cache_messages VALUES(?,?,?,?,?,?)"));
        if (error.isEmpty())
            error =
                prepareSql(index, QStringLiteral("INSERT INTO cache_index VALUES(?,?,?,?,?,?,?)"));
        for (int i = 0; error.isEmpty() && i < 2 * messageCount; ++i) {
            // The two folders interleaved, as years of synchronization leave them.
            const QString& folder = i % 2 == 0 ? folderName : otherFolder;
            const qint64 uid = i / 2 + 1;
            const MailRecord record = generatedMessage(random, folder, uid);
            const QVariantList row = indexRowValues(record);
            error = executePrepared(messages,
                                    {accountId, folder, uidValidity, uid, row.at(4), record.raw});
            if (error.isEmpty())
                error = executePrepared(index, row);
        }
        return error;
    });
}

bool isGenerated(const QString& path)
{
    if (!QFileInfo::exists(path))
        return false;
    const StoreConnection store(path);
    QSqlQuery query(store.database);
    return store.openError.isEmpty() &&
           query.exec(QStringLiteral("SELECT COUNT(*) FROM cache_index")) && query.next() &&
           query.value(0).toInt() == 2 * messageCount;
}

struct Case
{
    QString name;
    MailQuery query;
    // The count and row statements of the page, with the values written in.
    QString sql;
};

MailQuery baseQuery()
{
    MailQuery query;
    query.accountId = accountId;
    query.folder = folderName;
    query.pageSize = 100;
    query.sortKey = MessageSortKey::Date;
    query.sortOrder = Qt::DescendingOrder;
    return query;
}

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''")) +
           QLatin1Char('\'');
}

// The plain statements over the view: what the store ran before it had list
// and search indexes.
QString plainSql(const MailQuery& query)
{
    QString filter = QStringLiteral(" WHERE account=%1 AND folder=%2")
                         .arg(quoted(accountId), quoted(query.folder));
    if (!query.search.isEmpty())
        filter +=
            QStringLiteral(" AND instr(search_text,%1)>0").arg(quoted(query.search.toCaseFolded()));
    if (query.importantOnly)
        filter += QLatin1String(" AND (flags & 2)!=0");
    if (query.unreadOnly)
        filter += QLatin1String(" AND (flags & 1)=0");
    const QString sort = query.sortKey == MessageSortKey::Subject
                             ? QStringLiteral("json_extract(meta,'$.subject') COLLATE NOCASE")
                             : QStringLiteral("json_extract(meta,'$.date')");
    const QString dir =
        query.sortOrder == Qt::AscendingOrder ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    const QString order = QLatin1String(" ORDER BY ") + sort + dir + QLatin1String(",uid") + dir +
                          QLatin1String(",storage_folder") + dir;
    return QLatin1String("SELECT COUNT(*) FROM effective_index") + filter +
           QLatin1String(
               ";\nSELECT uidvalidity,uid,flags,meta,storage_folder FROM effective_index") +
           filter + order +
           QStringLiteral(" LIMIT %1 OFFSET %2;\n")
               .arg(query.pageSize)
               .arg(qint64(query.page - 1) * query.pageSize);
}

// Pages: first, 500th and last, by date and subject in both directions,
// without a filter and with each filter. Searches: first page by date.
QList<Case> cases()
{
    QList<Case> list;
    const struct
    {
        const char* name;
        MessageSortKey key;
    } sorts[] = {{"date", MessageSortKey::Date}, {"subject", MessageSortKey::Subject}};
    const struct
    {
        const char* name;
        bool unread;
        bool important;
    } filters[] = {{"", false, false}, {" unread", true, false}, {" important", false, true}};
    for (const auto& filter : filters) {
        for (const auto& sort : sorts) {
            for (const Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
                for (const int page : {1, 500, -1}) {
                    MailQuery query = baseQuery();
                    query.sortKey = sort.key;
                    query.sortOrder = order;
                    query.unreadOnly = filter.unread;
                    query.importantOnly = filter.important;
                    query.page = page;
                    const QString pageName = page == 1     ? QStringLiteral("first")
                                             : page == 500 ? QStringLiteral("p500")
                                                           : QStringLiteral("last");
                    list.append(
                        {QStringLiteral("%1 %2 %3%4")
                             .arg(pageName, QLatin1String(sort.name),
                                  QLatin1String(order == Qt::AscendingOrder ? "asc" : "desc"),
                                  QLatin1String(filter.name)),
                         query,
                         {}});
                }
            }
        }
    }
    const struct
    {
        const char* name;
        QString term;
    } searches[] = {
        {"rare latin", rareWord},
        {"common latin", QStringLiteral("meeting")},
        {"common ja 1 char", QStringLiteral("会")},
        {"common ja 2 chars", QStringLiteral("会議")},
        {"common ja 3 chars", QStringLiteral("お願い")},
        {"rare ja 2 chars", QStringLiteral("東京")},
        {"rare ja 2 chars", QStringLiteral("食べ")},
        {"rare ja 5 chars", QStringLiteral("東京駅で昼")},
        // Words joined by spaces, whole or in part: through the runs of
        // words and separators.
        {"common phrase", QStringLiteral("meeting report")},
        {"common phrase, word parts", QStringLiteral("eting rep")},
        {"three-word phrase", QStringLiteral("budget review meeting")},
        {"full-width", QStringLiteral("ＵＳＢ")},
        {"half-width", QStringLiteral("ｶﾀｶﾅ")},
    };
    for (const auto& search : searches) {
        MailQuery query = baseQuery();
        query.search = search.term;
        list.append({QStringLiteral("search %1 %2").arg(QLatin1String(search.name), search.term),
                     query,
                     {}});
    }
    return list;
}

struct Figures
{
    double median = 0;
    double p95 = 0;
};

Figures figures(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.isEmpty())
        return {};
    const int last = samples.size() - 1;
    return {samples.at(last / 2), samples.at(qMin(last, int(0.95 * samples.size())))};
}

// Milliseconds from loadPage to pageLoaded, once per repetition.
QList<double> storeTimes(AccountRepository& repository, const MailQuery& query, int repetitions,
                         QString& error)
{
    QList<double> samples;
    for (int i = 0; i < repetitions && error.isEmpty(); ++i) {
        QEventLoop loop;
        const auto connection = QObject::connect(&repository, &AccountRepository::pageLoaded, &loop,
                                                 [&](const MailPage& page) {
                                                     error = page.error;
                                                     if (error.isEmpty() && page.messages.isEmpty())
                                                         error = QStringLiteral("empty page");
                                                     if (error.isEmpty() && page.total <= 0)
                                                         error = QStringLiteral("no total");
                                                     loop.quit();
                                                 });
        QElapsedTimer timer;
        timer.start();
        repository.loadPage(query);
        loop.exec();
        samples.append(double(timer.nsecsElapsed()) / 1e6);
        QObject::disconnect(connection);
    }
    return samples;
}

// The page a request ends on once the store has corrected it.
int correctedPage(AccountRepository& repository, const MailQuery& query, QString& error)
{
    int page = query.page;
    QEventLoop loop;
    const auto connection = QObject::connect(&repository, &AccountRepository::pageLoaded, &loop,
                                             [&](const MailPage& answer) {
                                                 error = answer.error;
                                                 page = answer.query.page;
                                                 loop.quit();
                                             });
    repository.loadPage(query);
    loop.exec();
    QObject::disconnect(connection);
    return page;
}

// Milliseconds of the page's count and row statements in one sqlite3 shell
// session on the same file (its own ".timer" figures, summed per repetition).
QList<double> shellTimes(const QString& path, const QString& sql, int repetitions, QString& error)
{
    QString script =
        QStringLiteral(
            ".output /dev/null\n"
            "CREATE TEMP VIEW effective_index AS SELECT c.account,COALESCE(m.destination,c.folder) "
            "AS folder,c.uidvalidity,c.uid,c.flags,c.meta,c.search_text,c.folder AS storage_folder "
            "FROM cache_index c LEFT JOIN pending_moves m ON m.account=c.account AND "
            "m.source=c.folder AND m.uidvalidity=c.uidvalidity AND m.uid=c.uid;\n"
            // One untimed run warms the page cache as the store's first run does.
            ) +
        sql + QStringLiteral(".timer on\n");
    for (int i = 0; i < repetitions; ++i)
        script += sql;
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), path});
    if (!shell.waitForStarted()) {
        error = QStringLiteral("sqlite3 not found (package sqlite3)");
        return {};
    }
    shell.write(script.toUtf8());
    shell.closeWriteChannel();
    shell.waitForFinished(-1);
    const QString output =
        QString::fromUtf8(shell.readAllStandardOutput() + shell.readAllStandardError());
    static const QRegularExpression runTime(QStringLiteral("Run Time: real ([0-9.]+)"));
    QList<double> statements;
    for (auto it = runTime.globalMatch(output); it.hasNext();)
        statements.append(it.next().captured(1).toDouble() * 1000);
    QList<double> samples;
    for (int i = 0; i + 1 < statements.size(); i += 2)
        samples.append(statements.at(i) + statements.at(i + 1));
    if (samples.size() != repetitions)
        error = QStringLiteral("sqlite3: ") + output.left(500);
    return samples;
}

// A read-only look at the file beside the store's own connection: opening a
// second store there would write the schema while the store works.
class Reader
{
public:
    explicit Reader(const QString& path)
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        database.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        database.open();
    }
    ~Reader() { QSqlDatabase::removeDatabase(name); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    QSqlDatabase database() const { return QSqlDatabase::database(name, false); }

private:
    const QString name = QStringLiteral("benchmark-reader");
};

// Waits until the store's background indexing has left nothing queued.
double waitForIndex(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    const Reader probe(path);
    for (;;) {
        QSqlQuery query(probe.database());
        // EXISTS, not COUNT: counting would walk the rows of the table and
        // keep the store's indexing from committing.
        if (!query.exec(
                QStringLiteral("SELECT EXISTS(SELECT 1 FROM cache_index WHERE rowid>(SELECT "
                               "value FROM search_state WHERE key='watermark'))")) ||
            !query.next() || !query.value(0).toBool())
            break;
        query.finish();
        QEventLoop loop;
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return timer.elapsed() / 1000.0;
}

// Bytes of the file taken by the list and search indexes, and in all.
void printSizes(const QString& path)
{
    const Reader reader(path);
    QSqlQuery query(reader.database());
    if (!query.exec(QStringLiteral(
            "SELECT SUM(pgsize),SUM(CASE WHEN name LIKE 'search%' OR name LIKE "
            "'cache_index_list%' OR name LIKE 'sqlite_autoindex_search%' THEN pgsize ELSE 0 END),"
            "SUM(CASE WHEN name LIKE 'search%' OR name LIKE 'sqlite_autoindex_search%' THEN pgsize "
            "ELSE 0 END) FROM dbstat")) ||
        !query.next()) {
        std::printf("(no dbstat: file %.0f MB)\n", QFileInfo(path).size() / 1e6);
        return;
    }
    const double total = query.value(0).toDouble();
    const double added = query.value(1).toDouble();
    const double search = query.value(2).toDouble();
    std::printf("file %.0f MB; list and search indexes %.0f MB (search %.0f MB), +%.1f%% over "
                "the %.0f MB without them\n",
                total / 1e6, added / 1e6, search / 1e6, 100.0 * added / (total - added),
                (total - added) / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString path =
        QFileInfo(arguments.value(1, QStringLiteral("message-pages-2x100k.sqlite")))
            .absoluteFilePath();
    const int repetitions = qMax(1, arguments.value(2, QStringLiteral("20")).toInt());
    const int baselineRepetitions = qMax(1, arguments.value(3, QStringLiteral("3")).toInt());
    const QString only = arguments.value(4);

    if (!isGenerated(path)) {
        QFile::remove(path);
        std::printf("Generating 2 x %d messages in %s ...\n", messageCount, qPrintable(path));
        std::fflush(stdout);
        QElapsedTimer timer;
        timer.start();
        const QString error = generate(path);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "generation failed: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("generated in %.1f s, %.0f MB\n", timer.elapsed() / 1000.0,
                    QFileInfo(path).size() / 1e6);
    }

    AccountRepository repository(path);
    // The first answer tells that the store has opened the file.
    {
        QString error;
        correctedPage(repository, baseQuery(), error);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "open: %s\n", qPrintable(error));
            return 1;
        }
    }
    std::printf("search index ready after %.1f s\n", waitForIndex(path));
    printSizes(path);
    std::printf("%d messages in %s beside %d in %s, %d repetitions (baseline %d), times in ms\n",
                messageCount, qPrintable(folderName), messageCount, qPrintable(otherFolder),
                repetitions, baselineRepetitions);
    std::printf("%-34s %7s %7s %7s %10s %10s %8s\n", "query", "total", "p50", "p95", "plain p50",
                "plain p95", "ratio");
    for (Case entry : cases()) {
        if (!entry.name.contains(only))
            continue;
        QString error;
        if (entry.query.page < 0) {
            MailQuery last = entry.query;
            last.page = 1000000;
            entry.query.page = correctedPage(repository, last, error);
        }
        entry.sql = plainSql(entry.query);
        // One untimed load first: the index check and the page cache warm up.
        qint64 total = 0;
        {
            QEventLoop loop;
            const auto connection = QObject::connect(&repository, &AccountRepository::pageLoaded,
                                                     &loop, [&](const MailPage& page) {
                                                         total = page.total;
                                                         loop.quit();
                                                     });
            repository.loadPage(entry.query);
            loop.exec();
            QObject::disconnect(connection);
        }
        const Figures store = figures(storeTimes(repository, entry.query, repetitions, error));
        const Figures shell = error.isEmpty()
                                  ? figures(shellTimes(path, entry.sql, baselineRepetitions, error))
                                  : Figures();
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(entry.name), qPrintable(error));
            return 1;
        }
        std::printf("%-34s %7lld %7.1f %7.1f %10.1f %10.1f %8.3f\n", qPrintable(entry.name), total,
                    store.median, store.p95, shell.median, shell.p95,
                    shell.median > 0 ? store.median / shell.median : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
