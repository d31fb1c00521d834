#include "SearchIndex.h"

#include "Diagnostics.h"
#include "StoreSql.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace quillbrook::searchindex {

namespace {

// Bumped whenever the tokens change; an index of another scheme is rebuilt.
constexpr qint64 tokenScheme = 7;
// Rows read per statement while indexing; the time budget ends a batch.
constexpr int rowsPerRead = 64;
// Postings of deleted rows stay until they outnumber the live ones by this
// much; then the index is rebuilt from scratch.
constexpr qint64 garbageAllowance = 10000;
// Terms are checked against the triples of at most this many positions; the
// check on the whole text makes any more redundant.
constexpr int maxQueryTriples = 24;
// A term of letters and digits is looked up through the words that contain
// it when there are no more than this many; otherwise by its triples.
constexpr int maxQueryWords = 2000;
// A phrase is looked up once for every run its first run may end: beyond
// this many, the term's triples and a check of each row are quicker.
constexpr int maxPhraseStarts = 50;

// Rows are indexed in rowid order up to the watermark; SQLite gives a new
// row the next rowid above the largest, so new rows appear above it and no
// trigger has to run for an insert (one would slow every commit). A
// deletion drops the row's entry and lowers the watermark below it, because
// its rowid may be given out again. Triggers use plain SQL only, so that
// whoever writes cache_index (an older build included) keeps this right.
const QStringList& triggerNames()
{
    static const QStringList names{
        QStringLiteral("search_index_delete"),
        QStringLiteral("search_index_text"),
        QStringLiteral("search_index_place"),
    };
    return names;
}

const QStringList& statements()
{
    static const QStringList list{
        QStringLiteral("CREATE TABLE IF NOT EXISTS search_state (key TEXT PRIMARY KEY,value "
                       "INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS search_docs (id INTEGER PRIMARY KEY,row "
                       "INTEGER NOT NULL UNIQUE,account TEXT NOT NULL,folder TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS search_words (word TEXT PRIMARY KEY) WITHOUT "
                       "ROWID"),
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS search_grams USING "
                       "fts5(grams,content='',detail=none,tokenize='ascii')"),
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS search_phrases USING "
                       "fts5(runs,content='',detail=full,columnsize=0,tokenize='ascii')"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS search_index_delete AFTER DELETE ON "
                       "cache_index BEGIN DELETE FROM search_docs WHERE row=old.rowid; UPDATE "
                       "search_state SET value=old.rowid-1 WHERE key='watermark' AND "
                       "value>=old.rowid; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS search_index_text AFTER UPDATE OF "
                       "search_text ON cache_index BEGIN DELETE FROM search_docs WHERE "
                       "row=new.rowid; UPDATE search_state SET value=new.rowid-1 WHERE "
                       "key='watermark' AND value>=new.rowid; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS search_index_place AFTER UPDATE OF "
                       "account,folder ON cache_index BEGIN UPDATE search_docs SET "
                       "account=new.account,folder=new.folder WHERE row=new.rowid; END"),
    };
    return list;
}

QString readState(QSqlDatabase& database, const char* key, qint64& value, bool& found)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query, QStringLiteral("SELECT value FROM search_state WHERE key=?"), {QLatin1String(key)});
    found = error.isEmpty() && query.next();
    value = found ? query.value(0).toLongLong() : 0;
    return error;
}

SqlStatement stateWrite(const char* key, qint64 value)
{
    return {QStringLiteral("INSERT OR REPLACE INTO search_state VALUES(?,?)"),
            {QLatin1String(key), value}};
}

// Empties the index, so that every row waits above the watermark; also the
// start of a new file.
QList<SqlStatement> resetStatements()
{
    return {
        {QStringLiteral("INSERT INTO search_grams(search_grams) VALUES('delete-all')"), {}},
        {QStringLiteral("INSERT INTO search_phrases(search_phrases) VALUES('delete-all')"), {}},
        {QStringLiteral("DELETE FROM search_docs"), {}},
        {QStringLiteral("DELETE FROM search_words"), {}},
        stateWrite("scheme", tokenScheme),
        stateWrite("watermark", 0),
        stateWrite("next", 1),
        stateWrite("posted", 0),
    };
}

// Triggers of an index written under another scheme are made anew.
QList<SqlStatement> triggerRenewal()
{
    QList<SqlStatement> renewal;
    for (const QString& name : triggerNames())
        renewal.append({QLatin1String("DROP TRIGGER IF EXISTS ") + name, {}});
    for (const QString& statement : statements()) {
        if (statement.startsWith(QLatin1String("CREATE TRIGGER")))
            renewal.append({statement, {}});
    }
    return renewal;
}

