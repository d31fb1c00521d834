// The refresh scheduler on its own, without services or servers: each row
// plays a script of requests and of what became of the runs (credentials
// answered, runs finished, connections taken and given back) and compares
// the scheduler's decisions with the expected ones.
//
// Script steps:
//   order a b c          the listed accounts in display order
//   limit N              the parallel setting
//   enqueue a [F] [full] one account, only folder F when given
//   wide a F [full]      account a, every folder, starting with F
//   all [full] [a:F]     every account; a is shown with folder F
//   start a              a's credentials arrived: its worker holds the run
//   fail a               a's credentials failed
//   finish a             a's worker ended the run (and gave its slot back)
//   cancel, hold, unhold, remove a, schedule
//   extra                a worker asks for one more connection
//   close                a worker closes one (the next pass comes later)
//   late a N             is dispatch number N still a's run?
//   queue?, waiting?     log the queue, or whether others wait for a slot
// Logged decisions: "start a [F] [targeted] [full] wN", "cancel a wN",
// "drop a", and "refreshing" / "idle" when the window's state changes.

#include "RefreshScheduler.h"

#include <QTest>

using namespace quillbrook;

namespace {

// Builds the words in the order the expected logs use, leaving out what is unset: account a with
// no folder and full set gives "a full"; a targeted INBOX request gives "a INBOX targeted".
QString describe(const RefreshRequest& request)
{
    QStringList parts{request.accountId};
    if (!request.folder.isEmpty())
        parts.append(request.folder);
    if (request.targeted)
        parts.append(QStringLiteral("targeted"));
    if (request.full)
        parts.append(QStringLiteral("full"));
    return parts.join(u' ');
}

// The lambdas below capture this, so a Script must stay where it was built; each row builds its
// own.
class Script
{
public:
    Script() : scheduler(1)
    {
        // Logs the worker index the scheduler chose, so the rows check worker reuse as well as
        // order.
        QObject::connect(
            &scheduler, &RefreshScheduler::startRequested, [this](const RefreshRun& run) {
                log.append(
                    QStringLiteral("start %1 w%2").arg(describe(run.request)).arg(run.worker));
            });
        QObject::connect(&scheduler, &RefreshScheduler::cancelRequested,
                         [this](const QString& accountId, int worker) {
                             log.append(QStringLiteral("cancel %1 w%2").arg(accountId).arg(worker));
                         });
        QObject::connect(
            &scheduler, &RefreshScheduler::runDropped,
            [this](const QString& accountId) { log.append(QStringLiteral("drop ") + accountId); });
        // Logs only changes of the window's state; refreshing starts false, so a first false is
        // not logged and a repeated value never is.
        QObject::connect(&scheduler, &RefreshScheduler::queueChanged, [this](bool value) {
            if (value != refreshing)
                log.append(value ? QStringLiteral("refreshing") : QStringLiteral("idle"));
            refreshing = value;
        });
    }

    // Plays the steps; an unknown step fails the row.
    bool play(const QStringList& steps)
    {
        // Stops at the first unknown step, so the row fails instead of comparing a partial log.
        for (const QString& step : steps) {
            if (!run(step.split(u' ', Qt::SkipEmptyParts))) {
                qWarning("unknown step: %s", qPrintable(step));
                return false;
            }
        }
        return true;
    }

