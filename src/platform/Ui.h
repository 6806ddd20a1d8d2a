#pragma once
// The launcher's side of the user-interface toolkit (Qt): threads, the run-later queue, ending
// the launcher, windows and their placement, and text at the Qt boundary.
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

namespace tarnholm::platform {

// Qt's text <-> the model's UTF-8 text.
QString q(const std::string& s);
std::string s(const QString& q);

// Runs fn on a new detached thread of its own (one job each). Every such thread keeps alive what
// it uses (it holds it by shared_ptr or by value) or is outlived by its owner, and reaches a
// window only through runLater, checking first that it is still there (QPointer).
void startThread(std::function<void()> fn);

// Queues fn on the user-interface thread; callable from any thread.
void runLater(std::function<void()> fn);

// Asks the toolkit to exit, then ends the process with status 0.
void exitLauncher();
// Queues the toolkit's exit and ends the process at once, without waiting for it.
void exitLauncherNow();

// Tests put a recorder here so that an exit does not end the test program: both calls above
// then run the hook and return.
void setExitHookForTesting(std::function<void()> hook);

// The top-left corner that centres a w x h window on the primary screen's available geometry
// (the origin of that geometry is not added).
QPoint centredPosition(int w, int h);

// Makes window an undecorated, fixed-size w x h top-level window around content, with the
// program icon and the title, placed by the centring rule. Shows nothing.
void setUpWindow(QWidget* window, QWidget* content, int w, int h, const QString& title);

// The program icon from the resource folder.
QIcon programIcon();

}  // namespace tarnholm::platform