// Tokens are letters and digits only, which the "ascii" tokenizer keeps
// whole: a kind letter, then code points in hexadecimal separated by "g".
// Words (runs of letters and digits outside the scripts written without
// spaces) are the hexadecimal of their UTF-8 bytes.
enum class TokenKind : quint8 { One, Two, Three };

struct Gram
{
    TokenKind kind;
    quint64 code;
    bool operator<(const Gram& other) const
    {
        return kind != other.kind ? kind < other.kind : code < other.code;
    }
    bool operator==(const Gram& other) const { return kind == other.kind && code == other.code; }
};

Gram gramAt(const QVector<uint>& points, int at, int length)
{
    quint64 code = 0;
    for (int i = 0; i < length; ++i)
        code = (code << 21) | points.at(at + i);
    return {TokenKind(length - 1), code};
}

void appendHex(QByteArray& tokens, quint64 value)
{
    char digits[16];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (count > 0)
        tokens += digits[--count];
}

void appendGram(QByteArray& tokens, const Gram& gram)
{
    static const char kinds[] = {'u', 'b', 'c'};
    const int length = int(gram.kind) + 1;
    if (!tokens.isEmpty())
        tokens += ' ';
    tokens += kinds[length - 1];
    for (int i = length - 1; i >= 0; --i) {
        appendHex(tokens, (gram.code >> (21 * i)) & 0x1FFFFF);
        if (i > 0)
            tokens += 'g';
    }
}

void appendWord(QByteArray& tokens, const QString& word)
{
    if (!tokens.isEmpty())
        tokens += ' ';
    tokens += 'w' + word.toUtf8().toHex();
}

// Letters and digits of scripts that separate words with spaces; Han and
// kana run on without breaks, so their runs would be whole sentences.
bool isWordCharacter(uint point)
{
    if (!QChar::isLetterOrNumber(point))
        return false;
    const QChar::Script script = QChar::script(point);
    return script != QChar::Script_Han && script != QChar::Script_Hiragana &&
           script != QChar::Script_Katakana;
}

bool isWord(const QVector<uint>& points)
{
    return std::all_of(points.begin(), points.end(), isWordCharacter);
}

// A folded text as the phrase index sees it: runs of word characters, runs
// of separators (neither letters nor digits: spaces, punctuation, symbols)
// and runs of other letters (Han, kana), in order.
enum class RunKind { Word, Separator, Other };

struct Run
{
    RunKind kind;
    int start;
    int length;
};

RunKind runKindOf(uint point)
{
    if (isWordCharacter(point))
        return RunKind::Word;
    return QChar::isLetterOrNumber(point) ? RunKind::Other : RunKind::Separator;
}

QVector<Run> runsOf(const QVector<uint>& points)
{
    QVector<Run> runs;
    for (int i = 0; i < points.size(); ++i) {
        const RunKind kind = runKindOf(points.at(i));
        if (!runs.isEmpty() && runs.last().kind == kind)
            ++runs.last().length;
        else
            runs.append({kind, i, 1});
    }
    return runs;
}

QString runText(const QVector<uint>& points, const Run& run)
{
    return QString::fromUcs4(points.constData() + run.start, run.length);
}

// A word or separator run as one token: its kind, then the hexadecimal of
// its UTF-8 bytes, so that a prefix of the run is a prefix of the token.
// Other letters are all one token: phrases never reach across them.
QByteArray runToken(RunKind kind, const QString& text)
{
    switch (kind) {
    case RunKind::Word:
        return 'w' + text.toUtf8().toHex();
    case RunKind::Separator:
        return 's' + text.toUtf8().toHex();
    case RunKind::Other:
        break;
    }
    return QByteArrayLiteral("o");
}

// A single space between two runs is by far the commonest separator; it is
// left out, so that two runs next to each other in the index are either
// joined or one space apart, which their kinds tell apart for words and
// separators.
bool isSingleSpace(const QVector<uint>& points, const Run& run)
{
    return run.length == 1 && points.at(run.start) == ' ';
}

// The distinct runs of one kind of a text: its words, and with them its
// separators, make the vocabulary that a phrase's first and last runs are
// looked up in.
QStringList distinctRuns(const QVector<uint>& points, const QVector<Run>& runs, RunKind kind)
{
    QStringList texts;
    for (const Run& run : runs) {
        if (run.kind == kind)
            texts.append(runText(points, run));
    }
    texts.removeDuplicates();
    return texts;
}

