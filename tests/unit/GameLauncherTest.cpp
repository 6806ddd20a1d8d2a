/*
 * Drives the GameLauncher constructor with a temporary game folder and a JSON version description,
 * then looks at the command line, classpath and working directory it built. The fixture sets the
 * operating system through environment variables. A test typically makes the folders, edits the
 * Json from description(), writes it and calls launch(), in that order, because the constructor
 * reads the description and throws TarnholmError on input it cannot use. Results are read back
 * through accessors such as command() and classpathText().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "config/Launcher.h"
#include "platform/Platform.h"
#include "services/GameLauncher.h"
#include "support/DeepJson.h"
#include "support/TestDirs.h"
#include "util/Error.h"

using namespace tarnholm;
using json::Json;
namespace fs = std::filesystem;

namespace {

const std::string JAR = "versions\\1.20.1\\1.20.1.jar";
const std::string MAIN_CLASS = "net.minecraft.client.main.Main";

// A launcher directory with a complete game folder; the version description is written by
// each test.
class GameLauncherTest : public ::testing::Test {
protected:
    // home is built from dir, so dir has to be declared first: members are initialised in
    // declaration order. The game folder is the minecraft folder below the launcher directory.
    test::TempDir dir{"launch"};
    std::string home = dir.native() + "/minecraft";

    // The environment outlives a test, so the system is set back to Windows 10 before each one; a
    // test that switches to Linux would otherwise change which rules apply in the next.
    void SetUp() override {
        config::Launcher::localPath = dir.windows();
        system("Windows 10", "10.0");
    }

    static void system(const char* name, const char* version) {
        setenv("TARNHOLM_OS_NAME", name, 1);
        setenv("TARNHOLM_OS_VERSION", version, 1);
    }

    // Folders relative to the game folder, "\"-separated as the manifest gives them.
    void makeGameFolder(const std::string& jar = JAR, const std::string& game = "game",
                        const std::string& assets = "assets",
                        const std::string& libraries = "libraries") {
        for (const auto& f : {game, assets, libraries}) fs::create_directories(native(f));
        test::writeFile(native(jar), "jar");
        fs::create_directories(fs::path(native(jar)).parent_path() / "natives-windows-x86_64");
    }

    std::string native(const std::string& relative) const {
        std::string s = home + "/" + relative;
        for (char& c : s)
            if (c == '\\') c = '/';
        return s;
    }

    // Holds the members a launch requires, with empty argument and library lists. A fresh Json
    // comes back from each call, so a test can replace or erase one member and know that a failure
    // comes from that change.
    static Json description() {
        return Json::parse(R"({
            "arguments": {"jvm": [], "game": []},
            "mainClass": "net.minecraft.client.main.Main",
            "assetIndex": {"id": "5"},
            "patches": [{"id": "game", "version": "1.20.1"}],
            "libraries": []
        })");
    }

    void writeDescription(const Json& d,
                          const std::string& jsonPath = "versions\\1.20.1\\1.20.1.json") {
        test::writeFile(native(jsonPath), d.dump());
    }

    // The constructor does the work under test, so an error surfaces from this call. The same ram
    // text is passed for both heap limits, which is why -Xms and -Xmx carry equal values in the
    // expected commands.
    std::unique_ptr<GameLauncher> launch(const std::string& jar = JAR,
                                         const std::string& game = "game",
                                         const std::string& assets = "assets",
                                         const std::string& libraries = "libraries",
                                         const std::string& ram = "6144") {
        return std::make_unique<GameLauncher>("/usr/bin/java", jar, game, assets, libraries, ram,
                                              ram, "Steve", "uuid-1", "token-1", "");
    }

    // The runtime arguments of a launcher built with no game arguments: between the fixed
    // options and the main class.
    static std::vector<std::string> runtimeArguments(const GameLauncher& g) {
        const auto& c = g.command();
        // The 23 leading entries are the Java path and 22 fixed options, indexes 0 to 22; the last
        // five are the main class, --width, 854, --height and 480. A new fixed option in the
        // launcher means changing this offset. With game arguments in the description, the main
        // class would no longer be fifth from the end and the cut would be wrong.
        return {c.begin() + 23, c.end() - 5};
    }

    std::string jarNative() const { return native(JAR); }
    static std::string sep() { return std::string(1, platform::classpathSeparator()); }
};

// A library without rules is added once; with rules it is added once per matching allow, so two
// allows give it twice and a later disallow removes nothing. Names and actions compare without
// regard to case, as ALLOW and Windows show. A library whose rules do not match needs no path, but
// it still needs its artifact object.
TEST_F(GameLauncherTest, LibraryRules) {
    // classpathText() is compared before placeholders are replaced: the library folder and the
    // separator still stand there as ${...}, whereas the game jar follows as a full path. The real
    // values appear in command().
    const std::string a = "${library_directory}/a.jar${classpath_separator}";
    struct Case {
        const char* name;
        const char* libraries;
        bool fails;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", R"([])", false, ""},
        {"no rules", R"([{"downloads": {"artifact": {"path": "a.jar"}}}])", false, a},
        {"allow and disallow",
         R"([{"downloads": {"artifact": {"path": "a.jar"}}, "rules": [
             {"action": "allow", "os": {"name": "windows"}},
             {"action": "disallow", "os": {"name": "windows"}}]}])",
         false, a},
        {"two allows",
         R"([{"downloads": {"artifact": {"path": "a.jar"}}, "rules": [
             {"action": "ALLOW", "os": {"name": "Windows"}},
             {"action": "allow", "os": {"name": "windows"}}]}])",
         false, a + a},
        {"only disallow",
         R"([{"downloads": {"artifact": {"path": "a.jar"}}, "rules": [
             {"action": "disallow", "os": {"name": "windows"}}]}])",
         false, ""},
        {"other systems",
         R"([{"downloads": {"artifact": {"path": "a.jar"}}, "rules": [
             {"action": "allow", "os": {"name": "osx"}},
             {"action": "allow", "os": {"name": "linux"}}]}])",
         false, ""},
        {"left out without path",
         R"([{"downloads": {"artifact": {}}, "rules": [
             {"action": "allow", "os": {"name": "osx"}}]}])",
         false, ""},
        {"order kept",
         R"([{"downloads": {"artifact": {"path": "b/b.jar"}}},
             {"downloads": {"artifact": {"path": "a.jar"}}}])",
         false, "${library_directory}/b/b.jar${classpath_separator}" + a},
        {"disallow without os",
         R"([{"downloads": {"artifact": {"path": "a.jar"}}, "rules": [{"action": "disallow"}]}])",
         true, ""},
        {"no artifact",
         R"([{"downloads": {}, "rules": [{"action": "allow", "os": {"name": "osx"}}]}])", true, ""},
        {"path not text", R"([{"downloads": {"artifact": {"path": {"x": 1}}}}])", true, ""},
        {"rules not an array", R"([{"downloads": {"artifact": {"path": "a.jar"}}, "rules": {}}])",
         true, ""},
    };
    makeGameFolder();
    for (const auto& c : cases) {
        Json d = description();
        d["libraries"] = Json::parse(c.libraries);
        writeDescription(d);
        if (c.fails) {
            EXPECT_THROW(launch(), TarnholmError) << c.name;
            continue;
        }
        const auto g = launch();
        EXPECT_EQ(g->classpathText(), c.expected + jarNative()) << c.name;
    }
}

TEST_F(GameLauncherTest, LibraryRulesForWindowsDoNotApplyElsewhere) {
    system("Linux", "6.1");
    makeGameFolder();
    Json d = description();
    d["libraries"] = Json::parse(R"([{"downloads": {"artifact": {"path": "a.jar"}},
        "rules": [{"action": "allow", "os": {"name": "windows"}}]}])");
    writeDescription(d);
    EXPECT_EQ(launch()->classpathText(), jarNative());
}

// An entry with rules adds its whole value list once for each matching allow. A disallow without
// os is passed over quietly, while an allow without os is an error. The shape of value matters
// only after a match, so a single text there fails under a windows rule and passes under an osx
// one.
TEST_F(GameLauncherTest, ConditionalRuntimeArguments) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        const char* os;
        const char* version;
        const char* jvm;
        bool fails;
        V expected;
    };
    // The JSON text \\. reaches the pattern as \., a literal dot. The rule holds on Windows 10
    // with version 10.0; on Windows 11 it must not hold, even though the version variable says
    // 10.0 there too.
    const char* withVersion =
        R"([{"rules": [{"action": "allow", "os": {"name": "windows", "version": "^10\\."}}],
             "value": ["-a", "-b"]}])";
    const char* withoutVersion =
        R"([{"rules": [{"action": "allow", "os": {"name": "Windows"}}], "value": ["-a", "-b"]}])";
    // A version pattern has to fit from the first character but need not reach the end: 10 fits
    // 10.0, but 0 does not, although the text contains it. Case counts, so 10\.0A does not fit
    // 10.0a. A pattern that is invalid or recurses without end, such as (?R), must raise
    // TarnholmError and not pass for a mismatch. Outside rules, 5 and true become text and an
    // array of one is unwrapped, whereas an array of two or a null is refused.
    const Case cases[] = {
        {"version on 10", "Windows 10", "10.0", withVersion, false, {"-a", "-b"}},
        {"version on 11", "Windows 11", "10.0", withVersion, false, {}},
        {"no version on 10", "Windows 10", "10.0", withoutVersion, false, {"-a", "-b"}},
        {"no version on 11", "Windows 11", "10.0", withoutVersion, false, {"-a", "-b"}},
        {"not a windows system", "Linux", "6.1", withoutVersion, false, {}},
        {"pattern is a prefix",
         "Windows 10",
         "10.0",
         R"([{"rules": [{"action": "allow", "os": {"name": "windows", "version": "10"}}],
              "value": ["-a"]}])",
         false,
         {"-a"}},
        {"pattern from the start",
         "Windows 10",
         "10.0",
         R"([{"rules": [{"action": "allow", "os": {"name": "windows", "version": "0"}}],
              "value": ["-a"]}])",
         false,
         {}},
        {"pattern case-sensitive",
         "Windows 10",
         "10.0a",
         R"([{"rules": [{"action": "allow", "os": {"name": "windows", "version": "10\\.0A"}}],
              "value": ["-a"]}])",
         false,
         {}},
        {"alternatives over the whole text",
         "Windows 10",
         "10.0",
         R"([{"rules": [{"action": "allow", "os": {"name": "windows", "version": "1|10\\.0$"}}],
              "value": ["-a"]}])",
         false,
         {"-a"}},
        {"every matching rule adds again",
         "Windows 10",
         "10.0",
         R"([{"rules": [{"action": "allow", "os": {"name": "windows"}},
                        {"action": "disallow", "os": {"name": "windows"}},
                        {"action": "allow", "os": {"name": "WINDOWS"}}],
              "value": ["-a"]}])",
         false,
         {"-a", "-a"}},
        {"disallow without os",
         "Windows 10",
         "10.0",
         R"([{"rules": [{"action": "disallow"}], "value": ["-a"]}])",
         false,
         {}},
        {"allow without os",
         "Windows 10",
         "10.0",
         R"([{"rules": [{"action": "allow"}], "value": ["-a"]}])",
         true,
         {}},
        {"single value, rule matches",
         "Windows 10",
         "10.0",
         R"([{"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "-a"}])",
         true,
         {}},
        {"single value, no rule matches",
         "Windows 10",
         "10.0",
         R"([{"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": "-a"}])",
         false,
         {}},
        {"no rules", "Windows 10", "10.0", R"([{"value": ["-a"]}])", true, {}},
        {"anchor with a quantifier",
         "Windows 10",
         "10.0",
         R"([{"rules": [{"action": "allow", "os": {"name": "windows", "version": "^*10\\."}}],
              "value": ["-a"]}])",
         false,
         {"-a"}},
        {"pattern that cannot finish matching",
         "Windows 10",
         "10.0",
         R"j([{"rules": [{"action": "allow", "os": {"name": "windows", "version": "(?R)"}}],
              "value": ["-a"]}])j",
         true,
         {}},
        {"invalid pattern",
         "Windows 10",
         "10.0",
         R"([{"rules": [{"action": "allow", "os": {"name": "windows", "version": "("}}],
              "value": ["-a"]}])",
         true,
         {}},
        {"plain texts",
         "Windows 10",
         "10.0",
         R"(["-x", 5, true, ["-y"]])",
         false,
         {"-x", "5", "true", "-y"}},
        {"array of two", "Windows 10", "10.0", R"([["-x", "-y"]])", true, {}},
        {"null", "Windows 10", "10.0", R"([null])", true, {}},
    };
    makeGameFolder();
    for (const auto& c : cases) {
        system(c.os, c.version);
        Json d = description();
        d["arguments"]["jvm"] = Json::parse(c.jvm);
        writeDescription(d);
        if (c.fails) {
            EXPECT_THROW(launch(), TarnholmError) << c.name;
            continue;
        }
        const auto g = launch();
        EXPECT_EQ(runtimeArguments(*g), c.expected) << c.name;
    }
}

TEST_F(GameLauncherTest, DescriptionMembers) {
    struct Case {
        const char* name;
        const char* member;
        const char* value;  // nullptr: member removed
        bool fails;
        // Null in the failing cases, where the loop moves on before this is turned into a
        // std::string; building one from a null pointer would be undefined behaviour.
        const char* versionName;
    };
    const Case cases[] = {
        {"later game entry wins", "patches",
         R"([{"id": "GAME", "version": "1.0"}, {"id": "forge"}, {"id": "game", "version": "2.0"}])",
         false, "2.0"},
        {"number as text", "patches", R"([{"id": "game", "version": 1.5}])", false, "1.5"},
        {"patch without id", "patches", R"([{"id": "game", "version": "1.0"}, {"version": "x"}])",
         true, nullptr},
        {"no game entry", "patches", R"([{"id": "forge", "version": "1.0"}])", true, nullptr},
        {"game entry without version", "patches", R"([{"id": "game"}])", true, nullptr},
        {"patches missing", "patches", nullptr, true, nullptr},
        {"mainClass missing", "mainClass", nullptr, true, nullptr},
        {"mainClass not text", "mainClass", R"({"a": 1})", true, nullptr},
        {"assetIndex without id", "assetIndex", R"({})", true, nullptr},
        {"libraries missing", "libraries", nullptr, true, nullptr},
        {"arguments not an object", "arguments", R"([])", true, nullptr},
        {"game arguments missing", "arguments", R"({"jvm": []})", true, nullptr},
        {"jvm arguments missing", "arguments", R"({"game": []})", true, nullptr},
    };
    makeGameFolder();
    for (const auto& c : cases) {
        Json d = description();
        // An argument that expands to the version makes the value found in patches visible in the
        // command. It is set before the case's own change, so a case that replaces arguments wins.
        d["arguments"]["jvm"] = Json::array({"${version_name}"});
        if (c.value == nullptr) {
            d.erase(c.member);
        } else {
            d[c.member] = Json::parse(c.value);
        }
        writeDescription(d);
        if (c.fails) {
            EXPECT_THROW(launch(), TarnholmError) << c.name;
            continue;
        }
        EXPECT_EQ(runtimeArguments(*launch()), std::vector<std::string>{c.versionName}) << c.name;
    }
}

// Syntax errors are not the only refusal: a root that is an array or a text is valid JSON and
// still has to fail, as do an empty file and one nested too deeply.
TEST_F(GameLauncherTest, InvalidJsonFailsWithoutMessage) {
    makeGameFolder();
    const std::string deep = test::withDeepMember(R"("mainClass": "M")");
    for (const std::string& text :
         {std::string("{"), std::string("[1, 2]"), std::string(), std::string("\"text\""), deep}) {
        test::writeFile(native("versions\\1.20.1\\1.20.1.json"), text);
        EXPECT_THROW(launch(), TarnholmError) << text;
    }
}

// Numbers reach the command by their spelling in the file, not by their value. Through a double,
// 1.50 would turn into 1.5, version 1.20 into 1.2, and the 30-digit number would lose digits.
TEST_F(GameLauncherTest, NumbersAreArgumentsAsWritten) {
    makeGameFolder();
    test::writeFile(native("versions\\1.20.1\\1.20.1.json"), R"({
        "arguments": {"jvm": [1.50, 1e3,
                              {"rules": [{"action": "allow", "os": {"name": "windows"}}],
                               "value": [1E+3, -0]},
                              123456789012345678901234567890, [2.0],
                              "${version_name}", "${assets_index_name}"],
                      "game": []},
        "mainClass": "M",
        "assetIndex": {"id": 5.10},
        "patches": [{"id": "game", "version": 1.20}],
        "libraries": []
    })");
    EXPECT_EQ(runtimeArguments(*launch()),
              (std::vector<std::string>{"1.50", "1e3", "1E+3", "-0",
                                        "123456789012345678901234567890", "2.0", "1.20", "5.10"}));
}

// The description's path comes from cutting the jar's name at its last dot, so without a dot there
// is nothing to derive it from. An empty name has no dot either and ends the same way.
TEST_F(GameLauncherTest, GameJarWithoutDotFailsBeforeAnyCheck) {
    // No game folder at all: the folder check would open a dialog, which this test has no
    // toolkit for.
    EXPECT_THROW(launch("versions\\client"), TarnholmError);
    EXPECT_THROW(launch(""), TarnholmError);
}

TEST_F(GameLauncherTest, DescriptionPathCutAtLastDotEvenInAFolderName) {
    const std::string jar = "versions\\1.20\\client";
    makeGameFolder(jar);
    // The last dot of versions\1.20\client lies in the folder name, so the cut leaves versions\1
    // and the description is looked for at versions\1.json, not beside the jar.
    writeDescription(description(), "versions\\1.json");
    const auto g = launch(jar);
    EXPECT_TRUE(g->isReady());
    EXPECT_EQ(g->classpathText(), native(jar));
}

TEST_F(GameLauncherTest, EmptyFolderValuesAreTheGameFolderItself) {
    makeGameFolder(JAR, "", "", "");
    Json d = description();
    d["arguments"]["jvm"] =
        Json::array({"${game_directory}", "${assets_root}", "${library_directory}"});
    writeDescription(d);
    const auto g = launch(JAR, "", "", "");
    EXPECT_EQ(runtimeArguments(*g), (std::vector<std::string>{home, home, home}));
    EXPECT_EQ(g->workingDirectory(), home);
}

TEST_F(GameLauncherTest, FolderValuesInNormalForm) {
    makeGameFolder("versions/x//x.jar", "game\\\\run/", "assets/", "lib\\");
    Json d = description();
    d["arguments"]["jvm"] =
        Json::array({"${game_directory}", "${assets_root}", "${library_directory}",
                     "${natives_directory}", "${primary_jar_name}"});
    test::writeFile(native("versions/x/x.json"), d.dump());
    const auto g = launch("versions/x//x.jar", "game\\\\run/", "assets/", "lib\\");
    EXPECT_EQ(runtimeArguments(*g),
              (std::vector<std::string>{home + "/game/run", home + "/assets", home + "/lib",
                                        home + "/versions/x/natives-windows-x86_64", "x.jar"}));
    EXPECT_EQ(g->workingDirectory(), home + "/game/run");
    // This option takes the jar path as it was given, below minecraft, so the double slash stays
    // although the folder values lose theirs. Index 11 counts from the Java path at 0.
    EXPECT_EQ(g->command()[11], "-Dminecraft.client.jar=minecraft/versions/x//x.jar");
}

TEST_F(GameLauncherTest, WholeCommandLine) {
    makeGameFolder();
    Json d = description();
    // The game list mixes in awkward entries: an object with rules, which leaves no trace in the
    // command; resolution_width, which is not replaced and stays as ${resolution_width}; and a
    // text that uses one placeholder twice, where both uses are replaced.
    d["arguments"] = Json::parse(R"({
        "jvm": [
            "-Djava.library.path=${natives_directory}",
            "-Dminecraft.launcher.brand=${launcher_name}",
            "-Dminecraft.launcher.version=${launcher_version}",
            "-cp", "${classpath}"
        ],
        "game": [
            "--username", "${auth_player_name}", "--version", "${version_name}",
            "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
            "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
            "--accessToken", "${auth_access_token}", "--clientId", "${clientid}",
            "--xuid", "${auth_xuid}", "--userType", "${user_type}",
            "--versionType", "${version_type}",
            {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
             "value": ["--width", "${resolution_width}"]},
            "${resolution_width}", "${auth_player_name}/${auth_player_name}",
            "${primary_jar_name}", "${library_directory}${classpath_separator}"
        ]
    })");
    d["libraries"] = Json::parse(R"([
        {"downloads": {"artifact": {"path": "com/a/a.jar"}}},
        {"downloads": {"artifact": {"path": "org/b/b.jar"}}}
    ])");
    writeDescription(d);
    const auto g = launch();
    ASSERT_TRUE(g->isReady());
    const std::string libs = home + "/libraries";
    // The text put in for ${classpath} itself holds ${library_directory} and
    // ${classpath_separator}, so these have to be replaced there as well, or raw placeholders
    // would reach Java. The client id is random and therefore taken from the launcher. The empty
    // --xuid value stays as an argument of its own: dropping it would make --userType its value.
    const std::vector<std::string> expected = {
        "/usr/bin/java",
        "-Xms6144M",
        "-Xmx6144M",
        "-Dfile.encoding=x-windows-950",
        "-Dsun.stdout.encoding=x-windows-950",
        "-Dsun.stderr.encoding=x-windows-950",
        "-Djava.rmi.server.useCodebaseOnly=true",
        "-Dcom.sun.jndi.rmi.object.trustURLCodebase=false",
        "-Dcom.sun.jndi.cosnaming.object.trustURLCodebase=false",
        "-Dlog4j2.formatMsgNoLookups=true",
        "-Dlog4j.configurationFile=" + home + "/game/log4j2.xml",
        "-Dminecraft.client.jar=minecraft/versions/1.20.1/1.20.1.jar",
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
        "-Djava.library.path=" + home + "/versions/1.20.1/natives-windows-x86_64",
        "-Dminecraft.launcher.brand=Tarnholm Launcher",
        "-Dminecraft.launcher.version=1.0.9",
        "-cp",
        libs + "/com/a/a.jar" + sep() + libs + "/org/b/b.jar" + sep() + jarNative(),
        MAIN_CLASS,
        "--username",
        "Steve",
        "--version",
        "1.20.1",
        "--gameDir",
        home + "/game",
        "--assetsDir",
        home + "/assets",
        "--assetIndex",
        "5",
        "--uuid",
        "uuid-1",
        "--accessToken",
        "token-1",
        "--clientId",
        g->clientId(),
        "--xuid",
        "",
        "--userType",
        "msa",
        "--versionType",
        "release",
        "${resolution_width}",
        "Steve/Steve",
        "1.20.1.jar",
        libs + sep(),
        "--width",
        "854",
        "--height",
        "480",
    };
    EXPECT_EQ(g->command(), expected);
    EXPECT_EQ(g->workingDirectory(), home + "/game");
}

TEST_F(GameLauncherTest, HeapValuesAsTyped) {
    makeGameFolder();
    writeDescription(description());
    const auto g = launch(JAR, "game", "assets", "libraries", "abc");
    EXPECT_EQ(g->command()[1], "-XmsabcM");
    EXPECT_EQ(g->command()[2], "-XmxabcM");
}

TEST_F(GameLauncherTest, ClientIdentifier) {
    // The lower-case run has no w: 26 capitals, 10 digits and 25 small letters make the 61
    // characters counted at the end.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvxyz";
    makeGameFolder();
    writeDescription(description());
    const auto first = launch();
    const auto second = launch();
    for (const auto* g : {first.get(), second.get()}) {
        EXPECT_EQ(g->clientId().size(), 48u);
        EXPECT_EQ(g->clientId().find_first_not_of(alphabet), std::string::npos) << g->clientId();
    }
    // Two launchers with equal input must still differ, so the identifier is drawn anew for each
    // one; with 61 choices in each of 48 places, a match by chance is practically ruled out.
    EXPECT_NE(first->clientId(), second->clientId());

    // Every one of the 61 characters is drawn, and nothing else.
    const std::string many = GameLauncher::getAlphaNumericString(20000);
    EXPECT_EQ(many.size(), 20000u);
    // With even draws, 20000 characters give each of the 61 about 328 places, so a missing one
    // points to the generator and not to bad luck.
    const std::set<char> seen(many.begin(), many.end());
    EXPECT_EQ(seen, std::set<char>(alphabet.begin(), alphabet.end()));
    EXPECT_EQ(alphabet.size(), 61u);
}

}  // namespace
