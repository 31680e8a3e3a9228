/*
 * Holds named JSON objects in memory, backed by one file each in the shell's configuration folder,
 * and works out the shell's data folders. Opening goes through a process-wide registry keyed by
 * file path, so users of one name share one store and see each other's changes at once. Setting
 * and removing change memory alone; nothing reaches the disk until save is called.
 */
#include "config/key_value_store.h"

#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"

namespace quvix::config {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShellFolderName = "com.quvix.app";
// Earlier builds named the shell's folder after the program; their stores are still read.
constexpr const char* kEarlierShellFolderName = "quvixhub";

// The test home comes first, so tests that set it stay out of the user's real folders; the home's
// .config is the last resort.
fs::path shell_config_dir(const char* folder) {
    if (auto test_home = config::test_home_override()) return *test_home / ".config" / folder;
    if (auto dir = platform::user_config_dir()) return *dir / folder;
    return config::resolve_home_dir() / ".config" / folder;
}

Result<Json> load_store_file(const fs::path& file) {
    if (!config::metadata_readable(file)) return Json::object();
    const std::string text = TRY(config::read_utf8_file(file));
    auto value = parse_json(text);
    if (!value) return app_error_json(config::path_to_text(file), value.error());
    // Set adds members by key, which needs an object, so a file holding `[]` is refused here while
    // `{}` opens as an empty store.
    if (!value->is_object()) return AppError::message("存储文件不是 JSON 对象: " + config::path_to_text(file));
    return std::move(*value);
}

} // namespace

detail::KeyValueStoreRegistry& detail::key_value_store_registry() {
    static KeyValueStoreRegistry registry;
    return registry;
}

fs::path key_value_store_dir() { return shell_config_dir(kShellFolderName); }

fs::path shell_local_data_dir() {
    if (auto test_home = config::test_home_override())
        return platform::local_app_data_in_home(*test_home) / kShellFolderName;
    // A relative value names no folder of its own and is passed over.
    if (auto named = platform::env_var_os(platform::local_app_data_variable()); named && named->is_absolute())
        return *named / kShellFolderName;
    if (auto known = platform::local_app_data_known_folder()) return *known / kShellFolderName;
    return platform::local_app_data_in_home(config::resolve_home_dir()) / kShellFolderName;
}

fs::path web_view_data_dir(const fs::path& data_dir) {
    auto own = shell_local_data_dir();
    auto earlier = data_dir / "webview";
    // The earlier folder is chosen just when it exists and the new one does not; once both exist,
    // the new one wins.
    if (!config::metadata_readable(own) && config::metadata_readable(earlier)) return earlier;
    return own;
}

Result<std::shared_ptr<KeyValueStore>> KeyValueStore::open(std::string_view name) {
    // The name becomes a single file name inside the store folder, so "a/b" and ".." are refused.
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name == "." || name == "..")
        return AppError::message("无效的存储名称: " + std::string(name));
    const fs::path file_name = core::text::path_from_text(std::string(name));
    const fs::path file = key_value_store_dir() / file_name;
    // A store only an earlier build wrote (a moved data folder's record among them) is read
    // from its old folder, which stays as it is; the next save writes the new one.
    if (!config::metadata_readable(file)) {
        const fs::path earlier = shell_config_dir(kEarlierShellFolderName) / file_name;
        if (config::metadata_readable(earlier)) return open_store(file, earlier);
    }
    return open_store(file, file);
}

Result<std::shared_ptr<KeyValueStore>> KeyValueStore::open_store(const fs::path& file, const fs::path& read_from) {
    auto& reg = detail::key_value_store_registry();
    // Held across the lookup, the load and the insert, so two threads opening one name cannot each
    // build a store and later overwrite each other's saves. A failed load registers nothing, and
    // the next open tries again.
    std::lock_guard lock(reg.mutex);
    // Keyed by the file that save writes, even when the content comes from the earlier folder. A
    // store already registered is returned without reading the disk again.
    auto found = reg.stores.find(file);
    if (found != reg.stores.end()) return found->second;
    Json data = TRY(load_store_file(read_from));
    auto store = std::make_shared<KeyValueStore>(file, std::move(data));
    reg.stores.emplace(file, store);
    return store;
}

std::optional<Json> KeyValueStore::get(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_data.find(std::string(key));
    if (it == m_data.end()) return std::nullopt;
    // Returns a copy; changing it does not alter the store until it is passed to set.
    return *it;
}

void KeyValueStore::set(std::string_view key, Json value) {
    std::lock_guard lock(m_mutex);
    m_data[std::string(key)] = std::move(value);
}

bool KeyValueStore::remove(std::string_view key) {
    std::lock_guard lock(m_mutex);
    return m_data.erase(std::string(key)) > 0;
}

Result<void> KeyValueStore::save() const {
    std::string text;
    {
        // The lock covers just the rendering, which gives a consistent snapshot; the disk write
        // runs after it is released, so get and set do not wait for the disk.
        std::lock_guard lock(m_mutex);
        text = to_json_pretty(m_data);
    }
    return config::write_file_with_parent_dirs(m_path, text);
}

} // namespace quvix::config
