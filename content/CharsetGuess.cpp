/*
 * Guesses a charset for unlabelled bytes in one pass that feeds every byte to three incremental
 * scanners at once: a UTF-8 well-formedness check, and CP932 and EUC-JP readings that each track
 * validity and a plausibility score. CharsetGuess::of then ranks the results. 7-bit input is
 * US-ASCII, or ISO-2022-JP when it holds a JIS designation. Well-formed UTF-8 comes next.
 * Otherwise the double-byte readings that stay valid and score above zero compete, and the higher
 * score wins. The scanners keep state between feed calls, so finish must follow the last byte; the
 * UTF-8 scanner is also reused to re-read Latin-1 runs in header text.
 */
#include "CharsetGuess.h"

#include <cstring>

namespace quillbrook {

namespace {

// A pair that one reading's table leaves unassigned: the reading is wrong.
constexpr int unassigned = -1000;

// Inclusive at both ends: within(0x9F, 0x9F, 0xF1) is true.
bool within(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// CP932 (Shift_JIS with the NEC and IBM extensions) double-byte character
// scores: +2 kana, +1 kanji and common symbols, 0 rare but assigned, -2 the
// user-defined area (private use), or unassigned.
int cp932PairScore(unsigned char lead, unsigned char trail)
{
    // Called only after Cp932Scan has checked the trail byte's range. Leads that are not listed
    // score 1 below 0xF0 and -2 from 0xF0. Example: lead 0x82 with trail 0xA0 falls in 0x9F..0xF1
    // and scores 2, while trail 0x5A is in no listed range and is unassigned.
    switch (lead) {
    case 0x81:
    case 0x87: // NEC special characters: ①, ㈱, Ⅰ
        return 1;
    case 0x82:
        if (within(trail, 0x9F, 0xF1)) {
            return 2; // hiragana
        }
        return within(trail, 0x4F, 0x58) || within(trail, 0x60, 0x79) || within(trail, 0x81, 0x9A)
                   ? 1 // full-width digits and letters
                   : unassigned;
    case 0x83:
        if (within(trail, 0x40, 0x96)) {
            return 2; // katakana
        }
        return within(trail, 0x9F, 0xB6) || within(trail, 0xBF, 0xD6) ? 0 : unassigned;
    case 0x84:
        return within(trail, 0x40, 0x60) || within(trail, 0x70, 0x91) || within(trail, 0x9F, 0xBE)
                   ? 0
                   : unassigned;
    case 0x85:
    case 0x86:
    case 0xEB:
    case 0xEC:
    case 0xEF:
        return unassigned;
    case 0x88:
        return trail >= 0x9F ? 1 : unassigned;
    case 0xEA:
        return trail <= 0xA4 ? 1 : unassigned;
    case 0xED:
    case 0xEE:
    case 0xFA:
    case 0xFB:
        return 0; // IBM extensions
    case 0xFC:
        return trail <= 0x4B ? 0 : unassigned;
    default:
        return lead >= 0xF0 ? -2 : 1; // user-defined area, else kanji
    }
}

// EUC-JP double-byte character scores, by JIS X 0208 row and cell (1-94),
// on the same scale as cp932PairScore.
int eucJpPairScore(int row, int cell)
{
    // row and cell arrive as the two bytes minus 0xA0, so 0xA1..0xFE become 1..94. Example: 0xA4
    // 0xA2 gives row 4, cell 2, which is at most 83 and scores 2; a row that is not listed, such
    // as 9, is unassigned.
    if (row == 1 || row == 13) {
        return 1; // punctuation; NEC special characters
    }
    if (row == 2 || (row >= 6 && row <= 8) || (row >= 89 && row <= 92)) {
        return 0; // symbols, Greek, Cyrillic, box drawing; IBM extensions
    }
    if (row == 3) {
        return within(cell, 16, 25) || within(cell, 33, 58) || within(cell, 65, 90) ? 1
                                                                                    : unassigned;
    }
    if (row == 4) {
        return cell <= 83 ? 2 : unassigned;
    }
    if (row == 5) {
        return cell <= 86 ? 2 : unassigned;
    }
    if ((row >= 16 && row <= 46) || (row >= 48 && row <= 83)) {
        return 1;
    }
    if (row == 47) {
        return cell <= 51 ? 1 : unassigned;
    }
    if (row == 84) {
        return cell <= 6 ? 1 : unassigned;
    }
    return unassigned;
}

// Accumulates one reading's score. A single unassigned pair invalidates the reading for good,
// while later pairs still add to the score.
struct Reading
{
    bool valid = true;
    int score = 0;

    void add(int pairScore)
    {
        // The sentinel is compared exactly, so it must stay distinct from every real score, which
        // ranges from -2 to 2.
        if (pairScore == unassigned) {
            valid = false;
        } else {
            score += pairScore;
        }
    }
};

// lead holds a pending CP932 lead byte, with 0 meaning that none is pending.
class Cp932Scan
{
public:
    void feed(unsigned char byte)
    {
        if (lead != 0) {
            // A trail byte outside 0x40..0xFC, or equal to 0x7F, invalidates the reading. lead is
            // cleared either way, so that byte is never taken as a new lead.
            if (byte < 0x40 || byte == 0x7F || byte > 0xFC) {
                reading.valid = false;
            } else {
                reading.add(cp932PairScore(lead, byte));
            }
            lead = 0;
        } else if (within(byte, 0x81, 0x9F) || within(byte, 0xE0, 0xFC)) {
            lead = byte;
        } else if (byte == 0x80 || byte == 0xA0 || byte > 0xFC) {
            reading.valid = false;
        }
        // ASCII and half-width katakana (0xA1..0xDF) add nothing: Latin-1
        // text reads as half-width katakana just as well.
    }
    Reading finish()
    {
        // A lead byte at the end of input has no trail.
        if (lead != 0) {
            reading.valid = false;
        }
        return reading;
    }

private:
    Reading reading;
    unsigned char lead = 0;
};

// pending counts the trail bytes still owed after the lead kept in first: one after 0x8E or
// 0xA1..0xFE, and two after 0x8F.
class EucJpScan
{
public:
    void feed(unsigned char byte)
    {
        if (pending == 0) {
            if (byte < 0x80) {
                return;
            }
            first = byte;
            if (byte == 0x8E) {
                pending = 1; // half-width katakana
            } else if (byte == 0x8F) {
                pending = 2; // JIS X 0212
            } else if (within(byte, 0xA1, 0xFE)) {
                pending = 1;
            } else {
                reading.valid = false;
            }
            return;
        }
        --pending;
        // After 0x8E the trail must be 0xA1..0xDF; otherwise it must be 0xA1..0xFE. A bad trail
        // abandons the sequence without re-reading that byte as a lead.
        const bool trailOk = first == 0x8E ? within(byte, 0xA1, 0xDF) : within(byte, 0xA1, 0xFE);
        if (!trailOk) {
            reading.valid = false;
            pending = 0;
        } else if (pending == 0 && first != 0x8E && first != 0x8F) {
            reading.add(eucJpPairScore(first - 0xA0, byte - 0xA0));
        }
    }
    Reading finish()
    {
        if (pending != 0) {
            reading.valid = false;
        }
        return reading;
    }

private:
    Reading reading;
    unsigned char first = 0;
    int pending = 0;
};

// RFC 3629 §4 well-formed UTF-8.
class Utf8Scan
{
public:
    // pending counts the continuation bytes still expected, and low and high bound the next one.
    // The bound is narrowed only for the first continuation after E0, ED, F0 and F4, which rejects
    // overlong forms, surrogates and code points above U+10FFFF.
    void feed(unsigned char byte)
    {
        if (pending == 0) {
            if (byte < 0x80) {
                return;
            }
            if (within(byte, 0xC2, 0xDF)) {
                pending = 1;
            } else if (within(byte, 0xE0, 0xEF)) {
                pending = 2;
                low = byte == 0xE0 ? 0xA0 : 0x80;
                high = byte == 0xED ? 0x9F : 0xBF;
                return;
            } else if (within(byte, 0xF0, 0xF4)) {
                pending = 3;
                low = byte == 0xF0 ? 0x90 : 0x80;
                high = byte == 0xF4 ? 0x8F : 0xBF;
                return;
            } else {
                // Lead bytes 0x80..0xC1 and 0xF5..0xFF fail here. pending stays 0, so scanning
                // goes on, but finish reports false.
                valid = false;
            }
            low = 0x80;
            high = 0xBF;
            return;
        }
        // A continuation outside the bound ends the sequence, and pending is reset so the byte is
        // not re-examined as a lead.
        if (!within(byte, low, high)) {
            valid = false;
            pending = 0;
            return;
        }
        --pending;
        // Later continuations of the same sequence take the full 0x80..0xBF range. Example: E0 A0
        // 80 passes, while E0 80 80 fails on its second byte.
        low = 0x80;
        high = 0xBF;
    }
    // Fails on input that stops mid-sequence as well as after any earlier invalid byte.
    bool finish() const { return valid && pending == 0; }

private:
    bool valid = true;
    int pending = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

// Looks at up to three bytes after the ESC. Near the end fewer remain, so the longer designations
// cannot match there.
bool isJisDesignation(const QByteArray& bytes, qsizetype escape)
{
    const QByteArray next = bytes.mid(escape + 1, 3);
    return next.startsWith("$B") || next.startsWith("$@") || next.startsWith("(I") ||
           next.startsWith("$(D");
}

// The test ignores case: any label containing "euc", or exactly "ujis", favours EUC-JP, and an
// empty tieBreak favours Shift_JIS.
bool prefersEucJp(const QByteArray& tieBreak)
{
    const QByteArray label = tieBreak.toLower();
    return label.contains("euc") || label == "ujis";
}

} // namespace

CharsetGuess CharsetGuess::of(const QByteArray& bytes, const QByteArray& tieBreak)
{
    Utf8Scan utf8;
    Cp932Scan cp932;
    EucJpScan eucJp;
    bool eightBit = false;
    bool jis = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        // Designations are searched only until the first is found, but every byte still goes to
        // all three scanners.
        if (byte == 0x1B && !jis) {
            jis = isJisDesignation(bytes, i);
        }
        eightBit = eightBit || byte >= 0x80;
        utf8.feed(byte);
        cp932.feed(byte);
        eucJp.feed(byte);
    }
    CharsetGuess guess;
    // Empty input also lands here and comes back as US-ASCII.
    if (!eightBit) {
        guess.charset = jis ? QByteArrayLiteral("ISO-2022-JP") : QByteArrayLiteral("US-ASCII");
        return guess;
    }
    // Well-formed UTF-8 wins before the Japanese readings are looked at, whatever their scores.
    if (utf8.finish()) {
        guess.charset = QByteArrayLiteral("UTF-8");
        return guess;
    }
    // A reading must look like Japanese, not merely parse: Latin-1 text
    // often parses as CP932 half-width katakana or as stray kanji.
    const Reading sjis = cp932.finish();
    const Reading euc = eucJp.finish();
    const bool sjisFits = sjis.valid && sjis.score > 0;
    const bool eucFits = euc.valid && euc.score > 0;
    const QByteArray sjisName = QByteArrayLiteral("Shift_JIS");
    const QByteArray eucName = QByteArrayLiteral("EUC-JP");
    // Equal scores go to EUC-JP only when tieBreak names it, and runnerUp is set only when both
    // readings fit. Example: both score 5 with tieBreak "EUC-JP", giving EUC-JP with Shift_JIS as
    // runner-up.
    if (sjisFits && eucFits) {
        const bool eucWins =
            euc.score > sjis.score || (euc.score == sjis.score && prefersEucJp(tieBreak));
        guess.charset = eucWins ? eucName : sjisName;
        guess.runnerUp = eucWins ? sjisName : eucName;
    } else if (sjisFits) {
        guess.charset = sjisName;
    } else if (eucFits) {
        guess.charset = eucName;
    }
    // When neither reading fits, both charset and runnerUp stay empty.
    return guess;
}

bool hasEightBitBytes(const QByteArray& bytes)
{
    // Eight bytes at a time: this runs over every text body.
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        // memcpy makes the eight-byte load valid at any alignment, and the mask tests the top bit
        // of each byte. Example: 10 bytes give one word test and two single-byte tests.
        std::memcpy(&word, data + i, sizeof word);
        if (word & 0x8080808080808080ULL) {
            return true;
        }
    }
    for (; i < size; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80) {
            return true;
        }
    }
    return false;
}