// Two neighbouring runs as one token; the kind letters that start each
// run's token (never hexadecimal digits) keep the pair unambiguous.
QByteArray pairToken(const QByteArray& first, const QByteArray& second)
{
    return 'p' + first + second;
}

// The pairs of neighbouring tokens of a chain; an empty token (other
// letters) breaks it, and "o" stands for each pair it breaks, so that the
// pairs keep their positions.
QByteArrayList pairsOf(const QByteArrayList& chain)
{
    QByteArrayList pairs;
    for (int i = 0; i + 1 < chain.size(); ++i)
        pairs.append(chain.at(i).isEmpty() || chain.at(i + 1).isEmpty()
                         ? QByteArrayLiteral("o")
                         : pairToken(chain.at(i), chain.at(i + 1)));
    return pairs;
}

// The pairs of neighbouring word and separator runs of a folded text, in
// order, single spaces left out. A phrase of runs is a chain of
// overlapping pairs at consecutive positions, and pairs are far rarer than
// the runs they join, so the positional index holds these rather than the
// runs.
QByteArrayList runPairsOf(const QVector<uint>& points, const QVector<Run>& runs)
{
    QByteArrayList chain;
    for (const Run& run : runs) {
        if (!isSingleSpace(points, run))
            chain.append(run.kind == RunKind::Other ? QByteArray()
                                                    : runToken(run.kind, runText(points, run)));
    }
    return pairsOf(chain);
}

// The distinct characters, pairs and triples of a folded text, then its
// distinct words and pairs of runs.
QByteArray tokensOf(const QVector<uint>& points, const QStringList& words,
                    const QByteArrayList& runPairs)
{
    // One list per length: plain numbers sort much faster than pairs.
    std::vector<quint64> codes[3];
    for (std::vector<quint64>& list : codes)
        list.reserve(size_t(points.size()));
    for (int i = 0; i < points.size(); ++i) {
        for (int length = 1; length <= 3 && i + length <= points.size(); ++length)
            codes[length - 1].push_back(gramAt(points, i, length).code);
    }
    QByteArray tokens;
    tokens.reserve(points.size() * 12);
    for (int length = 1; length <= 3; ++length) {
        std::vector<quint64>& list = codes[length - 1];
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        for (const quint64 code : list)
            appendGram(tokens, {TokenKind(length - 1), code});
    }
    for (const QString& word : words)
        appendWord(tokens, word);
    QByteArrayList distinctPairs = runPairs;
    std::sort(distinctPairs.begin(), distinctPairs.end());
    distinctPairs.erase(std::unique(distinctPairs.begin(), distinctPairs.end()),
                        distinctPairs.end());
    for (const QByteArray& pair : distinctPairs) {
        if (pair != "o")
            tokens += ' ' + pair;
    }
    return tokens;
}

QString quotedToken(const QByteArray& token)
{
    return QLatin1Char('"') + QString::fromLatin1(token) + QLatin1Char('"');
}

// The full-text query for a folded term of one to three characters (its one
// token) or of more (all of its distinct triples, to be checked).
QString gramExpression(const QVector<uint>& points)
{
    if (points.size() <= 3) {
        QByteArray token;
        appendGram(token, gramAt(points, 0, points.size()));
        return quotedToken(token);
    }
    std::vector<Gram> grams;
    for (int i = 0; i + 3 <= points.size() && i < maxQueryTriples; ++i)
        grams.push_back(gramAt(points, i, 3));
    // The last triple too, so that the end of a long term is checked.
    grams.push_back(gramAt(points, points.size() - 3, 3));
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    QStringList parts;
    for (const Gram& gram : grams) {
        QByteArray token;
        appendGram(token, gram);
        parts.append(quotedToken(token));
    }
    return parts.join(QLatin1String(" AND "));
}

// The words of the whole index that contain a term of letters and digits:
// the term occurs exactly in the texts holding one of them. False when there
// are too many to ask for.
bool wordExpression(QSqlDatabase& database, const QString& term, QString& expression,
                    QString& error)
{
    QSqlQuery words(database);
    error = executeSql(
        words, QStringLiteral("SELECT word FROM search_words WHERE instr(word,?)>0 LIMIT ?"),
        {term, maxQueryWords + 1});
    QStringList parts;
    while (error.isEmpty() && words.next()) {
        QByteArray token;
        appendWord(token, words.value(0).toString());
        parts.append(quotedToken(token));
    }
    if (!error.isEmpty() || parts.size() > maxQueryWords)
        return false;
    expression = parts.join(QLatin1String(" OR "));
    return true;
}

