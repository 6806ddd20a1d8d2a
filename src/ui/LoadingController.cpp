/*
 * Shows the loading window while a worker thread takes the launcher from start to sign-in. The
 * worker fetches the launcher manifest and compares versions: a difference hands over to
 * selfUpdate on another thread, a match goes on to startUpHandOver, which sets up the stored data,
 * the game manifest and the sign-in. A completed sign-in calls openHome. The workers are static
 * and reach the status line only through queued steps that test it first, so they do not depend on
 * the window staying open.
 */
#include "ui/LoadingController.h"

#include <filesystem>
#include <memory>

#include "net/Http.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/Ui.h"
#include "services/DataFile.h"
#include "services/DialogController.h"
#include "services/VersionControl.h"
#include "signin/MinecraftAuth.h"
#include "ui/HomeController.h"
#include "ui/Main.h"
#include "ui/ZipArchive.h"
#include "util/Error.h"
#include "util/Json.h"
#include "util/Text.h"

namespace tarnholm {

QPointer<QWidget> LoadingController::loadingStage;

void LoadingController::open(QWidget* window) {
    loadingStage = window;
    QWidget* root = platform::ViewLoader::load<LoadingController>(QStringLiteral("loading-view"));
    if (root == nullptr) return;
    platform::setUpWindow(window, root, 300, 400, Main::windowTitleText());
    window->show();
}

void LoadingController::open() {
    open(new QWidget());
}

void LoadingController::close() {
    if (loadingStage) loadingStage->close();
    loadingStage = nullptr;
}

// The main window opens first so that there is no moment without a window, at which Qt quits by
// default.
void LoadingController::openHome() {
    HomeController::open();
    close();
}

void LoadingController::initialize() {
    QPointer<QLabel> label = labelMessage;
    platform::startThread([label] { startUpSequence(label); });
}

void LoadingController::onButtonCloseClick() {
    platform::exitLauncher();
}

void LoadingController::showMessage(QPointer<QLabel> label, const QString& text) {
    platform::runLater([label, text] {
        if (label) label->setText(text);
    });
}

void LoadingController::startUpSequence(QPointer<QLabel> label) {
    try {
        const net::Response answer = net::get(Main::LAUNCHER_UPDATE_URL());
        json::Json manifest = json::parseObject(text::decodeUtf8Lossy(answer.body));
        const std::string version = json::text(manifest, "version");
        // Any difference counts, so a manifest that names an older version starts the self-update
        // too.
        if (!text::equalsIgnoreCase(version, Main::LAUNCHER_VERSION)) {
            showMessage(label, QStringLiteral("啟動器更新中"));
            // The other thread can outlive this call and needs its own hold on the manifest, which
            // is not to be used here after the move.
            auto shared = std::make_shared<const json::Json>(std::move(manifest));
            platform::startThread([shared] { selfUpdate(*shared); });
            return;
        }
        startUpHandOver(manifest, label);
    } catch (const std::exception&) {
        DialogController::openLater("獲取版本信息失敗。", true);
    }
}

void LoadingController::startUpHandOver(const nlohmann::ordered_json& manifest,
                                        QPointer<QLabel> label) {
    // Left behind by an earlier self-update. Absent is fine; one that cannot go stops the start.
    std::filesystem::remove(paths::fsPath(paths::join(Main::localPath, "update.exe")));

    auto store = std::make_shared<DataFile>();
    // Order matters: the main window takes all three instances when it is built, and authenticate
    // can lead to it, so each is set before that call.
    DataFile::setInstance(store);

    const std::string address = json::text(manifest, "game_info");
    if (!net::isValidUri(address)) throw TarnholmError("\"game_info\" is not an address");
    auto gameManifest = std::make_shared<VersionControl>(address);
    VersionControl::setInstance(gameManifest);

    showMessage(label, QStringLiteral("登錄中"));

    auto auth = std::make_shared<MinecraftAuth>(openHome);
    MinecraftAuth::setInstance(auth);
    auth->authenticate();
}

void LoadingController::selfUpdate(const nlohmann::ordered_json& manifest) {
    try {
        const std::string archive = paths::join(Main::localPath, "update.zip");
        const std::string address = json::text(manifest, "update_pack");
        // The archive is code that is about to run: only ever fetched over https.
        net::download(address, paths::fsPath(archive), {.httpsOnly = true});
        unzipFile(archive, Main::localPath);
        // The pack has to bring update.exe, which gets the launcher's own path as its argument and
        // is removed at the next start.
        const std::string updater = paths::toNative(paths::join(Main::localPath, "update.exe"));
        platform::makeExecutable(updater);
        if (!platform::startProcess(updater, {paths::toNative(Main::execution)}))
            throw TarnholmError("cannot start the updater");
    } catch (const std::exception&) {
        DialogController::openLater("更新時發生錯誤，請重啓啓動器嘗試或到官網下載最新版本。", true);
        return;
    }
    platform::exitLauncherNow();
}

void LoadingController::unzipFile(const std::string& archive, const std::string& destination) {
    try {
        ZipArchive::unpack(archive, destination);
    } catch (const std::exception&) {
        rethrowAs("cannot unpack " + archive);
    }
    // The archive goes only after a full unpacking, and one that cannot be deleted does not fail
    // the update.
    std::error_code ignored;
    std::filesystem::remove(paths::fsPath(archive), ignored);
}

}  // namespace tarnholm
