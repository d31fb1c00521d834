// Undo and Redo of the main window between typing and the mail history: a
// focused editable field, in the window or in the composer, takes them; a
// field locked while its message is sent, or any other focus, leaves them to
// the history, whose state the window is told.

#include "ComposeDialog.h"
#include "MainWindow.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

using namespace quillbrook;

class TextUndoTest : public QObject
{
    Q_OBJECT

private slots:
    void undoGoesWhereTheFocusIs_data();
    void undoGoesWhereTheFocusIs();
};

void TextUndoTest::undoGoesWhereTheFocusIs_data()
{
    // Where the user types, then where the focus is when Undo is asked for.
    QTest::addColumn<QString>("field");
    // The composer sends its message right after the typing.
    QTest::addColumn<bool>("sending");
    QTest::addColumn<bool>("historyCanUndo");
    QTest::addColumn<bool>("undoEnabled");
    QTest::addColumn<bool>("historyAsked");
    QTest::addColumn<QString>("textAfterUndo");

    QTest::newRow("filter field") << "mailFilter" << false << true << true << false << QString();
    QTest::newRow("filter field, empty history")
        << "mailFilter" << false << false << true << false << QString();
    QTest::newRow("composer body") << "composeBody" << false << true << true << false << QString();
    QTest::newRow("composer body while sending")
        << "composeBody" << true << true << true << true << "typed";
    QTest::newRow("composer body while sending, empty history")
        << "composeBody" << true << false << false << false << "typed";
    QTest::newRow("message list") << "messageList" << false << true << true << true << QString();
    QTest::newRow("message list, empty history")
        << "messageList" << false << false << false << false << QString();
}

void TextUndoTest::undoGoesWhereTheFocusIs()
{
    QFETCH(QString, field);
    QFETCH(bool, sending);
    QFETCH(bool, historyCanUndo);
    QFETCH(bool, undoEnabled);
    QFETCH(bool, historyAsked);
    QFETCH(QString, textAfterUndo);

    MainWindow window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.setUndoRedoAvailable(historyCanUndo, false);
    auto* composer = new ComposeDialog(ComposeData(), &window, false, false);
    composer->setAttribute(Qt::WA_DeleteOnClose);
    QWidget* target = nullptr;
    if (field == QLatin1String("composeBody")) {
        composer->show();
        QVERIFY(QTest::qWaitForWindowActive(composer));
        target = composer->findChild<QPlainTextEdit*>(field);
    } else {
        target = window.findChild<QWidget*>(field);
    }
    QVERIFY(target);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    auto* undo = window.findChild<QAction*>(QStringLiteral("undoAction"));
    if (auto* line = qobject_cast<QLineEdit*>(target))
        QTest::keyClicks(line, QStringLiteral("typed"));
    else if (auto* text = qobject_cast<QPlainTextEdit*>(target))
        QTest::keyClicks(text, QStringLiteral("typed"));
    if (sending)
        composer->findChild<QAction*>(QStringLiteral("composeSend"))->trigger();

    QCOMPARE(undo->isEnabled(), undoEnabled);
    QSignalSpy historyRequests(&window, &MainWindow::undoRedoRequested);
    // As from the menu or the shortcut: a disabled action does nothing.
    if (undo->isEnabled())
        undo->trigger();
    QCOMPARE(historyRequests.size(), historyAsked ? 1 : 0);
    if (auto* line = qobject_cast<QLineEdit*>(target))
        QCOMPARE(line->text(), textAfterUndo);
    else if (auto* text = qobject_cast<QPlainTextEdit*>(target))
        QCOMPARE(text->toPlainText(), textAfterUndo);
    delete composer;
}

QTEST_MAIN(TextUndoTest)
#include "tst_textundo.moc"