// The vocabulary's runs that end with `run` (`ending`) or begin with it, at
// most `limit` + 1 of them.
QString vocabularyRuns(QSqlDatabase& database, const QVector<uint>& points, const Run& run,
                       bool ending, int limit, QStringList& found)
{
    const QString text = runText(points, run);
    QSqlQuery query(database);
    // Beginnings are a range of the vocabulary's key; endings need a scan.
    const QString error =
        ending ? executeSql(query,
                            QStringLiteral("SELECT word FROM search_words WHERE substr(word,-?)=? "
                                           "LIMIT ?"),
                            {run.length, text, limit + 1})
               : executeSql(query,
                            QStringLiteral("SELECT word FROM search_words WHERE word>=? AND "
                                           "word<=?||char(1114111) AND substr(word,1,?)=? LIMIT "
                                           "?"),
                            {text, text, run.length, text, limit + 1});
    while (error.isEmpty() && query.next())
        found.append(query.value(0).toString());
    return error;
}

// The phrase query for a folded term of words and separators, exact for
// the substring test: the term's first run may be the end of a longer run
// (one of the vocabulary's runs that end with it), its last run the start
// of one (a prefix), and the runs between are whole. False when the term is
// not of that form, begins or ends with a single space (which the index
// leaves out), or its first run ends too many runs; an empty expression
// means nothing holds the term.
bool phraseExpression(QSqlDatabase& database, const QVector<uint>& points, QString& expression,
                      QString& table, QString& error)
{
    const QVector<Run> runs = runsOf(points);
    if (runs.size() < 2 || isSingleSpace(points, runs.first()) ||
        isSingleSpace(points, runs.last()))
        return false;
    QByteArrayList middle; // the tokens of the runs between the first and the last
    for (int i = 1; i + 1 < runs.size(); ++i) {
        if (runs.at(i).kind == RunKind::Other)
            return false;
        if (!isSingleSpace(points, runs.at(i)))
            middle.append(runToken(runs.at(i).kind, runText(points, runs.at(i))));
    }
    if (runs.first().kind == RunKind::Other || runs.last().kind == RunKind::Other)
        return false;
    QStringList firsts;
    QStringList lasts;
    error = vocabularyRuns(database, points, runs.first(), true, maxPhraseStarts, firsts);
    if (error.isEmpty() && firsts.size() <= maxPhraseStarts)
        error = vocabularyRuns(database, points, runs.last(), false, maxPhraseStarts, lasts);
    if (!error.isEmpty() || firsts.size() > maxPhraseStarts)
        return false;
    // Whole last runs when there are few enough combinations: a prefix
    // query merges every token it covers and is slower.
    const bool wholeLasts = qint64(firsts.size()) * lasts.size() <= maxPhraseStarts;
    if (!wholeLasts)
        lasts = QStringList{runText(points, runs.last())};
    QStringList phrases;
    for (const QString& first : firsts) {
        for (const QString& last : lasts) {
            const QByteArrayList chain = QByteArrayList{runToken(runs.first().kind, first)} +
                                         middle + QByteArrayList{runToken(runs.last().kind, last)};
            phrases.append(QLatin1Char('"') + QString::fromLatin1(pairsOf(chain).join(' ')) +
                           (wholeLasts ? QLatin1String("\"") : QLatin1String("\"*")));
        }
    }
    // One pair needs no positions.
    table = middle.isEmpty() && wholeLasts ? QStringLiteral("search_grams")
                                           : QStringLiteral("search_phrases");
    expression = phrases.join(QLatin1String(" OR "));
    return true;
}

bool isAscii(const unsigned char* text, int size)
{
    for (int i = 0; i < size; ++i) {
        if (text[i] >= 0x80)
            return false;
    }
    return true;
}

// Whether folding the code point `point` (above ASCII) may give ASCII
// characters, alone or once it is decomposed: "Ａ", "①", "ﬁ", "é" may, "会"
// and "、" may not. Asked once per code point of the basic plane; beyond it,
// every code point counts as one that may.
bool mayFoldToAscii(uint point)
{
    static std::array<std::atomic<quint8>, 0x10000> known{};
    enum : quint8 { unknown = 0, no = 1, yes = 2 };
    if (point > 0xFFFF)
        return true;
    std::atomic<quint8>& state = known[point];
    quint8 value = state.load(std::memory_order_relaxed);
    if (value == unknown) {
        const QString alone(QChar(static_cast<ushort>(point)));
        const auto hasAscii = [](const QString& text) {
            return std::any_of(text.cbegin(), text.cend(),
                               [](QChar c) { return c.unicode() < 0x80; });
        };
        value = hasAscii(fold(alone)) ||
                        hasAscii(alone.normalized(QString::NormalizationForm_KD).toCaseFolded())
                    ? yes
                    : no;
        state.store(value, std::memory_order_relaxed);
    }
    return value == yes;
}

