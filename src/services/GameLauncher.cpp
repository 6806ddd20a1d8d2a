/*
 * Turns a JSON version description into the command line of the game client and starts it as a
 * separate process. The constructor derives the paths, keeps the player's data and calls
 * initialize(), which checks the folders, reads the description and appends JVM options, main
 * class and game arguments in the order Java needs. These texts pass through addCommands() and
 * replace(), so the members replace() reads must be filled before the first append. start() hands
 * the finished list to the platform and refuses while ready is false.
 */
#include "services/GameLauncher.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>

#include "config/Launcher.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "services/DialogController.h"
#include "util/Error.h"
#include "util/Files.h"
#include "util/Pattern.h"
#include "util/Text.h"

namespace tarnholm {

namespace {

constexpr const char* SETUP_ERROR = "啓動設置配置錯誤，請嘗試修復遊戲或聯絡管理員。";
constexpr const char* READ_ERROR = "啟動時發生錯誤，請嘗試修復遊戲或聯絡管理員。";
constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvxyz";

// A text of the version description: a string, a number or boolean as its JSON text, or an
// array holding exactly one such value.
std::string textOf(const json::Json& value) {
    if (auto t = json::scalarText(value)) return *t;
    if (value.is_array() && value.size() == 1) {
        if (auto t = json::scalarText(value.front())) return *t;
    }
    throw TarnholmError("not text");
}

// The result refers into the given object, so the parsed tree must outlive it. A missing key
// throws with its name in the message instead of giving a null.
const json::Json& memberOf(const json::Json& object, const char* key) {
    if (!object.is_object()) throw TarnholmError("not an object");
    const auto it = object.find(key);
    if (it == object.end()) throw TarnholmError(std::string("missing \"") + key + "\"");
    return *it;
}

std::string textMember(const json::Json& object, const char* key) {
    return textOf(memberOf(object, key));
}

using json::arrayMember;
using json::objectMember;

// A rule without an "action" throws. Any text other than "allow", in whatever letter case, makes
// the callers skip the rule.
bool isAllow(const json::Json& rule) {
    return text::equalsIgnoreCase(textMember(rule, "action"), "allow");
}

std::string lastElement(const std::string& path) {
    const size_t pos = path.find_last_of('\\');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// The error_code overload gives false for a path that is missing or cannot be queried, where the
// plain one could throw.
bool isDirectory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(paths::fsPath(path), ec);
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(paths::fsPath(path), ec);
}

}  // namespace

GameLauncher::GameLauncher(const std::string& javaPath, const std::string& minecraftJar,
                           const std::string& gameDirectory, const std::string& assetsFolder,
                           const std::string& librariesFolder, const std::string& initialHeap,
                           const std::string& maximumHeap, const std::string& playerName,
                           const std::string& profileId, const std::string& accessToken,
                           const std::string& xboxUserId) {
    os = platform::osName();
    os_version = platform::osVersion();
    ready = false;
    xms = initialHeap;
    xmx = maximumHeap;
    jarPath = minecraftJar;
    // homeDir comes first because the game, library, asset and jar paths are built on it;
    // nativeDir and primaryJar in turn need launchJar.
    homeDir = paths::normalForm(paths::join(config::Launcher::localPath, "minecraft"));
    gameDir = paths::normalForm(homeDir + "\\" + gameDirectory);
    // start() counts on the program being the first element. It is set directly and not through
    // addCommands(), because replace() throws as long as versionName has no value.
    processBuilder.command = {paths::toNative(javaPath)};
    processBuilder.directory = gameDir;
    librariesDir = paths::normalForm(homeDir + "\\" + librariesFolder);
    assetsDir = paths::normalForm(homeDir + "\\" + assetsFolder);
    launchJar = paths::normalForm(homeDir + "\\" + jarPath);
    // The description lies beside the jar under the same name: "versions\1.20.1\1.20.1.jar" is cut
    // at its last dot and gives "versions\1.20.1\1.20.1.json".
    const size_t dot = jarPath.find_last_of('.');
    if (dot == std::string::npos) throw TarnholmError("game jar path without \".\"");
    launchJson = paths::normalForm(homeDir + "\\" + jarPath.substr(0, dot) + ".json");
    nativeDir = paths::normalForm(paths::parent(launchJar) + "\\" + "natives-windows-x86_64");
    primaryJar = lastElement(launchJar);
    username = playerName;
    uuid = profileId;
    token = accessToken;
    xuid = xboxUserId;
    // Drawn before initialize(), because replace() puts it in for "${clientid}" while the
    // arguments are added.
    cliendId = getAlphaNumericString(48);
    initialize();
}

// Missing folders or an unreadable file open a dialog and return with ready still false, while a
// description with unusable content throws out of the constructor.
void GameLauncher::initialize() {
    if (!verifyFolderFileSetup()) {
        DialogController::open("錯誤", SETUP_ERROR, true);
        return;
    }
    const std::optional<std::string> bytes = util::readWhole(paths::fsPath(launchJson));
    if (!bytes || !text::isValidUtf8(*bytes)) {
        DialogController::open("錯誤", READ_ERROR, true);
        return;
    }
    try {
        const json::Json description = json::parseObject(*bytes);
        const json::Json& arguments = objectMember(description, "arguments");
        mainClass = textMember(description, "mainClass");
        assetIndex = textMember(objectMember(description, "assetIndex"), "id");
        // The loop does not stop at a match, so of two "game" patches the later one sets the
        // version. With none, versionName stays without a value and the first replace(), reached
        // through addHeader(), throws.
        for (const json::Json& patch : arrayMember(description, "patches")) {
            if (!patch.is_object()) throw TarnholmError("patch is not an object");
            if (text::equalsIgnoreCase(textMember(patch, "id"), "game"))
                versionName = textMember(patch, "version");
        }
        // The classpath must be filled before the JVM arguments are added, since one of them may
        // hold "${classpath}". The calls after it fix the order on the command line.
        classpath = getClasspath(memberOf(description, "libraries"));
        addHeader();
        addJvmArguments(memberOf(arguments, "jvm"));
        addGameArguments(memberOf(arguments, "game"));
    } catch (const TarnholmError&) {
        // Errors of this type already carry their own message and pass unchanged; other standard
        // exceptions go through rethrowAs() with one common text.
        throw;
    } catch (const std::exception&) {
        rethrowAs("version description not usable");
    }
    ready = true;
}

bool GameLauncher::verifyFolderFileSetup() const {
    return isDirectory(homeDir) && isDirectory(gameDir) && isDirectory(librariesDir) &&
           isDirectory(assetsDir) && isRegularFile(launchJar) && isRegularFile(launchJson) &&
           isDirectory(nativeDir);
}

std::string GameLauncher::getOSType() const {
    return text::startsWith(os, "Windows") ? "windows" : "unknown";
}

// The result still holds placeholders, which replace() resolves once the text has been inserted
// for "${classpath}". Each library entry ends with a separator, so the game jar closes the list
// without one.
std::string GameLauncher::getClasspath(const json::Json& libraries) const {
    if (!libraries.is_array()) throw TarnholmError("\"libraries\" is not an array");
    std::string out;
    for (const json::Json& library : libraries) {
        const json::Json& artifact = objectMember(objectMember(library, "downloads"), "artifact");
        // The path is read only when the entry is really added, so a library that its rules leave
        // out does not need a "path".
        const auto entry = [&artifact] {
            return "${library_directory}/" + textMember(artifact, "path") +
                   "${classpath_separator}";
        };
        if (!library.contains("rules")) {
            out += entry();
            continue;
        }
        // With rules present, a library is added only by an "allow" rule that names this system;
        // an empty array leaves it out. The "os" object is fetched before the action is tested, so
        // every rule must have one.
        for (const json::Json& rule : arrayMember(library, "rules")) {
            const json::Json& ruleOs = objectMember(rule, "os");
            if (!isAllow(rule)) continue;
            if (text::equalsIgnoreCase(textMember(ruleOs, "name"), getOSType())) out += entry();
        }
    }
    return out + paths::toNative(launchJar);
}

void GameLauncher::addJvmArguments(const json::Json& jvm) {
    if (!jvm.is_array()) throw TarnholmError("\"jvm\" is not an array");
    for (const json::Json& argument : jvm) {
        if (!argument.is_object()) {
            addCommands({textOf(argument)});
            continue;
        }
        const auto addValue = [this, &argument] {
            // The texts are collected first, so an element that is not text throws before any part
            // of this argument reaches the command.
            std::vector<std::string> texts;
            for (const json::Json& v : arrayMember(argument, "value")) texts.push_back(textOf(v));
            addCommands(texts);
        };
        for (const json::Json& rule : arrayMember(argument, "rules")) {
            if (!isAllow(rule)) continue;
            const json::Json& ruleOs = objectMember(rule, "os");
            if (!text::equalsIgnoreCase(textMember(ruleOs, "name"), getOSType())) continue;
            if (ruleOs.contains("version")) {
                // The added tail lets a whole match work as a prefix match: "^10\." becomes
                // "^10\.[\s\S]*" and accepts "10.0.19045".
                const std::string pattern = textMember(ruleOs, "version") + "[\\s\\S]*";
                // Windows 11 still has a version number that begins with 10.0, so the pattern
                // alone cannot tell it from Windows 10; the system name decides.
                if (Pattern(pattern, Pattern::LetterCase::Exact).matchesWhole(os_version) &&
                    !text::equalsIgnoreCase(os, "Windows 11"))
                    addValue();
            } else {
                addValue();
            }
        }
    }
}

void GameLauncher::addHeader() {
    // The heap sizes are bare numbers of megabytes: "512" gives "-Xms512M".
    // UnlockExperimentalVMOptions has to stand before G1NewSizePercent, which the JVM otherwise
    // rejects as an experimental option.
    addCommands({
        "-Xms" + xms + "M",
        "-Xmx" + xmx + "M",
        "-Dfile.encoding=x-windows-950",
        "-Dsun.stdout.encoding=x-windows-950",
        "-Dsun.stderr.encoding=x-windows-950",
        "-Djava.rmi.server.useCodebaseOnly=true",
        "-Dcom.sun.jndi.rmi.object.trustURLCodebase=false",
        "-Dcom.sun.jndi.cosnaming.object.trustURLCodebase=false",
        "-Dlog4j2.formatMsgNoLookups=true",
        "-Dlog4j.configurationFile=" + paths::toNative(gameDir + "\\" + "log4j2.xml"),
        "-Dminecraft.client.jar=" + paths::toNative("minecraft\\" + jarPath),
        "-XX:+UnlockExperimentalVMOptions",
        "-XX:+UseG1GC",
        "-XX:G1NewSizePercent=20",
        "-XX:G1ReservePercent=20",
        "-XX:MaxGCPauseMillis=50",
        "-XX:G1HeapRegionSize=32m",
        "-XX:-UseAdaptiveSizePolicy",
        "-XX:-OmitStackTraceInFastThrow",
        "-XX:-DontCompileHugeMethods",
        "-Dfml.ignoreInvalidMinecraftCertificates=true",
        "-Dfml.ignorePatchDiscrepancies=true",
    });
}

// Appending is the only way arguments enter the list after the program, so the order of calls is
// the order Java sees.
void GameLauncher::addCommands(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) processBuilder.command.push_back(replace(t));
}

