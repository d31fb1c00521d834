#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

namespace quillbrook::test {

// Every file below `root` (hidden and system files included) whose bytes
// contain `needle`: where a secret must never be written in the clear.
inline QStringList filesContaining(const QString& root, const QByteArray& needle)
{
    QStringList found;
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

// Messages in a Maildir folder directory (its "cur" and "new") that are not
// marked deleted: what a server still holds after an expunge-free delete.
inline int undeletedInMaildir(const QString& folderDirectory)
{
    int count = 0;
    for (const char* sub : {"/cur", "/new"}) {
        const QStringList files = QDir(folderDirectory + QLatin1String(sub)).entryList(QDir::Files);
        for (const QString& file : files)
            count += !file.section(QStringLiteral(":2,"), 1).contains(QLatin1Char('T'));
    }
    return count;
}

// Points the home, XDG and D-Bus session variables into `home`, so that a
// test process finds no keyring, settings or bus of the machine. Call it
// before anything reads them: GLib caches the home directory.
inline void isolateHome(const QByteArray& home)
{
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/config");
    qputenv("XDG_DATA_HOME", home + "/data");
    qputenv("XDG_CACHE_HOME", home + "/cache");
    qputenv("XDG_RUNTIME_DIR", home + "/runtime");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus");
}

} // namespace quillbrook::test
