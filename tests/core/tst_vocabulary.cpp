// The vocabulary's stored forms: the numbers of the account document, the
// texts of the pending_folders table and the message list's column numbers.

#include "Vocabulary.h"

#include <QTest>

using namespace quillbrook;

class VocabularyTest : public QObject
{
    Q_OBJECT

private slots:
    // These stored integers are part of the saved account document, so the rows fix the mapping in
    // both directions; renumbering would misread existing documents.
    void authenticationNumbers_data()
    {
        QTest::addColumn<Authentication>("authentication");
        QTest::addColumn<int>("stored");
        QTest::newRow("PLAIN") << Authentication::Plain << 0;
        QTest::newRow("LOGIN") << Authentication::Login << 1;
        QTest::newRow("OAuth 2") << Authentication::OAuth2 << 2;
    }

    void authenticationNumbers()
    {
        QFETCH(Authentication, authentication);
        QFETCH(int, stored);
        QCOMPARE(storedAuthentication(authentication), stored);
        QCOMPARE(authenticationFromStored(stored), authentication);
        // isKnown must accept every value that has a stored number.
        QVERIFY(isKnown(authentication));
    }

    void encryptionNumbers_data()
    {
        QTest::addColumn<Encryption>("encryption");
        QTest::addColumn<int>("stored");
        QTest::newRow("none") << Encryption::None << 0;
        QTest::newRow("TLS") << Encryption::Tls << 1;
        QTest::newRow("STARTTLS") << Encryption::StartTls << 2;
    }

    void encryptionNumbers()
    {
        QFETCH(Encryption, encryption);
        QFETCH(int, stored);
        QCOMPARE(storedEncryption(encryption), stored);
        QCOMPARE(encryptionFromStored(stored), encryption);
        QVERIFY(isKnown(encryption));
    }

    // Numbers outside the sets survive reading, so that validation can
    // name them, and are never taken for a known value.
    void unknownStoredNumbers()
    {
        // -1 lies below the known set, and 3 and 7 lie above it. Reading such a number and writing
        // it back returns the same number instead of clamping it to a known value.
        for (int stored : {-1, 3, 7}) {
            QVERIFY(!isKnown(authenticationFromStored(stored)));
            QVERIFY(!isKnown(encryptionFromStored(stored)));
            QCOMPARE(storedAuthentication(authenticationFromStored(stored)), stored);
            QCOMPARE(storedEncryption(encryptionFromStored(stored)), stored);
        }
    }

    // The four modes cover each pairing of scope (one folder or all) with range (recent or full),
    // and the two predicates answer independently of each other.
    void syncModes_data()
    {
        QTest::addColumn<SyncMode>("mode");
        QTest::addColumn<bool>("recent");
        QTest::addColumn<bool>("singleFolder");
        QTest::newRow("FullFolder") << SyncMode::FullFolder << false << true;
        QTest::newRow("RecentAll") << SyncMode::RecentAll << true << false;
        QTest::newRow("FullAll") << SyncMode::FullAll << false << false;
        QTest::newRow("RecentFolder") << SyncMode::RecentFolder << true << true;
    }

    void syncModes()
    {
        QFETCH(SyncMode, mode);
        QFETCH(bool, recent);
        QFETCH(bool, singleFolder);
        QCOMPARE(isRecentMode(mode), recent);
        QCOMPARE(isSingleFolderMode(mode), singleFolder);
    }

    // Columns 3 to 6 map to their sort keys and back. Any other column falls back to Date,
    // including badge column 0, 7 past the end and -1 for no column. Date maps to column 6, so an
    // unknown column's round trip lands on the date column.
    void sortKeyColumns_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<MessageSortKey>("key");
        QTest::addColumn<int>("backToColumn");
        QTest::newRow("subject") << 3 << MessageSortKey::Subject << 3;
        QTest::newRow("sender name") << 4 << MessageSortKey::SenderName << 4;
        QTest::newRow("sender address") << 5 << MessageSortKey::SenderAddress << 5;
        QTest::newRow("date") << 6 << MessageSortKey::Date << 6;
        QTest::newRow("a badge column sorts by date") << 0 << MessageSortKey::Date << 6;
        QTest::newRow("beyond the last column") << 7 << MessageSortKey::Date << 6;
        QTest::newRow("no column") << -1 << MessageSortKey::Date << 6;
    }

    void sortKeyColumns()
    {
        QFETCH(int, column);
        QFETCH(MessageSortKey, key);
        QFETCH(int, backToColumn);
        QCOMPARE(sortKeyForColumn(column), key);
        QCOMPARE(columnForSortKey(key), backToColumn);
    }

    // These texts are what the pending_folders table stores, so they must stay stable and
    // lower-case.
    void folderOperationTexts_data()
    {
        QTest::addColumn<FolderOperation>("operation");
        QTest::addColumn<QString>("text");
        QTest::newRow("create") << FolderOperation::Create << QStringLiteral("create");
        QTest::newRow("rename") << FolderOperation::Rename << QStringLiteral("rename");
        QTest::newRow("delete") << FolderOperation::Delete << QStringLiteral("delete");
        QTest::newRow("delete-empty")
            << FolderOperation::DeleteEmpty << QStringLiteral("delete-empty");
    }

    void folderOperationTexts()
    {
        QFETCH(FolderOperation, operation);
        QFETCH(QString, text);
        QCOMPARE(folderOperationText(operation), text);
        // The output starts at a value different from the expected one, so a parse that reports
        // success without writing it would be caught.
        FolderOperation read = operation == FolderOperation::Create ? FolderOperation::Rename
                                                                    : FolderOperation::Create;
        QVERIFY(folderOperationFromText(text, read));
        QCOMPARE(read, operation);
    }

    void unknownFolderOperationTexts()
    {
        // Parsing is exact: a capitalised name, a trailing space or empty text is rejected.
        for (const QString& text : {QStringLiteral("copy"), QStringLiteral("Create"),
                                    QStringLiteral("delete "), QString()}) {
            FolderOperation read = FolderOperation::Rename;
            // On failure the function returns false and leaves the output untouched; the Rename
            // set beforehand detects any write.
            QVERIFY2(!folderOperationFromText(text, read), qPrintable(text));
            QCOMPARE(read, FolderOperation::Rename);
        }
    }
};

QTEST_GUILESS_MAIN(VocabularyTest)
#include "tst_vocabulary.moc"
