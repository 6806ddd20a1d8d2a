#pragma once
#include "util/Json.h"

#include <atomic>
#include <exception>
#include <string>

namespace tarnholm {

// Game-file synchronisation; the subclass supplies the three hooks.
// The public interface that other parts rely on; the rest is the synchronisation's own.
class Updater {
public:
    // Calls onError(..., "[U1]") on this thread when no MD5 is available. Because a subclass's
    // hooks are not reachable from a base constructor in C++, a subclass calls init() at the
    // end of its own constructor; init() does the MD5 check and that report.
    Updater(const std::string& localPath, const json::Json& versionFile);
    virtual ~Updater();

    // Starts one run on a new update worker and returns at once.
    void verifyFiles(bool force);
    double getPercentage() const;
    std::string getPercentageAsString() const;

    virtual void onError(const std::exception& exception, const std::string& errorTag) = 0;
    virtual void onProgress() = 0;
    virtual void onSuccess() = 0;

protected:
    void init();
};

}  // namespace tarnholm
