/*
 * Shows one message at a time. The constructor builds a summary label, then an attachment list
 * above the headers and body in nested splitters, and a hidden find bar at the bottom. showMessage
 * fills these parts from a MailRecord; showEmpty, showLoading and showFailed clear them and put a
 * notice in the body. Every search, step and redraw works from the find state: match positions,
 * current match, its number and the count. runFind rebuilds that state on each text change, new
 * message or opening of the bar. highlightVisibleMatches and centerCurrentMatch do nothing while
 * the bar is hidden.
 */
#include "MessageViewer.h"

#include "DisplayText.h"
#include "SafeBodyView.h"
#include "TimeTexts.h"
#include "UiTexts.h"
#include "VisibleSplitter.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillbrook {

namespace {

QString emphasize(const QString& text, bool warn = false)
{
    if (text.isEmpty())
        return texts::viewer::emptyValue;
    // Judged on the text as received: a hidden character still makes an
    // address suspect after it is shown as a plain mark.
    bool nonAscii = false;
    for (const QChar c : text)
        nonAscii = nonAscii || c.unicode() >= 0x80;
    // Red is used only when the caller asks for a warning and some character lies outside ASCII;
    // the shown text is escaped, so the message cannot inject markup into the rich-text label.
    const QString colour = warn && nonAscii ? QStringLiteral("color:red;") : QString();
    return QStringLiteral("<span style=\"%1font-weight:bold\">%2</span>")
        .arg(colour, displayLine(text).toHtmlEscaped());
}

} // namespace

