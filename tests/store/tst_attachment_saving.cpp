/*
 * Tests how attachments are saved into a downloads folder at three levels: the name cleaner
 * quillbrook::safeFileName, the file writer quillbrook::saveToDownloads, and the asynchronous
 * AccountRepository calls that save a part or given bytes and then record and reload history.
 * Before every test function and data row, init picks a fresh subfolder of one shared temporary
 * directory, so files and the SQLite store never carry over between runs. Repository tests first
 * open the store through openRepository. They then watch the attachmentStarted, attachmentSaved
 * and historyLoaded signals through SignalLog and read the downloads table directly with
 * Inspector. A few tests change process-wide state (file-size limit, SIGXFSZ handler, a tmpfs
 * mount) and put it back before their checks.
 */
#include "AccountRepository.h"
#include "AttachmentSaving.h"
#include "MessageParser.h"
#include "StoreConnection.h"
#include "StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/resource.h>

using quillbrook::AccountRepository;
using quillbrook::DownloadEntry;
using quillbrook::MailRecord;
using storetest::Inspector;
using storetest::SignalLog;

namespace {

// Account id put on every test record; it must come back unchanged in DownloadEntry::account and
// is also written into the hand-made history rows.
const QString accountId = QStringLiteral("0d0d0d0d-0000-4000-8000-00000000000d");
// Exact error text that saveToDownloads returns when the target folder cannot be created;
// folderCannotBeCreated compares against it verbatim.
const QString cannotCreate = QStringLiteral("Downloads保存先を作成できません。");
// Attachment payload with non-text bytes after the text, so the saved file only matches if base64
// decoding restores binary data exactly.
const QByteArray pdfBytes = QByteArrayLiteral("%PDF-1.4 not really\n\x01\x02\x03");

// A message with a text part and a PDF attachment (its part identifier is 1.2).
QByteArray messageWithAttachment()
{
    // The PDF part is sent base64-encoded, so the file on disk must equal pdfBytes and not the
    // encoded text that appears in the message.
    return QByteArrayLiteral("From: a@example.org\r\nTo: b@example.org\r\nSubject: Invoice\r\n"
                             "MIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                             "--b1\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
                             "--b1\r\nContent-Type: application/pdf\r\n"
                             "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n") +
           pdfBytes.toBase64() + QByteArrayLiteral("\r\n--b1--\r\n");
}

// Builds a record as if it came from the store. The folder and storageFolder differ so
// saveAttachmentPart can see that the history entry takes storageFolder. The uidValidity 3 and uid
// 17 must reappear in the saved entry.
MailRecord sourceMessage()
{
    MailRecord record;
    record.accountId = accountId;
    record.folder = QStringLiteral("INBOX");
    record.storageFolder = QStringLiteral("Archive");
    record.uidValidity = 3;
    record.uid = 17;
    // Parsing fills the record's attachment list and subject, which saveAttachmentPart checks (one
    // attachment, subject from the message header).
    quillbrook::copyContentBlock(quillbrook::parseReceivedMessage(messageWithAttachment()), record);
    return record;
}

// Lists hidden and system entries as well, so a leftover dot-file or a dangling link still counts.
// Sorting by name lets results be compared with sorted expectations. A folder that does not exist
// gives an empty list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name);
}

// Returns the error text, or an empty string on success. On success, path receives the absolute
// path of the written file; on failure the tests expect it to stay empty.
QString save(const QString& folder, const QString& name, const QByteArray& data, QString& path)
{
    return quillbrook::saveToDownloads(folder, name, data, path);
}

} // namespace

// QTest runs each private slot as a test. init runs before each one, cleanup runs after, and every
// slot with a matching _data function runs once per data row.
class AttachmentSavingTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void safeFileName_data();
    void safeFileName();
    void sameNameThreeTimes_data();
    void sameNameThreeTimes();
    void namesStayInsideTheFolder_data();
    void namesStayInsideTheFolder();
    void existingLinkNotFollowed();
    void tooManyNames();
    void folderCannotBeCreated_data();
    void folderCannotBeCreated();
    void failedWriteLeavesNoFile_data();
    void failedWriteLeavesNoFile();
    void saveAttachmentPart();
    void saveGivenData();
    void unknownPart();
    void historyNotRecorded();
    void fullFilesystem();
    void historyOrder();

private:
    // Creates the repository on the per-test store path and returns it only after it has finished
    // opening.
    std::unique_ptr<AccountRepository> openRepository();

    // One temporary directory for the whole test object; it and everything the tests wrote are
    // removed when the object is destroyed.
    QTemporaryDir root;
    // Per-test downloads folder path. init does not create the folder, so several tests check that
    // saving creates it or, on early failure, does not.
    QString downloads;
    // Per-test SQLite file used both by the repository and by Inspector for direct queries.
    QString path;
};

