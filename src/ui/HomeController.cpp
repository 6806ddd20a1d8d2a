/*
 * Runs the main window: it shows the player, the versions and the server's status, brings the game
 * files up to date and launches the game. Loading the view runs initialize, which either enables
 * Play or starts an update whose updater reports back through setUpdatePercentage and setStart.
 * Status queries run on a thread of their own and queue their result for the user-interface
 * thread, which alone touches the widgets. The DataFile, VersionControl and MinecraftAuth
 * instances must be set before open, since the constructor takes them and initialize uses them
 * unchecked.
 */
#include "ui/HomeController.h"

#include <QMouseEvent>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>

#include "config/Config.h"
#include "net/Http.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/Ui.h"
#include "services/DataFile.h"
#include "services/DialogController.h"
#include "services/GameLauncher.h"
#include "services/VersionControl.h"
#include "signin/MinecraftAuth.h"
#include "ui/HomeUpdater.h"
#include "ui/LoadingController.h"
#include "ui/Main.h"
#include "ui/SettingController.h"
#include "util/Error.h"
#include "util/Text.h"

namespace tarnholm {

QPointer<HomeController> HomeController::homeController;
QPointer<QWidget> HomeController::stage;

namespace {

const QString UPDATING = QStringLiteral("更新中 ");
const QString OFFLINE = QStringLiteral("離線");
const QString NO_PLAYERS = QStringLiteral("? / ?");

// Compares the bare file name without regard to case, so "JavaW.EXE" passes and "javac.exe" does
// not.
bool isJavaName(const std::string& name) {
    if (text::equalsIgnoreCase(name, "javaw.exe") || text::equalsIgnoreCase(name, "java.exe"))
        return true;
#ifndef Q_OS_WIN
    // The runtime's own name off Windows.
    if (text::equalsIgnoreCase(name, "java")) return true;
#endif
    return false;
}

// An integer of the status answer, or throws.
int readInt(const json::Json& value) {
    if (json::numberText(value) == "-0") return 0;
    if (!value.is_number_integer()) throw TarnholmError("not an integer");
    if (value.is_number_unsigned()) {
        // Large positive numbers are compared as unsigned 64-bit values: 3000000000 is above
        // 2147483647 and throws, where a plain cast to int would change its value.
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            throw TarnholmError("out of range");
        return static_cast<int>(n);
    }
    const auto n = value.get<std::int64_t>();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw TarnholmError("out of range");
    return static_cast<int>(n);
}

}  // namespace

HomeController::HomeController()
    : dataFile(DataFile::getInstance()),
      versionControl(VersionControl::getInstance()),
      minecraftAuth(MinecraftAuth::getInstance()) {}

HomeController::~HomeController() = default;

HomeController* HomeController::getHomeController() {
    return homeController;
}

void HomeController::open() {
    // Loading runs initialize, so the status query and any update have begun before the window
    // exists; their results are queued for this thread and arrive later.
    QWidget* root = platform::ViewLoader::load<HomeController>(QStringLiteral("home-view"));
    if (root == nullptr) return;
    auto* window = new QWidget();
    // Closed (Log-out) is gone, with its controller and updater.
    window->setAttribute(Qt::WA_DeleteOnClose);
    stage = window;
    platform::setUpWindow(window, root, 1000, 600, Main::windowTitleText());
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
}

void HomeController::initialize() {
    homeController = this;
    launcherVersion->setText(QString::fromUtf8(Main::LAUNCHER_VERSION));
    username->setText(platform::q(minecraftAuth->getPlayerName().value_or("")));
    serverIp->setText(platform::q(versionControl->getValue("server")));
    const std::string installed = dataFile->getValue(DataFile::VERSION).value_or("");
    currentVersion->setText(installed.empty() ? QStringLiteral("未下載") : platform::q(installed));
    latestVersion->setText(platform::q(versionControl->getValue("version")));
    getServerStatus();
    paneMoveWindow->installEventFilter(this);
    // startUpdate dereferences the updater, so it is made before the versions are compared.
    updater = std::make_shared<HomeUpdater>(this, Main::localPath, versionControl->getJson());
    // A missing installed version counts as empty text and so differs from any version the
    // manifest names, which starts an update.
    if (text::equalsIgnoreCase(dataFile->getValue(DataFile::VERSION).value_or(""),
                               versionControl->getValue("version")))
        setStart();
    else
        startUpdate(false);
}

// Locks the buttons for the length of the run; HomeUpdater::onSuccess unlocks them through
// setStart. force is false for the automatic run at opening and true for the one that Repair asks
// for.
void HomeController::startUpdate(bool force) {
    btnLogout->setEnabled(false);
    btnRepair->setEnabled(false);
    btnStart->setEnabled(false);
    setUpdatePercentage(0);
    progress->show();
    updater->verifyFiles(force);
}

void HomeController::setUpdatePercentage(double percent) {
    // The share is scaled to the bar's own maximum: 50 percent of a maximum of 200 sets 100. Both
    // casts drop the fraction, so 99.9 still reads 99%.
    progress->setValue(static_cast<int>(percent / 100 * progress->maximum()));
    btnStart->setText(UPDATING + QString::number(static_cast<long long>(percent)) +
                      QStringLiteral("%"));
}

void HomeController::setStart() {
    progress->hide();
    btnLogout->setEnabled(true);
    btnRepair->setEnabled(true);
    btnStart->setEnabled(true);
    btnStart->setText(QStringLiteral("開始遊戲"));
}

void HomeController::gameStarted() {
    btnLogout->setEnabled(false);
    btnRepair->setEnabled(false);
    btnStart->setEnabled(false);
    btnStart->setText(QStringLiteral("啟動中"));
}

// Drags the window by its strip: the press stores where in the window the cursor is, and each move
// puts the window at the cursor's screen position less that offset. Pressed at (40, 10) and moved
// to (500, 300) on the screen, the window goes to (460, 290). Events handled here return true and
// go no further.
bool HomeController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != paneMoveWindow) return false;
    if (event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPointF inWindow = paneMoveWindow->mapTo(paneMoveWindow->window(), me->position());
        xOffset = inWindow.x();
        yOffset = inWindow.y();
        return true;
    }
    if (event->type() == QEvent::MouseMove) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!(me->buttons() & Qt::LeftButton) || !stage) return false;
        stage->move(static_cast<int>(me->globalPosition().x() - xOffset),
                    static_cast<int>(me->globalPosition().y() - yOffset));
        return true;
    }
    return false;
}