// Whether none of the text's characters can turn into ASCII when the text
// is folded. Such a text folds to a text whose ASCII runs all lie within
// its own ASCII runs: folding never makes a character vanish, and what
// composes with an ASCII letter stops being ASCII. Upper-case ASCII (never
// in stored texts, which are case-folded) counts as changing too.
bool asciiStaysPut(const unsigned char* text, int size)
{
    for (int i = 0; i < size;) {
        const unsigned char lead = text[i];
        if (lead < 0x80) {
            if (lead >= 'A' && lead <= 'Z')
                return false;
            ++i;
            continue;
        }
        int length = 0;
        uint point = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
        } else {
            return false; // beyond the basic plane, or not UTF-8
        }
        if (i + length > size)
            return false;
        for (int k = 1; k < length; ++k)
            point = (point << 6) | (text[i + k] & 0x3F);
        if (mayFoldToAscii(point))
            return false;
        i += length;
    }
    return true;
}

// For an ASCII term, the answer without folding the text, when it can be
// told: an occurrence followed by ASCII (no combining mark) survives
// folding, and a text whose ASCII stays put and that lacks the term as it
// is lacks it folded too. Unknown otherwise.
enum class QuickAnswer { Found, Absent, Unknown };

QuickAnswer quickAsciiContains(const unsigned char* text, int textSize, const unsigned char* term,
                               int termSize)
{
    const auto* end = text + textSize;
    bool seen = false;
    for (const unsigned char* from = text; from <= end - termSize;) {
        const auto* hit = static_cast<const unsigned char*>(
            memmem(from, size_t(end - from), term, size_t(termSize)));
        if (!hit)
            break;
        const unsigned char* after = hit + termSize;
        if (after == end || *after < 0x80)
            return QuickAnswer::Found;
        seen = true;
        from = hit + 1;
    }
    return !seen && asciiStaysPut(text, textSize) ? QuickAnswer::Absent : QuickAnswer::Unknown;
}

// fold_contains(text, foldedTerm). Stored search texts are already
// case-folded, and folding leaves ASCII alone, so a text is only folded
// before the comparison when its other characters might matter.
void foldContains(sqlite3_context* context, int, sqlite3_value** arguments)
{
    const auto* text = sqlite3_value_text(arguments[0]);
    const int textSize = sqlite3_value_bytes(arguments[0]);
    const auto* term = sqlite3_value_text(arguments[1]);
    const int termSize = sqlite3_value_bytes(arguments[1]);
    if (!text || !term) {
        sqlite3_result_null(context);
        return;
    }
    QuickAnswer quick = QuickAnswer::Unknown;
    if (termSize == 0)
        quick = QuickAnswer::Found;
    else if (isAscii(text, textSize))
        quick = memmem(text, size_t(textSize), term, size_t(termSize)) ? QuickAnswer::Found
                                                                       : QuickAnswer::Absent;
    else if (isAscii(term, termSize))
        quick = quickAsciiContains(text, textSize, term, termSize);
    bool found = quick == QuickAnswer::Found;
    if (quick == QuickAnswer::Unknown)
        found = fold(QString::fromUtf8(reinterpret_cast<const char*>(text), textSize))
                    .contains(QString::fromUtf8(reinterpret_cast<const char*>(term), termSize));
    sqlite3_result_int(context, found ? 1 : 0);
}

// The rowids a search found, kept with the connection so that the page
// queries can test a row by a function call instead of a B-tree probe.
// Rowids up to denseLimit live in a bitmap, any others in a hash set.
class HitSet
{
public:
    void clear()
    {
        bits.clear();
        sparse.clear();
        count = 0;
    }
    bool add(qint64 row)
    {
        bool added = false;
        if (row >= 0 && row < denseLimit) {
            const size_t word = size_t(row) / 64;
            if (word >= bits.size())
                bits.resize(std::max(word + 1, bits.size() * 2), 0);
            const quint64 bit = quint64(1) << (row % 64);
            added = (bits[word] & bit) == 0;
            bits[word] |= bit;
        } else {
            added = sparse.insert(row).second;
        }
        count += added ? 1 : 0;
        return added;
    }
    bool contains(qint64 row) const
    {
        if (row >= 0 && row < denseLimit) {
            const size_t word = size_t(row) / 64;
            return word < bits.size() && (bits[word] & (quint64(1) << (row % 64))) != 0;
        }
        return sparse.count(row) != 0;
    }
    qint64 size() const { return count; }

private:
    static constexpr qint64 denseLimit = qint64(1) << 26;
    std::vector<quint64> bits;
    std::unordered_set<qint64> sparse;
    qint64 count = 0;
};

