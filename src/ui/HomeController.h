/*
 * Declares the controller behind the main window and the state it keeps between clicks. Each
 * widget is a Qt property that can be set by name and starts null; initialize uses them unchecked,
 * so they must be set before it runs. From there the window moves between updating, ready and
 * starting through startUpdate, setStart and gameStarted.
 */
#pragma once
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "platform/ViewLoader.h"
#include "util/Json.h"

class QMouseEvent;

namespace tarnholm {

class DataFile;
class VersionControl;
class MinecraftAuth;
class Updater;

// The main window: the signed-in player, versions, server status, synchronisation and Play.
class HomeController : public platform::Controller {
    Q_OBJECT
    Q_PROPERTY(QWidget* home MEMBER home)
    Q_PROPERTY(QWidget* paneMoveWindow MEMBER paneMoveWindow)
    Q_PROPERTY(QPushButton* btnRefresh MEMBER btnRefresh)
    Q_PROPERTY(QPushButton* btnLogout MEMBER btnLogout)
    Q_PROPERTY(QPushButton* btnStart MEMBER btnStart)
    Q_PROPERTY(QPushButton* btnRepair MEMBER btnRepair)
    Q_PROPERTY(QPushButton* btnSetting MEMBER btnSetting)
    Q_PROPERTY(QProgressBar* progress MEMBER progress)
    Q_PROPERTY(QLabel* launcherVersion MEMBER launcherVersion)
    Q_PROPERTY(QLabel* currentVersion MEMBER currentVersion)
    Q_PROPERTY(QLabel* latestVersion MEMBER latestVersion)
    Q_PROPERTY(QLabel* username MEMBER username)
    Q_PROPERTY(QLabel* serverIp MEMBER serverIp)
    Q_PROPERTY(QLabel* serverStatus MEMBER serverStatus)
    Q_PROPERTY(QLabel* serverPlayers MEMBER serverPlayers)
public:
    HomeController();
    ~HomeController() override;

    // User-interface thread. Loads the view (which runs initialize) and shows the window.
    static void open();
    // Null until a view has been initialized and again once that controller is deleted.
    static HomeController* getHomeController();
    // The newest main window (tests).
    static QWidget* currentStage() { return stage; }

    void initialize() override;

    // The three window states.
    void startUpdate(bool force);
    void setStart();
    void gameStarted();
    void setUpdatePercentage(double percent);

public slots:
    void onButtonCloseClick();
    void onButtonLogoutClick();
    void onButtonRefreshClick();
    void onButtonRepairClick();
    void onButtonSettingClick();
    void onButtonStartClick();
    void onDiscordClick();

protected:
    // The drag strip's press and drag.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // HomeUpdater copies dataFile and versionControl and sets the text of currentVersion, all of
    // them private.
    friend class HomeUpdater;

    void getServerStatus();
    void showServerStatus(const json::Json& answer);
    void showServerOffline();

    static QPointer<HomeController> homeController;
    static QPointer<QWidget> stage;

    // Taken from the current instances at construction and held for life: the new instances that a
    // later log-out brings do not reach this window.
    const std::shared_ptr<DataFile> dataFile;
    const std::shared_ptr<VersionControl> versionControl;
    const std::shared_ptr<MinecraftAuth> minecraftAuth;
    // Set by initialize and not replaced afterwards; the updater's queued progress steps use it
    // whenever this window still exists, so it must live as long.
    std::shared_ptr<Updater> updater;
    // Where in the window the cursor stood at the last press on the drag strip.
    double xOffset = 0;
    double yOffset = 0;
    QWidget* home = nullptr;
    QWidget* paneMoveWindow = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnLogout = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnRepair = nullptr;
    QPushButton* btnSetting = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* launcherVersion = nullptr;
    QLabel* currentVersion = nullptr;
    QLabel* latestVersion = nullptr;
    QLabel* username = nullptr;
    QLabel* serverIp = nullptr;
    QLabel* serverStatus = nullptr;
    QLabel* serverPlayers = nullptr;
};

}  // namespace tarnholm
