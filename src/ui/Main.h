#pragma once
#include <QApplication>
#include <QWidget>

#include <string>

namespace tarnholm {

// The process entry's application class and the launcher-wide values.
class Main : public QApplication {
    Q_OBJECT
public:
    Main(int& argc, char** argv);

    // Windows path texts ("\" separators): the launcher directory and the executable itself.
    static std::string localPath;
    static std::string execution;
    static constexpr const char* LAUNCHER_NAME = "Tarnholm Launcher";
    static constexpr const char* LAUNCHER_VERSION = "1.0.9";
    // The launcher manifest's address (configurable for the local test world).
    static std::string LAUNCHER_UPDATE_URL();

    // Sets execution and localPath from the running executable.
    static void settlePaths();

    // Registers the font and opens the loading window on primaryWindow.
    void start(QWidget* primaryWindow);

    // Makes the pixel font's family known to the style sheets (a missing font: nothing happens).
    static void registerFont();
};

}  // namespace tarnholm
