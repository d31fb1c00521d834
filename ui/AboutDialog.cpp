/*
 * Shows the program name and version, a selectable build line, and a list of licence documents.
 * The list comes from a catalog in the compiled-in resources and sits beside a text pane that
 * renders the selected document. The catalog gives each entry's title and file name; selecting an
 * entry loads that file, as Markdown when the name ends in .md, and sets the document's base URL.
 * Clicked links resolve against that base: web links open in the system browser, links to another
 * catalog file select that entry and scroll to its anchor, and anything else is ignored. The
 * resources are registered first in the constructor, before anything is read.
 */
#include "AboutDialog.h"

#include "BuildIdentity.h"
#include "UiTexts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>

static void registerLicenseResources()
{
    // Once per process; the bundle lives in a static library.
    static const bool registered = [] {
        // The initializer of the static runs on the first call only, so later dialogs skip the
        // registration.
        Q_INIT_RESOURCE(licenses);
        return true;
    }();
    Q_UNUSED(registered)
}

namespace quillbrook {

// A licence document may reference images or other files; none is loaded.
class LicenseBrowser : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    registerLicenseResources();
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(texts::about::title);
    resize(860, 600);
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(
        QStringLiteral("Quillbrook %1").arg(QCoreApplication::applicationVersion()), this);
    // Plain text, so the version string is shown literally and never read as markup.
    name->setTextFormat(Qt::PlainText);
    // A fixed vertical policy keeps both labels at their text height, leaving the extra height to
    // the splitter, which is added with stretch 1.
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* identity =
        new QLabel(texts::about::buildIdentity.arg(QStringLiteral(QUILLBROOK_BUILD_DATE),
                                                   QStringLiteral(QUILLBROOK_REVISION)),
                   this);
    identity->setObjectName(QStringLiteral("buildIdentity"));
    identity->setTextFormat(Qt::PlainText);
    identity->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    identity->setWordWrap(true);
    identity->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    items = new QListWidget(splitter);
    items->setObjectName(QStringLiteral("licenseItems"));
    // Titles are long ("KIMAP 22.12.3 (KDE PIM) — copyright …"): wrap them
    // rather than cut them off.
    items->setWordWrap(true);
    items->setTextElideMode(Qt::ElideNone);
    items->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    browser = new LicenseBrowser(splitter);
    browser->setObjectName(QStringLiteral("licenseText"));
    browser->setReadOnly(true);
    // Links neither navigate the browser nor open outside it; only the anchorClicked handler,
    // openLicenseLink, acts on them.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    // Only the text pane grows when the dialog widens, and the list starts at about a third of the
    // width.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({280, 560});
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(name);
    layout->addWidget(identity);
    layout->addWidget(splitter, 1);
    layout->addWidget(buttons);

    // A missing catalog, or one that is not a JSON array, leaves the list empty. Entries that lack
    // a title or file become items with empty strings.
    QFile catalog(QStringLiteral(":/licenses/catalog.json"));
    if (catalog.open(QIODevice::ReadOnly)) {
        const QJsonArray entries = QJsonDocument::fromJson(catalog.readAll()).array();
        for (const QJsonValue& value : entries) {
            const QJsonObject entry = value.toObject();
            auto* item =
                new QListWidgetItem(entry.value(QStringLiteral("title")).toString(), items);
            // The file name is stored in UserRole, where showLicenseItem and openLicenseLink read
            // it back.
            item->setData(Qt::UserRole, entry.value(QStringLiteral("file")).toString());
            item->setToolTip(item->text());
        }
    }
    connect(items, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current) { showLicenseItem(current); });
    connect(browser, &QTextBrowser::anchorClicked, this, &AboutDialog::openLicenseLink);
    // Selecting row 0 after the connection above fires currentItemChanged, so the first document
    // is shown at once.
    if (items->count() > 0)
        items->setCurrentRow(0);
    else
        browser->setPlainText(texts::about::licensesMissing);
}

QUrl AboutDialog::documentUrl(const QString& file)
{
    // Every document maps to one qrc URL, for example "a b.md" to qrc:/licenses/a%20b.md;
    // openLicenseLink compares resolved link targets against these URLs.
    return QUrl(QStringLiteral("qrc:/licenses/") + file, QUrl::TolerantMode);
}

void AboutDialog::showLicenseItem(QListWidgetItem* item)
{
    if (!item) {
        browser->clear();
        return;
    }
    const QString file = item->data(Qt::UserRole).toString();
    const QUrl url = documentUrl(file);
    // QFile reads resources by paths that start with ":", so the qrc URL's path is turned back
    // into one. The path is fully decoded, so escaped characters in the file name match the real
    // resource.
    QFile document(QLatin1Char(':') + url.path(QUrl::FullyDecoded));
    if (!document.open(QIODevice::ReadOnly)) {
        browser->setPlainText(texts::about::licensesUnreadable);
        return;
    }
    const QString text = QString::fromUtf8(document.readAll());
    if (file.endsWith(QStringLiteral(".md"), Qt::CaseInsensitive))
        browser->setMarkdown(text);
    else
        browser->setPlainText(text);
    // The base URL lets relative links in this document resolve to its neighbours under
    // qrc:/licenses/.
    browser->document()->setBaseUrl(url);
    browser->document()->setMetaInformation(QTextDocument::DocumentUrl, url.toString());
}

void AboutDialog::openLicenseLink(const QUrl& url)
{
    // For example, a link "other.txt#s2" clicked in qrc:/licenses/a.md resolves to
    // qrc:/licenses/other.txt#s2.
    const QUrl resolved = browser->document()->baseUrl().resolved(url);
    const QString scheme = resolved.scheme();
    if (scheme == QStringLiteral("https") || scheme == QStringLiteral("http")) {
        QDesktopServices::openUrl(resolved);
        return;
    }
    // The fragment is dropped only for the comparison; resolved keeps it for the scroll below.
    QUrl target = resolved;
    target.setFragment(QString());
    for (int row = 0; row < items->count(); ++row) {
        QListWidgetItem* item = items->item(row);
        if (documentUrl(item->data(Qt::UserRole).toString()) != target)
            continue;
        // Selecting the item loads its document through currentItemChanged first, so the anchor is
        // looked up in the new text. A link that matches no entry does nothing.
        items->setCurrentItem(item);
        if (resolved.hasFragment())
            browser->scrollToAnchor(resolved.fragment());
        return;
    }
}

} // namespace quillbrook