// Runs before every data row too, so each row writes into an empty, unique folder. Expected entry
// lists can therefore be exact.
void AttachmentSavingTest::init()
{
    const QString run = storetest::newId();
    downloads = root.filePath(run + QStringLiteral("/Downloads"));
    path = root.filePath(run + QStringLiteral("/store.sqlite"));
}

// Nothing to undo per test; files stay until root is removed at the end.
void AttachmentSavingTest::cleanup() {}

std::unique_ptr<AccountRepository> AttachmentSavingTest::openRepository()
{
    auto repository = std::make_unique<AccountRepository>(path);
    // The open rewrites the schema version; a test connection must not race with it.
    storetest::RepositoryProbe probe(*repository);
    // Blocks until the repository reports its open result, so later Inspector statements and
    // requests see the finished schema.
    probe.waitForOutcome();
    return repository;
}

// Each row pairs a raw attachment name with the exact name the cleaner must produce.
void AttachmentSavingTest::safeFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    // Fallback used when nothing usable is left after cleaning.
    const QString attachment = QStringLiteral("attachment");

    QTest::newRow("plain") << QStringLiteral("report.pdf") << QStringLiteral("report.pdf");
    QTest::newRow("Japanese") << QStringLiteral("報告書 2024.xlsx")
                              << QStringLiteral("報告書 2024.xlsx");
    // Each of the nine characters becomes one underscore, and the dot before the extension is left
    // alone.
    QTest::newRow("nine forbidden characters")
        << QStringLiteral("a<b>c:d\"e/f\\g|h?i*j.txt") << QStringLiteral("a_b_c_d_e_f_g_h_i_j.txt");
    // Tab, U+0001, DEL and U+009F each turn into one underscore: a, _, b, _, c, _, d, _ then .txt.
    QTest::newRow("control characters")
        << QStringLiteral("a\tb") + QChar(0x01) + QStringLiteral("c") + QChar(0x7f) +
               QStringLiteral("d") + QChar(0x9f) + QStringLiteral(".txt")
        << QStringLiteral("a_b_c_d_.txt");
    // CR and LF are replaced one by one, giving two underscores rather than one.
    QTest::newRow("line break") << QStringLiteral("a\r\nb.txt") << QStringLiteral("a__b.txt");
    // Invisible format characters are replaced rather than dropped, so a right-to-left override
    // cannot make "fdp.exe" display reversed while hiding that it was there.
    QTest::newRow("format characters")
        << QStringLiteral("a") + QChar(0x200b) + QStringLiteral("b") + QChar(0x202e) +
               QStringLiteral("fdp.exe")
        << QStringLiteral("a_b_fdp.exe");
    QTest::newRow("right-to-left override")
        << QStringLiteral("invoice_\u202Efdp.exe") << QStringLiteral("invoice__fdp.exe");
    QTest::newRow("bidirectional isolates")
        << QStringLiteral("a\u2066b\u2069.txt") << QStringLiteral("a_b_.txt");
    QTest::newRow("zero-width characters")
        << QStringLiteral("a\u200Bb\u200Dc\uFEFF.txt") << QStringLiteral("a_b_c_.txt");
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("a\u2028b\u2029c.txt") << QStringLiteral("a_b_c.txt");
    // An embedded NUL is replaced like any control character, and the text after it is kept
    // instead of being cut off.
    QTest::newRow("nul character") << QStringLiteral("nul") + QChar(0) + QStringLiteral("byte.exe")
                                   << QStringLiteral("nul_byte.exe");
    // The code point beyond the BMP is a surrogate pair in QString, yet it becomes a single
    // underscore, so the cleaner works on whole code points.
    QTest::newRow("format character beyond the BMP")
        << QStringLiteral("x") + QString::fromUcs4(U"\U000E0041") + QStringLiteral(".txt")
        << QStringLiteral("x_.txt");
    // A decomposed e plus combining acute is composed to the single precomposed character.
    QTest::newRow("composed to NFC") << QStringLiteral("e") + QChar(0x0301) + QStringLiteral(".txt")
                                     << QString(QChar(0x00e9)) + QStringLiteral(".txt");
    QTest::newRow("surrounding spaces")
        << QStringLiteral("  name.txt  ") << QStringLiteral("name.txt");
    // Dots and spaces are stripped from the end repeatedly until neither remains.
    QTest::newRow("trailing dots and spaces")
        << QStringLiteral("name.txt. . .") << QStringLiteral("name.txt");
    // These rows clean down to nothing and all fall back to the fixed name.
    QTest::newRow("only dots and spaces") << QStringLiteral(". . . ") << attachment;
    QTest::newRow("dot") << QStringLiteral(".") << attachment;
    QTest::newRow("dot dot") << QStringLiteral("..") << attachment;
    QTest::newRow("empty") << QString() << attachment;
    QTest::newRow("only spaces") << QStringLiteral("   ") << attachment;
    // A leading dot is removed so the saved file is not hidden. The next row shows leading spaces
    // are trimmed before that check.
    QTest::newRow("hidden name") << QStringLiteral(".bashrc") << QStringLiteral("bashrc");
    QTest::newRow("space before a hidden name")
        << QStringLiteral(" .profile") << QStringLiteral("profile");
    // The ideographic space counts as whitespace for trimming; the following row mixes it with
    // dots at the end.
    QTest::newRow("trailing ideographic space")
        << QStringLiteral("報告書\u3000") << QStringLiteral("報告書");
    QTest::newRow("ideographic space after the extension")
        << QStringLiteral("報告書.pdf\u3000.") << QStringLiteral("報告書.pdf");

    // Windows device names get an underscore in front. The match ignores case and everything from
    // the first dot, as Com1.tar.gz shows.
    QTest::newRow("CON") << QStringLiteral("CON") << QStringLiteral("_CON");
    QTest::newRow("con with extension") << QStringLiteral("con.txt") << QStringLiteral("_con.txt");
    QTest::newRow("Com1 with two extensions")
        << QStringLiteral("Com1.tar.gz") << QStringLiteral("_Com1.tar.gz");
    // Superscript one, two and three also count as device numbers after COM and LPT.
    QTest::newRow("LPT with superscript one")
        << QStringLiteral("LPT") + QChar(0x00b9) + QStringLiteral(".txt")
        << QStringLiteral("_LPT") + QChar(0x00b9) + QStringLiteral(".txt");
    QTest::newRow("COM with superscript three")
        << QStringLiteral("com") + QChar(0x00b3) << QStringLiteral("_com") + QChar(0x00b3);
    QTest::newRow("CONIN$") << QStringLiteral("CONIN$.log") << QStringLiteral("_CONIN$.log");
    QTest::newRow("conout$") << QStringLiteral("conout$") << QStringLiteral("_conout$");
    // Spaces between a device name and the extension still leave it reserved.
    QTest::newRow("reserved before spaces")
        << QStringLiteral("nul .txt") << QStringLiteral("_nul .txt");
    // Only the exact device names are reserved: COM0 and CONSOLE pass unchanged.
    QTest::newRow("COM0 is allowed") << QStringLiteral("COM0.txt") << QStringLiteral("COM0.txt");
    QTest::newRow("CONSOLE is allowed")
        << QStringLiteral("CONSOLE.txt") << QStringLiteral("CONSOLE.txt");
    // Cutting to 255 bytes leaves AUX followed by spaces, and stripping those spaces bares a
    // device name. The device check must run after the cut.
    QTest::newRow("reserved name bared by the cut")
        << QStringLiteral("AUX") + QString(300, QLatin1Char(' ')) + QStringLiteral("x")
        << QStringLiteral("_AUX");
    // The result is exactly 255 bytes: underscore, CON, 247 spaces and .txt. The prefix is counted
    // inside the limit, and spaces before the extension are kept.
    QTest::newRow("reserved name bared by the cut before an extension")
        << QStringLiteral("CON") + QString(300, QLatin1Char(' ')) + QStringLiteral("x.txt")
        << QStringLiteral("_CON") + QString(247, QLatin1Char(' ')) + QStringLiteral(".txt");

    // File systems count bytes: 255 of them in UTF-8.
    QTest::newRow("184 characters are not cut")
        << QStringLiteral("Invoice-") + QString(168, QLatin1Char('0')) + QStringLiteral(".exe.pdf")
        << QStringLiteral("Invoice-") + QString(168, QLatin1Char('0')) + QStringLiteral(".exe.pdf");
    // 296 + 4 = 300 bytes, so the base is cut to 251 and the extension kept: 251 + 4 = 255.
    QTest::newRow("300 bytes keep the extension")
        << QString(296, QLatin1Char('n')) + QStringLiteral(".txt")
        << QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
    // Only the last extension survives; the ".exe" is cut away with the base.
    QTest::newRow("only the last extension is kept")
        << QString(300, QLatin1Char('n')) + QStringLiteral(".exe.pdf")
        << QString(251, QLatin1Char('n')) + QStringLiteral(".pdf");
    const QString kanji = QStringLiteral("資");
    // The character is 3 bytes in UTF-8: 90 × 3 + 5 = 275 is too long. 83 × 3 + 5 = 254 fits,
    // while 84 would give 257.
    QTest::newRow("Japanese over 255 bytes") << kanji.repeated(90) + QStringLiteral(".xlsx")
                                             << kanji.repeated(83) + QStringLiteral(".xlsx");
    // 85 × 3 = 255 bytes, exactly the limit, so nothing is cut.
    QTest::newRow("Japanese of 85 characters fits") << kanji.repeated(85) << kanji.repeated(85);
    QTest::newRow("no extension") << QString(300, QLatin1Char('a'))
                                  << QString(255, QLatin1Char('a'));
    // U+1F600 is 4 bytes in UTF-8 and two UTF-16 units in QString.
    const QString pair = QString::fromUcs4(U"\U0001F600");
    // 254 + 4 = 258 exceeds the limit, so the whole character is dropped, never half of it.
    QTest::newRow("four-byte character across the cut")
        << QString(254, QLatin1Char('a')) + pair + QString(20, QLatin1Char('b'))
        << QString(254, QLatin1Char('a'));
    // 251 + 4 = 255 fits exactly, so the character stays and all the b's go.
    QTest::newRow("four-byte character before the cut")
        << QString(251, QLatin1Char('a')) + pair + QString(20, QLatin1Char('b'))
        << QString(251, QLatin1Char('a')) + pair;
    // 62 × 4 + 4 = 252 fits; a 63rd character would make 256.
    QTest::newRow("four-byte characters before an extension")
        << pair.repeated(70) + QStringLiteral(".txt") << pair.repeated(62) + QStringLiteral(".txt");
    // The ".bbb…" extension alone is over 255 bytes, so it is not kept and the whole name is cut
    // plainly at 255.
    QTest::newRow("extension too long to keep")
        << QStringLiteral("a.") + QString(300, QLatin1Char('b'))
        << QStringLiteral("a.") + QString(253, QLatin1Char('b'));
    // The plain cut ends in ". ", which trailing-dot stripping then removes, leaving 253 a's.
    QTest::newRow("cut leaves trailing dots")
        << QString(253, QLatin1Char('a')) + QStringLiteral(". .") + QString(300, QLatin1Char('b'))
        << QString(253, QLatin1Char('a'));

    // Slashes become underscores first, giving ".._evil.txt", and the leading dots are then
    // removed.
    QTest::newRow("parent path") << QStringLiteral("../evil.txt") << QStringLiteral("_evil.txt");
    QTest::newRow("absolute path")
        << QStringLiteral("/etc/passwd") << QStringLiteral("_etc_passwd");
    // The colon and both backslashes each become an underscore.
    QTest::newRow("Windows path") << QStringLiteral("C:\\Windows\\evil.dll")
                                  << QStringLiteral("C__Windows_evil.dll");
}

