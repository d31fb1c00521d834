#pragma once

#include <QObject>
#include <QSet>

namespace quillbrook {

// Swallows Return and Enter while an input method is composing in a watched
// editor, and in the same turn of the event loop as the commit: the key that
// confirms a kana-kanji conversion must never also send a mail or start a
// search. Some input methods deliver that key after the commit event.
class InputMethodGuard : public QObject
{
    Q_OBJECT

public:
    explicit InputMethodGuard(QObject* parent = nullptr);

    void watch(QWidget* editor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSet<QObject*> composing;
    QSet<QObject*> justCommitted;
};

} // namespace quillbrook
