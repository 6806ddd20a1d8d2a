/*
 * Lets a test drive Qt windows from its own thread: waitUntil alternates between a condition and
 * short rounds of event processing, and pumpFor is the same loop with a condition that stays
 * false.
 */
#include "support/QtApp.h"

#include <QThread>
#include <QWidget>

namespace tarnholm::test {

// QApplication keeps using argc and argv after construction, so they are static too.
QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "tarnholm-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    qtApp();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds time) {
    waitUntil([] { return false; }, time);
}

QList<QWidget*> windowsTitled(const QString& title) {
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) out.push_back(w);
    return out;
}

}  // namespace tarnholm::test
