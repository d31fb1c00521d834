/*
 * Formats times for display: UTC offsets, full and list timestamps in local time with a zone
 * suffix, estimated remaining time, and age texts.
 */
#include "TimeTexts.h"

#include "UiTexts.h"

#include <QLocale>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace quillbrook {

QString utcOffsetText(int offsetSeconds)
{
    const QChar sign = offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    // Seconds below a minute are dropped: -19800 gives 330 minutes, so "-05:30".
    const int minutes = std::abs(offsetSeconds) / 60;
    return sign + QStringLiteral("%1:%2")
                      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

namespace {

QString zoneSuffix(const QDateTime& local)
{
    QString zone = local.timeZoneAbbreviation();
    // Falls back to the numeric offset when no zone abbreviation is known.
    if (zone.isEmpty())
        zone = utcOffsetText(local.offsetFromUtc());
    return QStringLiteral(" (%1)").arg(zone);
}

} // namespace

QString formatTimestamp(const QDateTime& time)
{
    if (!time.isValid())
        return QString();
    const QDateTime local = time.toLocalTime();
    return local.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")) + zoneSuffix(local);
}

QString formatListDate(const QDateTime& time, bool detailed)
{
    if (!time.isValid())
        return QString();
    const QDateTime local = time.toLocalTime();
    // The Japanese locale supplies the weekday name in the detailed form.
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    const QString format =
        detailed ? QStringLiteral("yyyy/MM/dd (ddd) HH:mm:ss") : QStringLiteral("yyyy/MM/dd HH:mm");
    return japanese.toString(local, format) + zoneSuffix(local);
}

QString remainingTimeText(qint64 completed, qint64 total, qint64 elapsedMs)
{
    // Negative or inconsistent counts give an empty text, as does a start with no progress or no
    // time yet.
    if (total < 0 || completed < 0 || total < completed)
        return QString();
    if (completed == total)
        return texts::time::seconds.arg(0);
    if (completed == 0 || elapsedMs < 1)
        return QString();
    // Remaining seconds extrapolate the elapsed time linearly: 25 of 100 done after 30000 ms
    // leaves 90 s.
    const double left = double(total - completed) * double(elapsedMs) / double(completed) / 1000.0;
    // The step grows with the estimate: 10 s under 10 min, 1 min under an hour, 10 min under 10 h,
    // and an hour beyond that. The estimate is rounded up to a whole step.
    const qint64 step = left < 600 ? 10 : left < 3600 ? 60 : left < 36000 ? 600 : 3600;
    const double steps = std::ceil(left / double(step));
    // Caps the step count so that multiplying by the step cannot overflow qint64.
    const qint64 maxSteps = std::numeric_limits<qint64>::max() / step;
    const qint64 rounded = (steps >= double(maxSteps) ? maxSteps : qint64(steps)) * step;
    if (left < 60)
        return texts::time::seconds.arg(rounded);
    // Example: 90 s stays 90 after rounding and gives 1 minute 30 seconds.
    if (left < 600)
        return texts::time::minutesSeconds.arg(rounded / 60).arg(rounded % 60);
    if (left < 3600)
        return texts::time::minutes.arg(rounded / 60);
    if (left < 36000) {
        const qint64 hours = rounded / 3600;
        // Example: 4000 s rounds up to 4200, giving 1 hour and 10 minutes.
        return texts::time::hoursMinutes.arg(hours).arg(rounded / 60 - 60 * hours);
    }
    return texts::time::hours.arg(rounded / 3600);
}

QString ageText(qint64 seconds)
{
    // A negative age, for example from a timestamp in the future, counts as under a minute.
    if (seconds < 0)
        seconds = 0;
    if (seconds <= 59)
        return texts::time::underAMinuteAgo;
    if (seconds <= 3599)
        return texts::time::minutesAgo.arg(seconds / 60);
    return texts::time::hoursAgo.arg(seconds / 3600);
}

} // namespace quillbrook
