/*
 * Wraps the launcher's direct dealings with Qt: text conversion, threads, exit and window set-up.
 * Work leaves the interface thread through startThread and returns through runLater, which posts
 * it to the application object's event loop. Both exits first try the hook, whose mutex lets it be
 * set and read from different threads.
 */
#include "platform/Ui.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tarnholm::platform {

QString q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string s(const QString& text) {
    return text.toStdString();
}

void startThread(std::function<void()> fn) {
    std::thread(std::move(fn)).detach();
}

void runLater(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no queue, and fn is dropped unrun.
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

namespace {
std::mutex hookMutex;
std::function<void()>& exitHook() {
    static std::function<void()> hook;
    return hook;
}
bool runHook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(hookMutex);
        // Copied so that the hook runs with the mutex free and may itself call
        // setExitHookForTesting.
        hook = exitHook();
    }
    if (!hook) return false;
    hook();
    return true;
}
}  // namespace

void setExitHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(hookMutex);
    exitHook() = std::move(hook);
}

void exitLauncher() {
    if (runHook()) return;
    if (QCoreApplication::instance() != nullptr) QCoreApplication::quit();
    // Runs no static destructors or atexit handlers, so detached threads never meet destroyed
    // globals.
    std::_Exit(0);
}

void exitLauncherNow() {
    if (runHook()) return;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    std::_Exit(0);
}

QPoint centredPosition(int w, int h) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {0, 0};
    const QRect bounds = screen->availableGeometry();
    // An 854 x 480 window on 1920 x 1040 goes to (533, 280); one larger than the screen gets
    // negative coordinates.
    return {(bounds.width() - w) / 2, (bounds.height() - h) / 2};
}

QIcon programIcon() {
    return QIcon(QStringLiteral(":/images/icon.png"));
}

void setUpWindow(QWidget* window, QWidget* content, int w, int h, const QString& title) {
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    window->setFixedSize(w, h);
    window->setWindowIcon(programIcon());
    window->setWindowTitle(title);
    window->move(centredPosition(w, h));
}

}  // namespace tarnholm::platform
