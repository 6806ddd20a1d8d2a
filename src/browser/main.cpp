// The sign-in window program: tarnholm-signin TITLE ADDRESS. It reports to the launcher on what
// was its standard output and takes the close command on its standard input.
#include <QApplication>
#include <QSocketNotifier>
#include <QUrl>
#include <QWebEngineProfile>
#include <string>

#include "browser/SignInWindow.h"
#include "platform/Platform.h"

using namespace tarnholm;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    // Before the engine starts its processes: they inherit standard output, and a line of theirs
    // there must never read as a report.
    const std::unique_ptr<platform::PrivateOutput> reports = platform::takeStandardOutput();
    if (!reports) return 1;
    browser::setReportChannel(reports.get());

    // Kept from Qt's and the engine's own option parsing: an address may start with "-".
    const QString title = QString::fromUtf8(argv[1]);
    const QUrl address(QString::fromUtf8(argv[2]));
    if (!address.isValid()) return 2;

    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags +=
        " --disable-gpu --disable-background-networking --disable-component-update"
        " --disable-sync --disable-domain-reliability --no-default-browser-check"
        " --no-first-run --disable-breakpad";
    // The engine's sandbox refuses to start as root.
    if (platform::runsAsRoot()) flags += " --no-sandbox";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // Off the record: nothing of one sign-in is written to disk for the next.
    QWebEngineProfile profile;
    int status = 0;
    {
        browser::SignInWindow window(&profile, title);
        if (!window.build()) return 1;
        window.navigate(address);
        window.show();
        window.raise();
        window.activateWindow();
        browser::report("ready");

        // The end of the input (the launcher gone) closes the window as the command does.
        QSocketNotifier commands(0, QSocketNotifier::Read);
        std::string pending;
        QObject::connect(&commands, &QSocketNotifier::activated, &window, [&] {
            char buffer[256];
            const size_t n = platform::readStandardInput(buffer, sizeof buffer);
            pending.append(buffer, n);
            bool closing = n == 0;
            for (size_t nl; !closing && (nl = pending.find('\n')) != std::string::npos;) {
                closing = pending.compare(0, nl, "close") == 0;
                pending.erase(0, nl + 1);
            }
            if (!closing) return;
            commands.setEnabled(false);
            window.closeFromLauncher();
        });
        status = app.exec();
    }
    return status;
}
