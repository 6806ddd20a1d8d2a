#pragma once
#include <QPointer>
#include <memory>
#include <string>

#include "services/Updater.h"

namespace tarnholm {

class HomeController;

// The main window's synchronisation: progress, success and errors reach its window.
class HomeUpdater : public Updater {
public:
    HomeUpdater(HomeController* controller, const std::string& localPath,
                std::shared_ptr<const json::Json> versionFile);

    void onError(const std::exception& exception, const std::string& errorTag) override;
    void onProgress() override;
    void onSuccess() override;

private:
    HomeController* const controller;
    // For the steps queued to the user-interface thread: a window that is gone gets none.
    const QPointer<HomeController> window;
};

}  // namespace tarnholm
