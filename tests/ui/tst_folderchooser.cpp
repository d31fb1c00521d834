// The folder chooser of the move actions: what typing leaves in the list,
// and that the keyboard alone chooses a folder or cancels.

#include "FolderChooserDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quillbrook;

namespace {

// Eight choices: the first has an empty path shown as the top-level label, and the others are
// Latin, nested and Japanese names that the filter rows below match against.
QList<FolderChoice> choices()
{
    QList<FolderChoice> result;
    for (const char* path : {"", "INBOX", "Archive", "Projects", "Projects/2024", "仕事/報告書",
                             "仕事/請求書", "カタログ"}) {
        const QString text = QString::fromUtf8(path);
        // Each choice holds the path, the text shown and an empty icon; only the empty path gets a
        // shown text that differs from its path.
        result.append({text, text.isEmpty() ? QStringLiteral("（最上位）") : text, QIcon()});
    }
    return result;
}

QLineEdit* filterOf(FolderChooserDialog& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("folderChooserFilter"));
}

QListView* listOf(FolderChooserDialog& dialog)
{
    return dialog.findChild<QListView*>(QStringLiteral("folderChooserList"));
}

// Reads the shown text of every row of whatever model the list view holds, so it sees the rows
// that are left after filtering.
QStringList shownTexts(FolderChooserDialog& dialog)
{
    QStringList texts;
    const QAbstractItemModel* model = listOf(dialog)->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->index(row, 0).data().toString());
    return texts;
}

// Text as an input method hands it over once the user confirms it.
void commitText(QWidget* field, const QString& text)
{
    // A commit string with no preedit reaches the field as input-method text, the way an input
    // method delivers confirmed Japanese, rather than as key events.
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(field, &event);
}

} // namespace

class FolderChooserTest : public QObject
{
    Q_OBJECT

private slots:
    void filtering_data();
    void filtering();
    void keyboardAlone_data();
    void keyboardAlone();
    void startsInTheFilterField();
};

// Matching ignores case, finds the typed text anywhere in the shown name, and folds full-width
// Latin and half-width kana onto their usual forms. The first row left becomes current; with no
// rows left nothing is current.
void FolderChooserTest::filtering_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("current");
    QTest::newRow("nothing typed lists all")
        << QString() << QStringList{QStringLiteral("（最上位）"),    QStringLiteral("INBOX"),
                                    QStringLiteral("Archive"),       QStringLiteral("Projects"),
                                    QStringLiteral("Projects/2024"), QStringLiteral("仕事/報告書"),
                                    QStringLiteral("仕事/請求書"),   QStringLiteral("カタログ")}
        << QStringLiteral("（最上位）");
    QTest::newRow("letter case ignored")
        << QStringLiteral("PROJ")
        << QStringList{QStringLiteral("Projects"), QStringLiteral("Projects/2024")}
        << QStringLiteral("Projects");
    QTest::newRow("inside a name")
        << QStringLiteral("chiv") << QStringList{QStringLiteral("Archive")}
        << QStringLiteral("Archive");
    QTest::newRow("japanese") << QStringLiteral("請求")
                              << QStringList{QStringLiteral("仕事/請求書")}
                              << QStringLiteral("仕事/請求書");
    QTest::newRow("japanese parent")
        << QStringLiteral("仕事")
        << QStringList{QStringLiteral("仕事/報告書"), QStringLiteral("仕事/請求書")}
        << QStringLiteral("仕事/報告書");
    QTest::newRow("full-width latin")
        << QStringLiteral("ｉｎｂｏｘ") << QStringList{QStringLiteral("INBOX")}
        << QStringLiteral("INBOX");
    QTest::newRow("half-width kana")
        << QStringLiteral("ｶﾀﾛｸﾞ") << QStringList{QStringLiteral("カタログ")}
        << QStringLiteral("カタログ");
    QTest::newRow("no match") << QStringLiteral("zzz") << QStringList() << QString();
}

void FolderChooserTest::filtering()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    QFETCH(QString, current);
    FolderChooserDialog dialog(QStringLiteral("フォルダへ移動"), choices());
    // The field must keep exactly the committed text, with none of the folding used for matching
    // applied to it.
    commitText(filterOf(dialog), typed);
    QCOMPARE(filterOf(dialog)->text(), typed);
    QCOMPARE(shownTexts(dialog), shown);
    QCOMPARE(listOf(dialog)->currentIndex().data().toString(), current);
    auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    // OK is enabled exactly when a row is current.
    QCOMPARE(ok->isEnabled(), !current.isEmpty());
    // Enter with nothing listed chooses nothing.
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    // Enter in the filter field accepts only when some row is current.
    QTest::keyClick(filterOf(dialog), Qt::Key_Return);
    QCOMPARE(accepted.count(), current.isEmpty() ? 0 : 1);
}

// Every key goes to the filter field. Arrows move the current row while focus stays in the field
// and stop at either end, and Enter or Return accepts the current row.
void FolderChooserTest::keyboardAlone_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("type and enter") << QStringLiteral("arch") << QList<int>{Qt::Key_Return} << true
                                    << QStringLiteral("Archive");
    QTest::newRow("down to the second match")
        << QStringLiteral("pro") << QList<int>{Qt::Key_Down, Qt::Key_Enter} << true
        << QStringLiteral("Projects/2024");
    QTest::newRow("down past the end stays on the last")
        << QStringLiteral("pro") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return} << true
        << QStringLiteral("Projects/2024");
    QTest::newRow("up again") << QStringLiteral("pro")
                              << QList<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_Return} << true
                              << QStringLiteral("Projects");
    // With nothing typed, Down and then Up come back to the first row, the top-level choice, whose
    // chosen folder is the empty path.
    QTest::newRow("the top level by arrows alone")
        << QString() << QList<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_Return} << true << QString();
    QTest::newRow("escape cancels")
        << QStringLiteral("arch") << QList<int>{Qt::Key_Escape} << false << QString();
}

void FolderChooserTest::keyboardAlone()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, keys);
    QFETCH(bool, accepted);
    QFETCH(QString, chosen);
    FolderChooserDialog dialog(QStringLiteral("フォルダへ移動"), choices());
    // finished fires once for both accept and reject and carries the result code.
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* filter = filterOf(dialog);
    QTest::keyClicks(filter, typed);
    // The rows store keys as int, and QTest needs them cast back to the Qt::Key enum.
    for (int key : keys)
        QTest::keyClick(filter, Qt::Key(key));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toInt(),
             accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    // Arrow and Enter keys must leave the typed text unchanged.
    QCOMPARE(filter->text(), typed);
    if (accepted)
        QCOMPARE(dialog.chosenFolder(), chosen);
}

// The filter field must hold focus when the dialog opens and keep it after a click into the list.
void FolderChooserTest::startsInTheFilterField()
{
    FolderChooserDialog dialog(QStringLiteral("フォルダへ移動"), choices());
    dialog.show();
    // Focus settles only once the window is active; QTRY_COMPARE keeps retrying until focus
    // reaches the field.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTRY_COMPARE(QApplication::focusWidget(), filterOf(dialog));
    // A click into the list leaves typing with the field.
    QTest::mouseClick(listOf(dialog)->viewport(), Qt::LeftButton, Qt::NoModifier,
                      listOf(dialog)->visualRect(listOf(dialog)->model()->index(2, 0)).center());
    // The click lands on row 2, "Archive"; typing must still go to the field afterwards.
    QCOMPARE(QApplication::focusWidget(), filterOf(dialog));
}

QTEST_MAIN(FolderChooserTest)
#include "tst_folderchooser.moc"