// Besides the exact result, each row checks the byte limit and that cleaning is idempotent. It
// then saves the raw name to confirm saveToDownloads applies the same cleaning and the file system
// accepts the name.
void AttachmentSavingTest::safeFileName()
{
    QFETCH(QString, name);
    const QString safe = quillbrook::safeFileName(name);
    QTEST(safe, "safe");
    QVERIFY(safe.toUtf8().size() <= quillbrook::maxFileNameBytes);
    // Cleaning an already clean name must change nothing, so saving a name twice never drifts.
    QCOMPARE(quillbrook::safeFileName(safe), safe);
    // The file system takes the name as it is.
    QString writtenPath;
    // The save creates the missing downloads folder itself.
    QCOMPARE(save(downloads, name, QByteArrayLiteral("data"), writtenPath), QString());
    QCOMPARE(entriesOf(downloads), QStringList{safe});
    QCOMPARE(writtenPath, QDir(downloads).absoluteFilePath(safe));
}

// Each row lists the names the first three saves of one name must get; the counter goes before the
// last extension.
void AttachmentSavingTest::sameNameThreeTimes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("written");
    QTest::newRow("with extension")
        << QStringLiteral("report.pdf")
        << QStringList{QStringLiteral("report.pdf"), QStringLiteral("report (1).pdf"),
                       QStringLiteral("report (2).pdf")};
    // The counter lands before ".gz", not before ".tar.gz".
    QTest::newRow("two dots") << QStringLiteral("logs.tar.gz")
                              << QStringList{QStringLiteral("logs.tar.gz"),
                                             QStringLiteral("logs.tar (1).gz"),
                                             QStringLiteral("logs.tar (2).gz")};
    QTest::newRow("leading dot dropped")
        << QStringLiteral(".profile")
        << QStringList{QStringLiteral("profile"), QStringLiteral("profile (1)"),
                       QStringLiteral("profile (2)")};
    // The counter fits into the 255 bytes by shortening the base.
    QTest::newRow("longest name")
        << QString(300, QLatin1Char('n')) + QStringLiteral(".txt")
        << QStringList{QString(251, QLatin1Char('n')) + QStringLiteral(".txt"),
                       QString(247, QLatin1Char('n')) + QStringLiteral(" (1).txt"),
                       QString(247, QLatin1Char('n')) + QStringLiteral(" (2).txt")};
    // With the counter: 82 × 3 + 4 + 4 = 254 fits, while 83 characters would give 257, so one more
    // character is dropped.
    const QString kanji = QStringLiteral("資");
    QTest::newRow("longest Japanese name")
        << kanji.repeated(90) + QStringLiteral(".pdf")
        << QStringList{kanji.repeated(83) + QStringLiteral(".pdf"),
                       kanji.repeated(82) + QStringLiteral(" (1).pdf"),
                       kanji.repeated(82) + QStringLiteral(" (2).pdf")};
    // 251 + 4 bytes of " (1)" = 255.
    QTest::newRow("longest name without extension")
        << QString(300, QLatin1Char('a'))
        << QStringList{QString(255, QLatin1Char('a')),
                       QString(251, QLatin1Char('a')) + QStringLiteral(" (1)"),
                       QString(251, QLatin1Char('a')) + QStringLiteral(" (2)")};
    QTest::newRow("no extension") << QStringLiteral("README")
                                  << QStringList{QStringLiteral("README"),
                                                 QStringLiteral("README (1)"),
                                                 QStringLiteral("README (2)")};
    // The fallback name takes counters like any other name.
    QTest::newRow("empty name") << QString()
                                << QStringList{QStringLiteral("attachment"),
                                               QStringLiteral("attachment (1)"),
                                               QStringLiteral("attachment (2)")};
}