MessageViewer::MessageViewer(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* summaryBox = new QWidget(this);
    auto* summaryLayout = new QVBoxLayout(summaryBox);
    summaryLayout->setContentsMargins(4, 4, 4, 4);
    summary = new QLabel(summaryBox);
    summary->setObjectName(QStringLiteral("messageSummary"));
    summary->setTextFormat(Qt::RichText);
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summaryLayout->addWidget(summary);
    layout->addWidget(summaryBox);

    auto* attachmentSplitter = new VisibleSplitter(Qt::Vertical, this);
    attachmentSplitter->setObjectName(QStringLiteral("attachmentHeaderSplitter"));
    attachmentSplitter->setChildrenCollapsible(false);
    attachmentList = new QListWidget(attachmentSplitter);
    attachmentList->setObjectName(QStringLiteral("messageAttachments"));
    attachmentList->setViewMode(QListView::IconMode);
    attachmentList->setFlow(QListView::LeftToRight);
    attachmentList->setWrapping(true);
    attachmentList->setMinimumHeight(0);
    // Each attachment item carries its part id in Qt::UserRole, which both the click and the Enter
    // key send on.
    connect(attachmentList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        emit attachmentRequested(item->data(Qt::UserRole).toString());
    });

    auto* headerContainer = new QWidget(attachmentSplitter);
    auto* headerLayout = new QVBoxLayout(headerContainer);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    auto* toggleRow = new QHBoxLayout;
    headerToggle = new QToolButton(headerContainer);
    headerToggle->setObjectName(QStringLiteral("headerToggle"));
    headerToggle->setText(texts::viewer::headersHidden);
    headerToggle->setCheckable(true);
    headerToggle->setAutoRaise(true);
    headerToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QFont toggleFont = summary->font();
    // A font set in pixels has no point size, so the pixel size is scaled instead. For example,
    // 12pt becomes 8pt, and 14px becomes qRound(9.33) = 9px, never less than 1.
    if (toggleFont.pointSizeF() > 0)
        toggleFont.setPointSizeF(toggleFont.pointSizeF() * 2 / 3);
    else
        toggleFont.setPixelSize(qMax(1, qRound(toggleFont.pixelSize() * 2.0 / 3)));
    headerToggle->setFont(toggleFont);
    applyToggleStyle();
    connect(headerToggle, &QToolButton::toggled, this, &MessageViewer::setHeadersVisible);
    auto* line = new QFrame(headerContainer);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    toggleRow->addWidget(headerToggle);
    toggleRow->addWidget(line, 1);
    headerLayout->addLayout(toggleRow);

    headerBodySplitter = new VisibleSplitter(Qt::Vertical, headerContainer);
    headerBodySplitter->setObjectName(QStringLiteral("headerBodySplitter"));
    headerBodySplitter->setChildrenCollapsible(false);
    headerPane = new QPlainTextEdit(headerBodySplitter);
    headerPane->setObjectName(QStringLiteral("messageHeaders"));
    headerPane->setReadOnly(true);
    headerPane->setMinimumHeight(0);
    body = new SafeBodyView(headerBodySplitter);
    body->setObjectName(QStringLiteral("messageBody"));
    // The header pane keeps its size when the viewer grows, and the body takes the extra room.
    headerBodySplitter->setStretchFactor(0, 0);
    headerBodySplitter->setStretchFactor(1, 1);
    headerLayout->addWidget(headerBodySplitter);
    connect(body, &SafeBodyView::externalLinkRequested, this,
            &MessageViewer::externalLinkRequested);
    // A large body arrives in slices: find again once all of it is there.
    connect(body, &SafeBodyView::bodyComplete, this, [this] {
        if (findBar->isVisible() && !findField->text().isEmpty())
            runFind();
    });
    connect(body->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MessageViewer::highlightVisibleMatches);
    // A resize changes which part of the body is visible, so eventFilter redraws the match
    // highlights.
    body->viewport()->installEventFilter(this);

    // Initial heights only; with the stretch factors below, the attachment list keeps its height
    // and the header/body area grows.
    attachmentSplitter->setSizes({110, 400});
    attachmentSplitter->setStretchFactor(0, 0);
    attachmentSplitter->setStretchFactor(1, 1);
    layout->addWidget(attachmentSplitter, 1);

    findBar = new QWidget(this);
    findBar->setObjectName(QStringLiteral("bodySearchBar"));
    auto* findLayout = new QHBoxLayout(findBar);
    findLayout->setContentsMargins(4, 2, 4, 2);
    findCounter = new QLabel(texts::viewer::noMatches, findBar);
    findCounter->setObjectName(QStringLiteral("bodySearchCount"));
    findField = new QLineEdit(findBar);
    findField->setObjectName(QStringLiteral("bodySearchText"));
    findField->setAccessibleName(texts::accessible::bodySearch);
    findField->setMaximumWidth(240);
    findField->installEventFilter(this);
    // Enter on the focused attachment saves it as a click does.
    attachmentList->installEventFilter(this);
    auto* previousButton = new QToolButton(findBar);
    previousButton->setObjectName(QStringLiteral("bodySearchPrevious"));
    previousButton->setArrowType(Qt::UpArrow);
    previousButton->setToolTip(texts::viewer::previousMatch);
    previousButton->setAccessibleName(previousButton->toolTip());
    auto* nextButton = new QToolButton(findBar);
    nextButton->setObjectName(QStringLiteral("bodySearchNext"));
    nextButton->setArrowType(Qt::DownArrow);
    nextButton->setToolTip(texts::viewer::nextMatch);
    nextButton->setAccessibleName(nextButton->toolTip());
    auto* closeButton = new QToolButton(findBar);
    closeButton->setObjectName(QStringLiteral("bodySearchClose"));
    closeButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    closeButton->setToolTip(texts::viewer::closeFind);
    closeButton->setAccessibleName(closeButton->toolTip());
    findLayout->addWidget(findCounter);
    findLayout->addStretch();
    findLayout->addWidget(findField);
    findLayout->addWidget(previousButton);
    findLayout->addWidget(nextButton);
    findLayout->addWidget(closeButton);
    layout->addWidget(findBar);
    findBar->hide();
    connect(findField, &QLineEdit::textChanged, this, &MessageViewer::runFind);
    connect(previousButton, &QToolButton::clicked, this, [this] { stepFind(true); });
    connect(nextButton, &QToolButton::clicked, this, [this] { stepFind(false); });
    connect(closeButton, &QToolButton::clicked, this, &MessageViewer::closeFind);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The Escape shortcut fires anywhere inside the viewer, not just in the find field.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &MessageViewer::closeFind);

    // Must run last: it calls runFind, which reads the find field, counter and body created above.
    showEmpty();
}

void MessageViewer::showEmpty()
{
    summary->clear();
    attachmentList->clear();
    attachmentList->hide();
    headerToggle->setEnabled(false);
    headerPane->clear();
    headerPane->hide();
    body->setBodyText(texts::viewer::noMessage);
    // With hasMessage false, runFind finds nothing, so the counter reads zero matches and earlier
    // highlights are cleared.
    hasMessage = false;
    runFind();
}

void MessageViewer::showLoading()
{
    showEmpty();
    // showEmpty resets everything first, so the notice replaces the no-message text.
    body->setBodyText(texts::viewer::loading);
}

void MessageViewer::showFailed()
{
    showEmpty();
    body->setBodyText(texts::viewer::loadFailed);
}

