#include "browser/SignInWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "browser/CertificateTrust.h"
#include "config/Config.h"
#include "platform/Platform.h"

namespace tarnholm::browser {

namespace {
platform::PrivateOutput* reports = nullptr;
}  // namespace

void setReportChannel(platform::PrivateOutput* channel) {
    reports = channel;
}

void report(const std::string& line) {
    // An address never holds a line break; a report that did would split in two.
    if (reports == nullptr || line.find_first_of("\r\n") != std::string::npos) return;
    reports->write(line + "\n");
}

namespace {
constexpr int WIDTH = 1000;
constexpr int HEIGHT = 600;

QString randomSecret() {
    QString s;
    for (int i = 0; i < 4; ++i)
        s += QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
    return s;
}

// Runs in the page and in every frame, in a world of its own: page scripts can neither see the
// secret nor reach this console. The address is the engine's own text, not re-encoded, so the
// page and its frames report a code redirect alike.
QString reportScript(const QString& secret) {
    return QStringLiteral(R"JS((function () {
  var prefix = "%1 " + (window.top === window ? "page " : "frame ");
  window.addEventListener("load", function (e) {
    if (e.isTrusted && e.target === document) console.log(prefix + document.location.href);
  });
})();)JS")
        .arg(secret);
}
}  // namespace

ReportingPage::ReportingPage(QWebEngineProfile* profile, const QString& secret, QObject* parent)
    : QWebEnginePage(profile, parent), prefix(secret + " ") {
    QWebEngineScript script;
    script.setName(QStringLiteral("document-report"));
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(reportScript(secret));
    scripts().insert(script);
}

void ReportingPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                             int, const QString&) {
    // Only the secret counts: a page can name any source it likes.
    if (!message.startsWith(prefix)) return;
    const QString rest = message.mid(prefix.size());
    const bool isPage = rest.startsWith(QLatin1String("page "));
    if (!isPage && !rest.startsWith(QLatin1String("frame "))) return;
    const QString address = rest.mid(isPage ? 5 : 6);
    if (address.isEmpty()) return;
    // The engine's own blank page before the first address is no document of the sign-in, nor
    // is the error page it shows for an address that failed to load.
    if (isPage && !reportedAny && address == QLatin1String("about:blank")) return;
    if (isPage && address.startsWith(QLatin1String("chrome-error:"))) return;
    reportedAny = true;
    report("loaded " + address.toStdString());
}

SignInWindow::SignInWindow(QWebEngineProfile* profile, const QString& title)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      profile(profile) {
    setWindowTitle(title);
}

bool SignInWindow::build() {
    QPixmap icon;
    if (!icon.load(QStringLiteral(":/images/icon.png"))) return false;
    setWindowIcon(QIcon(icon));
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return false;
    // The whole monitor, not its work area; its origin is not added.
    monitor = screen->geometry().size();
    setFixedSize(WIDTH, HEIGHT);
    centre();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view = new QWebEngineView(this);
    page = new ReportingPage(profile, randomSecret(), view);
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    layout->addWidget(view);

    connect(page, &QWebEnginePage::loadFinished, this, &SignInWindow::pageLoaded);
    connect(page, &QWebEnginePage::windowCloseRequested, this, &SignInWindow::pageCloseRequested,
            Qt::QueuedConnection);
    caFile = config::endpoints().caFile;
    connect(page, &QWebEnginePage::certificateError, this,
            [this](const QWebEngineCertificateError& error) {
                QWebEngineCertificateError e = error;
                // An added anchor can only cure an unknown issuer; anything else stays refused.
                const bool trusted =
                    caFile && e.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
                    verifiesAgainst(e.certificateChain(), e.url().host(), *caFile);
                if (trusted)
                    e.acceptCertificate();
                else
                    e.rejectCertificate();
            });
    return true;
}

void SignInWindow::centre() {
    const QSize bounds = frameGeometry().size();
    move((monitor.width() - bounds.width()) / 2, (monitor.height() - bounds.height()) / 2);
}

void SignInWindow::keepOuterBounds() {
    // A window manager's frame is known only once it has framed the shown window; the frame
    // then comes out of the client area, so that the bounds stay 1000 x 600.
    const QSize bounds = frameGeometry().size();
    if (bounds == QSize(WIDTH, HEIGHT)) return;
    const QSize frame = bounds - size();
    if (frame.width() < 0 || frame.height() < 0 || frame.width() >= WIDTH ||
        frame.height() >= HEIGHT)
        return;
    setFixedSize(WIDTH - frame.width(), HEIGHT - frame.height());
    centre();
}

void SignInWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    keepOuterBounds();
}

void SignInWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    keepOuterBounds();
}

void SignInWindow::navigate(const QUrl& url) {
    page->setUrl(url);
}

void SignInWindow::pageLoaded(bool ok) {
    if (!ok || page == nullptr) return;
    // The engine honours window.close() only while the history holds one entry.
    page->history()->clear();
}

void SignInWindow::pageCloseRequested() {
    if (gone || view == nullptr) return;
    report("close-requested");
    // The control goes; the empty window stays until it is closed.
    QWebEngineView* v = view;
    view = nullptr;
    page = nullptr;
    v->deleteLater();
}

void SignInWindow::closeFromLauncher() {
    close();
}

void SignInWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (gone) return;
    gone = true;
    report("destroyed");
    QCoreApplication::quit();
}

}  // namespace tarnholm::browser
