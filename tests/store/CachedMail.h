/*
 * Builds test messages as real RFC 5322 text and writes them into a test database. CachedMail
 * holds the header and body values. rawSource turns them into CRLF-separated UTF-8 bytes.
 * cachedRecord parses those bytes into a MailRecord and adds the account, folder, UID validity and
 * flag bits. seedCachedMail writes each message's cache_messages row, and optionally its
 * cache_index row, from that record inside one transaction, so both rows derive from the same
 * parsed source.
 */
#pragma once

#include "MessageIndex.h"
#include "MessageParser.h"
#include "Records.h"
#include "StoreTestSupport.h"

#include <QDateTime>
#include <QList>
#include <QString>

// Cached messages built from real RFC 5322 sources, so that what the index
// says and what parsing the source gives always agree.
namespace storetest {

// Everything except folder, uid, flags, dateMs and subject has a usable default, so a case sets
// only what it varies.
struct CachedMail
{
    CachedMail() = default;
    // Leaves from, to and body at their defaults and the cc and threading fields empty, which
    // omits their headers.
    CachedMail(const QString& folder, qint64 uid, int flags, qint64 dateMs, const QString& subject)
        : folder(folder), uid(uid), flags(flags), dateMs(dateMs), subject(subject)
    {}

    QString folder;
    qint64 uid = 0;
    // Bit set tested against FlagSeen and FlagImportant in cachedRecord and stored unchanged in
    // the cache_messages row.
    int flags = 0;
    qint64 dateMs = 0; // no Date header when 0
    QString subject;
    QString from = QStringLiteral("Sender <sender@example.org>");
    QString to = QStringLiteral("user@example.org");
    // Empty means no Cc header. messageId, inReplyTo and references follow the same rule for their
    // headers.
    QString cc;
    QString body = QStringLiteral("Hello");
    QString messageId;
    QString inReplyTo;
    QString references;
};

// Header order is fixed: From, To, optional Cc, Subject, then the optional Date and threading
// headers, then the MIME headers, a blank line and the body with a trailing CRLF.
inline QByteArray rawSource(const CachedMail& mail)
{
    QString text = QStringLiteral("From: ") + mail.from + QStringLiteral("\r\nTo: ") + mail.to +
                   QStringLiteral("\r\n");
    if (!mail.cc.isEmpty())
        text += QStringLiteral("Cc: ") + mail.cc + QStringLiteral("\r\n");
    text += QStringLiteral("Subject: ") + mail.subject + QStringLiteral("\r\n");
    // The date is rendered in UTC in RFC 2822 form, so the text does not depend on the machine's
    // time zone.
    if (mail.dateMs > 0)
        text += QStringLiteral("Date: ") +
                QDateTime::fromMSecsSinceEpoch(mail.dateMs, Qt::UTC).toString(Qt::RFC2822Date) +
                QStringLiteral("\r\n");
    if (!mail.messageId.isEmpty())
        text += QStringLiteral("Message-ID: ") + mail.messageId + QStringLiteral("\r\n");
    if (!mail.inReplyTo.isEmpty())
        text += QStringLiteral("In-Reply-To: ") + mail.inReplyTo + QStringLiteral("\r\n");
    if (!mail.references.isEmpty())
        text += QStringLiteral("References: ") + mail.references + QStringLiteral("\r\n");
    // The declared charset is UTF-8 to match the toUtf8 encoding of the whole text below.
    text += QStringLiteral("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n") +
            mail.body + QStringLiteral("\r\n");
    return text.toUtf8();
}

// The record a synchronization would have staged for `mail`.
inline quillbrook::MailRecord cachedRecord(const QString& account, qint64 uidValidity,
                                           const CachedMail& mail)
{
    quillbrook::MailRecord record;
    record.accountId = account;
    record.folder = mail.folder;
    record.uidValidity = uidValidity;
    record.uid = mail.uid;
    record.seen = (mail.flags & quillbrook::FlagSeen) != 0;
    record.important = (mail.flags & quillbrook::FlagImportant) != 0;
    // The content fields come only from parsing rawSource, so the record matches what a parser
    // makes of the stored bytes.
    quillbrook::copyContentBlock(quillbrook::parseReceivedMessage(rawSource(mail)), record);
    return record;
}

// Writes the messages' source rows and, with `indexed`, their index rows, in
// one transaction. Returns the first error text.
inline QString seedCachedMail(const Inspector& inspector, const QString& account,
                              qint64 uidValidity, const QList<CachedMail>& mails,
                              bool indexed = true)
{
    // All inserts share one transaction, so a failure part-way leaves none of the batch behind.
    QSqlDatabase database = inspector.database();
    database.transaction();
    QString error;
    for (const CachedMail& mail : mails) {
        const quillbrook::MailRecord record = cachedRecord(account, uidValidity, mail);
        // Column order is account, folder, UID validity, uid, flags, then the raw bytes that came
        // out of parsing.
        error =
            inspector.exec(QStringLiteral("INSERT INTO cache_messages VALUES(?,?,?,?,?,?)"),
                           {account, mail.folder, uidValidity, mail.uid, mail.flags, record.raw});
        if (error.isEmpty() && indexed)
            error = inspector.exec(QStringLiteral("INSERT INTO cache_index VALUES(?,?,?,?,?,?,?)"),
                                   quillbrook::indexRowValues(record));
        if (!error.isEmpty())
            break;
    }
    // Commit is attempted only when every insert succeeded. A failed commit turns the driver's
    // text into the returned error, and any error leads to a rollback.
    if (error.isEmpty() && !database.commit())
        error = database.lastError().text();
    if (!error.isEmpty())
        database.rollback();
    return error;
}

} // namespace storetest