// Each copy gets different contents (0, 1, 2), so an overwrite would show up in the byte check
// below.
void AttachmentSavingTest::sameNameThreeTimes()
{
    QFETCH(QString, name);
    QFETCH(QStringList, written);
    for (int copy = 0; copy < 3; ++copy) {
        QString writtenPath;
        QCOMPARE(save(downloads, name, QByteArray::number(copy), writtenPath), QString());
        QCOMPARE(writtenPath, QDir(downloads).absoluteFilePath(written.at(copy)));
    }
    // Sorted order differs from write order: a space (0x20) sorts before a dot (0x2E), so "report
    // (1).pdf" comes before "report.pdf".
    QStringList expected = written;
    expected.sort();
    QCOMPARE(entriesOf(downloads), expected);
    // Nothing was overwritten.
    for (int copy = 0; copy < 3; ++copy)
        QCOMPARE(storetest::fileBytes(QDir(downloads).filePath(written.at(copy))),
                 QByteArray::number(copy));
}

// The "absolute" row is empty because its absolute path depends on the per-test folder; the test
// builds it at run time.
void AttachmentSavingTest::namesStayInsideTheFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << QStringLiteral("../outside.txt");
    QTest::newRow("grandparent") << QStringLiteral("../../outside.txt");
    QTest::newRow("through a subfolder") << QStringLiteral("sub/../../outside.txt");
    QTest::newRow("backslashes") << QStringLiteral("..\\..\\outside.txt");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("absolute") << QString();
}

