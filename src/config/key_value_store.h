#pragma once
// The shell's key-value store: small named JSON files (one object each) in the shell's own
// folder, which is not the data directory and never moves with it. A store is opened by
// name, read and changed in memory, and saved as a whole through the atomic writer.
//
// Invariants:
//  1. One process holds one instance per file: every opener of a name shares it, so two
//     writers never save stale copies over each other's keys.
//  2. A file that exists but cannot be read as a JSON object makes the open fail; it is
//     never replaced by an empty store.
//  3. A save replaces the file in one step (atomic writer); a failed save leaves the old file.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::config {

// The shell's folder, named by the application identifier `com.quvix.app`, under the user's
// configuration folder (XDG config home, %APPDATA% on Windows); under the test home
// `.config/com.quvix.app` when QUVIX_TEST_HOME is set.
std::filesystem::path key_value_store_dir();

// The shell's per-user local data folder, named by the same identifier: where the window's
// web view keeps its storage (the page's theme, language and density) and cache. Under
// LOCALAPPDATA on Windows, the XDG data home on Linux; `.local/share/com.quvix.app` under the
// test home. It stays where it is when the data directory is moved.
std::filesystem::path shell_local_data_dir();

// Where the window's web view keeps the page's storage: the shell's local data folder, or
// `webview` in the data folder `data_dir` when earlier builds kept it there and the shell's
// folder does not exist yet, so an update does not forget the user's theme and language.
std::filesystem::path web_view_data_dir(const std::filesystem::path& data_dir);

class KeyValueStore {
  public:
    // Opens (or starts empty, when the file does not exist) the store `name` in the shell's
    // folder; one only an earlier build's folder holds is read from there and saved here.
    static Result<std::shared_ptr<KeyValueStore>> open(std::string_view name);

    std::optional<Json> get(std::string_view key) const;
    void set(std::string_view key, Json value);
    // True when the key was there.
    bool remove(std::string_view key);
    Result<void> save() const;

    const std::filesystem::path& path() const { return m_path; }

    explicit KeyValueStore(std::filesystem::path path, Json data) : m_path(std::move(path)), m_data(std::move(data)) {}

  private:
    static Result<std::shared_ptr<KeyValueStore>> open_store(const std::filesystem::path& file,
                                                             const std::filesystem::path& read_from);

    std::filesystem::path m_path;
    mutable std::mutex m_mutex;
    Json m_data; // always an object
};

namespace detail {
// Every store opened, by file: shared by every caller that opens the same file (invariant 1).
// key_value_store_testing.h forgets them between tests.
struct KeyValueStoreRegistry {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<KeyValueStore>> stores;
};
KeyValueStoreRegistry& key_value_store_registry();
} // namespace detail

} // namespace quvix::config
