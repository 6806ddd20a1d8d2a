/*
 * Each test sets an answer on the shared World, builds a VersionControl from that URL and then
 * checks either the values it gives back or the TarnholmError it throws. The fetch belongs to the
 * constructor, so a route has to be set before the object is made. The routes and the request log
 * outlive a single test, so the tests keep to paths of their own.
 */
#include <gtest/gtest.h>

#include "services/VersionControl.h"
#include "support/DeepJson.h"
#include "support/World.h"
#include "util/Error.h"

using namespace tarnholm;
using tarnholm::test::World;
using Json = nlohmann::json;

namespace {
World& world() {
    return tarnholm::test::sharedWorld();
}

// The types are mixed on purpose: getValue has to turn the number 1.2 and the boolean true into
// text. By the time the manifest is read, {base} in url stands replaced by the world's base
// address.
const Json MANIFEST = {
    {"version", 1.2},
    {"server", "play.tarnholm.example"},
    {"forge", true},
    {"minecraftJar", "versions\\1.20.1\\1.20.1.jar"},
    {"files",
     Json::array({{{"path", "mods\\a.jar"}, {"checksum", "9e107d9d372bb6826bd81d3542a419d6"}}})},
    {"url", "{base}/files"},
};
}  // namespace

TEST(VersionControl, AnyStatusWithAnObjectBodyIsTheManifest) {
    // A path for each status keeps the request count at the end of the loop body at one per
    // manifest.
    for (int status : {200, 404, 500}) {
        const std::string path = "/game/manifest-" + std::to_string(status) + ".json";
        world().route(path, {{"status", status}, {"json", MANIFEST}});
        VersionControl manifest(world().url(path));
        EXPECT_EQ(manifest.getValue("version"), "1.2") << status;
        EXPECT_EQ(manifest.getValue("server"), "play.tarnholm.example");
        EXPECT_EQ(manifest.getValue("forge"), "true");
        EXPECT_EQ(manifest.getValue("minecraftJar"), "versions\\1.20.1\\1.20.1.jar");
        // A key the manifest lacks gives empty text, not an exception.
        EXPECT_EQ(manifest.getValue("discord"), "");
        EXPECT_EQ(manifest.getJson()->at("files").at(0).at("path"), "mods\\a.jar");
        EXPECT_EQ(manifest.getJson()->at("url"), world().url("/files"));
        EXPECT_EQ(manifest.getJson(), manifest.getJson());
        EXPECT_EQ(world().requestsTo(path).size(), 1u);
    }
}

// The body is raw text because a Json value would lose the spelling: 1.20 would be dumped as 1.2.
TEST(VersionControl, NumbersGiveTheirTextAsWritten) {
    world().route("/game/numbers.json",
                  {{"body", R"({"version": 1.20, "server": 25565, "build": 1e3, "patch": -0,
                               "files": [], "ignore_replace": [], "ignore_delete": []})"}});
    VersionControl manifest(world().url("/game/numbers.json"));
    EXPECT_EQ(manifest.getValue("version"), "1.20");
    EXPECT_EQ(manifest.getValue("server"), "25565");
    EXPECT_EQ(manifest.getValue("build"), "1e3");
    EXPECT_EQ(manifest.getValue("patch"), "-0");
}

// Read as ISO-8859-1, the three leading characters, nine bytes in UTF-8, would come out as nine
// wrong ones.
TEST(VersionControl, BodyIsUtf8WhateverTheContentTypeSays) {
    world().route("/game/latin1.json",
                  {{"headers", {{"Content-Type", "application/json; charset=ISO-8859-1"}}},
                   {"body", R"({"server": "天空島.example", "version": "1.20"})"}});
    VersionControl manifest(world().url("/game/latin1.json"));
    EXPECT_EQ(manifest.getValue("server"), "天空島.example");
}

TEST(VersionControl, EveryOtherAnswerReachesTheCaller) {
    world().route("/game/target.json", {{"json", MANIFEST}});
    const struct {
        const char* what;
        Json answer;
    } cases[] = {
        {"empty body", {{"body", ""}}},
        {"array", {{"json", Json::array({MANIFEST})}}},
        {"HTML page",
         {{"status", 503},
          {"headers", {{"Content-Type", "text/html"}}},
          {"body", "<html><body>Service Unavailable</body></html>"}}},
        {"unfollowed redirect",
         {{"status", 302}, {"redirect", "{base}/game/target.json"}, {"body", ""}}},
        {"redirect with a page",
         {{"status", 301},
          {"redirect", "{base}/game/target.json"},
          {"body", "<a href=\"/game/target.json\">moved</a>"}}},
        {"string", {{"body", "\"manifest\""}}},
        {"object and more", {{"body", "{\"version\":\"1\"} {\"version\":\"2\"}"}}},
        {"dropped connection", {{"drop", true}}},
        {"nested too deeply", {{"body", test::withDeepMember(R"("version":"1")")}}},
    };
    // The cases share one URL, so each answer must replace the last before the next object is
    // built.
    for (const auto& c : cases) {
        world().route("/game/manifest.json", c.answer);
        EXPECT_THROW(VersionControl(world().url("/game/manifest.json")), TarnholmError) << c.what;
    }
    // The target holds a valid manifest, so following a redirect would have left a request here.
    EXPECT_TRUE(world().requestsTo("/game/target.json").empty());
    EXPECT_THROW(VersionControl("ftp://127.0.0.1/game/manifest.json"), TarnholmError);
}