void HomeController::onButtonStartClick() {
    const std::string javaPath = dataFile->getValue(DataFile::JAVA_PATH).value_or("");
    if (javaPath.empty()) {
        DialogController::open("錯誤", "請先設置 Java 位置。", false);
        return;
    }
    const std::filesystem::path file = paths::fsPath(javaPath);
    std::error_code ec;
    // With an error code the test answers false instead of throwing, so a path that is missing or
    // cannot be read gets the same message as a wrong file name.
    if (!std::filesystem::is_regular_file(file, ec) ||
        !isJavaName(paths::nativeText(file.filename()))) {
        DialogController::open("錯誤", "無效的 Java 位置，請重新設置。", false);
        return;
    }
    gameStarted();
    bool started = false;
    try {
        GameLauncher launcher(
            paths::normalForm(javaPath), versionControl->getValue("minecraftJar"),
            versionControl->getValue("gameDir"), versionControl->getValue("assetsDir"),
            versionControl->getValue("librariesDir"),
            dataFile->getValue(DataFile::MAX_RAM).value_or(""),
            dataFile->getValue(DataFile::MAX_RAM).value_or(""),
            minecraftAuth->getPlayerName().value_or(""), minecraftAuth->getUuid().value_or(""),
            minecraftAuth->getAccessToken().value_or(""), minecraftAuth->getXuid());
        started = launcher.start();
    } catch (const std::exception&) {
        // A launch set-up that cannot be built leaves the window as it is, without a message.
        return;
    }
    if (started) platform::exitLauncher();
}

void HomeController::onButtonRepairClick() {
    startUpdate(true);
}

void HomeController::onButtonSettingClick() {
    SettingController::open();
}

// The cleared token is saved first because the loading window restarts the start-up sequence at
// once on another thread. That window opens before this one closes, so the application is not left
// without a window, at which Qt quits by default.
void HomeController::onButtonLogoutClick() {
    dataFile->setAndSave(DataFile::TOKEN, "");
    LoadingController::open();
    if (stage) stage->close();
}

// The button stays off until showServerStatus or showServerOffline turns it on again, so clicks
// cannot pile up queries.
void HomeController::onButtonRefreshClick() {
    btnRefresh->setEnabled(false);
    serverStatus->setText(QStringLiteral("檢查中"));
    serverPlayers->setText(NO_PLAYERS);
    getServerStatus();
}

void HomeController::onDiscordClick() {
    const std::string link = versionControl->getValue("discord");
    // Only a web address goes to the URL handler: a manifest must not make it start a program.
    const std::string scheme = net::schemeOf(link);
    if (scheme != "http" && scheme != "https") return;
    platform::openUrl(link);
}

void HomeController::onButtonCloseClick() {
    platform::exitLauncher();
}

// The thread holds no bare pointer to the window: self turns null when the controller is deleted
// and is tested only in the queued steps, on the user-interface thread. manifest keeps the
// VersionControl alive should the window close during the request.
void HomeController::getServerStatus() {
    QPointer<HomeController> self(this);
    std::shared_ptr<VersionControl> manifest = versionControl;
    platform::startThread([self, manifest] {
        std::optional<json::Json> answer;
        try {
            const std::string address =
                "https://" + config::endpoints().statusHost + "/2/" + manifest->getValue("server");
            if (!net::isValidUri(address)) throw TarnholmError("not a valid address");
            const net::Response response = net::get(address);
            answer = json::parseObject(text::decodeUtf8Lossy(response.body));
        } catch (const std::exception&) {
            // A bad address, a failed request and an unreadable answer all end as an empty answer,
            // which is shown as offline.
            answer.reset();
        }
        if (answer) {
            platform::runLater([self, answer = std::move(*answer)] {
                if (self) self->showServerStatus(answer);
            });
        } else {
            platform::runLater([self] {
                if (self) self->showServerOffline();
            });
        }
    });
}

void HomeController::showServerStatus(const json::Json& answer) {
    try {
        const auto online = answer.find("online");
        if (online != answer.end() && online->get<bool>()) {
            serverStatus->setText(QStringLiteral("在線"));
            const json::Json& players = answer.at("players");
            if (!players.is_object()) throw TarnholmError("players is not an object");
            const int now = readInt(players.at("online"));
            const int max = readInt(players.at("max"));
            serverPlayers->setText(QString::number(now) + QStringLiteral(" / ") +
                                   QString::number(max));
        } else {
            serverStatus->setText(OFFLINE);
            serverPlayers->setText(NO_PLAYERS);
        }
    } catch (const std::exception&) {
        // Player counts that are missing or not whole numbers also undo the online text set above,
        // so status and counts agree.
        serverStatus->setText(OFFLINE);
        serverPlayers->setText(NO_PLAYERS);
    }
    btnRefresh->setEnabled(true);
}

void HomeController::showServerOffline() {
    serverStatus->setText(OFFLINE);
    serverPlayers->setText(NO_PLAYERS);
    btnRefresh->setEnabled(true);
}

}  // namespace tarnholm
