/*
 * Builds the shared help window and decides which page it shows. Instance creates the one window
 * on first use and registers its deletion for the end of the application. ShowHelp gets the
 * address from HelpAddress, sets the asking window as popup parent, shows the form and loads the
 * page, or a short explanation when there is no page. Pages are read through THelpBrowser, which
 * accepts only local files of limited size.
 */
#include "Common/Util/Ui/HelpForm.h"

#include "Common/Util/Ui/FormFactory.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Pages come from the help package on disk: nothing is fetched from the
// network, and a page larger than this is not shown.
constexpr qint64 kMaxPageSize = 8 * 1024 * 1024;

// A text browser whose resources load empty unless they are a local file no larger than
// kMaxPageSize; a remote address, a folder or an oversized file gives nothing.
class THelpBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override {
        if (!name.isLocalFile())
            return {};
        const QFileInfo info(name.toLocalFile());
        if (!info.isFile() || info.size() > kMaxPageSize)
            return {};
        return QTextBrowser::loadResource(type, name);
    }
};

} // namespace

THelpForm::THelpForm(QWidget* parent) : TFormEx(parent) {
    setObjectName(QStringLiteral("HelpForm"));
    setWindowTitle(QStringLiteral("Súgó"));
    // Qt::Window keeps it a top-level window even when it is given a parent.
    setWindowFlag(Qt::Window);
    WebBrowser = new THelpBrowser(this);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    // Links are not handed to the desktop's browser; a followed link goes through loadResource
    // like any page.
    WebBrowser->setOpenExternalLinks(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WebBrowser);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        PlaceOn(screen->availableGeometry());
    Loaded();
}

void THelpForm::PlaceOn(const QRect& workArea) {
    // Example: a work area at x 0, 1920 wide and 1040 high gives a window 640 wide at x 1280 with
    // the full height.
    const int width = workArea.width() / 3;
    setGeometry(workArea.x() + workArea.width() - width, workArea.top(), width, workArea.height());
}

namespace {

QPointer<THelpForm>& SharedHelpForm() {
    static QPointer<THelpForm> shared;
    return shared;
}

// Runs while the application object is destroyed, before the window system goes.
void DeleteSharedHelpForm() {
    // The QPointer is null once the window is gone, and deleting null does nothing.
    delete SharedHelpForm().data();
}

} // namespace

THelpForm* THelpForm::Instance() {
    QPointer<THelpForm>& shared = SharedHelpForm();
    if (shared == nullptr) {
        shared = new THelpForm();
        shared->SetUniqueInstance(true);
        // Registered again each time a new window is created, after an earlier one was deleted.
        qAddPostRoutine(DeleteSharedHelpForm);
    }
    return shared;
}

QUrl THelpForm::HelpAddress(const QWidget* window, const QString& helpFolder) {
    // Walks from the window up through its parents; the nearest one with a non-empty HelpKeyword
    // property decides.
    for (const QWidget* w = window; w != nullptr; w = w->parentWidget()) {
        const QString keyword = w->property("HelpKeyword").toString().trimmed();
        if (keyword.isEmpty())
            continue;
        QUrl url(keyword);
        // A relative keyword is resolved in the help folder, e.g. "orders.html" with "/opt/help"
        // gives /opt/help/orders.html; an absolute keyword, or any keyword without a folder, is
        // used as written.
        if (url.isRelative() && !helpFolder.isEmpty())
            return QUrl::fromLocalFile(QDir(helpFolder).absoluteFilePath(keyword));
        return url;
    }
    // Without a keyword the folder's index.html is shown; without a folder the address is empty.
    if (!helpFolder.isEmpty())
        return QUrl::fromLocalFile(QDir(helpFolder).absoluteFilePath(QStringLiteral("index.html")));
    return {};
}

void THelpForm::ShowHelp(QWidget* window, const QString& helpFolder) {
    THelpForm* form = Instance();
    // Help asked for on the help window itself starts the search from no window, which gives the
    // index page and no popup parent.
    if (window == form)
        window = nullptr;
    const QUrl address = HelpAddress(window, helpFolder);
    // Above the window it helps with: also usable while that one is modal.
    if (window != nullptr)
        SetPopupParent(form, window);
    form->show();
    BringToFront(form);
    // Without a page the window would stay blank: say why instead.
    if (address.isEmpty()) {
        form->WebBrowser->setHtml(
            QStringLiteral("<p>A súgó még nem érhető el: a súgó csomagja a bejelentkezés után "
                           "töltődik le.</p>"));
    } else if (address.isLocalFile() && !QFileInfo(address.toLocalFile()).isFile()) {
        // The missing file's path is HTML-escaped, so it is shown exactly as written.
        form->WebBrowser->setHtml(QStringLiteral("<p>A súgóoldal nem található: %1</p>")
                                      .arg(address.toLocalFile().toHtmlEscaped()));
    } else {
        // A non-local address reaches THelpBrowser::loadResource, which returns nothing for it.
        form->WebBrowser->setSource(address);
    }
}

void THelpForm::TViewer::ShowHelpForActiveWindow(const QString& helpFolder) {
    ShowHelp(QApplication::activeWindow(), helpFolder);
}