    RefreshScheduler scheduler;
    QStringList log;

private:
    bool run(const QStringList& words)
    {
        const QString verb = words.value(0);
        const QString account = words.value(1);
        // Fetched before the verb is known, so every step that touches connections works on the
        // scheduler's one budget.
        const auto budget = scheduler.budget();
        if (verb == QLatin1String("order")) {
            scheduler.setAccountOrder(words.mid(1));
        } else if (verb == QLatin1String("limit")) {
            scheduler.setParallelLimit(account.toInt());
        } else if (verb == QLatin1String("enqueue") || verb == QLatin1String("wide")) {
            // full is set when the word "full" appears anywhere in the step.
            RefreshRequest request{account, {}, words.contains(QStringLiteral("full")), false};
            // The third word is a folder unless it is "full": "enqueue a full" has no folder,
            // while "enqueue a INBOX full" has folder INBOX.
            if (words.size() > 2 && words.at(2) != QLatin1String("full"))
                request.folder = words.at(2);
            // Only enqueue with a folder is targeted; "wide a INBOX" keeps the folder without it
            // and logs as "a INBOX".
            request.targeted = verb == QLatin1String("enqueue") && !request.folder.isEmpty();
            scheduler.enqueue(request);
        } else if (verb == QLatin1String("all")) {
            // "all b:Sent" gives account b and folder Sent; without a word holding a colon, both
            // are empty.
            const QString shown = words.filter(QStringLiteral(":")).value(0);
            scheduler.enqueueAll(words.contains(QStringLiteral("full")), shown.section(u':', 0, 0),
                                 shown.section(u':', 1));
        } else if (verb == QLatin1String("start")) {
            scheduler.markStarted(account);
        } else if (verb == QLatin1String("fail")) {
            // Abandoning alone starts nothing; the next pass is what lets another request take the
            // freed slot.
            scheduler.abandon(account);
            scheduler.schedule();
        } else if (verb == QLatin1String("finish")) {
            // The connection goes back before the finish and the new pass, the order in which a
            // worker ends its run.
            budget->giveBack();
            scheduler.finish(account);
            scheduler.schedule();
        } else if (verb == QLatin1String("cancel")) {
            scheduler.cancel();
        } else if (verb == QLatin1String("hold") || verb == QLatin1String("unhold")) {
            scheduler.setHeld(verb == QLatin1String("hold"));
        } else if (verb == QLatin1String("remove")) {
            scheduler.removeAccount(account);
        } else if (verb == QLatin1String("schedule")) {
            scheduler.schedule();
        } else if (verb == QLatin1String("extra")) {
            log.append(budget->tryTakeForWorker() ? QStringLiteral("extra taken")
                                                  : QStringLiteral("extra refused"));
        } else if (verb == QLatin1String("close")) {
            // No pass follows here; a later "schedule" or "extra" step shows who gets the freed
            // connection.
            budget->giveBack();
        } else if (verb == QLatin1String("late")) {
            log.append(scheduler.isCurrent(account, words.value(2).toLongLong())
                           ? QStringLiteral("current")
                           : QStringLiteral("stale"));
        } else if (verb == QLatin1String("queue?")) {
            QStringList queued;
            for (const RefreshRequest& request : scheduler.queued())
                queued.append(describe(request));
            log.append(QStringLiteral("queue: ") + queued.join(QStringLiteral(" | ")));
        } else if (verb == QLatin1String("waiting?")) {
            log.append(budget->isOthersWaiting() ? QStringLiteral("others waiting")
                                                 : QStringLiteral("nobody waiting"));
        } else {
            return false;
        }
        return true;
    }

    bool refreshing = false;
};

// "a; b; c" as a list of its parts.
QStringList items(const char* text)
{
    // Empty parts are removed, so items("") is an empty list, while "queue: " stays one item.
    QStringList parts = QString::fromUtf8(text).split(QStringLiteral("; "));
    parts.removeAll(QString());
    return parts;
}

} // namespace

class RefreshSchedulerTest : public QObject
{
    Q_OBJECT

private slots:
    void decisions_data();
    void decisions();
    void connectionShares_data();
    void connectionShares();
};

