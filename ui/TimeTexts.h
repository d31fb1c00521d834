#pragma once

#include <QDateTime>
#include <QString>

namespace quillbrook {

// "yyyy/MM/dd HH:mm:ss (JST)": local time with the zone's abbreviation, or
// its offset when the zone has no abbreviation. Empty for an invalid time.
QString formatTimestamp(const QDateTime& time);
// List rows and message headers: "yyyy/MM/dd HH:mm", or with the weekday and
// seconds when `detailed`, in Japanese, with the same zone suffix.
QString formatListDate(const QDateTime& time, bool detailed);
// Estimated time left for a download from its progress so far; empty when
// there is nothing to estimate from.
QString remainingTimeText(qint64 completed, qint64 total, qint64 elapsedMs);
// "+09:00": Qt 5 has no "ttt" format for an offset with a colon.
QString utcOffsetText(int offsetSeconds);
// "<1分前", "%1分前", "%1時間前" for an age in seconds.
QString ageText(qint64 seconds);

} // namespace quillbrook
