#include "AttachmentSaving.h"

#include "StoreTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>

namespace quillbrook {

namespace {

// The nine characters Windows refuses in file names; the two slashes also keep
// a name from reaching outside the folder it is written to.
bool isForbidden(char32_t codePoint)
{
    switch (codePoint) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'/':
    case U'\\':
    case U'|':
    case U'?':
    case U'*':
        return true;
    default:
        return false;
    }
}

QString replaceUnsafeCharacters(const QString& name)
{
    const QVector<uint> codePoints = name.toUcs4();
    QString result;
    result.reserve(name.size());
    for (const uint value : codePoints) {
        const char32_t codePoint = value;
        // Format characters include the bidirectional overrides and isolates
        // that make "invoice_", RIGHT-TO-LEFT OVERRIDE, "fdp.exe" read as
        // "invoice_exe.pdf", and the zero-width ones; line and paragraph
        // separators would break the name in lists.
        switch (QChar::category(codePoint)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            result += QLatin1Char('_');
            continue;
        default:
            break;
        }
        if (isForbidden(codePoint))
            result += QLatin1Char('_');
        else
            result += QString::fromUcs4(&codePoint, 1);
    }
    return result;
}

bool isDotOrSpace(QChar c)
{
    return c == QLatin1Char('.') || c.isSpace();
}

// Windows drops trailing dots and spaces, so "a.txt." would land on "a.txt";
// a leading dot hides the file on Unix and a leading space hides that dot.
// Any white space counts, the ideographic space too.
QString withoutOuterDotsAndSpaces(const QString& name)
{
    int first = 0;
    int end = name.size();
    while (first < end && isDotOrSpace(name.at(first)))
        ++first;
    while (end > first && isDotOrSpace(name.at(end - 1)))
        --end;
    return name.mid(first, end - first);
}

QString orFallback(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("attachment") : name;
}

// Device names Windows opens instead of a file, whatever the extension.
bool isReservedDeviceName(const QString& name)
{
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[1-9¹²³]|LPT[1-9¹²³])$"),
        QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name.section(QLatin1Char('.'), 0, 0).trimmed()).hasMatch();
}

int utf8Size(QStringView text)
{
    return text.toUtf8().size();
}

// The longest start of `text` that fits in `budget` UTF-8 bytes without
// splitting a character.
QString utf8Prefix(const QString& text, int budget)
{
    int end = 0;
    int bytes = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                          text.at(end + 1).isLowSurrogate();
        const int units = pair ? 2 : 1;
        bytes += utf8Size(QStringView(text).mid(end, units));
        if (bytes > budget)
            break;
        end += units;
    }
    return text.left(end);
}

// `name` with `suffix` inserted before its extension, cut to the file-system
// limit. The extension survives the cut, so that the saved file opens as
// what the message list announced; only a name whose extension leaves no room
// for any of the base is cut as a whole.
QString fittedName(const QString& name, const QString& suffix)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString extension = name.mid(dot);
        const QString base =
            utf8Prefix(name.left(dot), maxFileNameBytes - utf8Size(QString(suffix + extension)));
        if (!base.isEmpty())
            return base + suffix + extension;
    }
    // The cut can leave trailing dots or spaces that Windows would drop.
    return withoutOuterDotsAndSpaces(utf8Prefix(name, maxFileNameBytes - utf8Size(suffix))) +
           suffix;
}

QString candidateName(const QString& name, int index)
{
    return index == 0 ? name : fittedName(name, QStringLiteral(" (%1)").arg(index));
}

QString writeFailure(const QFileDevice& file)
{
    // Without a recorded error Qt's text is a bare "Unknown error".
    return file.error() == QFileDevice::NoError
               ? texts::attachmentWriteFailed
               : texts::attachmentWriteFailedPrefix + file.errorString();
}

// A short write records no error; writing the rest again either goes on or
// fails with the system's reason (a full disk, a size limit).
bool writeAll(QFile& file, const QByteArray& data)
{
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 count = file.write(data.constData() + written, data.size() - written);
        if (count <= 0)
            return false;
        written += count;
    }
    return file.flush();
}

QString writeNewFile(QFile& file, const QByteArray& data)
{
    if (writeAll(file, data)) {
        file.close();
        return {};
    }
    const QString error = writeFailure(file);
    file.close();
    file.remove();
    return error;
}

} // namespace

QString safeFileName(const QString& name)
{
    const QString cleaned = orFallback(withoutOuterDotsAndSpaces(
        replaceUnsafeCharacters(name.normalized(QString::NormalizationForm_C))));
    const QString safe = fittedName(cleaned, QString());
    // Checked after the cut, which can bare a device name that longer text
    // had hidden ("CON" followed by many spaces and more text).
    return isReservedDeviceName(safe) ? fittedName(QLatin1Char('_') + safe, QString()) : safe;
}

QString saveToDownloads(const QString& folder, const QString& name, const QByteArray& data,
                        QString& path)
{
    if (folder.isEmpty() || !QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return texts::downloadsFolderUnavailable;
    const QDir directory(folder);
    const QString safeName = safeFileName(name);
    for (int index = 0; index < maxNameCandidates; ++index) {
        const QString candidate = directory.absoluteFilePath(candidateName(safeName, index));
        QFile file(candidate);
        // NewOnly fails instead of following a symbolic link or truncating.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QString error = writeNewFile(file, data);
            if (error.isEmpty())
                path = QFileInfo(candidate).absoluteFilePath();
            return error;
        }
        const QFileInfo existing(candidate);
        if (!existing.exists() && !existing.isSymLink())
            return writeFailure(file);
    }
    return texts::tooManySameNames;
}

} // namespace quillbrook