void RefreshSchedulerTest::decisions_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::addRow("an idle scheduler starts a request at once")
        << items("order a; limit 2; enqueue a INBOX")
        << items("refreshing; start a INBOX targeted w0");
    // c starts on w0 and a on w1; "start" steps log nothing. When a finishes, b reuses w1, and
    // idle follows only after c and b finish.
    QTest::addRow("display order decides, the limit holds the rest back")
        << items(
               "order c a b; limit 2; all; start c; start a; finish a; start b; finish c; finish b")
        << items("refreshing; start c w0; start a w1; start b w1; idle");
    QTest::addRow("one at a time")
        << items("order a b c; limit 1; all full; finish a; finish b; finish c")
        << items("refreshing; start a full w0; start b full w0; start c full w0; idle");
    QTest::addRow("the shown account starts with its shown folder")
        << items("order a b; limit 2; all b:Sent")
        << items("refreshing; start a w0; start b Sent w1");
    QTest::addRow("refresh all is refused while anything is pending")
        << items("order a b; limit 2; enqueue a; all; queue?")
        << items("refreshing; start a w0; queue: ");
    // Once a runs, a whole-account request covers every folder request made meanwhile, so the
    // queue holds just "a", which runs once after the first run finishes.
    QTest::addRow("requests while running wait and run once as the widest")
        << items("order a; limit 2; enqueue a; start a; enqueue a INBOX; enqueue a; enqueue a "
                 "INBOX; enqueue a Trash; queue?; finish a; start a; finish a")
        << items("refreshing; start a w0; queue: a; start a w0; idle");
    // b runs; a INBOX, b Drafts and a Trash queue up. "a full" covers a INBOX and takes its place,
    // and a Trash goes, since it is covered too; b Drafts stays second.
    QTest::addRow("a wider request takes the place of the first one it covers")
        << items("order a b; limit 1; enqueue b; enqueue a INBOX; enqueue b Drafts; enqueue a "
                 "Trash; enqueue a full; queue?")
        << items("refreshing; start b w0; queue: a full | b Drafts targeted");
    QTest::addRow("requests for different folders are kept apart")
        << items("order a; limit 1; enqueue a; enqueue a INBOX; enqueue a Trash; enqueue a INBOX; "
                 "queue?")
        << items("refreshing; start a w0; queue: a INBOX targeted | a Trash targeted");
    QTest::addRow("a recent refresh does not cover a full one")
        << items("order a; limit 1; enqueue a; enqueue a; enqueue a INBOX full; enqueue a full; "
                 "queue?")
        << items("refreshing; start a w0; queue: a full");
    QTest::addRow("a whole-account request is not covered by a folder one")
        << items("order a; limit 1; enqueue a; enqueue a INBOX full; enqueue a; queue?")
        << items("refreshing; start a w0; queue: a INBOX targeted full | a");
    QTest::addRow("a whole-account request that starts with a folder covers that folder")
        << items("order a; limit 1; enqueue a; enqueue a INBOX; wide a INBOX; queue?")
        << items("refreshing; start a w0; queue: a INBOX");
    // Even with a third slot free, a's full request waits for a's running run.
    QTest::addRow("an account runs once at a time even below the limit")
        << items("order a b; limit 3; enqueue a; enqueue a full; enqueue b; finish a")
        << items("refreshing; start a w0; start b w1; start a full w0");
    QTest::addRow("a freed worker is used again before a new one")
        << items("order a b c; limit 3; all; finish b; enqueue b")
        << items("refreshing; start a w0; start b w1; start c w2; start b w1");
    // a holds its run and is cancelled; b was still waiting for credentials, so it is dropped, its
    // dispatch 2 is stale, and idle comes only when a's worker finishes.
    QTest::addRow("cancel stops running runs and drops those waiting for credentials")
        << items("order a b c; limit 2; all; start a; cancel; late b 2; queue?; finish a")
        << items("refreshing; start a w0; start b w1; cancel a w0; drop b; stale; queue: ; idle");
    // A run still waiting for credentials has no worker to wait for, so the slot is free at once
    // and b gets w0.
    QTest::addRow("cancelling a run waiting for credentials frees its slot at once")
        << items("order a b; limit 1; enqueue a; cancel; enqueue b; late a 1")
        << items("refreshing; start a w0; drop a; idle; refreshing; start b w0; stale");
    QTest::addRow("only the latest dispatch of an account is current")
        << items("order a; limit 1; enqueue a; cancel; enqueue a; late a 1; late a 2")
        << items("refreshing; start a w0; drop a; idle; refreshing; start a w0; stale; current");
    QTest::addRow("a credential failure lets the next request start")
        << items("order a b; limit 1; all; fail a; finish b")
        << items("refreshing; start a w0; start b w0; idle");
    // The connection a run gives back goes to the waiting account, not
    // back to the run, even before the next pass.
    QTest::addRow("a full connection budget holds the next account back")
        << items("order a b; limit 2; enqueue a; start a; extra; enqueue b; waiting?; close; "
                 "extra; schedule; waiting?")
        << items("refreshing; start a w0; extra taken; others waiting; extra refused; start b w1; "
                 "nobody waiting");
    // Limit 3: a's run holds one connection and the two extras take the rest; the third extra is
    // refused.
    QTest::addRow("spare connections go to a run when nobody waits")
        << items("order a b; limit 3; enqueue a; start a; extra; extra; extra")
        << items("refreshing; start a w0; extra taken; extra taken; extra refused");
    // After the limit drops to 1, c waits until both running accounts have finished and then
    // reuses w0.
    QTest::addRow("a lower limit lets running accounts finish first")
        << items("order a b c; limit 2; all; limit 1; finish a; finish b; finish c")
        << items("refreshing; start a w0; start b w1; start c w0; idle");
    // Holding logs "refreshing" for the queued request but starts nothing, even on an explicit
    // pass; the start comes on unhold.
    QTest::addRow("nothing starts while held; the request still shows")
        << items("order a; limit 1; hold; enqueue a; schedule; unhold")
        << items("refreshing; start a w0");
    QTest::addRow("requests of accounts not listed are dropped")
        << items("order a; limit 1; enqueue x; queue?") << items("refreshing; idle; queue: ");
    QTest::addRow("a removed account's running run is cancelled and its requests go")
        << items("order a b; limit 1; enqueue a; start a; enqueue a full; enqueue b; hold; remove "
                 "a; queue?; finish a; unhold")
        << items("refreshing; start a w0; cancel a w0; queue: b; start b w0");
    // a was waiting for credentials, so its removal frees the slot, marks dispatch 1 stale and
    // lets b start at the next pass.
    QTest::addRow("a removed account's run waiting for credentials gives its slot back")
        << items("order a b; limit 1; all; remove a; late a 1; schedule")
        << items("refreshing; start a w0; stale; start b w0");
    QTest::addRow("a removed account is left out of the next refresh of all")
        << items("order a b; limit 2; remove a; all") << items("refreshing; start b w0");
}

