#pragma once

#include "Records.h"

#include <QUrl>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QSplitter;
class QToolButton;

namespace quillbrook {

class SafeBodyView;

// The current message: summary, attachments, the raw header block and the
// body, with a find bar for the body. It knows nothing about the store.
class MessageViewer : public QWidget
{
    Q_OBJECT

public:
    explicit MessageViewer(QWidget* parent = nullptr);

    void showEmpty();
    void showLoading();
    void showFailed();
    void showMessage(const MailRecord& message);
    void openFind();
    // Scrolls the body one page down; false when it is already at the end.
    bool scrollBodyPage();

    static QString summaryHtml(const MailRecord& message);

signals:
    void externalLinkRequested(QUrl url);
    void attachmentRequested(QString partId);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHeadersVisible(bool shown);
    void applyToggleStyle();
    void runFind();
    void stepFind(bool previous);
    void showCurrentMatch();
    void closeFind();
    void highlightVisibleMatches();
    void centerCurrentMatch();

    QLabel* summary = nullptr;
    QListWidget* attachmentList = nullptr;
    QToolButton* headerToggle = nullptr;
    QPlainTextEdit* headerPane = nullptr;
    QSplitter* headerBodySplitter = nullptr;
    SafeBodyView* body = nullptr;
    QWidget* findBar = nullptr;
    QLineEdit* findField = nullptr;
    QLabel* findCounter = nullptr;
    int currentMatchPosition = -1;
    int currentMatchNumber = 0;
    int matchCount = 0;
    QList<int> matchPositions;
    bool hasMessage = false;
    int headerHeight = 150;
};

} // namespace quillbrook
