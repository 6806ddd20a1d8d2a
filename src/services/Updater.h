#pragma once
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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
    using FileMap = std::unordered_map<std::string, std::string>;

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
    static bool sameChecksum(const std::string& a, const std::string& b);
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

    void run(bool force);
    void initialize();
    void decide(const std::string& path, const std::string& checksum, bool force);
    void deleteFile(const std::string& relativePath);
    void update();
    void download(net::DownloadSession& connection, const std::string& base,
                  const std::string& path, const std::string& checksum, int counter, double total);
    void setStage(int stageNumber, double fraction);
    std::string fileChecksum(const std::filesystem::path& file);

    FileMap local;
    FileMap remote;
    std::vector<Pattern> ignoreReplace;
    std::vector<Pattern> ignoreDelete;
    std::string localPath;
    std::string minecraftFolder;  // Windows path text
    std::shared_ptr<const json::Json> versionFile;
    std::unique_ptr<Digest> md5Digest;  // null when the platform has no MD5
    std::unique_ptr<char[]> hashBuffer;  // the read buffer of one run
    std::exception_ptr md5Failure;
    std::optional<std::string> stage;
    std::atomic<double> percentage{0.0};
    bool error = false;
};

}  // namespace tarnholm