void GameLauncher::addGameArguments(const json::Json& game) {
    if (!game.is_array()) throw TarnholmError("\"game\" is not an array");
    // Java takes everything after the main class as arguments of the game, so this must follow the
    // last JVM option. Conditional entries, which are objects, are passed over below.
    addCommands({mainClass});
    for (const json::Json& argument : game) {
        if (argument.is_object()) continue;
        addCommands({textOf(argument)});
    }
    addCommands({"--width", "854", "--height", "480"});
}

std::string GameLauncher::replace(const std::string& input) const {
    // This is tested for every text, even one without "${version_name}", so nothing can be added
    // before the version is known.
    if (!versionName) throw TarnholmError("no game version name");
    using text::replaceAll;
    std::string s = input;
    s = replaceAll(std::move(s), "${natives_directory}", paths::toNative(nativeDir));
    s = replaceAll(std::move(s), "${launcher_name}", config::Launcher::LAUNCHER_NAME);
    s = replaceAll(std::move(s), "${launcher_version}", config::Launcher::LAUNCHER_VERSION);
    // This must run before the library directory and the separator are replaced, because the
    // inserted text contains both: "${classpath}" first becomes
    // "${library_directory}/a.jar${classpath_separator}" plus the jar, and the later steps finish
    // it. A placeholder not named here stays as it is.
    s = replaceAll(std::move(s), "${classpath}", classpath);
    s = replaceAll(std::move(s), "${version_name}", *versionName);
    s = replaceAll(std::move(s), "${primary_jar_name}", primaryJar);
    s = replaceAll(std::move(s), "${library_directory}", paths::toNative(librariesDir));
    s = replaceAll(std::move(s), "${classpath_separator}",
                   std::string(1, platform::classpathSeparator()));
    s = replaceAll(std::move(s), "${auth_player_name}", username);
    s = replaceAll(std::move(s), "${game_directory}", paths::toNative(gameDir));
    s = replaceAll(std::move(s), "${assets_root}", paths::toNative(assetsDir));
    s = replaceAll(std::move(s), "${assets_index_name}", assetIndex);
    s = replaceAll(std::move(s), "${auth_uuid}", uuid);
    s = replaceAll(std::move(s), "${auth_access_token}", token);
    s = replaceAll(std::move(s), "${clientid}", cliendId);
    s = replaceAll(std::move(s), "${auth_xuid}", xuid);
    s = replaceAll(std::move(s), "${user_type}", "msa");
    s = replaceAll(std::move(s), "${version_type}", "release");
    return s;
}

