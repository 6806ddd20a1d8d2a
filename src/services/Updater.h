#pragma once
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/Json.h"
#include "util/Pattern.h"

namespace tarnholm::net {
class DownloadSession;
}

namespace tarnholm {

// Brings the game folder (localPath\minecraft) in step with the game manifest's "files" and the
// file store. The subclass supplies the three hooks.
//
// Lifetime: every verifyFiles call runs on a detached thread that uses this object until the run
// ends. An updater held by a shared_ptr is kept alive by its run (the main window's, which may
// be deleted meanwhile); any other owner keeps it alive until runEnded. Runs of one object must
// not overlap.
class Updater : public std::enable_shared_from_this<Updater> {
public:
    // The texts are views: into the manifest tree the run read, or into the run's own store.
    // Both stay until the next run starts.
    using FileMap = std::unordered_map<std::string_view, std::string_view>;

    // A subclass calls init() at the end of its own constructor: C++ cannot reach a subclass's
    // hooks from a base constructor, and "[U1]" must reach the subclass with its state set.
    // versionFile is shared, not copied: a large manifest is held once.
    Updater(const std::string& localPath, std::shared_ptr<const json::Json> versionFile);
    virtual ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Starts one run on a new update worker and returns at once.
    void verifyFiles(bool force);
    // Safe from any thread.
    double getPercentage() const;
    std::string getPercentageAsString() const;

    // The remaining accessors belong to the update worker's side.
    const std::optional<std::string>& getStage() const { return stage; }
    const FileMap& getLocal() const { return local; }
    const FileMap& getRemote() const { return remote; }
    const std::vector<Pattern>& getIgnoreReplace() const { return ignoreReplace; }
    const std::vector<Pattern>& getIgnoreDelete() const { return ignoreDelete; }
    const std::string& getLocalPath() const { return localPath; }
    const json::Json& getVersionFile() const { return *versionFile; }
    void setLocalPath(const std::string& path) { localPath = path; }
    void setVersionFile(std::shared_ptr<const json::Json> file) { versionFile = std::move(file); }

    // The regular expression for one ignore pattern of the manifest.
    static std::string replacePattern(const std::string& pattern);
    // That expression compiled as the ignore lists use it: ASCII letters in either case.
    static Pattern compileIgnorePattern(const std::string& pattern);
    // Lowercase hexadecimal MD5 without leading zeros ("0" for an all-zero digest).
    static std::string checksumText(const unsigned char (&digest)[16]);
    // Equal ignoring letter case and leading zeros.
    static bool sameChecksum(std::string_view a, std::string_view b);
    // The file-store address of one relative path below base (which ends in "/").
    static std::string fileAddress(const std::string& base, const std::string& relativePath);

    virtual void onError(const std::exception& exception, const std::string& errorTag) = 0;
    virtual void onProgress() = 0;
    virtual void onSuccess() = 0;

protected:
    // Reports a missing MD5 digest ("[U1]") through onError on this thread.
    void init();
    // Called last on the update worker when a run is over, however it ended; the object is not
    // touched after it returns. For owners that must know a run has ended.
    virtual void runEnded() {}

private:
    struct Digest;

    // Texts that the file maps view and the manifest tree does not hold, kept in large blocks
    // so that a scan of many files makes no allocation per file.
    class TextStore {
    public:
        std::string_view keep(std::string_view text);
        void clear();

    private:
        std::vector<std::unique_ptr<char[]>> blocks;
        size_t used = 0;
        size_t room = 0;
    };

    void run(bool force);
    void initialize();
    void decide(std::string_view path, std::string_view checksum, bool force);
    void deleteFile(const std::string& relativePath);
    void update();
    void download(net::DownloadSession& connection, const std::string& base,
                  const std::string& path, std::string_view checksum, int counter, double total);
    void setStage(int stageNumber, double fraction);
    // The checksum text of a file, written into hex, which the returned view shows.
    std::string_view fileChecksum(const std::filesystem::path& file, char (&hex)[32]);

    FileMap local;
    FileMap remote;
    std::vector<Pattern> ignoreReplace;
    std::vector<Pattern> ignoreDelete;
    std::string localPath;
    std::string minecraftFolder;  // Windows path text
    std::shared_ptr<const json::Json> versionFile;
    std::shared_ptr<const json::Json> mappedFile;  // the tree that the file maps view
    TextStore mappedTexts;
    std::unique_ptr<Digest> md5Digest;   // null when the platform has no MD5
    std::unique_ptr<char[]> hashBuffer;  // the read buffer of one run
    std::exception_ptr md5Failure;
    std::optional<std::string> stage;
    std::atomic<double> percentage{0.0};
    bool error = false;
};

}  // namespace tarnholm