void AttachmentSavingTest::namesStayInsideTheFolder()
{
    QFETCH(QString, name);
    // The folder sits two levels down, so that "../" and "../../" name
    // directories the test can watch.
    const QString parent = QFileInfo(downloads).absolutePath();
    const QString grandparent = QFileInfo(parent).absolutePath();
    QVERIFY(QDir().mkpath(parent));
    // For the empty row, target is an absolute path into the parent folder.
    const QString target = name.isEmpty() ? parent + QStringLiteral("/outside.txt") : name;
    const QStringList parentBefore = entriesOf(parent);
    const QStringList grandparentBefore = entriesOf(grandparent);

    QString writtenPath;
    QCOMPARE(save(downloads, target, QByteArrayLiteral("data"), writtenPath), QString());
    // The file must land directly inside downloads, whatever the name tried to point at.
    QCOMPARE(QFileInfo(writtenPath).absolutePath(), QDir(downloads).absolutePath());
    QCOMPARE(entriesOf(downloads).size(), 1);
    // The parent gains only the newly created Downloads folder, and the grandparent gains nothing.
    QCOMPARE(entriesOf(parent), parentBefore + QStringList{QStringLiteral("Downloads")});
    QCOMPARE(entriesOf(grandparent), grandparentBefore);
}

// A dangling symbolic link already holds the name. The save must treat the name as taken and pick
// the next counter, and the link's target must never be created.
void AttachmentSavingTest::existingLinkNotFollowed()
{
    QVERIFY(QDir().mkpath(downloads));
    const QString target = QFileInfo(downloads).absolutePath() + QStringLiteral("/target.pdf");
    // QFile::link makes the second path a link to the first, which does not exist.
    QVERIFY(QFile::link(target, QDir(downloads).filePath(QStringLiteral("report.pdf"))));
    QString writtenPath;
    QCOMPARE(save(downloads, QStringLiteral("report.pdf"), pdfBytes, writtenPath), QString());
    QCOMPARE(QFileInfo(writtenPath).fileName(), QStringLiteral("report (1).pdf"));
    QVERIFY(!QFileInfo::exists(target));
}