// Each row runs on a fresh Script, so no state passes from row to row.
void RefreshSchedulerTest::decisions()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    Script script;
    QVERIFY(script.play(steps));
    QCOMPARE(script.log, expected);
}

void RefreshSchedulerTest::connectionShares_data()
{
    QTest::addColumn<QStringList>("steps");
    // Connections each worker's run would like to open, by worker index.
    QTest::addColumn<QList<int>>("demand");
    QTest::addColumn<QStringList>("expected");

    QTest::addRow("one connection each when the limit is used up")
        << items("order a b; limit 2; all") << QList<int>{4, 4} << items("a 1; b 1");
    // b is first in display order and runs on w0 with a demand of 3, which it gets; a, on w1,
    // keeps the 1 left of the limit of 4.
    QTest::addRow("the first account in display order gets the spare ones")
        << items("order b a; limit 4; all") << QList<int>{3, 5} << items("b 3; a 1");
    // a takes the 2 it asks for, and b gets the remaining 3 of 5 even though it wants 9.
    QTest::addRow("what the first does not ask for goes to the next")
        << items("order a b; limit 5; all") << QList<int>{2, 9} << items("a 2; b 3");
    QTest::addRow("no run gets more than 32")
        << items("order a; limit 40; enqueue a") << QList<int>{50} << items("a 32");
    QTest::addRow("a run that asks for nothing keeps one")
        << items("order a; limit 4; enqueue a") << QList<int>{0} << items("a 1");
    // Only b is listed, with 3 connections.
    QTest::addRow("a removed account's run gets no share")
        << items("order a b; limit 4; all; start a; remove a") << QList<int>{6, 6} << items("b 3");
}

void RefreshSchedulerTest::connectionShares()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, demand);
    QFETCH(QStringList, expected);
    Script script;
    QVERIFY(script.play(steps));
    QStringList shares;
    // A worker index beyond the list is taken to want one connection.
    const auto demandOf = [&demand](int worker) {
        return demand.value(worker, 1);
    };
    // Shares are logged in the order they are returned, which the expected lists fix.
    for (const ConnectionShare& share : script.scheduler.connectionShares(demandOf))
        shares.append(QStringLiteral("%1 %2").arg(share.accountId).arg(share.connections));
    QCOMPARE(shares, expected);
}

// Needs no widgets, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(RefreshSchedulerTest)
#include "tst_refreshscheduler.moc"
