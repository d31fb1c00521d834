// quillbrook-sync: runs one synchronization of one account against a
// database and prints one JSON line with the outcome. A developer tool for
// benchmarks and debugging; the secret comes from QUILLBROOK_SECRET only.

#include "AccountDocument.h"
#include "AccountRepository.h"
#include "MailService.h"
#include "MessageParser.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

using namespace quillbrook;

namespace {

// Filled by parseOptions and read by main. mode starts as FullAll and saslDirectory as
// QUILLBROOK_SYSTEM_SASL_DIR, so both apply when their option is absent.
struct Options
{
    QString database;
    Account account;
    QString folder;
    SyncMode mode = SyncMode::FullAll;
    QString caFile;
    QString saslDirectory = QStringLiteral(QUILLBROOK_SYSTEM_SASL_DIR);
};

// Returns an empty string on success, otherwise the first error text, which main prints before
// exiting with 2; options may be partly filled by then. The checks run in order: parse, positional
// arguments, the required --db and --account, mode, account file, CA file.
QString parseOptions(const QStringList& arguments, Options& options)
{
    QCommandLineParser parser;
    const QCommandLineOption database(QStringLiteral("db"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption account(QStringLiteral("account"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption folder(QStringLiteral("folder"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption mode(QStringLiteral("mode"), QString(), QStringLiteral("MODE"));
    const QCommandLineOption ca(QStringLiteral("ca-file"), QString(), QStringLiteral("PEM"));
    const QCommandLineOption sasl(QStringLiteral("sasl-dir"), QString(), QStringLiteral("DIR"));
    parser.addOptions({database, account, folder, mode, ca, sasl});
    // parse rather than process, so unknown options come back as text instead of ending the
    // process.
    if (!parser.parse(arguments))
        return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument");
    if (!parser.isSet(database) || !parser.isSet(account))
        return QStringLiteral("--db and --account are required");
    options.database = parser.value(database);
    options.folder = parser.value(folder);
    options.caFile = parser.value(ca);
    if (parser.isSet(sasl))
        options.saslDirectory = parser.value(sasl);
    // Maps each --mode word to its SyncMode. Any other word is rejected before value() could hand
    // back a default-constructed mode.
    const QHash<QString, SyncMode> modes{{QStringLiteral("full-folder"), SyncMode::FullFolder},
                                         {QStringLiteral("recent-folder"), SyncMode::RecentFolder},
                                         {QStringLiteral("recent-all"), SyncMode::RecentAll},
                                         {QStringLiteral("full-all"), SyncMode::FullAll}};
    if (parser.isSet(mode)) {
        if (!modes.contains(parser.value(mode)))
            return QStringLiteral("unknown mode");
        options.mode = modes.value(parser.value(mode));
    }
    QFile file(parser.value(account));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the account file");
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Fails both for a file that holds no JSON object and for an object that accountFromJson
    // rejects.
    if (!document.isObject() || !accountFromJson(document.object(), options.account))
        return QStringLiteral("the account file is not an account document");
    // The certificates are appended to the process-wide default SSL configuration, so every later
    // connection using the default trusts them next to the existing ones. A path yielding no
    // certificate is an error rather than being ignored.
    if (!options.caFile.isEmpty()) {
        const auto certificates = QSslCertificate::fromPath(options.caFile);
        if (certificates.isEmpty())
            return QStringLiteral("no certificate in the CA file");
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(configuration.caCertificates() + certificates);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    return {};
}

// Inserts the account, or updates its configuration when the id exists.
QString saveAccount(AccountRepository& store, const Account& account)
{
    // Drives the asynchronous repository synchronously: each exec() blocks until a connected
    // signal calls quit. The failed handler stays connected for both waits, so error holds the
    // text of whichever step failed.
    QEventLoop loop;
    QString error;
    bool known = false;
    QObject::connect(&store, &AccountRepository::loaded, &loop,
                     [&](const QList<Account>& accounts) {
                         // known becomes true when any loaded account has the same id.
                         for (const Account& existing : accounts)
                             known = known || existing.id == account.id;
                         loop.quit();
                     });
    QObject::connect(&store, &AccountRepository::failed, &loop,
                     [&](StoreOperation, const QString&, const QString& text) {
                         error = text;
                         loop.quit();
                     });
    store.loadAccounts();
    loop.exec();
    if (!error.isEmpty())
        return error;
    // The loaded handler is dropped before the second step, so a later loaded signal no longer
    // ends the wait or rescans the list.
    QObject::disconnect(&store, &AccountRepository::loaded, &loop, nullptr);
    QObject::connect(&store, &AccountRepository::inserted, &loop, &QEventLoop::quit);
    if (known)
        store.updateAccountConfig(account);
    else
        store.insertAccount(account);
    // Waits for inserted or failed, and returns empty unless the second step reported a failure.
    loop.exec();
    return error;
}

// Counts cache_messages rows for the account through a separate SQLite connection named "count".
// It returns -1 when the database will not open or the query fails.
qint64 cachedMessages(const QString& path, const QString& accountId)
{
    qint64 count = -1;
    {
        // The inner scope destroys the QSqlDatabase and QSqlQuery before removeDatabase, which Qt
        // needs in order to remove a connection that is no longer in use.
        QSqlDatabase database =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        database.setDatabaseName(path);
        if (database.open()) {
            QSqlQuery query(database);
            query.prepare(QStringLiteral("SELECT COUNT(*) FROM cache_messages WHERE account=?"));
            query.addBindValue(accountId);
            if (query.exec() && query.next())
                count = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    preferInterpretedRegularExpressions();
    QCoreApplication application(argc, argv);
    Options options;
    // Usage errors exit with 2 before any database work; a failed sync exits with 1.
    const QString usage = parseOptions(application.arguments(), options);
    if (!usage.isEmpty()) {
        std::fprintf(stderr, "quillbrook-sync: %s\n", qUtf8Printable(usage));
        return 2;
    }
    // An unset variable gives an empty secret, which is passed on as it is.
    const QString secret = qEnvironmentVariable("QUILLBROOK_SECRET");

    QElapsedTimer elapsed;
    elapsed.start();
    QString error;
    QString reported;
    int folders = 0;
    {
        // The scope destroys the store and service before elapsed is read and before
        // cachedMessages opens its own connection.
        AccountRepository store(options.database);
        error = saveAccount(store, options.account);
        // A failed saveAccount skips the sync, and its text becomes the reported error, with
        // folder empty and folders zero.
        if (error.isEmpty()) {
            MailService service(options.saslDirectory);
            QEventLoop loop;
            // The first synchronized signal ends the wait. Its text (empty on success), folder
            // name and folder count are what the JSON reports; the record list is ignored.
            QObject::connect(&service, &MailService::synchronized, &loop,
                             [&](const QString&, const QString& folder,
                                 const QList<MailFolder>& list, const QList<MailRecord>&,
                                 const QString& text) {
                                 error = text;
                                 reported = folder;
                                 folders = list.size();
                                 loop.quit();
                             });
            // The connection budget the application gives a refresh by
            // default, with this run's own slot taken.
            auto budget = std::make_shared<SyncBudget>(SystemSettings().parallelUpdates);
            budget->tryTake();
            service.synchronize(options.account, secret, options.folder, &store, options.mode,
                                budget);
            loop.exec();
        }
    }
    // Covers saving the account, the sync and the teardown, but not the count query below.
    const qint64 milliseconds = elapsed.elapsed();
    struct rusage usageNow = {};
    // ru_maxrss goes into peak_rss_kb without conversion.
    getrusage(RUSAGE_SELF, &usageNow);
    const QJsonObject result{
        {QStringLiteral("error"), error},
        {QStringLiteral("folder"), reported},
        {QStringLiteral("folders"), folders},
        {QStringLiteral("messages"), cachedMessages(options.database, options.account.id)},
        {QStringLiteral("elapsed_ms"), milliseconds},
        {QStringLiteral("peak_rss_kb"), qint64(usageNow.ru_maxrss)}};
    // One compact JSON line goes to stdout; usage errors go to stderr instead.
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return error.isEmpty() ? 0 : 1;
}
