/*
 * Data-driven checks of the folder-name helpers. folderMatches decides whether a name is the
 * folder itself or lies below it under a one-character separator. renamedFolder rewrites a name
 * whose leading folder is renamed. separatorFromText and separatorText convert between the stored
 * separator text and a QChar. Each *_data slot builds rows that its partner slot reads with QFETCH
 * and compares. Every call passes its separator through separatorFromText, so an empty string
 * becomes a null QChar, and the rows show that this limits matching to exact equality.
 */
#include "FolderNames.h"

#include <QTest>

using namespace quillbrook;

class FolderNamesTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows show that a match needs the folder followed by the separator, not just a shared
    // prefix. "AB" against "A" fails because the character after "A" is "B", not "/". Matching is
    // case-sensitive and uses only the given separator.
    void matches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<bool>("expected");

        const QString slash = QStringLiteral("/");
        QTest::newRow("itself") << QStringLiteral("A") << QStringLiteral("A") << slash << true;
        QTest::newRow("child") << QStringLiteral("A/x") << QStringLiteral("A") << slash << true;
        QTest::newRow("grandchild")
            << QStringLiteral("A/x/y") << QStringLiteral("A") << slash << true;
        QTest::newRow("sibling sharing the prefix")
            << QStringLiteral("AB") << QStringLiteral("A") << slash << false;
        QTest::newRow("sibling sharing the prefix and a child")
            << QStringLiteral("AB/x") << QStringLiteral("A") << slash << false;
        QTest::newRow("parent is not below its child")
            << QStringLiteral("A") << QStringLiteral("A/x") << slash << false;
        QTest::newRow("other letter case")
            << QStringLiteral("a/x") << QStringLiteral("A") << slash << false;
        QTest::newRow("other delimiter")
            << QStringLiteral("A.x") << QStringLiteral("A") << slash << false;
        QTest::newRow("dot delimiter") << QStringLiteral("INBOX.Work") << QStringLiteral("INBOX")
                                       << QStringLiteral(".") << true;
        // With a null separator a child path cannot be recognised, so "A/x" is not below "A" even
        // though it contains a slash.
        QTest::newRow("no delimiter: equality only")
            << QStringLiteral("A/x") << QStringLiteral("A") << QString() << false;
        QTest::newRow("no delimiter: itself")
            << QStringLiteral("A") << QStringLiteral("A") << QString() << true;
        // A trailing separator with nothing after it still counts as below the folder, so an empty
        // remainder is accepted.
        QTest::newRow("name is folder plus a bare delimiter")
            << QStringLiteral("A/") << QStringLiteral("A") << slash << true;
        // An empty folder does not act as a root: "A" is not reported as lying under it.
        QTest::newRow("empty folder is not everyone's parent")
            << QStringLiteral("A") << QString() << slash << false;
    }

    void matches()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QFETCH(QString, separator);
        QFETCH(bool, expected);
        // separatorFromText turns the column's text into the QChar the helper takes, so these rows
        // also exercise the null-separator path.
        QCOMPARE(folderMatches(name, folder, separatorFromText(separator)), expected);
    }

    // The matched leading folder is replaced by the new name and the rest after it is kept. For
    // example, "A/x/y" renamed from "A" to "B/C" gives "B/C" plus "/x/y". Names that folderMatches
    // would reject come back unchanged.
    void renamed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("expected");

        const QString slash = QStringLiteral("/");
        QTest::newRow("the folder itself") << QStringLiteral("A") << QStringLiteral("A")
                                           << QStringLiteral("C") << slash << QStringLiteral("C");
        QTest::newRow("a descendant keeps its rest")
            << QStringLiteral("A/x/y") << QStringLiteral("A") << QStringLiteral("B/C") << slash
            << QStringLiteral("B/C/x/y");
        QTest::newRow("moved up to the top level")
            << QStringLiteral("P/A/x") << QStringLiteral("P/A") << QStringLiteral("A") << slash
            << QStringLiteral("A/x");
        QTest::newRow("a sibling sharing the prefix is left alone")
            << QStringLiteral("AB/x") << QStringLiteral("A") << QStringLiteral("C") << slash
            << QStringLiteral("AB/x");
        QTest::newRow("an unrelated name is left alone")
            << QStringLiteral("Z") << QStringLiteral("A") << QStringLiteral("C") << slash
            << QStringLiteral("Z");
        QTest::newRow("without a delimiter only the folder itself")
            << QStringLiteral("A/x") << QStringLiteral("A") << QStringLiteral("C") << QString()
            << QStringLiteral("A/x");
        // Only a leading prefix is replaced; an occurrence of the folder deeper in the path, as in
        // "X/A/y", is not touched.
        QTest::newRow("prefix in the middle is not replaced")
            << QStringLiteral("X/A/y") << QStringLiteral("A") << QStringLiteral("C") << slash
            << QStringLiteral("X/A/y");
    }

    void renamed()
    {
        QFETCH(QString, name);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, separator);
        QFETCH(QString, expected);
        QCOMPARE(renamedFolder(name, from, to, separatorFromText(separator)), expected);
    }

    // Round trip of the separator: empty text yields a null QChar, which converts back to an empty
    // string. Longer text keeps only its first character, so "./" becomes ".".
    void separatorText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("roundTrip");
        QTest::addColumn<bool>("isNull");
        QTest::newRow("none") << QString() << QString() << true;
        QTest::newRow("slash") << QStringLiteral("/") << QStringLiteral("/") << false;
        QTest::newRow("only the first character counts")
            << QStringLiteral("./") << QStringLiteral(".") << false;
    }

    void separatorText()
    {
        QFETCH(QString, text);
        QFETCH(QString, roundTrip);
        QFETCH(bool, isNull);
        const QChar separator = separatorFromText(text);
        QCOMPARE(separator.isNull(), isNull);
        // The call is qualified because the slot itself is named separatorText and would hide the
        // namespace function during unqualified lookup.
        QCOMPARE(quillbrook::separatorText(separator), roundTrip);
    }
};

// Runs the slots with a QCoreApplication and no GUI; the moc include supplies the meta-object for
// the class declared in this .cpp.
QTEST_GUILESS_MAIN(FolderNamesTest)
#include "tst_foldernames.moc"
