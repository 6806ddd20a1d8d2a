#include "ui/HomeUpdater.h"

#include "platform/Ui.h"
#include "services/DataFile.h"
#include "services/DialogController.h"
#include "services/VersionControl.h"
#include "ui/HomeController.h"

namespace tarnholm {

HomeUpdater::HomeUpdater(HomeController* controller, const std::string& localPath,
                         std::shared_ptr<const json::Json> versionFile)
    : Updater(localPath, std::move(versionFile)),
      dataFile(controller->dataFile),
      versionControl(controller->versionControl),
      window(controller) {
    // Only now do the hooks reach a complete object, so "[U1]" is reported from here.
    init();
}

void HomeUpdater::onProgress() {
    platform::runLater([this, w = window] {
        // The percentage as it is when the step runs, not when it was queued. The window owns
        // this updater, so while it is there, so is this.
        if (w) w->setUpdatePercentage(getPercentage());
    });
}

void HomeUpdater::onSuccess() {
    dataFile->setAndSave(DataFile::VERSION, versionControl->getValue("version"));
    platform::runLater([w = window] {
        if (!w) return;
        w->currentVersion->setText(platform::q(w->versionControl->getValue("version")));
        w->setStart();
    });
}

void HomeUpdater::onError(const std::exception&, const std::string& errorTag) {
    platform::runLater([errorTag] {
        DialogController::open("錯誤", "無法與下載伺服器建立連接，請重試或聯繫管理員。" + errorTag,
                               true);
    });
}

}  // namespace tarnholm
