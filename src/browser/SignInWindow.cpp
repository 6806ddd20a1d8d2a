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
#include <cstdio>

#include "browser/CertificateTrust.h"
#include "config/Config.h"

namespace tarnholm::browser {

void report(const std::string& line) {
    // An address never holds a line break; a report that did would split in two.
    if (line.find_first_of("\r\n") != std::string::npos) return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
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

// Runs in every frame, in a world of its own: page scripts can neither see the secret nor
// reach this console. The page itself is reported from the engine's own load signal.
QString frameScript(const QString& secret) {
    return QStringLiteral(R"JS((function () {
  if (window.top === window) return;
  var prefix = "%1 ";
  window.addEventListener("load", function (e) {
    if (e.target === document) console.log(prefix + document.location.href);
  });
})();)JS")
        .arg(secret);
}
}  // namespace

ReportingPage::ReportingPage(QWebEngineProfile* profile, const QString& secret, QObject* parent)
    : QWebEnginePage(profile, parent), prefix(secret + " ") {
    QWebEngineScript script;
    script.setName(QStringLiteral("frame-report"));
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(frameScript(secret));
    scripts().insert(script);
}

void ReportingPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                             int, const QString&) {
    // Only the secret counts: a page can name any source it likes.
    if (!message.startsWith(prefix)) return;
    const QString address = message.mid(prefix.size());
    if (address.isEmpty()) return;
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
    const QRect monitor = screen->geometry();
    setFixedSize(WIDTH, HEIGHT);
    move((monitor.width() - width()) / 2, (monitor.height() - height()) / 2);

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

void SignInWindow::navigate(const QUrl& url) {
    page->setUrl(url);
}

void SignInWindow::pageLoaded(bool ok) {
    if (!ok || page == nullptr) return;
    const QUrl url = page->url();
    // The engine's own blank page before the first address is no document of the sign-in.
    if (!reportedAny && (url.isEmpty() || url.toString() == QLatin1String("about:blank"))) return;
    reportedAny = true;
    report("loaded " + url.toString(QUrl::FullyEncoded).toStdString());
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