void MessageViewer::showMessage(const MailRecord& message)
{
    hasMessage = true;
    // Old positions and highlights are dropped before the new text goes in, so none are drawn on
    // the new body.
    matchPositions.clear();
    body->setExtraSelections({});
    attachmentList->clear();
    for (const MailAttachment& attachment : message.attachments) {
        auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_FileIcon),
                                         attachment.name.isEmpty() ? texts::unnamedAttachment
                                                                   : displayLine(attachment.name));
        item->setData(Qt::UserRole, attachment.part);
        item->setToolTip(texts::viewer::saveToDownloads);
        attachmentList->addItem(item);
    }
    attachmentList->setVisible(!message.attachments.isEmpty());
    summary->setText(summaryHtml(message));
    headerToggle->setEnabled(true);
    headerPane->setPlainText(message.headerText);
    // The header pane follows the toggle, so a user who opened the headers sees them on the next
    // message too.
    headerPane->setVisible(headerToggle->isChecked());
    QStringList texts;
    for (const MailBodyPart& part : message.bodyParts)
        texts.append(part.text);
    // Body parts are shown in order, separated by a blank line. runFind then searches the new text
    // for whatever is in the find field.
    body->setBodyText(texts.join(QStringLiteral("\n\n")));
    runFind();
}

QString MessageViewer::summaryHtml(const MailRecord& message)
{
    QStringList recipients;
    for (const QString& address : message.to)
        recipients.append(emphasize(address, true));
    // With no recipients, the field shows the same placeholder as any other empty value.
    const QString to =
        recipients.isEmpty() ? emphasize(QString()) : recipients.join(QStringLiteral(", "));
    // Only addresses get the non-ASCII warning; subject, date and sender name are emphasized
    // plainly.
    return texts::viewer::summary.arg(
        emphasize(message.subject), emphasize(formatListDate(message.date, true)),
        emphasize(message.fromName), emphasize(message.fromAddress, true), to);
}

void MessageViewer::openFind()
{
    // The bar is shown before runFind, because highlighting and centring skip their work while the
    // bar is hidden.
    findBar->show();
    runFind();
    findField->setFocus(Qt::ShortcutFocusReason);
    findField->selectAll();
}

bool MessageViewer::scrollBodyPage()
{
    QScrollBar* bar = body->verticalScrollBar();
    // No message, or already at the bottom: the caller gets false and can act on it, since nothing
    // is scrolled.
    if (!hasMessage || bar->value() >= bar->maximum())
        return false;
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    return true;
}

void MessageViewer::setHeadersVisible(bool shown)
{
    // Only a positive height is remembered, so hiding an already collapsed pane keeps the earlier
    // height.
    if (!shown && headerBodySplitter->sizes().value(0) > 0)
        headerHeight = headerBodySplitter->sizes().value(0);
    headerPane->setVisible(shown);
    headerToggle->setText(shown ? texts::viewer::headersShown : texts::viewer::headersHidden);
    if (shown) {
        const int total = headerBodySplitter->height();
        // The stored height is capped at half the splitter. With 150 stored, a 200-pixel splitter
        // gives 100 and 100, and a 600-pixel one gives 150 and 450. The body always gets at least
        // 1.
        const int height = qMin(headerHeight, total / 2);
        headerBodySplitter->setSizes({height, qMax(1, total - height)});
    }
}

void MessageViewer::applyToggleStyle()
{
    headerToggle->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; }"
                       "QToolButton:enabled { color: palette(window-text); }"
                       "QToolButton:hover:enabled { background: palette(midlight); }"));
}

void MessageViewer::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // headerToggle is null until the constructor creates it, so a palette change before then is
    // skipped. The style sheet names palette roles, so it is set again whenever the palette
    // changes.
    if (event->type() == QEvent::PaletteChange && headerToggle)
        applyToggleStyle();
}

bool MessageViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == attachmentList && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QListWidgetItem* item = attachmentList->currentItem();
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && item) {
            emit attachmentRequested(item->data(Qt::UserRole).toString());
            return true;
        }
    }
    if (watched == findField && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter steps to the next match, Shift+Enter to the previous one; the event is
            // consumed so the line edit does not handle it.
            stepFind(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            closeFind();
            return true;
        }
    }
    if (watched == body->viewport() && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &MessageViewer::highlightVisibleMatches);
    return QWidget::eventFilter(watched, event);
}

