/*
 * Adds, removes and imports entries of the `mcp_servers` table in Grok Build's config file. Upsert
 * and remove read the whole text, change one entry in the parsed document and write the rendered
 * document back. Both do nothing, and report success, while the config directory does not exist.
 * Text that will not parse stops an upsert or an import with an error, while a removal logs a
 * warning and leaves the file as it is.
 */
#include "clients/grokbuild/mcp.h"

#include <fmt/format.h>

#include "clients/grokbuild/paths.h"
#include "clients/shared/mcp_import.h"
#include "clients/shared/mcp_toml.h"
#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"

namespace quvix::clients::grokbuild {

namespace fs = std::filesystem;
namespace toml = format::toml;

namespace {

auto grok_mcp_log() { return core::log::live_logger("quvix_lib::mcp::grokbuild"); }

std::optional<toml::Document> parse_grok_config(const std::string& text, std::string& message) {
    // Checked before parsing, so that bad bytes get a message of their own instead of reaching the
    // TOML parser.
    if (!core::text::is_valid_utf8(text)) {
        message = "invalid UTF-8";
        return std::nullopt;
    }
    return shared::parse_mcp_toml(text, message);
}

// The spec an entry of the file stands for: every key converted, `http_headers` read as
// `headers`, and a missing `type` worked out from `url`.
Json entry_to_spec(const toml::Table& entry) {
    Json spec = Json::object();
    for (const toml::Entry* e : shared::toml_entries_by_key(entry))
        spec[e->key == "http_headers" ? "headers" : e->key] = shared::toml_item_to_json(e->item);
    // An entry with `url` and `http_headers` ends up with `url`, `headers` and the type "http";
    // one with neither `type` nor `url` becomes "stdio". A `type` given in the file is left as it
    // is.
    if (!entry.get("type")) spec["type"] = entry.get("url") ? "http" : "stdio";
    return spec;
}

} // namespace

bool grok_build_config_dir_exists() { return config::metadata_readable(grokbuild::get_grok_build_config_dir()); }

Result<std::string> read_grok_build_config_toml_text() {
    const fs::path path = grokbuild::get_grok_build_config_toml_path();
    // A missing file is an ordinary state: with empty text an upsert starts a new document and an
    // import finds zero servers.
    if (!config::metadata_readable(path)) return std::string();
    return config::read_file_bounded(path);
}

Result<void> upsert_grok_build_mcp_server(const std::string& id, const Json& spec) {
    if (!grok_build_config_dir_exists()) return {};
    const fs::path path = grokbuild::get_grok_build_config_toml_path();
    const std::string text = TRY(read_grok_build_config_toml_text());
    toml::Document document;
    // Blank text skips the parser and leaves an empty document, to which the table is added below.
    if (!core::text::is_blank(text)) {
        std::string message;
        auto parsed = parse_grok_config(text, message);
        if (!parsed) return AppError::mcp_validation(fmt::format("解析 Grok Build config.toml 失败: {}", message));
        document = std::move(*parsed);
    }
    toml::Table& root = document.root();
    toml::Item* servers = root.get("mcp_servers");
    // An upsert needs a table to write into, so a value such as `mcp_servers = 1` is dropped. The
    // pointer is cleared because the item it named is gone.
    if (servers && !servers->table_like()) {
        grok_mcp_log()->warn("Grok Build config.toml 的 mcp_servers 不是表，已重置为空表");
        root.remove("mcp_servers");
        servers = nullptr;
    }
    if (!servers) {
        toml::Table fresh;
        // Marked implicit, as TOML calls a table that exists just because a header such as
        // `[mcp_servers.x]` names it.
        fresh.implicit = true;
        servers = &root.set("mcp_servers", toml::Item(std::move(fresh))).item;
    }
    toml::Table entry = shared::mcp_spec_to_toml_table(spec);
    // The shared converter uses another key for headers than Grok Build does. The item is moved
    // out before the removal, which ends the entry that `headers` points to.
    if (toml::Entry* headers = entry.find("http_headers")) {
        toml::Item moved = std::move(headers->item);
        entry.remove("http_headers");
        entry.set("headers", std::move(moved));
    }
    shared::set_mcp_server_entry(*servers->table_like(), id, std::move(entry));
    return config::write_file_with_parent_dirs(path, document.render());
}

Result<void> remove_grok_build_mcp_server(const std::string& id) {
    if (!grok_build_config_dir_exists()) return {};
    const fs::path path = grokbuild::get_grok_build_config_toml_path();
    // Without a file there is nothing to remove, and going on could create an empty one.
    if (!config::metadata_readable(path)) return {};
    const std::string text = TRY(read_grok_build_config_toml_text());
    auto log = grok_mcp_log();
    std::string message;
    auto document = parse_grok_config(text, message);
    if (!document) {
        log->warn("解析 Grok Build config.toml 失败: {}，跳过删除操作", message);
        return {};
    }
    if (toml::Item* servers = document->root().get("mcp_servers")) {
        if (toml::Table* table = servers->table_like())
            table->remove(id);
        else
            log->warn("Grok Build config.toml 的 mcp_servers 不是表，无法删除服务器 '{}'", id);
    }
    // Written back also when no entry went: the file then comes back with the same bytes.
    return config::write_file_with_parent_dirs(path, document->render());
}

Result<std::size_t> import_grok_build_mcp_servers(std::optional<McpServerMap>& servers) {
    const std::string text = TRY(read_grok_build_config_toml_text());
    if (core::text::is_blank(text)) return std::size_t{0};
    std::string message;
    auto document = parse_grok_config(text, message);
    if (!document) return AppError::mcp_validation(fmt::format("解析 ~/.grok/config.toml 失败: {}", message));
    const toml::Item* list = document->root().get("mcp_servers");
    if (!list || !list->table_like()) return std::size_t{0};
    // The map is made only at this point, so an import that ends earlier leaves an empty optional
    // as it was.
    if (!servers) servers.emplace();
    auto log = grok_mcp_log();
    std::size_t count = 0;
    for (const toml::Entry* e : shared::toml_entries_by_key(*list->table_like())) {
        const toml::Table* entry = e->item.table_like();
        if (!entry) continue;
        Json spec = entry_to_spec(*entry);
        // Checked after the conversion, so that the inferred `type` is already there. One bad
        // entry is logged and passed over without ending the import.
        if (auto valid = validate_mcp_server_spec(spec); !valid) {
            log->warn("跳过无效 Grok Build MCP 项 '{}': {}", e->key, valid.error().display());
            continue;
        }
        const auto outcome = shared::merge_imported_mcp_server(*servers, e->key, std::move(spec), AppType::Grokbuild);
        // Servers that the map already had are not counted: three valid entries, one of them
        // AlreadyThere, give 2.
        if (outcome != shared::McpEntryMerge::AlreadyThere) ++count;
    }
    return count;
}

} // namespace quvix::clients::grokbuild
