#include "ui/LoadingController.h"

#include "net/Http.h"
#include "platform/Ui.h"
#include "services/DialogController.h"
#include "ui/Main.h"
#include "util/Error.h"
#include "util/Json.h"
#include "util/Text.h"

namespace tarnholm {

QPointer<QWidget> LoadingController::loadingStage;

void LoadingController::open(QWidget* window) {
    loadingStage = window;
    QWidget* root = ui::ViewLoader::load<LoadingController>(QStringLiteral("loading-view"));
    if (root == nullptr) return;
    ui::setUpWindow(window, root, 300, 400, QStringLiteral("Tarnholm 啟動器 v1.0.9"));
    window->show();
}

void LoadingController::open() { open(new QWidget()); }

void LoadingController::close() {
    if (loadingStage) loadingStage->close();
    loadingStage = nullptr;
}

void LoadingController::initialize() {
    QPointer<QLabel> label = labelMessage;
    ui::startThread([label] { startUpSequence(label); });
}

void LoadingController::onButtonCloseClick() { ui::exitLauncher(); }

void LoadingController::showMessage(QPointer<QLabel> label, const QString& text) {
    ui::runLater([label, text] {
        if (label) label->setText(text);
    });
}

void LoadingController::startUpSequence(QPointer<QLabel> label) {
    try {
        const net::Response answer = net::get(Main::LAUNCHER_UPDATE_URL());
        const json::Json manifest = json::parseObject(text::decodeUtf8Lossy(answer.body));
        const std::string version = json::text(manifest, "version");
        if (!text::equalsIgnoreCase(version, Main::LAUNCHER_VERSION)) {
            showMessage(label, QStringLiteral("啟動器更新中"));
            ui::startThread([manifest] { selfUpdate(manifest); });
            return;
        }
        startUpHandOver(manifest, label);
    } catch (const std::exception&) {
        DialogController::openLater("獲取版本信息失敗。", true);
    }
}

void LoadingController::startUpHandOver(const nlohmann::ordered_json&, QPointer<QLabel>) {
    // The sign-in arrives with its own change; until then the worker ends here.
}

void LoadingController::selfUpdate(const nlohmann::ordered_json&) {
    DialogController::openLater("更新時發生錯誤，請重啓啓動器嘗試或到官網下載最新版本。", true);
}

void LoadingController::unzipFile(const std::string&, const std::string&) {
    throw TarnholmError("unpacking is not available");
}

}  // namespace tarnholm
