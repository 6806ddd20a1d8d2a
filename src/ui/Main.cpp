#include "ui/Main.h"

#include <QFontDatabase>
#include <QResource>

#include "platform/Paths.h"
#include "platform/Platform.h"
#include "ui/LoadingController.h"

namespace tarnholm {

Main::Main(int& argc, char** argv) : QApplication(argc, argv) {}

QString Main::windowTitleText() {
    return QStringLiteral("Tarnholm 啟動器 v") + QString::fromUtf8(LAUNCHER_VERSION);
}

void Main::settlePaths() {
    execution = paths::fromNative(platform::executablePath());
    localPath = paths::parent(execution);
}

void Main::start(QWidget* primaryWindow) {
    registerFont();
    LoadingController::open(primaryWindow);
}

void Main::registerFont() {
    // Only the family matters: the style sheets name it. A missing font falls back silently.
    // The font lies uncompressed in the executable and is used in place: reading it through a
    // file would hold three times its 4 MB on the heap.
    const QResource font(QStringLiteral(":/font/font.otf"));
    if (font.isValid() && font.compressionAlgorithm() == QResource::NoCompression)
        QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
            reinterpret_cast<const char*>(font.data()), static_cast<qsizetype>(font.size())));
    else
        QFontDatabase::addApplicationFont(QStringLiteral(":/font/font.otf"));
}

}  // namespace tarnholm
