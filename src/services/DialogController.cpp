/*
 * Shows a message window whose one button closes it or ends the launcher. The message travels
 * through static fields: open fills them before loading the view, and initialize copies them into
 * the widgets. Those fields describe the newest dialog only.
 */
#include "services/DialogController.h"

#include "platform/Ui.h"

namespace tarnholm {

std::string DialogController::title;
std::string DialogController::content;
bool DialogController::forceExit = false;
QPointer<QWidget> DialogController::stage;

void DialogController::open(const std::string& newTitle, const std::string& newContent,
                            bool newForceExit) {
    title = newTitle;
    content = newContent;
    forceExit = newForceExit;
    QWidget* root = platform::ViewLoader::load<DialogController>(QStringLiteral("dialog-view"));
    if (root == nullptr) return;
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_DeleteOnClose);
    stage = window;
    platform::setUpWindow(window, root, 500, 230, platform::q(newTitle));
    // The sign-in window, another program, may open at the same moment and bring itself to the
    // front; where the window system allows, the message stays above it.
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
}

void DialogController::openLater(const std::string& message, bool exit) {
    // Captured by value, since the caller's string may be gone when this runs.
    platform::runLater([message, exit] { open("錯誤", message, exit); });
}

void DialogController::initialize() {
    dTitle->setText(platform::q(title));
    dTitle->adjustSize();
    if (dTitle->width() < 50) dTitle->resize(50, dTitle->height());
    dContent->setText(platform::q(content));
    button->setText(forceExit ? QStringLiteral("退出") : QStringLiteral("確認"));
}

void DialogController::onButtonClick() {
    if (forceExit) {
        platform::exitLauncher();
        return;
    }
    // The window deletes itself on closing, which empties the QPointer; a further click then does
    // nothing.
    if (stage) stage->close();
}

}  // namespace tarnholm
