#include "TextDecoding.h"

#include "CharsetGuess.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QTextCodec>

namespace quillbrook {

namespace {

enum class LabelKind {
    Unknown,    // no label, or one that names no charset
    Ascii,      // US-ASCII
    Jis,        // the ISO-2022-JP family: 7-bit
    SingleByte, // ISO-8859-x, windows-125x
    Utf8,
    Other, // any other charset Qt knows
};

struct Declared
{
    LabelKind kind = LabelKind::Unknown;
    QTextCodec* codec = nullptr;
};

QTextCodec* jisCodec()
{
    // ICU's ISO-2022-JP-1 reads JIS X 0208 through its CP932 table, so the NEC
    // and IBM extensions of Microsoft's ISO-2022-JP (CP50220, CP50221) come
    // out right, and it adds JIS X 0212 (ESC $ ( D) and half-width katakana
    // (ESC ( I) that those mailers also send. Every ISO-2022-JP label is
    // read with it: it decodes a superset of plain ISO-2022-JP.
    static QTextCodec* const codec = QTextCodec::codecForName("ISO-2022-JP-1");
    return codec;
}

QTextCodec* namedCodec(const char* name)
{
    return QTextCodec::codecForName(name);
}

// Labels real Japanese mailers write that Qt's codec list does not know, or
// knows under a meaning other than the one these mailers intend.
QTextCodec* aliasCodec(const QByteArray& label)
{
    static const QList<QByteArray> jisLabels{
        "iso-2022-jp",     "iso-2022-jp-ms",   "iso2022jp-ms",
        "iso-2022-jp-ms2", "cp50220",          "cp50221",
        "cp50222",         "windows-50220",    "windows-50221",
        "windows-50222",   "x-cp50220",        "x-cp50221",
        "x-cp50222",       "csiso2022jp",      "iso-2022-jp-1",
        "iso-2022-jp-3",   "iso-2022-jp-2004", "x-windows-iso2022jp"};
    static const QList<QByteArray> cp932Labels{"shift-jis",      "x-shift-jis", "x-shift_jis",
                                               "sjis-open",      "sjis-win",    "shift_jisx0213",
                                               "shift_jis-2004", "x-sjis-open", "cswindows31j"};
    static const QList<QByteArray> eucJpLabels{"eucjp-ms",     "eucjpms",      "euc-jp-ms",
                                               "eucjp-open",   "eucjp-win",    "x-eucjp-open",
                                               "euc-jisx0213", "euc-jis-2004", "eucjp"};
    if (jisLabels.contains(label)) {
        return jisCodec();
    }
    if (cp932Labels.contains(label)) {
        return namedCodec("Shift_JIS");
    }
    if (eucJpLabels.contains(label)) {
        return namedCodec("EUC-JP");
    }
    return nullptr;
}

bool namesNoCharset(const QByteArray& label)
{
    static const QList<QByteArray> labels{
        "unknown-8bit", "x-unknown",   "unknown",         "x-user-defined", "8bit", "binary",
        "default",      "_autodetect", "_autodetect_all", "autodetect",     "none"};
    return label.isEmpty() || labels.contains(label);
}

LabelKind kindOf(QTextCodec* codec)
{
    if (codec == jisCodec() || codec->name().startsWith("ISO-2022-JP")) {
        return LabelKind::Jis;
    }
    const int mib = codec->mibEnum();
    if (mib == 3) {
        return LabelKind::Ascii;
    }
    if (mib == 106) {
        return LabelKind::Utf8;
    }
    // ISO-8859-1..16 and windows-1250..1258
    if ((mib >= 4 && mib <= 12) || (mib >= 109 && mib <= 112) || (mib >= 2250 && mib <= 2258)) {
        return LabelKind::SingleByte;
    }
    return LabelKind::Other;
}

// Asking an ICU codec for its name or MIB number searches ICU's alias
// tables; codecs live as long as the process, so each is asked once.
LabelKind cachedKindOf(QTextCodec* codec)
{
    static QMutex mutex;
    static QHash<QTextCodec*, LabelKind> kinds;
    const QMutexLocker locker(&mutex);
    auto it = kinds.constFind(codec);
    if (it == kinds.constEnd()) {
        it = kinds.insert(codec, kindOf(codec));
    }
    return it.value();
}

Declared declaredCharset(const QByteArray& rawLabel)
{
    QByteArray label = rawLabel.trimmed().toLower();
    if (label.size() >= 2 && label.startsWith('"') && label.endsWith('"')) {
        label = label.mid(1, label.size() - 2).trimmed();
    }
    Declared declared;
    if (namesNoCharset(label)) {
        return declared;
    }
    declared.codec = aliasCodec(label);
    if (!declared.codec) {
        declared.codec = QTextCodec::codecForName(label);
    }
    if (declared.codec) {
        declared.kind = cachedKindOf(declared.codec);
    }
    return declared;
}

QString decodeWith(const Declared& declared, const QByteArray& bytes)
{
    switch (declared.kind) {
    case LabelKind::Ascii: // where the caller has checked there is no 8-bit byte
        return QString::fromLatin1(bytes);
    case LabelKind::Utf8:
        return QString::fromUtf8(bytes);
    default:
        return declared.codec->toUnicode(bytes);
    }
}

// Bytes in one of the charsets CharsetGuess names.
QString decodeWith(const QByteArray& guessedCharset, const QByteArray& bytes)
{
    if (guessedCharset == "US-ASCII") {
        return QString::fromLatin1(bytes);
    }
    if (guessedCharset == "UTF-8") {
        return QString::fromUtf8(bytes);
    }
    if (guessedCharset == "ISO-2022-JP") {
        return jisCodec()->toUnicode(bytes);
    }
    return QTextCodec::codecForName(guessedCharset)->toUnicode(bytes);
}

bool isClean(const QString& text)
{
    // Qt's ICU codecs substitute U+FFFD for what they cannot read and do not
    // count it in a converter state.
    return !text.contains(QChar::ReplacementCharacter);
}

struct Guessed
{
    QString text;
    bool found = false;
    bool clean = false;
};

Guessed guessedText(const QByteArray& bytes, const QByteArray& tieBreak)
{
    const CharsetGuess guess = CharsetGuess::of(bytes, tieBreak);
    Guessed result;
    if (guess.charset.isEmpty()) {
        return result;
    }
    result.found = true;
    result.text = decodeWith(guess.charset, bytes);
    result.clean = isClean(result.text);
    if (!result.clean && !guess.runnerUp.isEmpty()) {
        const QString other = decodeWith(guess.runnerUp, bytes);
        if (isClean(other)) {
            result.text = other;
            result.clean = true;
        }
    }
    return result;
}

QString guessedOrLatin1(const QByteArray& bytes, const QByteArray& tieBreak)
{
    Guessed guessed = guessedText(bytes, tieBreak);
    return guessed.found ? guessed.text : QString::fromLatin1(bytes);
}

} // namespace

QString decodeText(const QByteArray& bytes, const QByteArray& label, const QByteArray& tieBreak)
{
    const Declared declared = declaredCharset(label);
    switch (declared.kind) {
    case LabelKind::Unknown:
        return guessedOrLatin1(bytes, tieBreak);
    case LabelKind::Ascii:
    case LabelKind::Jis:
        if (hasEightBitBytes(bytes)) {
            // 8-bit bytes under a 7-bit charset: the label cannot be right.
            const Guessed guessed = guessedText(bytes, tieBreak);
            if (guessed.found) {
                return guessed.text;
            }
            return declared.kind == LabelKind::Ascii ? QString::fromLatin1(bytes)
                                                     : decodeWith(declared, bytes);
        }
        if (declared.kind == LabelKind::Ascii && hasJisEscape(bytes)) {
            return jisCodec()->toUnicode(bytes);
        }
        return decodeWith(declared, bytes);
    case LabelKind::SingleByte:
    case LabelKind::Utf8:
        if (!hasEightBitBytes(bytes)) {
            return hasJisEscape(bytes) ? jisCodec()->toUnicode(bytes) : QString::fromLatin1(bytes);
        }
        if (declared.kind == LabelKind::SingleByte) {
            const CharsetGuess guess = CharsetGuess::of(bytes);
            return guess.charset == "UTF-8" ? QString::fromUtf8(bytes)
                                            : decodeWith(declared, bytes);
        }
        break;
    case LabelKind::Other:
        break;
    }
    const QString text = decodeWith(declared, bytes);
    if (isClean(text)) {
        return text;
    }
    // Invalid sequences: the label is wrong for these bytes when another
    // reading decodes them cleanly.
    const Guessed guessed = guessedText(bytes, tieBreak);
    return guessed.clean ? guessed.text : text;
}

QByteArray htmlMetaCharset(const QByteArray& html)
{
    static const QRegularExpression pattern(
        QStringLiteral("<meta\\b[^>]*?\\bcharset\\s*=\\s*[\"']?\\s*([A-Za-z0-9._:+-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(html.left(1024)));
    if (!match.hasMatch()) {
        return {};
    }
    const QByteArray label = match.captured(1).toLatin1();
    // HTML standard, prescan: a UTF-16 declaration in ASCII bytes means UTF-8.
    return label.toLower().startsWith("utf-16") ? QByteArrayLiteral("UTF-8") : label;
}

} // namespace quillbrook
