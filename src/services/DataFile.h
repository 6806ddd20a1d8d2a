#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "services/Encryption.h"
#include "util/Json.h"

namespace tarnholm {

// The settings store: four text settings in an encrypted file "data" in the launcher directory.
class DataFile {
public:
    // The four settings keys.
    static constexpr const char* JAVA_PATH = "java_path";
    static constexpr const char* MAX_RAM = "max_ram";
    static constexpr const char* VERSION = "version";
    static constexpr const char* TOKEN = "token";

    DataFile();

    static std::shared_ptr<DataFile> getInstance();
    static void setInstance(std::shared_ptr<DataFile> store);

    void load();
    void create();
    void verify();
    void addIfNotExist(const std::string& key);
    void addIfNotExist(const std::string& key, const std::string& value);
    void set(const std::string& key, const std::string& value);
    void setAndSave(const std::string& key, const std::string& value);
    void save();
    std::optional<std::string> getValue(const std::string& key) const;

private:
    static std::shared_ptr<DataFile> instance;
    Encryption encryption;
    std::string dataFile;  // Windows path text
    json::Json data;
    mutable std::recursive_mutex mutex;
};

}  // namespace tarnholm
