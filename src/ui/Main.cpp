#include "ui/Main.h"

#include "config/Config.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "ui/LoadingController.h"

#include <QFontDatabase>

namespace tarnholm {

std::string Main::localPath;
std::string Main::execution;

Main::Main(int& argc, char** argv) : QApplication(argc, argv) {}

std::string Main::LAUNCHER_UPDATE_URL() { return config::endpoints().launcherManifestUrl; }

void Main::settlePaths() {
    execution = paths::fromNative(platform::executablePath());
    localPath = paths::parent(execution);
}

void Main::start(QWidget* primaryWindow) {
    // Only the family matters: the style sheets name it. A missing font falls back silently.
    QFontDatabase::addApplicationFont(QStringLiteral(":/font/font.otf"));
    LoadingController::open(primaryWindow);
}

}  // namespace tarnholm