HitSet& hitsOf(sqlite3_context* context)
{
    return *static_cast<HitSet*>(sqlite3_user_data(context));
}

// search_mark(rowid, limit): records a hit; 1 when it is new and among the
// first `limit`, so that a small result also lands in search_hits.
void searchMark(sqlite3_context* context, int, sqlite3_value** arguments)
{
    HitSet& hits = hitsOf(context);
    const bool added = hits.add(sqlite3_value_int64(arguments[0]));
    sqlite3_result_int(context, added && hits.size() <= sqlite3_value_int64(arguments[1]) ? 1 : 0);
}

void searchHit(sqlite3_context* context, int, sqlite3_value** arguments)
{
    sqlite3_result_int(context,
                       hitsOf(context).contains(sqlite3_value_int64(arguments[0])) ? 1 : 0);
}

void searchReset(sqlite3_context* context, int, sqlite3_value**)
{
    hitsOf(context).clear();
    sqlite3_result_int(context, 0);
}

void searchCount(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_int64(context, hitsOf(context).size());
}

void deleteHits(void* hits)
{
    delete static_cast<HitSet*>(hits);
}

struct WaitingRow
{
    qint64 row = 0;
    QVariant account;
    QVariant folder;
    QString searchText;
    // Already indexed: the watermark was lowered below it by a deletion.
    bool indexed = false;
};

QString readWaiting(QSqlDatabase& database, qint64 watermark, QList<WaitingRow>& rows)
{
    QSqlQuery query(database);
    const QString error = executeSql(
        query,
        QStringLiteral("SELECT c.rowid,c.account,c.folder,EXISTS(SELECT 1 FROM search_docs d "
                       "WHERE d.row=c.rowid) FROM cache_index c WHERE c.rowid>? ORDER BY c.rowid "
                       "LIMIT ?"),
        {watermark, rowsPerRead});
    while (error.isEmpty() && query.next())
        rows.append({query.value(0).toLongLong(), query.value(1), query.value(2), QString(),
                     query.value(3).toBool()});
    return error;
}

// The text is read row by row, only for rows that need it.
QString readText(QSqlQuery& text, WaitingRow& row)
{
    const QString error = executePrepared(text, {row.row});
    if (error.isEmpty() && text.next())
        row.searchText = text.value(0).toString();
    text.finish();
    return error;
}

struct Writer
{
    QSqlQuery grams;
    QSqlQuery phrases;
    QSqlQuery docs;
    QSqlQuery text;
    QSqlQuery words;
};

QString prepareWriter(Writer& writer)
{
    QString error = prepareSql(writer.grams,
                               QStringLiteral("INSERT INTO search_grams(rowid,grams) VALUES(?,?)"));
    if (error.isEmpty())
        error = prepareSql(writer.phrases,
                           QStringLiteral("INSERT INTO search_phrases(rowid,runs) VALUES(?,?)"));
    if (error.isEmpty())
        error = prepareSql(writer.docs,
                           QStringLiteral("INSERT OR REPLACE INTO search_docs VALUES(?,?,?,?)"));
    if (error.isEmpty())
        error = prepareSql(writer.text,
                           QStringLiteral("SELECT search_text FROM cache_index WHERE rowid=?"));
    if (error.isEmpty())
        error = prepareSql(writer.words,
                           QStringLiteral("INSERT OR IGNORE INTO search_words VALUES(?)"));
    return error;
}

QString indexRow(Writer& writer, WaitingRow& row, qint64& next, qint64& posted)
{
    if (row.indexed)
        return {};
    QString error = readText(writer.text, row);
    if (!error.isEmpty())
        return error;
    const QVector<uint> points = fold(row.searchText).toUcs4();
    const QVector<Run> runs = runsOf(points);
    const QStringList words = distinctRuns(points, runs, RunKind::Word);
    const QByteArrayList runPairs = runPairsOf(points, runs);
    error = executePrepared(writer.grams,
                            {next, QString::fromLatin1(tokensOf(points, words, runPairs))});
    if (error.isEmpty())
        error = executePrepared(writer.phrases, {next, QString::fromLatin1(runPairs.join(' '))});
    if (error.isEmpty())
        error = executePrepared(writer.docs, {next, row.row, row.account, row.folder});
    // The vocabulary only grows: a run no text holds any more finds nothing.
    for (const QString& word : words + distinctRuns(points, runs, RunKind::Separator)) {
        if (error.isEmpty())
            error = executePrepared(writer.words, {word});
    }
    if (error.isEmpty()) {
        ++next;
        ++posted;
    }
    return error;
}

