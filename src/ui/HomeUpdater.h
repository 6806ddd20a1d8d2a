#pragma once
#include <QPointer>
#include <memory>
#include <string>

#include "services/Updater.h"

namespace tarnholm {

class DataFile;
class HomeController;
class VersionControl;

// The main window's synchronisation: progress, success and errors reach its window, which may
// be gone by then. What the update worker itself uses it owns.
class HomeUpdater : public Updater {
public:
    HomeUpdater(HomeController* controller, const std::string& localPath,
                std::shared_ptr<const json::Json> versionFile);

    void onError(const std::exception& exception, const std::string& errorTag) override;
    void onProgress() override;
    void onSuccess() override;

private:
    const std::shared_ptr<DataFile> dataFile;
    const std::shared_ptr<VersionControl> versionControl;
    // Read on the user-interface thread only: a window that is gone gets no step.
    const QPointer<HomeController> window;
};

}  // namespace tarnholm
