/*
 * Tracks the application's focus widget. When it is a QLineEdit or QPlainTextEdit, routes undo and
 * redo to it and reports its availability; otherwise falls back to the history's own state.
 * changed is emitted on every focus move, on edits that may alter availability, and when the
 * field's read-only state flips.
 */
#include "TextUndoRouter.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace quillbrook {

namespace {

QLineEdit* editableLine(QWidget* widget)
{
    auto* line = qobject_cast<QLineEdit*>(widget);
    // Read-only fields count as absent, so undo and redo go to the history instead.
    return line && !line->isReadOnly() ? line : nullptr;
}

QPlainTextEdit* editableText(QWidget* widget)
{
    auto* text = qobject_cast<QPlainTextEdit*>(widget);
    return text && !text->isReadOnly() ? text : nullptr;
}

} // namespace

TextUndoRouter::TextUndoRouter(QObject* parent) : QObject(parent)
{
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { follow(now); });
    follow(QApplication::focusWidget());
}

void TextUndoRouter::follow(QWidget* focus)
{
    // Drops the filter and every connection from the previous field to this router before
    // following the new one.
    if (field) {
        field->removeEventFilter(this);
        field->disconnect(this);
    }
    field = nullptr;
    // Any other focus widget, or none, leaves field null.
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        // A line edit tells no undo availability of its own; any edit may change it.
        connect(line, &QLineEdit::textChanged, this, &TextUndoRouter::changed);
        field = line;
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
        connect(text, &QPlainTextEdit::undoAvailable, this, &TextUndoRouter::changed);
        connect(text, &QPlainTextEdit::redoAvailable, this, &TextUndoRouter::changed);
        field = text;
    }
    // A composer locks its body while it sends, without moving the focus.
    if (field)
        field->installEventFilter(this);
    emit changed();
}

bool TextUndoRouter::eventFilter(QObject* watched, QEvent* event)
{
    // Only the followed field's ReadOnlyChange matters, and the event is never swallowed.
    if (watched == field && event->type() == QEvent::ReadOnlyChange)
        emit changed();
    return QObject::eventFilter(watched, event);
}

bool TextUndoRouter::apply(bool redo)
{
    if (QLineEdit* line = editableLine(field)) {
        // changed is emitted afterwards because a line edit signals only text changes, not undo
        // availability.
        redo ? line->redo() : line->undo();
    } else if (QPlainTextEdit* text = editableText(field)) {
        redo ? text->redo() : text->undo();
    } else {
        return false;
    }
    emit changed();
    return true;
}

std::pair<bool, bool> TextUndoRouter::available(bool historyCanUndo, bool historyCanRedo) const
{
    if (const QLineEdit* line = editableLine(field))
        return {line->isUndoAvailable(), line->isRedoAvailable()};
    if (const QPlainTextEdit* text = editableText(field))
        return {text->document()->isUndoAvailable(), text->document()->isRedoAvailable()};
    return {historyCanUndo, historyCanRedo};
}

} // namespace quillbrook
