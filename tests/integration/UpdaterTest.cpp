/*
 * Runs the updater against temporary folders and a local test server, and checks which files it
 * keeps, deletes or fetches and what it reports while doing so. A Fixture holds the launcher
 * folder, the served store and the manifest under construction, and it creates TestUpdater objects
 * from them. TestUpdater turns the hooks called during a run into text lines in a Recorder, and
 * runAndWait blocks until the run has ended. A test therefore fills the folders and the manifest
 * first, then creates the updater, runs it, and compares the event lines, the files on disk and
 * the server's request log.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "services/Updater.h"
#include "support/World.h"

extern char** environ;

using namespace tarnholm;
using Json = tarnholm::json::Json;
using test::readFile;
using test::TempDir;
using test::World;
using test::writeFile;
namespace fs = std::filesystem;

namespace {

// The tests in this process share one world, so its request log also holds requests of earlier
// tests. Counts are kept apart by the fixture's own prefix, or by calling clearRequests before the
// run.
World& world() {
    return tarnholm::test::sharedWorld();
}

// Gives all 32 lowercase digits, leading zeros included. Each snprintf writes two digits and a
// terminator that the next one overwrites; the last terminator lands in out[32], which is why the
// buffer has 33 bytes.
std::string md5Hex(const std::string& bytes) {
    unsigned char d[16];
    EVP_Digest(bytes.data(), bytes.size(), d, nullptr, EVP_md5(), nullptr);
    char out[33];
    for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}
// The manifest's own form: no leading zeros.
std::string sum(const std::string& bytes) {
    // The cut stops at the last digit at the latest: for 32 zeros find_first_not_of gives npos,
    // the minimum is 31, and "0" remains instead of an exception from substr. A hash that starts
    // with one zero comes out with 31 digits.
    const std::string h = md5Hex(bytes);
    return h.substr(std::min(h.find_first_not_of('0'), h.size() - 1));
}

// Records every hook call as one line; the test waits for the end of a run.
struct Recorder {
    // Guards events and runsEnded, which the update worker writes while the test thread reads
    // them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    // Only grows, so a waiter compares it with an earlier value and needs no reset between runs.
    int runsEnded = 0;
    void add(const std::string& e) {
        std::lock_guard lock(m);
        events.push_back(e);
    }
};

// An updater whose hooks write to a Recorder. It keeps a reference, so the Recorder must outlive
// it; the tests ensure this by declaring the updater after the Fixture or Recorder.
class TestUpdater : public Updater {
public:
    // The manifest is copied here, so later changes to the caller's Json do not reach this
    // updater. init() runs in the body, after rec and owner are set and while this class's
    // overrides are in force; an error it reports is thus recorded with the right owner.
    TestUpdater(Recorder& r, const std::string& localPath, const Json& manifest,
                std::string owner = "test")
        : Updater(localPath, std::make_shared<const Json>(manifest)),
          rec(r),
          owner(std::move(owner)) {
        init();
    }
    // Gives lines such as "[U4] at 60.00% (test: ...)". The tests compare the beginning of such a
    // line, because the end is the exception's own text.
    void onError(const std::exception& e, const std::string& tag) override {
        rec.add(tag + " at " + getPercentageAsString() + " (" + owner + ": " + e.what() + ")");
    }
    void onProgress() override {
        // The line is recorded, and the mutex released, before the callback runs, so the callback
        // may take its time or read the events itself.
        rec.add(getPercentageAsString());
        if (afterProgress) afterProgress(getPercentage());
    }
    void onSuccess() override { rec.add("success"); }

    // Runs on the update worker after each progress step.
    std::function<void(double)> afterProgress;

    // Starts a run and waits for its end, however it ends.
    void runAndWait(bool force) {
        // The count is taken before the run starts, so a run that ends before the wait below
        // begins is still noticed. The lock must be released before verifyFiles, since the hooks
        // need it to record their lines.
        int before;
        {
            std::lock_guard lock(rec.m);
            before = rec.runsEnded;
        }
        verifyFiles(force);
        std::unique_lock lock(rec.m);
        // A failed ASSERT leaves only this function; the calling test goes on and fails at its own
        // checks.
        ASSERT_TRUE(rec.cv.wait_for(lock, std::chrono::seconds(120),
                                    [&] { return rec.runsEnded > before; }));
    }

protected:
    // Changing the count and notifying under the mutex means that runAndWait cannot miss the
    // wakeup between testing its condition and going to sleep. Runs that stop early must come
    // through here too, or runAndWait would use up its 120 seconds.
    void runEnded() override {
        std::lock_guard lock(rec.m);
        ++rec.runsEnded;
        rec.cv.notify_all();
    }

private:
    Recorder& rec;
    std::string owner;
};

// Root reads any file; without these two capabilities this thread, and every thread it starts,
// obeys file modes like a player's process.
class FileModesObeyed {
public:
    FileModesObeyed() {
        syscall(SYS_capget, &header, saved);
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        // Both capabilities have numbers below 32, so their bits are in the first of the two
        // structures. Only the effective set loses them; they stay in the permitted set, which is
        // what lets the destructor raise them again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header, reduced);
    }
    ~FileModesObeyed() { syscall(SYS_capset, &header, saved); }

private:
    // Process id 0 means the calling thread, so construction and destruction have to happen on the
    // same thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] = {};
};

// A launcher directory, a file store served by the world, and a manifest for both.
struct Fixture {
    TempDir launcher{"launcher"};
    TempDir store{"store"};
    std::string prefix;
    Recorder rec;
    Json manifest = {{"files", Json::array()},
                     {"ignore_replace", Json::array()},
                     {"ignore_delete", Json::array()}};

    // The process id and the counter make the prefix unique among fixtures and among test
    // processes, so that routes and request counts of one fixture do not mix with another's. The
    // prefix ends in "/", which keeps ".../files5-1/" from also matching ".../files5-10/".
    Fixture() {
        static int n = 0;
        prefix = "/files" + std::to_string(getpid()) + "-" + std::to_string(n++) + "/";
        world().serveFolder(prefix, store.path());
        manifest["url"] = world().url(prefix);
    }
    fs::path game() const { return launcher.path() / "minecraft"; }
    void local(const std::string& rel, const std::string& bytes) const {
        writeFile(game() / rel, bytes);
    }
    void served(const std::string& rel, const std::string& bytes) const {
        writeFile(store.path() / rel, bytes);
    }
    // Adds an entry without serving a file, for wrong checksums, duplicates and paths that must
    // not be fetched. Entries keep the order of the calls.
    void list(const std::string& path, const std::string& checksum) {
        manifest["files"].push_back({{"path", path}, {"checksum", checksum}});
    }
    // Listed and served with the right checksum.
    void remote(const std::string& path, const std::string& bytes) {
        // The manifest gets the path as passed, usually with "\\", while the store needs "/" to
        // place the file in folders: "mods\\b.jar" is served as mods/b.jar.
        std::string rel = path;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        served(rel, bytes);
        list(path, sum(bytes));
    }
    // Call this after the manifest is complete, since the updater takes a copy. The result refers
    // to rec, so it must not outlive the fixture.
    std::unique_ptr<TestUpdater> updater(std::string owner = "test") {
        return std::make_unique<TestUpdater>(rec, launcher.windows(), manifest, std::move(owner));
    }
    // Takes the path in the percent-encoded form in which it was requested, such as
    // "resourcepacks/My%20Pack.zip", not the file name.
    int requests(const std::string& encoded) const {
        return static_cast<int>(world().requestsTo(prefix + encoded).size());
    }
    // Counts by prefix, so a request for a file that the test did not expect is found as well.
    int allRequests() const {
        int n = 0;
        for (auto& r : world().requests())
            if (r["path"].get<std::string>().rfind(prefix, 0) == 0) ++n;
        return n;
    }
    // Returns a copy made under the lock, which a later run cannot change while the test compares
    // it.
    std::vector<std::string> events() {
        std::lock_guard lock(rec.m);
        return rec.events;
    }
};

// No value for a missing file or a folder, so that an absent file and an empty one stay distinct
// in comparisons.
std::optional<std::string> contentOf(const fs::path& p) {
    if (!fs::is_regular_file(p)) return std::nullopt;
    return readFile(p);
}

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, and a plain char above 0x7F may be
    // negative.
    for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The steps up to the end of the scan. "files" is read before 2.00%, "ignore_replace" before 4.00%
// and "ignore_delete" before 6.00%; the scan lies between 8.00% and 10.00%. After that, 10 to 20
// is divided among the scanned files and 20 to 100 among the downloads.
const std::vector<std::string> STAGE1 = {"0.00%", "2.00%", "4.00%", "6.00%", "8.00%", "10.00%"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Each row is one file with its expected content after an ordinary and after a forced run. All
// rows go into the same run, so the table also shows that the files do not influence one another.
TEST(Updater, DecisionTable) {
    struct Row {
        std::string path;                   // as scanned (native "/" separators)
        std::optional<std::string> local;   // content in the game folder before the run
        std::optional<std::string> listed;  // "path" in "files" when listed
        std::string store;                  // what the file store serves for it
        std::string checksum;               // listed checksum ("" = checksum of store)
        std::optional<std::string> afterOrdinary, afterForced;  // at listed path, else local path
    };
    const std::string zeroLed = "zero29";  // its MD5 begins with a zero half-byte
    const Row rows[] = {
        // listed, equal: kept in both kinds of run; uppercase and 32-digit checksums are equal
        {"keep.txt", "same", "keep.txt", "same", "", "same", "same"},
        {"upper.txt", "up", "upper.txt", "up", upper(sum("up")), "up", "up"},
        {"zero.txt", zeroLed, "zero.txt", zeroLed, md5Hex(zeroLed), zeroLed, zeroLed},
        // listed, different: replaced, unless an ordinary run finds it in "ignore_replace"
        {"changed.txt", "old", "changed.txt", "new", "", "new", "new"},
        {"options.txt", "mine", "options.txt", "theirs", "", "mine", "theirs"},
        // listed, missing: fetched (a 32-digit checksum fetches once)
        {"mods/fresh.jar", std::nullopt, "mods\\fresh.jar", "jar", "", "jar", "jar"},
        {"zero2.txt", std::nullopt, "zero2.txt", zeroLed, md5Hex(zeroLed), zeroLed, zeroLed},
        // unlisted: deleted, unless "ignore_delete" finds it: the player's worlds and pictures
        // stay even in a forced run
        {"extra.txt", "x", std::nullopt, "", "", std::nullopt, std::nullopt},
        {"saves/w/level.dat", "lvl", std::nullopt, "", "", "lvl", "lvl"},
        {"saves/w/region/r.0.0.mca", "r", std::nullopt, "", "", "r", "r"},
        {"screenshots/2026-12-19.png", "png", std::nullopt, "", "", "png", "png"},
        {"logs/latest.log", "log", std::nullopt, "", "", std::nullopt, std::nullopt},
        // found only after heavy backtracking
        {std::string(30, 'a') + "keep", "k", std::nullopt, "", "", "k", "k"},
        // a path differing in letter case is another entry: local one deleted, listed one fetched
        {"mods/a.jar", "a", "Mods\\A.jar", "A", "", "A", "A"},
        // a "/"-separated path never equals a scanned one: fetched again
        {"config/b.cfg", "b", "config/b.cfg", "b", "", "b", "b"},
        // duplicates: the later checksum counts
        {"dup.txt", "d", "dup.txt", "d", "", "d", "d"},
    };
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "ordinary");
        // Both kinds of run get folders of their own, because a run changes the game folder and
        // would leave the next one other input.
        Fixture f;
        f.manifest["ignore_replace"] = {"options.txt"};
        f.manifest["ignore_delete"] = {"saves/**", "screenshots/**", "(a|aa)*c|.*keep"};
        // Listed before the rows add the right checksum for the same path. If the first entry
        // counted, dup.txt would be fetched, and the total of requests below would be too high.
        f.list("dup.txt", sum("not d"));
        for (const auto& r : rows) {
            if (r.local) f.local(r.path, *r.local);
            if (!r.listed) continue;
            std::string rel = *r.listed;
            std::replace(rel.begin(), rel.end(), '\\', '/');
            f.served(rel, r.store);
            f.list(*r.listed, r.checksum.empty() ? sum(r.store) : r.checksum);
        }
        auto u = f.updater();
        u->runAndWait(force);
        EXPECT_EQ(f.events().back(), "success");
        for (const auto& r : rows) {
            std::string at = r.path;
            if (r.listed) {
                at = *r.listed;
                std::replace(at.begin(), at.end(), '\\', '/');
            }
            const auto want = force ? r.afterForced : r.afterOrdinary;
            EXPECT_EQ(contentOf(f.game() / at), want) << r.path;
        }
        // The row for this file looks at its listed path, Mods/A.jar; that the local one is gone
        // has to be checked separately.
        EXPECT_FALSE(fs::exists(f.game() / "mods/a.jar"));
        // Fetched: exactly the listed files that were missing, replaced or not comparable.
        std::map<std::string, int> fetched = {{"changed.txt", 1},  {"mods/fresh.jar", 1},
                                              {"zero2.txt", 1},    {"Mods/A.jar", 1},
                                              {"config/b.cfg", 1}, {"options.txt", force ? 1 : 0}};
        // The separate counts show that the expected files were fetched once. The total, 5 in an
        // ordinary and 6 in a forced run, shows that nothing else was, such as keep.txt, dup.txt
        // or a second try.
        for (const auto& [path, n] : fetched) EXPECT_EQ(f.requests(path), n) << path;
        int total = 0;
        for (const auto& [path, n] : fetched) total += n;
        EXPECT_EQ(f.allRequests(), total);
    }
}

// Traces the percentages. Two scanned files divide 10 to 20 into 15.00% and 20.00%; two downloads
// divide 20 to 100 into 60.00% and 100.00%. With nothing scanned, the value goes from 10.00%
// straight to 60.00%.
TEST(Updater, ProgressOfSmallRuns) {
    struct Case {
        std::string name;
        bool makeFolder;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        // keep.txt equal, gone.txt unlisted, c.txt and d.txt to fetch
        {"scan and fetch", true,
         concat(STAGE1, {"15.00%", "20.00%", "60.00%", "100.00%", "success"})},
        // no game folder: made, nothing scanned, no stage-2 step
        {"no game folder", false, concat(STAGE1, {"60.00%", "100.00%", "success"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.makeFolder) {
            f.local("keep.txt", "k");
            f.local("gone.txt", "g");
            f.remote("keep.txt", "k");
        }
        f.remote("c.txt", "c");
        f.remote("d.txt", "d");
        auto u = f.updater();
        u->runAndWait(false);
        EXPECT_EQ(f.events(), c.events);
        EXPECT_EQ(u->getStage().value_or(""), "下載並驗證中");
        EXPECT_EQ(contentOf(f.game() / "c.txt"), "c");
        EXPECT_EQ(contentOf(f.game() / "d.txt"), "d");
        EXPECT_FALSE(fs::exists(f.game() / "gone.txt"));
        EXPECT_EQ(f.allRequests(), 2);
    }
}

// Three scanned files give 13.33%, 16.67% and 20.00%, whether they are deleted or kept. With
// nothing to fetch, the run still reports 100.00% before its success. Deleting a.jar empties deep,
// then sub, then mods, so the whole chain has to go.
TEST(Updater, EmptyFileListDeletesAndPrunesEmptiedFolders) {
    struct Case {
        bool force;
        Json ignoreDelete;
    };
    const Case cases[] = {{false, {"saves/**"}}, {true, {"saves/**"}}, {true, Json::array()}};
    for (const auto& c : cases) {
        SCOPED_TRACE((c.force ? "forced, " : "ordinary, ") + c.ignoreDelete.dump());
        Fixture f;
        f.manifest["ignore_delete"] = c.ignoreDelete;
        f.local("mods/sub/deep/a.jar", "a");
        f.local("b.txt", "b");
        f.local("saves/w.dat", "w");
        auto u = f.updater();
        u->runAndWait(c.force);
        EXPECT_EQ(f.events(), concat(STAGE1, {"13.33%", "16.67%", "20.00%", "100.00%", "success"}));
        EXPECT_FALSE(fs::exists(f.game() / "mods"));
        EXPECT_FALSE(fs::exists(f.game() / "b.txt"));
        if (c.ignoreDelete.empty()) {
            // The emptied game folder goes too, the launcher directory stays.
            EXPECT_FALSE(fs::exists(f.game()));
            EXPECT_TRUE(fs::is_directory(f.launcher.path()));
        } else {
            EXPECT_EQ(contentOf(f.game() / "saves/w.dat"), "w");
        }
        EXPECT_EQ(f.allRequests(), 0);
    }
}

// The forced run with an empty file list would delete whatever it scanned. There is no step
// between 10.00% and 100.00%, so the link did not count as a scanned file, and the file behind it
// survives.
TEST(Updater, ScanDoesNotFollowLinksToFolders) {
    Fixture f;
    const fs::path outside = f.launcher.path() / "outside";
    writeFile(outside / "precious.txt", "p");
    fs::create_directories(f.game());
    fs::create_directory_symlink(outside, f.game() / "linked");
    auto u = f.updater();
    u->runAndWait(true);
    EXPECT_EQ(f.events(), concat(STAGE1, {"100.00%", "success"}));
    EXPECT_EQ(contentOf(outside / "precious.txt"), "p");
}

TEST(Updater, ManyTextsAndNumbersKeepTheirValuesAcrossRuns) {
    // More walked paths and checksums than one block of the run's text store holds, beside
    // listed paths and checksums that the manifest gives as numbers, not strings.
    Fixture f;
    const int count = 1500;
    for (int i = 0; i < count; ++i) {
        const std::string name = "folder" + std::to_string(i % 7) + "\\file-" + std::to_string(i) +
                                 "-with-a-longer-name.txt";
        std::string rel = name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        f.local(rel, "bytes " + std::to_string(i));
        f.list(name, sum("bytes " + std::to_string(i)));
    }
    f.local("7", "seven");
    f.manifest["files"].push_back({{"path", 7}, {"checksum", sum("seven")}});
    f.local("8", "eight");
    f.manifest["files"].push_back({{"path", 8}, {"checksum", 123}});
    f.served("8", "eight");  // the stored "8" has the wrong checksum too
    auto u = f.updater();
    // The second run uses the same object, so entries left over from the first would show as a
    // wrong size or wrong values. "8" stays outstanding both times, because its bytes never have
    // the checksum 123.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        u->runAndWait(false);
        // The 1500 generated files plus "7" and "8". Scanned paths are looked up with "\\": for i
        // = 750 the key is "folder1\\file-750-with-a-longer-name.txt".
        EXPECT_EQ(u->getLocal().size(), static_cast<size_t>(count + 2));
        for (int i : {0, count / 2, count - 1}) {
            const std::string name = "folder" + std::to_string(i % 7) + "\\file-" +
                                     std::to_string(i) + "-with-a-longer-name.txt";
            const auto it = u->getLocal().find(name);
            ASSERT_NE(it, u->getLocal().end());
            EXPECT_EQ(it->second, sum("bytes " + std::to_string(i)));
        }
        // Only the number-named file with the number checksum remains to fetch.
        ASSERT_EQ(u->getRemote().size(), 1u);
        EXPECT_EQ(u->getRemote().begin()->first, "8");
        EXPECT_EQ(u->getRemote().begin()->second, "123");
        EXPECT_EQ(contentOf(f.game() / "7"), "seven");
    }
}

// Two unreadable files, one listed and one not. Neither enters the comparison: the unlisted one is
// therefore not deleted, and the listed one counts as missing and is fetched.
TEST(Updater, UnreadableFileIsReportedKeptAndFetchedAgainWhenListed) {
    Fixture f;
    f.local("locked.txt", "stale");
    f.local("held.txt", "mine");
    f.remote("locked.txt", "fresh");
    const fs::path locked[] = {f.game() / "locked.txt", f.game() / "held.txt"};
    for (const auto& p : locked) fs::permissions(p, fs::perms::none);
    auto u = f.updater();
    // Another program lets go of the files once the scan is over.
    u->afterProgress = [&](double pct) {
        // This runs on the worker, between the scan and the file handling. Restoring the modes
        // earlier would let the scan read the files; without it, they would still be locked when
        // the results are read.
        if (pct == 10.0)
            for (const auto& p : locked)
                fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    };
    {
        FileModesObeyed obeyed;
        u->runAndWait(false);
    }
    const auto ev = f.events();
    // Five steps up to 8.00%, two errors, then 10.00%, 100.00% and success. There is no step
    // between 10.00% and 100.00% for scanned files, as neither could be read, and the one download
    // takes the value to 100.00%.
    ASSERT_EQ(ev.size(), 10u);
    for (int i : {5, 6}) EXPECT_EQ(ev[i].rfind("[U2] at 8.00% (test: ", 0), 0u) << ev[i];
    EXPECT_EQ(std::vector<std::string>(ev.begin() + 7, ev.end()),
              (std::vector<std::string>{"10.00%", "100.00%", "success"}));
    EXPECT_EQ(contentOf(f.game() / "held.txt"), "mine");
    EXPECT_EQ(contentOf(f.game() / "locked.txt"), "fresh");
    EXPECT_EQ(f.requests("locked.txt"), 1);
}

// An empty name locks the game folder itself, "sub" a folder inside it. The 10.00% step is absent
// because the scan did not finish, and x.txt stays although the manifest does not list it: an
// incomplete scan leads to no deletion.
TEST(Updater, FolderThatCannotBeListedEndsTheScanAtEightPercent) {
    for (const std::string locked : {"", "sub"}) {
        SCOPED_TRACE("locked: minecraft/" + locked);
        Fixture f;
        f.local("sub/x.txt", "x");
        const fs::path dir = locked.empty() ? f.game() : f.game() / locked;
        fs::permissions(dir, fs::perms::none);
        auto u = f.updater();
        {
            FileModesObeyed obeyed;
            u->runAndWait(false);
        }
        // Restored before the checks, since x.txt cannot be reached through a locked folder
        // without the extra capabilities.
        fs::permissions(dir, fs::perms::owner_all);
        const auto ev = f.events();
        ASSERT_EQ(ev.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(ev.begin(), ev.begin() + 5),
                  std::vector<std::string>(STAGE1.begin(), STAGE1.begin() + 5));
        EXPECT_EQ(ev[5].rfind("[U3] at 8.00% (test: ", 0), 0u) << ev[5];
        EXPECT_EQ(ev[6], "100.00%");
        EXPECT_EQ(ev[7], "success");
        EXPECT_EQ(contentOf(f.game() / "sub/x.txt"), "x");
    }
}

// Path separators become "/", while a blank, "+", "~" and the two UTF-8 bytes of an accented
// letter are percent-encoded; "*", "-", "_" and "." stay. The base is given without its final "/",
// so the requests match the prefix only if the updater adds one.
TEST(Updater, FileAddressesAreEncodedBelowTheBase) {
    Fixture f;
    f.manifest["url"] = world().url(f.prefix.substr(0, f.prefix.size() - 1));  // no final "/"
    f.remote("resourcepacks\\My Pack.zip", "zip");
    f.remote("a+b~c \xC3\xA9.txt", "e");
    f.remote("x*-_.y", "y");
    auto u = f.updater();
    u->runAndWait(false);
    EXPECT_EQ(f.events().back(), "success");
    for (const char* encoded : {"resourcepacks/My%20Pack.zip", "a%2Bb%7Ec%20%C3%A9.txt", "x*-_.y"})
        EXPECT_EQ(f.requests(encoded), 1) << encoded;
    EXPECT_EQ(contentOf(f.game() / "resourcepacks/My Pack.zip"), "zip");
    EXPECT_EQ(contentOf(f.game() / "a+b~c \xC3\xA9.txt"), "e");
}

// Puts one bad file among three downloads. Wrong bytes are tried three times, reported as [U4] and
// followed by the progress step; a missing file is tried once, reported as [U5] and gets no step.
// Files after the bad one are not requested in either case, and success follows only where the
// wrong bytes came last.
TEST(Updater, DownloadFailures) {
    enum Kind { WrongBytes, OtherScheme, NotFound };
    struct Case {
        std::string name;
        Kind kind;
        int position;  // 1-based among three downloads
    };
    const Case cases[] = {
        {"wrong bytes in the middle", WrongBytes, 2},
        {"wrong bytes last", WrongBytes, 3},
        {"redirect to http last", OtherScheme, 3},
        {"missing in the middle", NotFound, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const std::vector<std::string> names = {"one.txt", "two.txt", "three.txt"};
        // The download order is the download list's own; a map filled alike (room for the
        // listed files made first) iterates alike.
        Updater::FileMap alike;
        // Reserving first matters: the number of buckets affects the order of iteration, so
        // growing step by step could give another order than the updater's list.
        alike.reserve(names.size());
        for (const auto& n : names) {
            f.remote(n, "good " + n);
            alike[n] = {};
        }
        std::vector<std::string> order;
        for (const auto& [n, _] : alike) order.emplace_back(n);
        const std::string bad = order[c.position - 1];
        // The route answers for this one path in place of the stored file, so the listed checksum
        // stays that of the good bytes.
        if (c.kind == WrongBytes) world().route(f.prefix + bad, {{"body", "wrong"}});
        if (c.kind == OtherScheme)
            world().route(
                f.prefix + bad,
                {{"status", 302}, {"redirect", "{http_base}/elsewhere"}, {"body", "moved"}});
        if (c.kind == NotFound) fs::remove(f.store.path() / bad);
        auto u = f.updater();
        u->runAndWait(false);

        std::vector<std::string> want = STAGE1;
        // The value after k of three downloads, 20 + 80 * k / 3: one gives 46.67%, two give
        // 73.33%.
        auto step = [](int k) {
            return std::vector<std::string>{{"20.00%", "46.67%", "73.33%", "100.00%"}}[k];
        };
        for (int k = 1; k < c.position; ++k) want.push_back(step(k));
        const std::string tag = c.kind == NotFound ? "[U5]" : "[U4]";
        const auto ev = f.events();
        ASSERT_GT(ev.size(), want.size());
        // The error comes while the value still shows the downloads before it: for position 2 the
        // line starts with "[U4] at 46.67%" or "[U5] at 46.67%".
        EXPECT_EQ(ev[want.size()].rfind(tag + " at " + step(c.position - 1), 0), 0u)
            << ev[want.size()];
        // The actual line is copied in, because its beginning was checked above and its end is the
        // exception's text. The whole sequence can then be compared at once.
        want.push_back(ev[want.size()]);
        if (c.kind != NotFound) want.push_back(step(c.position));
        if (c.kind != NotFound && c.position == 3) want.push_back("success");
        EXPECT_EQ(ev, want);

        const int attempts = c.kind == NotFound ? 1 : 3;
        for (size_t i = 0; i < order.size(); ++i) {
            const int k = static_cast<int>(i) + 1;
            EXPECT_EQ(f.requests(order[i]), k < c.position    ? 1
                                            : k == c.position ? attempts
                                                              : 0)
                << order[i];
        }
        // The body of the redirect itself was stored and compared, and its target was not
        // requested: a redirect from https to http is not followed.
        if (c.kind == OtherScheme) {
            EXPECT_EQ(contentOf(f.game() / bad), "moved");
            EXPECT_TRUE(world().requestsTo("/elsewhere").empty());
        }
        if (c.kind == NotFound) {
            // A failed download stays with the object: a later run fetches nothing.
            const size_t before = ev.size();
            const int requestsBefore = f.allRequests();
            u->runAndWait(false);
            const auto again = f.events();
            // The one file fetched before the failure is now scanned, which gives the single step
            // to 20.00%. The run then ends without a request, an error or a success.
            EXPECT_EQ(std::vector<std::string>(again.begin() + before, again.end()),
                      concat(STAGE1, {"20.00%"}));
            EXPECT_EQ(f.allRequests(), requestsBefore);
        }
    }
}

// "kept" goes 0, 1, 2 with an unchanged "peer", so three requests shared one connection. The log
// is read without the prefix here, which is why it has to be cleared before both runs.
TEST(Updater, RunFetchesOverOneKeptConnection) {
    Fixture f;
    for (const char* n : {"a.txt", "mods\\b.jar", "c.txt"})
        f.remote(n, std::string("bytes of ") + n);
    world().clearRequests();
    auto u = f.updater();
    u->runAndWait(false);
    ASSERT_EQ(f.events().back(), "success");
    const auto first = world().requests();
    ASSERT_EQ(first.size(), 3u);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i]["peer"], first[0]["peer"]) << i;
        EXPECT_EQ(first[i]["kept"], static_cast<int>(i));
    }
    // The connection belongs to the run: the next run opens its own.
    fs::remove_all(f.game());
    world().clearRequests();
    u->runAndWait(false);
    ASSERT_EQ(f.events().back(), "success");
    const auto second = world().requests();
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0]["kept"], 0);
    EXPECT_EQ(second[2]["kept"], 2);
}

TEST(Updater, RequestLostByTheKeptConnectionIsNotAnAttempt) {
    // The server closes the kept connection whenever a request for the second file arrives on
    // it; libcurl sends that request again on a new connection.
    for (const bool goodBytes : {true, false}) {
        SCOPED_TRACE(goodBytes ? "good bytes" : "wrong bytes");
        Fixture f;
        const std::vector<std::string> names = {"one.txt", "two.txt"};
        Updater::FileMap alike;
        alike.reserve(names.size());
        for (const auto& n : names) {
            f.remote(n, "good " + n);
            alike[n] = {};
        }
        // The second file in download order, since a kept connection exists only after the first
        // download. The order comes from a map filled alike, with room reserved first.
        const std::string later(std::next(alike.begin())->first);
        world().route(f.prefix + later,
                      {{"body", goodBytes ? "good " + later : "wrong"}, {"drop_kept", true}});
        auto u = f.updater();
        u->runAndWait(false);

        // Every attempt is one lost request and one answered one.
        const int attempts = goodBytes ? 1 : 3;
        // For wrong bytes, three attempts make 6 requests. If a lost request counted as an
        // attempt, there would be fewer.
        EXPECT_EQ(f.requests(later), 2 * attempts);
        const auto ev = f.events();
        if (goodBytes) {
            EXPECT_EQ(ev, concat(STAGE1, {"60.00%", "100.00%", "success"}));
            EXPECT_EQ(contentOf(f.game() / later), "good " + later);
        } else {
            ASSERT_EQ(ev.size(), STAGE1.size() + 4);
            EXPECT_EQ(ev[STAGE1.size() + 1].rfind("[U4] at 60.00%", 0), 0u)
                << ev[STAGE1.size() + 1];
            EXPECT_EQ(ev.back(), "success");
        }
    }
}

// The paths lead out of the game folder directly, through a subfolder, or name the folder itself.
// The second file shows whether the run goes on after the failure.
TEST(Updater, PathOutsideTheGameFolderFailsBeforeAnythingIsFetched) {
    for (const std::string path : {"..\\data", "mods\\..\\..\\data", "."}) {
        SCOPED_TRACE(path);
        Fixture f;
        f.list(path, sum("x"));
        f.remote("later.txt", "l");
        auto u = f.updater();
        u->runAndWait(false);
        const auto ev = f.events();
        // The order of the two downloads is not fixed. If later.txt comes first, it takes the
        // value to 60.00% and the error follows there; otherwise the error comes at 10.00% and
        // later.txt is not requested.
        ASSERT_GE(ev.size(), 7u);
        // Whichever comes first, nothing is fetched once the outside path has failed.
        if (f.requests("later.txt") == 1) {
            EXPECT_EQ(ev[6], "60.00%");
            ASSERT_EQ(ev.size(), 8u);
            EXPECT_EQ(ev[7].rfind("[U5] at 60.00%", 0), 0u) << ev[7];
        } else {
            ASSERT_EQ(ev.size(), 7u);
            EXPECT_EQ(ev[6].rfind("[U5] at 10.00%", 0), 0u) << ev[6];
        }
        EXPECT_FALSE(fs::exists(f.launcher.path() / "data"));
        EXPECT_EQ(f.allRequests(), f.requests("later.txt"));
    }
}

// Here the run ends without onError or onSuccess, and the last percentage tells how far it came.
// runEnded must still be called, as runAndWait depends on it.
TEST(Updater, BrokenManifestStopsTheRunWithoutAHook) {
    struct Case {
        std::string name;
        std::function<void(Json&)> breakIt;
        std::vector<std::string> events;
    };
    const std::vector<std::string> upTo2 = {"0.00%", "2.00%"};
    const Case cases[] = {
        {"no files", [](Json& m) { m.erase("files"); }, {"0.00%"}},
        {"files not an array", [](Json& m) { m["files"] = "x"; }, {"0.00%"}},
        {"entry not an object", [](Json& m) { m["files"] = {1}; }, {"0.00%"}},
        {"entry without checksum",
         [](Json& m) {
             m["files"] = {{{"path", "a"}}};
         },
         {"0.00%"}},
        {"pattern that does not compile", [](Json& m) { m["ignore_replace"] = {"("}; }, upTo2},
        // neither found nor not found: the file is neither kept nor deleted on a guess
        {"pattern that cannot finish matching", [](Json& m) { m["ignore_delete"] = {"(?R)"}; },
         STAGE1},
        {"no ignore_delete",
         [](Json& m) { m.erase("ignore_delete"); },
         {"0.00%", "2.00%", "4.00%"}},
        {"no url", [](Json& m) { m.erase("url"); }, concat(STAGE1, {"20.00%"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.local("old.txt", "o");
        c.breakIt(f.manifest);
        auto u = f.updater();
        u->runAndWait(false);
        EXPECT_EQ(f.events(), c.events);
        // The manifest without "url" fails only after the scanned files were handled, so old.txt,
        // which is not listed, is already deleted at 20.00%. In the other cases the run stops
        // before any deletion.
        EXPECT_EQ(u->getPercentageAsString(), c.events.back());
        // Deletions already made stay made.
        EXPECT_EQ(fs::exists(f.game() / "old.txt"), c.name != "no url");
    }
}

// Without MD5 the object is still made, and the report reaches the subclass with its state set.
// OpenSSL reads its configuration once per process, so this runs in a child of its own.
TEST(Updater, NoDigestIsReportedOnTheConstructingThread) {
    // The child process takes this branch; the parent, without the variable, goes on below and
    // starts that child.
    if (getenv("UPDATER_TEST_NO_MD5")) {
        // No test world here: its certificates need the MD5-less OpenSSL too.
        TempDir launcher;
        Recorder rec;
        const Json manifest = {{"files", Json::array()},
                               {"ignore_replace", Json::array()},
                               {"ignore_delete", Json::array()},
                               {"url", "https://127.0.0.1:1/"}};
        writeFile(launcher.path() / "minecraft/kept.txt", "k");
        auto u = std::make_unique<TestUpdater>(rec, launcher.windows(), manifest, "home window");
        auto events = [&] {
            std::lock_guard lock(rec.m);
            return rec.events;
        };
        auto ev = events();
        // The error is already there before a run starts, so it came from init() in the
        // constructor. The owner's name in it shows that the subclass's members were set by then.
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].rfind("[U1] at 0.00% (home window: ", 0), 0u) << ev[0];
        u->runAndWait(false);
        ev = events();
        // The constructor's [U1] line, five steps up to 8.00%, the [U2] line at index 6, then
        // 10.00%, 100.00% and success.
        ASSERT_EQ(ev.size(), 10u);
        EXPECT_EQ(ev[6].rfind("[U2] at 8.00% (home window: ", 0), 0u) << ev[6];
        EXPECT_EQ(contentOf(launcher.path() / "minecraft/kept.txt"),
                  "k");  // not compared, so not deleted
        EXPECT_EQ(ev.back(), "success");
        return;
    }
    TempDir dir;
    const fs::path conf = dir.path() / "base-only.cnf";
    // Activates only OpenSSL's base provider, which contains no digests, so MD5 cannot be found in
    // the child.
    writeFile(conf,
              "openssl_conf = init\n[init]\nproviders = p\n[p]\nbase = b\n[b]\nactivate = 1\n");
    std::vector<std::string> args = {
        "/proc/self/exe", "--gtest_filter=Updater.NoDigestIsReportedOnTheConstructingThread"};
    // The two settings stand before the inherited variables, so that a lookup from the front finds
    // them first even if the parent's environment has its own OPENSSL_CONF.
    std::vector<std::string> env = {"UPDATER_TEST_NO_MD5=1", "OPENSSL_CONF=" + conf.string()};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // The pointers are taken once args and env are complete; adding a string afterwards could move
    // the others and leave pointers to freed memory. Both lists need the closing null.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child's checks reach this process only through its exit code, which is 0 when its test
    // passed; a crash fails WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
