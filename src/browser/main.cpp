// The sign-in window program: tarnholm-signin TITLE ADDRESS. It reports to the launcher on its
// standard output and takes the close command on its standard input.
#include <QApplication>
#include <QUrl>
#include <QWebEngineProfile>
#include <iostream>
#include <string>
#include <thread>

#include "browser/SignInWindow.h"
#include "platform/Platform.h"

using namespace tarnholm;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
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
        std::thread([&window] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (line == "close") break;
            }
            QMetaObject::invokeMethod(
                &window, [&window] { window.closeFromLauncher(); }, Qt::QueuedConnection);
        }).detach();
        status = app.exec();
    }
    return status;
}
