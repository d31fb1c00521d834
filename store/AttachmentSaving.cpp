#include "AttachmentSaving.h"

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
        const QChar::Category category = QChar::category(codePoint);
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            isForbidden(codePoint))
            result += QLatin1Char('_');
        else
            result += QString::fromUcs4(&codePoint, 1);
    }
    return result;
}

// Windows drops trailing dots and spaces, so "a.txt." would land on "a.txt".
QString withoutTrailingDotsAndSpaces(QString name)
{
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return name;
}

QString orFallback(const QString& name)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
               ? QStringLiteral("attachment")
               : name;
}

// Device names Windows opens instead of a file, whatever the extension.
bool isReservedDeviceName(const QString& name)
{
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[1-9¹²³]|LPT[1-9¹²³])$"),
        QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name.section(QLatin1Char('.'), 0, 0).trimmed()).hasMatch();
}

QString candidateName(const QString& name, int index)
{
    if (index == 0)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension.
    const bool splits = dot > 0;
    const QString base = splits ? name.left(dot) : name;
    const QString extension = splits ? name.mid(dot) : QString();
    return base + QStringLiteral(" (%1)").arg(index) + extension;
}

QString writeNewFile(QFile& file, const QByteArray& data)
{
    if (file.write(data) == data.size() && file.flush()) {
        file.close();
        return {};
    }
    const QString error = file.errorString();
    file.close();
    file.remove();
    return error.isEmpty() ? QStringLiteral("添付ファイルを書き込めません。") : error;
}

} // namespace

QString safeFileName(const QString& name)
{
    QString safe = replaceUnsafeCharacters(name.normalized(QString::NormalizationForm_C));
    safe = orFallback(withoutTrailingDotsAndSpaces(safe.trimmed()));
    if (isReservedDeviceName(safe))
        safe.prepend(QLatin1Char('_'));
    safe.truncate(maxFileNameLength);
    // Half of a surrogate pair would be no character at all.
    if (!safe.isEmpty() && QChar(safe.back()).isHighSurrogate())
        safe.chop(1);
    safe = orFallback(withoutTrailingDotsAndSpaces(safe));
    // Cutting can bare a device name that longer text had hidden
    // ("CON" followed by many spaces and more text).
    if (isReservedDeviceName(safe))
        safe.prepend(QLatin1Char('_'));
    return safe;
}

QString saveToDownloads(const QString& folder, const QString& name, const QByteArray& data,
                        QString& path)
{
    if (folder.isEmpty() || !QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return QStringLiteral("Downloads保存先を作成できません。");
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
            return file.errorString();
    }
    return QStringLiteral("同名ファイルが多すぎるため保存できません。");
}

} // namespace quillbrook
