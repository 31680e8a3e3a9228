/*
 * Remembers, in one JSON map inside a small store, which clients' files had their MCP section
 * created by the program. One function looks an entry up, the other adds, replaces or erases it
 * and saves the store. Both open the store by name on each call, and neither reports a failure to
 * its caller: it is logged, and the lookup then answers as if nothing were recorded.
 */
#include "clients/shared/mcp_made_sections.h"

#include <mutex>
#include <string>

#include "config/key_value_store.h"
#include "config/paths.h"
#include "core/log/live_log.h"

namespace quvix::clients::shared {

namespace {

constexpr std::string_view kStoreName = "mcp_client_files.json";
constexpr std::string_view kMadeSectionsKey = "madeSections";

// One change of the record at a time: two clients' writers run side by side.
std::mutex& record_mutex() {
    static std::mutex mutex;
    return mutex;
}

auto made_log() { return core::log::live_logger("quvix_lib::mcp::sections"); }

// `client` then the file's path: one record per file a client writes.
std::string record_key(std::string_view client, const std::filesystem::path& file) {
    return std::string(client) + ":" + config::path_to_text(file);
}

} // namespace

std::optional<MadeSection> made_mcp_section(std::string_view client, const std::filesystem::path& file) {
    auto store = config::KeyValueStore::open(kStoreName);
    if (!store) {
        made_log()->warn("读取程序建立的 MCP 段记录失败: {}", store.error().display());
        return std::nullopt;
    }
    auto all = (*store)->get(kMadeSectionsKey);
    if (!all || !all->is_object()) return std::nullopt;
    auto it = all->find(record_key(client, file));
    if (it == all->end() || !it->is_object()) return std::nullopt;
    MadeSection made;
    // A missing or non-boolean flag leaves the default false, but the section still counts as made
    // by the program.
    if (auto feed = it->find("addedLineFeed"); feed != it->end() && feed->is_boolean()) made.added_line_feed = *feed;
    return made;
}

void note_made_mcp_section(std::string_view client, const std::filesystem::path& file,
                           const std::optional<MadeSection>& made) {
    // Held from the open to the save: a second writer that had read the map earlier would
    // otherwise save its older copy and lose the first one's entry.
    std::lock_guard guard(record_mutex());
    auto store = config::KeyValueStore::open(kStoreName);
    if (!store) {
        made_log()->warn("记录程序建立的 MCP 段失败: {}", store.error().display());
        return;
    }
    // An absent map, or a value that is no object, starts again as an empty one.
    Json all = (*store)->get(kMadeSectionsKey).value_or(Json::object());
    if (!all.is_object()) all = Json::object();
    const std::string key = record_key(client, file);
    if (made) {
        Json record = Json::object();
        record["addedLineFeed"] = made->added_line_feed;
        // An equal record is already stored, so nothing is saved.
        if (all.contains(key) && all[key] == record) return;
        all[key] = std::move(record);
    } else {
        if (!all.contains(key)) return;
        all.erase(key);
    }
    (*store)->set(kMadeSectionsKey, std::move(all));
    if (auto saved = (*store)->save(); !saved)
        made_log()->warn("保存程序建立的 MCP 段记录失败: {}", saved.error().display());
}

} // namespace quvix::clients::shared
