#pragma once
#include <QApplication>
#include <QWidget>

#include "config/Launcher.h"

namespace tarnholm {

// The process entry's application class; it exposes the launcher-wide values
// (Main::localPath, Main::LAUNCHER_VERSION, ...).
class Main : public QApplication, public config::Launcher {
    Q_OBJECT
public:
    Main(int& argc, char** argv);

    // "Tarnholm 啟動器 v" and the version: the title of the loading and main windows.
    static QString windowTitleText();

    // Sets execution and localPath from the running executable.
    static void settlePaths();

    // Registers the font and opens the loading window on primaryWindow.
    void start(QWidget* primaryWindow);

    // Makes the pixel font's family known to the style sheets (a missing font: nothing happens).
    static void registerFont();
};

}  // namespace tarnholm
