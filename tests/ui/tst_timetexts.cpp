// Date, age and remaining-time texts of the status line and the lists.

#include "TimeTexts.h"

#include <QTest>
#include <QTimeZone>

using namespace quillbrook;

class TimeTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void remaining_data();
    void remaining();
    void age_data();
    void age();
    void timestampSuffix_data();
    void timestampSuffix();
    void offset_data();
    void offset();
};

void TimeTextsTest::remaining_data()
{
    // Each row gives progress as completed of total units after elapsedMs. The estimate is elapsed
    // time per unit times the units left; for example, 50 of 100 in 30000 ms leaves 50 × 600 ms =
    // 30 s.
    QTest::addColumn<qint64>("completed");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("half done in 30 s") << 50LL << 100LL << 30000LL << QStringLiteral("30秒");
    // 1 of 100 in 1 s leaves 99 s, shown as one minute forty seconds; 59 of 118 in 59 s leaves 59
    // s, shown as sixty seconds.
    QTest::newRow("99 s rounds up to 100") << 1LL << 100LL << 1000LL << QStringLiteral("1分40秒");
    QTest::newRow("just under a minute") << 59LL << 118LL << 59000LL << QStringLiteral("60秒");
    // Above a minute the text uses coarser steps. 600 s gives ten minutes and 3600 s gives one
    // hour zero minutes, but 3594 s (59.9 minutes) stays in minutes as sixty, and 36000 s shows
    // whole hours only.
    QTest::newRow("ten minutes, minute steps") << 1LL << 601LL << 1000LL << QStringLiteral("10分");
    QTest::newRow("an hour, ten-minute steps")
        << 1LL << 3601LL << 1000LL << QStringLiteral("1時間0分");
    QTest::newRow("59.9 minutes") << 1LL << 3595LL << 1000LL << QStringLiteral("60分");
    QTest::newRow("ten hours, hour steps") << 1LL << 36001LL << 1000LL << QStringLiteral("10時間");
    // Here (max − 1) units at 1000 s each would overflow qint64. The expected text is the largest
    // value in hours, so the estimate must saturate rather than wrap.
    QTest::newRow("huge estimate does not overflow")
        << 1LL << std::numeric_limits<qint64>::max() << 1000000LL
        << QStringLiteral("%1時間").arg(std::numeric_limits<qint64>::max() / 3600);
    // Completed equal to total gives zero seconds even with no time elapsed. The rows below all
    // expect an empty text: nothing done, no elapsed time, a negative total, more done than total,
    // or negative progress.
    QTest::newRow("complete") << 100LL << 100LL << 0LL << QStringLiteral("0秒");
    QTest::newRow("nothing done yet") << 0LL << 100LL << 5000LL << QString();
    QTest::newRow("no time passed") << 10LL << 100LL << 0LL << QString();
    QTest::newRow("unknown total") << 10LL << -1LL << 5000LL << QString();
    QTest::newRow("more done than total") << 101LL << 100LL << 5000LL << QString();
    QTest::newRow("negative progress") << -1LL << 100LL << 5000LL << QString();
}

void TimeTextsTest::remaining()
{
    QFETCH(qint64, completed);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, expected);
    QCOMPARE(remainingTimeText(completed, total, elapsedMs), expected);
}

void TimeTextsTest::age_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    // Ages below 60 s, negative ones included, all read as under a minute. Minutes are truncated
    // (3599 s gives 59), and from 3600 s whole hours are shown, with no day unit even at 86400 s.
    QTest::newRow("clock skew") << -5LL << QStringLiteral("<1分前");
    QTest::newRow("59 s") << 59LL << QStringLiteral("<1分前");
    QTest::newRow("60 s") << 60LL << QStringLiteral("1分前");
    QTest::newRow("3599 s") << 3599LL << QStringLiteral("59分前");
    QTest::newRow("3600 s") << 3600LL << QStringLiteral("1時間前");
    QTest::newRow("a day") << 86400LL << QStringLiteral("24時間前");
}

void TimeTextsTest::age()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(ageText(seconds), expected);
}

void TimeTextsTest::timestampSuffix_data()
{
    // zone is a TZ name, so the expected texts are local wall time: 01:02:03 UTC is 10:02:03 at
    // +09:00, and the zone abbreviation is appended in parentheses.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<QString>("listDate");
    QTest::addColumn<QString>("detailed");
    QTest::newRow("named zone") << QByteArray("Asia/Tokyo")
                                << QStringLiteral("2026/12/14 10:02:03 (JST)")
                                << QStringLiteral("2026/12/14 10:02 (JST)")
                                << QStringLiteral("2026/12/14 (月) 10:02:03 (JST)");
}

void TimeTextsTest::timestampSuffix()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, timestamp);
    QFETCH(QString, listDate);
    QFETCH(QString, detailed);
    // TZ is restored before any QCOMPARE, because a failing comparison returns from the function
    // and would leave TZ changed for the later tests. tzset() makes the C library reread TZ each
    // time it changes.
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    const QDateTime instant(QDate(2026, 12, 14), QTime(1, 2, 3), Qt::UTC);
    const QString gotTimestamp = formatTimestamp(instant);
    const QString gotList = formatListDate(instant, false);
    const QString gotDetailed = formatListDate(instant, true);
    qputenv("TZ", previous);
    tzset();
    QCOMPARE(gotTimestamp, timestamp);
    QCOMPARE(gotList, listDate);
    QCOMPARE(gotDetailed, detailed);
    // An invalid date-time gives an empty text.
    QCOMPARE(formatTimestamp(QDateTime()), QString());
}

void TimeTextsTest::offset_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("expected");
    // Offsets are seconds east of UTC, written as a sign, hours and minutes. For example, 19800 s
    // is 5.5 h, written +05:30; -12600 s is -03:30; and 45900 s is 12.75 h, written +12:45.
    QTest::newRow("UTC") << 0 << QStringLiteral("+00:00");
    QTest::newRow("Tokyo") << 9 * 3600 << QStringLiteral("+09:00");
    QTest::newRow("India") << 19800 << QStringLiteral("+05:30");
    QTest::newRow("Newfoundland") << -12600 << QStringLiteral("-03:30");
    QTest::newRow("Chatham") << 45900 << QStringLiteral("+12:45");
}

void TimeTextsTest::offset()
{
    QFETCH(int, seconds);
    QFETCH(QString, expected);
    QCOMPARE(utcOffsetText(seconds), expected);
}

// Runs without a GUI application, since only text functions are under test.
QTEST_GUILESS_MAIN(TimeTextsTest)
#include "tst_timetexts.moc"