bool hasJisEscape(const QByteArray& bytes)
{
    // Visits each ESC in turn, so an ESC that starts no designation does not stop the search.
    for (qsizetype i = bytes.indexOf('\x1b'); i >= 0; i = bytes.indexOf('\x1b', i + 1)) {
        if (isJisDesignation(bytes, i)) {
            return true;
        }
    }
    return false;
}

// Only maximal runs of U+0080..U+00FF are candidates, and each run is replaced whole or not at
// all. Example: U+00C3 U+00A9 become bytes C3 A9, which are well-formed UTF-8 and turn into
// U+00E9. A lone U+00E9 becomes byte E9 with no continuation and stays as it is.
QString utf8FromLatin1Reading(const QString& text)
{
    QString result;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size();) {
        if (text.at(i).unicode() < 0x80 || text.at(i).unicode() > 0xFF) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text.at(end).unicode() >= 0x80 &&
               text.at(end).unicode() <= 0xFF) {
            ++end;
        }
        const QByteArray bytes = QStringView(text).mid(i, end - i).toLatin1();
        Utf8Scan scan;
        for (char byte : bytes) {
            scan.feed(static_cast<unsigned char>(byte));
        }
        if (scan.finish()) {
            result += QStringView(text).mid(copied, i - copied);
            result += QString::fromUtf8(bytes);
            copied = end;
        }
        i = end;
    }
    // Returns the input itself when nothing was replaced. A replaced run at position 0 still sets
    // copied to its end, so that run is not lost.
    if (copied == 0) {
        return text;
    }
    return result + QStringView(text).mid(copied);
}

} // namespace quillbrook