QString indexWaiting(QSqlDatabase& database, int budgetMs, const Interrupted& interrupted,
                     bool& more)
{
    qint64 next = 1;
    qint64 posted = 0;
    bool found = false;
    qint64 watermark = 0;
    QString error = readState(database, "next", next, found);
    if (error.isEmpty())
        error = readState(database, "posted", posted, found);
    if (error.isEmpty())
        error = readState(database, "watermark", watermark, found);
    const qint64 firstNext = next;
    const qint64 firstWatermark = watermark;
    Writer writer{QSqlQuery(database), QSqlQuery(database), QSqlQuery(database),
                  QSqlQuery(database), QSqlQuery(database)};
    writer.text.setForwardOnly(true);
    if (error.isEmpty())
        error = prepareWriter(writer);
    QElapsedTimer timer;
    timer.start();
    more = true;
    auto stop = [&] {
        return timer.elapsed() >= budgetMs || (interrupted && interrupted());
    };
    while (error.isEmpty() && more && !stop()) {
        QList<WaitingRow> rows;
        error = readWaiting(database, watermark, rows);
        more = !rows.isEmpty();
        for (WaitingRow& row : rows) {
            if (!error.isEmpty() || stop())
                break;
            error = indexRow(writer, row, next, posted);
            if (error.isEmpty())
                watermark = row.row;
        }
    }
    // A batch that indexed nothing leaves the file untouched, so that its
    // commit costs no sync.
    if (error.isEmpty() && (next != firstNext || watermark != firstWatermark))
        error = executeStatements(database, {stateWrite("next", next), stateWrite("posted", posted),
                                             stateWrite("watermark", watermark)});
    return error;
}

// Deleted rows leave their postings behind (the full-text table keeps no
// text to remove them by); once they dominate, starting over is cheaper.
QString collectGarbage(QSqlDatabase& database, bool& rebuilt)
{
    rebuilt = false;
    qint64 posted = 0;
    bool found = false;
    QString error = readState(database, "posted", posted, found);
    QSqlQuery live(database);
    if (error.isEmpty())
        error = executeSql(live, QStringLiteral("SELECT COUNT(*) FROM cache_index"));
    if (!error.isEmpty() || !live.next())
        return error;
    if (posted <= 2 * live.value(0).toLongLong() + garbageAllowance)
        return {};
    diagnostics::record("search-index-rebuild", posted);
    rebuilt = true;
    return executeStatements(database, resetStatements());
}

} // namespace