void MessageViewer::runFind()
{
    currentMatchPosition = -1;
    currentMatchNumber = 0;
    matchCount = 0;
    matchPositions.clear();
    body->setExtraSelections({});
    QTextCursor cursor = body->textCursor();
    cursor.clearSelection();
    body->setTextCursor(cursor);
    const QString needle = findField->text();
    if (hasMessage && !needle.isEmpty()) {
        const QString text = body->document()->toPlainText();
        int from = 0;
        // Case-insensitive and non-overlapping: "aa" in "aaaa" matches at 0 and 2, not 1.
        // Positions come out ascending, which the lower_bound in highlightVisibleMatches relies
        // on.
        while ((from = text.indexOf(needle, from, Qt::CaseInsensitive)) >= 0) {
            matchPositions.append(from);
            from += needle.size();
        }
    }
    matchCount = matchPositions.size();
    // Shown when nothing is found. With one or more matches, showCurrentMatch replaces it with the
    // numbered text, starting at match 1.
    findCounter->setText(texts::viewer::matchesNoneCurrent.arg(matchCount));
    if (matchCount > 0) {
        currentMatchNumber = 1;
        currentMatchPosition = matchPositions.first();
        showCurrentMatch();
    }
}

void MessageViewer::stepFind(bool previous)
{
    if (matchCount == 0)
        return;
    // Wraps at both ends: with 3 matches, next from 3 goes to 1 and previous from 1 goes to 3.
    if (previous)
        currentMatchNumber = currentMatchNumber <= 1 ? matchCount : currentMatchNumber - 1;
    else
        currentMatchNumber = currentMatchNumber >= matchCount ? 1 : currentMatchNumber + 1;
    currentMatchPosition = matchPositions.at(currentMatchNumber - 1);
    showCurrentMatch();
}

void MessageViewer::showCurrentMatch()
{
    QTextCursor cursor = body->textCursor();
    cursor.setPosition(currentMatchPosition);
    // The text cursor is moved to the start of the match with nothing selected; the highlighting
    // comes from extra selections.
    body->setTextCursor(cursor);
    highlightVisibleMatches();
    centerCurrentMatch();
    // The layout of a freshly set text may not be final yet; centre again.
    QTimer::singleShot(0, this, &MessageViewer::centerCurrentMatch);
    findCounter->setText(texts::viewer::matches.arg(currentMatchNumber).arg(matchCount));
}

void MessageViewer::closeFind()
{
    findBar->hide();
    // The match positions stay, but highlightVisibleMatches does nothing while the bar is hidden,
    // so scrolling draws no highlights.
    body->setExtraSelections({});
    body->setFocus(Qt::OtherFocusReason);
}

void MessageViewer::highlightVisibleMatches()
{
    if (!findBar->isVisible() || matchPositions.isEmpty())
        return;
    const int length = findField->text().size();
    // Starting one match length before the first visible position also catches a match that begins
    // just above the viewport and runs into it.
    const int top = qMax(0, body->cursorForPosition(QPoint(0, 0)).position() - length);
    const QPoint bottomRight(body->viewport()->width() - 1, body->viewport()->height() - 1);
    const int bottom = body->cursorForPosition(bottomRight).position();
    QList<QTextEdit::ExtraSelection> selections;
    auto first = std::lower_bound(matchPositions.cbegin(), matchPositions.cend(), top);
    for (auto it = first; it != matchPositions.cend() && *it <= bottom; ++it) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(body->document());
        selection.cursor.setPosition(*it);
        selection.cursor.setPosition(*it + length, QTextCursor::KeepAnchor);
        // The current match is drawn white on blue, the others on pink. Only matches in the
        // visible range get a selection.
        if (*it == currentMatchPosition) {
            selection.format.setBackground(Qt::blue);
            selection.format.setForeground(Qt::white);
        } else {
            selection.format.setBackground(QColor(QStringLiteral("#ffc0cb")));
        }
        selections.append(selection);
    }
    body->setExtraSelections(selections);
}

void MessageViewer::centerCurrentMatch()
{
    if (!hasMessage || currentMatchPosition < 0 || !findBar->isVisible())
        return;
    QTextCursor cursor(body->document());
    cursor.setPosition(currentMatchPosition);
    const int centre = body->cursorRect(cursor).center().y();
    QScrollBar* bar = body->verticalScrollBar();
    // cursorRect gives the match's place within the viewport; adding the current scroll value and
    // subtracting half the viewport height aims the match at the middle of the view.
    bar->setValue(centre + bar->value() - body->viewport()->height() / 2);
    highlightVisibleMatches();
}

} // namespace quillbrook
