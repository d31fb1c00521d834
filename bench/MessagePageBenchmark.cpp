// Page and search latency of the store on one folder of 100,000 messages with
// realistic metadata and bodies of a few KB. Each query runs through
// AccountRepository::loadPage (request to answer, as the message list sees
// it) and, for comparison, as the same SQL through the sqlite3 shell on the
// same file, so that the ratio shows the store's own overhead.
//
// Usage: message-page-benchmark [database file] [repetitions, default 30]
// The database is generated on first use and reused afterwards (default
// message-pages-100k.sqlite in the working directory).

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

#include <algorithm>
#include <cstdio>

using namespace quillbrook;

namespace {

constexpr int messageCount = 100000;
constexpr qint64 uidValidity = 4242;
const QString accountId = QStringLiteral("b0b0b0b0-0000-4000-8000-000000000001");
const QString folderName = QStringLiteral("INBOX");
// Placed in the body of every 1000th message: a search that matches 0.1%.
const QString rareWord = QStringLiteral("zephyrquartz");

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

MailRecord generatedMessage(QRandomGenerator& random, qint64 uid)
{
    MailRecord record;
    record.accountId = accountId;
    record.folder = folderName;
    record.uidValidity = uidValidity;
    record.uid = uid;
    record.seen = random.bounded(10) >= 3;      // 30% unread
    record.important = random.bounded(20) == 0; // 5% important
    record.subject = phrase(random, 3 + random.bounded(6));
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
        if (error.isEmpty())
            error = executeStatement(
                store.database, QStringLiteral("INSERT INTO cache_folders VALUES(?,?,'/','[]',0)"),
                {accountId, folderName});
        QSqlQuery messages(store.database);
        QSqlQuery index(store.database);
        if (error.isEmpty())
            error = prepareSql(messages,
                               QStringLiteral("INSERT INTO cache_messages VALUES(?,?,?,?,?,?)"));
        if (error.isEmpty())
            error =
                prepareSql(index, QStringLiteral("INSERT INTO cache_index VALUES(?,?,?,?,?,?,?)"));
        for (qint64 uid = 1; error.isEmpty() && uid <= messageCount; ++uid) {
            const MailRecord record = generatedMessage(random, uid);
            const QVariantList row = indexRowValues(record);
            error = executePrepared(
                messages, {accountId, folderName, uidValidity, uid, row.at(4), record.raw});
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
           query.value(0).toInt() == messageCount;
}

struct Case
{
    const char* name;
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

QString plainSql(const MailQuery& query)
{
    QString filter =
        QStringLiteral(" WHERE account='%1' AND folder='%2'").arg(accountId, folderName);
    if (!query.search.isEmpty())
        filter += QStringLiteral(" AND instr(search_text,'%1')>0").arg(query.search.toCaseFolded());
    if (query.unreadOnly)
        filter += QLatin1String(" AND (flags & 1)=0");
    const QString sort = query.sortKey == MessageSortKey::Subject
                             ? QStringLiteral("json_extract(meta,'$.subject') COLLATE NOCASE")
                             : QStringLiteral("json_extract(meta,'$.date')");
    const QString order =
        QLatin1String(" ORDER BY ") + sort + QLatin1String(" DESC,uid DESC,storage_folder DESC");
    return QLatin1String("SELECT COUNT(*) FROM effective_index") + filter +
           QLatin1String(
               ";\nSELECT uidvalidity,uid,flags,meta,storage_folder FROM effective_index") +
           filter + order +
           QStringLiteral(" LIMIT %1 OFFSET %2;\n")
               .arg(query.pageSize)
               .arg(qint64(query.page - 1) * query.pageSize);
}

QList<Case> cases()
{
    QList<Case> list;
    MailQuery query = baseQuery();
    list.append({"first page by date", query, {}});
    query.page = 500;
    list.append({"page 500 by date", query, {}});
    query = baseQuery();
    query.sortKey = MessageSortKey::Subject;
    list.append({"first page by subject", query, {}});
    query = baseQuery();
    query.unreadOnly = true;
    list.append({"unread filter", query, {}});
    query = baseQuery();
    query.search = rareWord;
    list.append({"search matching 0.1%", query, {}});
    for (Case& entry : list)
        entry.sql = plainSql(entry.query);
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString path = QFileInfo(arguments.value(1, QStringLiteral("message-pages-100k.sqlite")))
                             .absoluteFilePath();
    const int repetitions = qMax(1, arguments.value(2, QStringLiteral("30")).toInt());

    if (!isGenerated(path)) {
        QFile::remove(path);
        std::printf("Generating %d messages in %s ...\n", messageCount, qPrintable(path));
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
    std::printf("%d messages in one folder, %d repetitions, times in ms\n", messageCount,
                repetitions);
    std::printf("%-24s %10s %10s %12s %12s %8s\n", "query", "store p50", "store p95", "sqlite3 p50",
                "sqlite3 p95", "ratio");
    for (const Case& entry : cases()) {
        QString error;
        // One untimed load first: the index check and the page cache warm up.
        storeTimes(repository, entry.query, 1, error);
        const Figures store = figures(storeTimes(repository, entry.query, repetitions, error));
        const Figures shell =
            error.isEmpty() ? figures(shellTimes(path, entry.sql, repetitions, error)) : Figures();
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", entry.name, qPrintable(error));
            return 1;
        }
        std::printf("%-24s %10.1f %10.1f %12.1f %12.1f %8.2f\n", entry.name, store.median,
                    store.p95, shell.median, shell.p95,
                    shell.median > 0 ? store.median / shell.median : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