QString fold(const QString& text)
{
    return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

QString install(QSqlDatabase& database)
{
    const QString error = executeStatement(
        database, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS search_hits (row INTEGER PRIMARY "
                                 "KEY)"));
    if (!error.isEmpty())
        return error;
    return runTransaction(database, [&database]() -> QString {
        for (const QString& statement : statements()) {
            const QString error = executeStatement(database, statement);
            if (!error.isEmpty())
                return error;
        }
        qint64 scheme = 0;
        bool found = false;
        const QString error = readState(database, "scheme", scheme, found);
        if (!error.isEmpty() || (found && scheme == tokenScheme))
            return error;
        return executeStatements(database, triggerRenewal() + resetStatements());
    });
}

bool registerFunctions(QSqlDatabase& database)
{
    sqlite3* connection = nativeHandle(database);
    if (!connection)
        return false;
    // The connection owns the hit set: registering search_count hands it
    // over, and closing the connection deletes it.
    auto* hits = new HitSet;
    const struct
    {
        const char* name;
        int arguments;
        void (*function)(sqlite3_context*, int, sqlite3_value**);
        void (*destroy)(void*);
    } functions[] = {{"search_count", 0, searchCount, deleteHits},
                     {"search_mark", 2, searchMark, nullptr},
                     {"search_hit", 1, searchHit, nullptr},
                     {"search_reset", 0, searchReset, nullptr}};
    for (const auto& function : functions) {
        if (sqlite3_create_function_v2(connection, function.name, function.arguments, SQLITE_UTF8,
                                       hits, function.function, nullptr, nullptr,
                                       function.destroy) != SQLITE_OK)
            return false;
    }
    return sqlite3_create_function_v2(connection, "fold_contains", 2,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, foldContains,
                                      nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString indexBatch(QSqlDatabase& database, int budgetMs, bool& more, const Interrupted& interrupted)
{
    more = false;
    return runTransaction(database, [&]() -> QString {
        QString error = indexWaiting(database, budgetMs, interrupted, more);
        if (!error.isEmpty() || more)
            return error;
        return collectGarbage(database, more);
    });
}

QString sweep(QSqlDatabase& database)
{
    return executeStatement(database,
                            QStringLiteral("DELETE FROM search_docs WHERE NOT EXISTS (SELECT 1 "
                                           "FROM cache_index c WHERE c.rowid=search_docs.row)"));
}

QString hasWaitingRows(QSqlDatabase& database, bool& queued)
{
    QSqlQuery query(database);
    const QString error =
        executeSql(query, QStringLiteral("SELECT EXISTS(SELECT 1 FROM cache_index WHERE "
                                         "rowid>(SELECT value FROM search_state WHERE "
                                         "key='watermark'))"));
    queued = error.isEmpty() && query.next() && query.value(0).toBool();
    return error;
}

QString collectHits(QSqlDatabase& database, const QString& account,
                    const QStringList& storageFolders, const QString& term, qint64 listLimit,
                    qint64& hits)
{
    hits = 0;
    const QString folded = fold(term);
    const QVector<uint> points = folded.toUcs4();
    QString error =
        executeStatements(database, {{QStringLiteral("SELECT search_reset()"), {}},
                                     {QStringLiteral("DELETE FROM temp.search_hits"), {}}});
    if (!error.isEmpty())
        return error;
    QString folders = QStringLiteral("?");
    for (int i = 1; i < storageFolders.size(); ++i)
        folders += QLatin1String(",?");
    QVariantList scope{account};
    for (const QString& folder : storageFolders)
        scope.append(folder);

    // Up to three characters the token alone is the answer; a longer word
    // through the words that contain it, words and separators through the
    // phrase index. Anything else is checked.
    QString expression;
    QString table = QStringLiteral("search_grams");
    bool exact = points.size() <= 3;
    if (exact)
        expression = gramExpression(points);
    else if (isWord(points))
        exact = wordExpression(database, folded, expression, error);
    else
        exact = phraseExpression(database, points, expression, table, error);
    if (!error.isEmpty())
        return error;
    if (!exact)
        expression = gramExpression(points);
    QVariantList values{expression};
    QString sql;
    if (exact) {
        // CROSS JOIN keeps SQLite from walking the folder and probing the
        // full-text index instead.
        sql = QStringLiteral("INSERT INTO temp.search_hits SELECT d.row FROM ") + table +
              QStringLiteral(" g CROSS JOIN search_docs d ON d.id=g.rowid WHERE g.") + table +
              QStringLiteral(" MATCH ? AND d.account=? AND d.folder IN (") + folders +
              QStringLiteral(") AND search_mark(d.row,?)");
        values += scope;
        values.append(listLimit);
    } else {
        sql = QStringLiteral("INSERT INTO temp.search_hits SELECT d.row FROM search_grams g "
                             "CROSS JOIN search_docs d ON d.id=g.rowid CROSS JOIN cache_index c ON "
                             "c.rowid=d.row WHERE g.search_grams MATCH ? AND d.account=? AND "
                             "d.folder IN (") +
              folders +
              QStringLiteral(") AND CASE WHEN fold_contains(c.search_text,?) THEN "
                             "search_mark(d.row,?) ELSE 0 END");
        values += scope;
        values << folded << listLimit;
    }
    if (!points.isEmpty() && !expression.isEmpty())
        error = executeStatement(database, sql, values);
    // Rows not indexed yet are searched the slow way: those above the
    // watermark without an entry, none once the index is complete.
    if (error.isEmpty())
        error = executeStatement(
            database,
            QStringLiteral("INSERT OR IGNORE INTO temp.search_hits SELECT c.rowid FROM "
                           "cache_index c WHERE c.rowid>(SELECT value FROM search_state WHERE "
                           "key='watermark') AND c.account=? AND c.folder IN (") +
                folders +
                QStringLiteral(") AND NOT EXISTS (SELECT 1 FROM search_docs d WHERE "
                               "d.row=c.rowid) AND CASE WHEN fold_contains(c.search_text,?) THEN "
                               "search_mark(c.rowid,?) ELSE 0 END"),
            scope + QVariantList{folded, listLimit});
    QSqlQuery count(database);
    if (error.isEmpty())
        error = executeSql(count, QStringLiteral("SELECT search_count()"));
    if (error.isEmpty() && count.next())
        hits = count.value(0).toLongLong();
    return error;
}

} // namespace quillbrook::searchindex