std::string GameLauncher::getAlphaNumericString(int n) {
    // One generator for the whole process, as the identifier's draws expect.
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::string out;
    // The generator changes with each draw and is shared by all callers, so the lock is held for
    // the whole text.
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < n; ++i) {
        // The draw is scaled to the 61 characters and cut to a whole number: 0.5 gives 30.5, so
        // index 30, which is "4". The next line catches a draw rounded up to 1.0, which would give
        // 61, one past the end.
        auto index = static_cast<size_t>(static_cast<double>(ALPHABET.size()) * unit(generator));
        if (index >= ALPHABET.size()) index = ALPHABET.size() - 1;
        out += ALPHABET[index];
    }
    return out;
}

std::string GameLauncher::workingDirectory() const {
    return paths::toNative(processBuilder.directory);
}

bool GameLauncher::start() {
    if (!ready) return false;
    const std::vector<std::string>& command = processBuilder.command;
    // Skipping the first element is valid because ready is set only after the constructor has put
    // the program there.
    const std::vector<std::string> args(command.begin() + 1, command.end());
    platform::ProcessOptions options;
    options.workingDirectory = workingDirectory();
    // Nobody reads the game's output once the launcher has ended: pipes would fill and stall it.
    options.nullStdio = true;
    return platform::startProcess(command.front(), args, options);
}

}  // namespace tarnholm