// Fills every candidate name, x.txt then x (1).txt and on up to maxNameCandidates in total, all
// empty. The next save must fail without writing or replacing any of them.
void AttachmentSavingTest::tooManyNames()
{
    QVERIFY(QDir().mkpath(downloads));
    for (int index = 0; index < quillbrook::maxNameCandidates; ++index) {
        QFile file(QDir(downloads).filePath(index == 0 ? QStringLiteral("x.txt")
                                                       : QStringLiteral("x (%1).txt").arg(index)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QString writtenPath;
    QCOMPARE(save(downloads, QStringLiteral("x.txt"), QByteArrayLiteral("new"), writtenPath),
             QStringLiteral("同名ファイルが多すぎるため保存できません。"));
    QCOMPARE(entriesOf(downloads).size(), quillbrook::maxNameCandidates);
    QCOMPARE(storetest::fileBytes(QDir(downloads).filePath(QStringLiteral("x.txt"))), QByteArray());
}

// Three folder paths that cannot become a directory: empty, a path naming a regular file, and a
// path below that file.
void AttachmentSavingTest::folderCannotBeCreated_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("empty path") << QStringLiteral("empty");
    QTest::newRow("a regular file") << QStringLiteral("file");
    QTest::newRow("below a regular file") << QStringLiteral("below");
}

void AttachmentSavingTest::folderCannotBeCreated()
{
    QFETCH(QString, kind);
    // Tests run as root, so a file in the way, not permissions, stops creation.
    QVERIFY(QDir().mkpath(QFileInfo(downloads).absolutePath()));
    QFile blocker(downloads);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The blocker file at downloads serves both the "file" and "below" rows.
    const QString folder = kind == QLatin1String("empty")  ? QString()
                           : kind == QLatin1String("file") ? downloads
                                                           : downloads + QStringLiteral("/sub");
    QString writtenPath;
    QCOMPARE(save(folder, QStringLiteral("a.txt"), QByteArrayLiteral("data"), writtenPath),
             cannotCreate);
    // The blocker must still be an empty file afterwards, not replaced by a directory or written
    // to.
    QCOMPARE(writtenPath, QString());
    QCOMPARE(storetest::fileBytes(downloads), QByteArray());
}

// Two failure points: a file-size limit makes the write fail after the file is open (EFBIG), and
// an over-long path makes the open itself fail (ENAMETOOLONG).
void AttachmentSavingTest::failedWriteLeavesNoFile_data()
{
    QTest::addColumn<bool>("partWay");
    QTest::addColumn<int>("reason");
    QTest::newRow("write stops part-way") << true << int(EFBIG);
    QTest::newRow("open refused") << false << int(ENAMETOOLONG);
}

void AttachmentSavingTest::failedWriteLeavesNoFile()
{
    QFETCH(bool, partWay);
    QFETCH(int, reason);
    // Folders nested deep enough that the folder still has a path but no
    // file in it does.
    QString folder = downloads;
    // Appends path components of at most 200 characters until the folder path reaches 4000. The
    // folder can still be made, but adding the 204-character file name pushes the full path too
    // long to open.
    while (!partWay && folder.size() < 4000)
        folder +=
            QLatin1Char('/') + QString(qBound(1, 4000 - folder.size(), 200), QLatin1Char('d'));
    QVERIFY(QDir().mkpath(folder));
    // A file-size limit makes the write fail part-way; ignoring SIGXFSZ turns
    // the signal into a failing write instead of the end of the process.
    rlimit previous{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // 64 KiB, far below the 1 MiB payload, so the write stops part-way.
    limited.rlim_cur = 64 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString writtenPath;
    const QString error = save(folder, QString(200, QLatin1Char('f')) + QStringLiteral(".bin"),
                               QByteArray(1024 * 1024, 'x'), writtenPath);
    // The limit and handler are restored before any QCOMPARE, since a failing check returns from
    // the function at once.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    // The user reads why, in the system's words, after a Japanese text.
    QCOMPARE(error, QStringLiteral("添付ファイルを書き込めません: ") + qt_error_string(reason));
    QCOMPARE(writtenPath, QString());
    // A partly written file is removed, so the folder is left empty.
    QCOMPARE(entriesOf(folder), QStringList());
}

// saveAttachment works asynchronously. attachmentStarted carries the display name, and
// attachmentSaved carries the DownloadEntry and an error string that is empty on success.
void AttachmentSavingTest::saveAttachmentPart()
{
    auto repository = openRepository();
    SignalLog started(*repository, &AccountRepository::attachmentStarted);
    SignalLog saved(*repository, &AccountRepository::attachmentSaved);
    const MailRecord record = sourceMessage();
    QCOMPARE(record.attachments.size(), 1);
    repository->saveAttachment(record, QStringLiteral("1.2"), downloads);
    // Waits for the save signal, since the file is written off the calling path.
    QVERIFY(saved.waitFor());
    QCOMPARE(started.entries.size(), 1);
    QCOMPARE(started.entries.first().first().toString(), QStringLiteral("report.pdf"));
    QCOMPARE(saved.entries.first().at(1).toString(), QString());
    const DownloadEntry entry = saved.entries.first().at(0).value<DownloadEntry>();
    QCOMPARE(entry.path, QDir(downloads).absoluteFilePath(QStringLiteral("report.pdf")));
    QCOMPARE(storetest::fileBytes(entry.path), pdfBytes);
    QCOMPARE(entry.size, qint64(pdfBytes.size()));
    QCOMPARE(entry.mime, QStringLiteral("application/pdf"));
    QCOMPARE(entry.account, accountId);
    // The entry takes storageFolder, not folder.
    QCOMPARE(entry.folder, QStringLiteral("Archive"));
    QCOMPARE(entry.uidValidity, qint64(3));
    QCOMPARE(entry.uid, qint64(17));
    QCOMPARE(entry.subject, QStringLiteral("Invoice"));
    QCOMPARE(entry.savedAt.timeSpec(), Qt::UTC);
    QVERIFY(!entry.id.isEmpty());

    // Reloading the history shows the stored row keeps id, path, folder, timestamp and mime
    // unchanged.
    SignalLog history(*repository, &AccountRepository::historyLoaded);
    repository->loadHistory();
    QVERIFY(history.waitFor());
    const auto entries = history.entries.first().first().value<QList<DownloadEntry>>();
    QCOMPARE(entries.size(), 1);
    const DownloadEntry stored = entries.first();
    QCOMPARE(stored.id, entry.id);
    QCOMPARE(stored.path, entry.path);
    QCOMPARE(stored.folder, entry.folder);
    QCOMPARE(stored.savedAt, entry.savedAt);
    QCOMPARE(stored.mime, entry.mime);
}

// Saves given bytes with an empty name and an empty mime type, for a record with no storageFolder.
void AttachmentSavingTest::saveGivenData()
{
    auto repository = openRepository();
    SignalLog started(*repository, &AccountRepository::attachmentStarted);
    SignalLog saved(*repository, &AccountRepository::attachmentSaved);
    MailRecord record;
    record.accountId = accountId;
    record.folder = QStringLiteral("Drafts");
    record.subject = QStringLiteral("Draft");
    repository->saveAttachmentData(record, QString(), QString(), QByteArrayLiteral("bytes"),
                                   downloads);
    QVERIFY(saved.waitFor());
    // The started signal shows a display label, while the file on disk gets the fallback name
    // checked below.
    QCOMPARE(started.entries.first().first().toString(), QStringLiteral("添付ファイル"));
    QCOMPARE(saved.entries.first().at(1).toString(), QString());
    const DownloadEntry entry = saved.entries.first().at(0).value<DownloadEntry>();
    QCOMPARE(QFileInfo(entry.path).fileName(), QStringLiteral("attachment"));
    QCOMPARE(entry.folder, QStringLiteral("Drafts"));
    // Columns are joined with '|': an empty mime, the folder Drafts, and size 5, the length of
    // "bytes".
    QCOMPARE(Inspector(path).rows(QStringLiteral("SELECT mime,folder,size FROM downloads")),
             QStringList{QStringLiteral("|Drafts|5")});
}

// Part 1.3 does not exist. The save reports an error with an empty path, never emits
// attachmentStarted, and does not even create the downloads folder.
void AttachmentSavingTest::unknownPart()
{
    auto repository = openRepository();
    SignalLog started(*repository, &AccountRepository::attachmentStarted);
    SignalLog saved(*repository, &AccountRepository::attachmentSaved);
    repository->saveAttachment(sourceMessage(), QStringLiteral("1.3"), downloads);
    QVERIFY(saved.waitFor());
    QCOMPARE(saved.entries.first().at(1).toString(),
             QStringLiteral("添付ファイルが見つかりません。"));
    QCOMPARE(saved.entries.first().at(0).value<DownloadEntry>().path, QString());
    QVERIFY(started.entries.isEmpty());
    QVERIFY(!QFileInfo::exists(downloads));
}

// A trigger aborts every insert into downloads. The file is still written, and the error keeps its
// prefix and carries SQLite's message.
void AttachmentSavingTest::historyNotRecorded()
{
    auto repository = openRepository();
    // Inspector::exec returns an empty string when the statement succeeds.
    QCOMPARE(Inspector(path).exec(
                 QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON downloads BEGIN SELECT "
                                "RAISE(ABORT,'history refused'); END")),
             QString());
    SignalLog saved(*repository, &AccountRepository::attachmentSaved);
    repository->saveAttachment(sourceMessage(), QStringLiteral("1.2"), downloads);
    QVERIFY(saved.waitFor());
    const QString error = saved.entries.first().at(1).toString();
    QVERIFY2(error.startsWith(QStringLiteral("ファイルは保存しましたが履歴を保存できません: ")) &&
                 error.contains(QLatin1String("history refused")),
             qPrintable(error));
    // The file stays: it was written completely.
    const DownloadEntry entry = saved.entries.first().at(0).value<DownloadEntry>();
    QCOMPARE(storetest::fileBytes(entry.path), pdfBytes);
}

// Mounts a 64 KiB tmpfs over downloads to get a real ENOSPC. Without mount privileges the test is
// skipped.
void AttachmentSavingTest::fullFilesystem()
{
    QVERIFY(QDir().mkpath(downloads));
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=64k"), QStringLiteral("tmpfs"), downloads});
    if (!mount.waitForFinished() || mount.exitStatus() != QProcess::NormalExit ||
        mount.exitCode() != 0)
        QSKIP("cannot mount a small tmpfs here");
    // The scope guard unmounts even when a later check returns early.
    const auto unmount =
        qScopeGuard([this] { QProcess::execute(QStringLiteral("umount"), {downloads}); });

    auto repository = openRepository();
    SignalLog saved(*repository, &AccountRepository::attachmentSaved);
    // 1 MiB cannot fit in 64 KiB. The error must name ENOSPC, the partial file must be gone, and
    // no history row may exist.
    repository->saveAttachmentData(sourceMessage(), QStringLiteral("big.bin"), QString(),
                                   QByteArray(1024 * 1024, 'x'), downloads);
    QVERIFY(saved.waitFor());
    QCOMPARE(saved.entries.first().at(1).toString(),
             QStringLiteral("添付ファイルを書き込めません: ") + qt_error_string(ENOSPC));
    QCOMPARE(saved.entries.first().at(0).value<DownloadEntry>().path, QString());
    QCOMPARE(entriesOf(downloads), QStringList());
    QCOMPARE(Inspector(path).scalar(QStringLiteral("SELECT COUNT(*) FROM downloads")), qint64(0));
}

// Inserts three history rows directly, with values in column order. Two rows share one timestamp,
// and b is inserted before a.
void AttachmentSavingTest::historyOrder()
{
    auto repository = openRepository();
    const Inspector inspector(path);
    for (const QStringList& row :
         {QStringList{QStringLiteral("b"), QStringLiteral("2024-05-01T10:00:00.000Z")},
          QStringList{QStringLiteral("c"), QStringLiteral("2024-05-02T09:30:00.250Z")},
          QStringList{QStringLiteral("a"), QStringLiteral("2024-05-01T10:00:00.000Z")}}) {
        // The placeholders fill the id, the account and the saved-at text.
        QCOMPARE(inspector.exec(QStringLiteral("INSERT INTO downloads VALUES(?,?,'INBOX',1,2,"
                                               "'s','/p',3,?,'text/plain')"),
                                {row.at(0), accountId, row.at(1)}),
                 QString());
    }
    SignalLog history(*repository, &AccountRepository::historyLoaded);
    repository->loadHistory();
    QVERIFY(history.waitFor());
    QStringList order;
    const auto entries = history.entries.first().first().value<QList<DownloadEntry>>();
    for (const DownloadEntry& entry : entries)
        order.append(entry.id + QLatin1Char('@') + entry.savedAt.toString(Qt::ISODateWithMs));
    // Newest first; the two rows with equal timestamps come out by id (a before b), not in
    // insertion order.
    QCOMPARE(order, (QStringList{QStringLiteral("c@2024-05-02T09:30:00.250Z"),
                                 QStringLiteral("a@2024-05-01T10:00:00.000Z"),
                                 QStringLiteral("b@2024-05-01T10:00:00.000Z")}));
}

// Supplies main with a QCoreApplication and no GUI, then runs every test slot of the class.
QTEST_GUILESS_MAIN(AttachmentSavingTest)

#include "tst_attachment_saving.moc"
