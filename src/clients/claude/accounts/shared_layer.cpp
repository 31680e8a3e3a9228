#include "clients/claude/accounts/shared_layer.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include <spdlog/spdlog.h>

#include "clients/claude/accounts/account_store.h"
#include "clients/claude/paths.h"
#include "clients/shared/provider_keys.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::clients::claude::accounts {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> mirror_account_log() {
    return core::log::log_target("quvix_lib::services::claude_account");
}
std::shared_ptr<spdlog::logger> shared_log() {
    return core::log::log_target("quvix_lib::services::claude_account::shared");
}

constexpr std::array<std::string_view, 11> kSharedFolders = {"skills",       "commands", "agents",    "output-styles",
                                                             "plugins",      "rules",    "workflows", "projects",
                                                             "file-history", "todos",    "plans"};

constexpr std::string_view kMirrorMainOnlyKey = "cleanupPeriodDays";
constexpr std::array<std::string_view, 2> kMirrorOnboardingKeys = {"hasCompletedOnboarding", "theme"};

bool path_exists_unfollowed(const fs::path& path) {
    std::error_code ec;
    auto status = platform::entry_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

// Pretty JSON with a two-space indent and one final newline, as Claude Code's own files.
Result<void> write_pretty_json_file(const fs::path& path, const Json& value) {
    return config::write_file_atomic(path, to_json_pretty(value) + "\n");
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool same_link_target(const fs::path& stored, const fs::path& wanted) {
    if (stored.native() == wanted.native()) return true;
    return std::equal(stored.begin(), stored.end(), wanted.begin(), wanted.end());
}

Result<void> remove_link(const fs::path& path) {
    if (platform::remove_file(path)) return {};
    std::error_code ec;
    if (fs::remove(path, ec) && !ec) return {};
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return app_error_io(config::path_to_text(path), IoError::from_error_code(ec));
}

Result<void> create_link(const fs::path& target, const fs::path& link) {
    auto made = platform::create_directory_link(target, link);
    if (made) return {};
    if (auto junction = platform::create_directory_junction(target, link)) return std::move(*junction);
    return app_error_io(config::path_to_text(link), made.error());
}

Result<void> share_folder(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    fs::create_directories(src, ec);
    if (ec) return app_error_io(config::path_to_text(src), IoError::from_error_code(ec));
    auto status = platform::entry_status(dst, ec);
    if (ec || status.type() == fs::file_type::not_found) return create_link(src, dst);
    if (platform::is_directory_link(dst)) {
        auto stored = platform::read_directory_link(dst);
        if (stored && same_link_target(*stored, src)) return {};
        TRY_VOID(remove_link(dst));
        return create_link(src, dst);
    }
    if (status.type() == fs::file_type::directory) {
        fs::directory_iterator it(dst, ec);
        if (ec || it != fs::directory_iterator()) {
            shared_log()->warn("[ClaudeAccount] {} 已是有内容的目录，不共享", config::path_to_text(dst));
            return {};
        }
        fs::remove(dst, ec);
        if (ec) return app_error_io(config::path_to_text(dst), IoError::from_error_code(ec));
        return create_link(src, dst);
    }
    shared_log()->warn("[ClaudeAccount] {} 是文件，不共享", config::path_to_text(dst));
    return {};
}

const core::codec::RecordCodec<MirrorState>& mirror_state_codec() {
    static const core::codec::RecordCodec<MirrorState> c = [] {
        core::codec::RecordCodec<MirrorState> rc("MirrorState");
        // Both keys default, so an array form may end before either.
        rc.defaulted("settings", &MirrorState::settings, std::optional<Json>()).defaulted("mcp", &MirrorState::mcp);
        return rc;
    }();
    return c;
}

// Missing, unreadable or unparsable (a repeated key included): no state.
MirrorState read_mirror_state(const fs::path& path) {
    auto text = config::read_file_if_exists_bounded(path);
    if (!text || !*text) return {};
    return parse_mirror_state_text(**text);
}

Result<void> write_mirror_state(const fs::path& path, const MirrorState& state) {
    return config::write_file_atomic(path, mirror_state_text(state));
}

// Shared settings: the main settings without the provider-owned keys; `env` filtered and
// present only when something is left of it.
Json shared_settings_of(const Json& main_settings) {
    Json shared = Json::object();
    if (!main_settings.is_object()) return shared;
    for (const auto& [key, value] : main_settings.items()) {
        if (shared::is_claude_provider_settings_key(key)) continue;
        if (key == "env") {
            Json env = Json::object();
            if (value.is_object())
                for (const auto& [name, entry] : value.items()) copy_shared_layer_env_entry(name, entry, env);
            if (!env.empty()) shared["env"] = std::move(env);
            continue;
        }
        shared[key] = value;
    }
    return shared;
}

Json merge_settings(const Json& shared, const Json& account, const std::optional<Json>& previous_settings) {
    Json merged = shared;
    if (!account.is_object()) return merged;
    for (const auto& [key, account_value] : account.items()) {
        if (key == kMirrorMainOnlyKey) continue;
        const Json* previous = previous_settings ? member(*previous_settings, key) : nullptr;
        // With no earlier mirror nothing was mirrored, so every account value is the user's.
        bool edited = !previous_settings || !previous_settings->is_object() || !previous || *previous != account_value;
        const Json* shared_value = member(shared, key);
        bool main_unchanged = (shared_value == nullptr && previous == nullptr) ||
                              (shared_value && previous && *shared_value == *previous);
        if (edited && main_unchanged) merged[key] = account_value;
    }
    if (auto it = merged.find("env"); it != merged.end() && it->is_object()) {
        it->erase("CLAUDE_CONFIG_DIR");
        it->erase("CLAUDE_SECURESTORAGE_CONFIG_DIR");
    }
    return merged;
}

// Step result: the settings that were mirrored, or none when the step was skipped.
Result<std::optional<Json>> mirror_settings(const fs::path& main_dir, const fs::path& account_config_dir,
                                            const MirrorState& previous) {
    fs::path main_path = main_dir / "settings.json";
    Json main_settings = Json::object();
    if (path_exists_unfollowed(main_path)) {
        auto read = read_json_file_lenient(main_path);
        if (!read) return std::optional<Json>();
        main_settings = std::move(*read);
    }
    Json shared = shared_settings_of(main_settings);

    fs::path account_path = account_config_dir / "settings.json";
    bool account_exists = path_exists_unfollowed(account_path);
    Json account = Json::object();
    if (account_exists) {
        auto read = read_json_file_lenient(account_path);
        if (!read) return std::optional<Json>();
        account = std::move(*read);
    }
    Json merged = merge_settings(shared, account, previous.settings);
    if (!account_exists || merged != account) TRY_VOID(write_pretty_json_file(account_path, merged));
    return std::optional<Json>(std::move(shared));
}

// Step result: the main server names, or none when the step was skipped.
// The account's global state is the `.claude.json` Claude Code keeps in the account's
// configuration folder (its `CLAUDE_CONFIG_DIR`).
Result<std::optional<std::vector<std::string>>>
mirror_mcp(const fs::path& main_state_path, const fs::path& account_config_dir, const MirrorState& previous) {
    using Names = std::optional<std::vector<std::string>>;
    fs::path account_path = account_config_dir / ".claude.json";
    if (!path_exists_unfollowed(account_path)) return Names();
    auto account = read_json_file_lenient(account_path);
    if (!account || !account->is_object()) return Names();

    Json main_state = read_json_file_lenient(main_state_path).value_or(Json::object());
    Json main_servers = Json::object();
    if (const Json* servers = member(main_state, "mcpServers"); servers && servers->is_object())
        main_servers = *servers;

    Json next = *account;
    if (!next.contains("mcpServers")) next["mcpServers"] = Json::object();
    Json& servers = next["mcpServers"];
    if (servers.is_object()) {
        for (const auto& name : previous.mcp)
            if (!main_servers.contains(name)) servers.erase(name);
        for (const auto& [name, definition] : main_servers.items()) servers[name] = definition;
    }
    for (std::string_view key : kMirrorOnboardingKeys) {
        const Json* main_value = member(main_state, key);
        if (!next.contains(key) && main_value) next[std::string(key)] = *main_value;
    }
    std::set<std::string> names;
    for (const auto& [name, definition] : main_servers.items()) names.insert(name);
    if (next != *account) TRY_VOID(write_pretty_json_file(account_path, next));
    return Names(std::vector<std::string>(names.begin(), names.end()));
}

} // namespace

MirrorState parse_mirror_state_text(std::string_view text) {
    auto state = core::codec::read_record_from_text(text, mirror_state_codec());
    if (!state) return {};
    std::sort(state->mcp.begin(), state->mcp.end());
    state->mcp.erase(std::unique(state->mcp.begin(), state->mcp.end()), state->mcp.end());
    return std::move(*state);
}

std::string mirror_state_text(const MirrorState& state) { return to_json_pretty(mirror_state_codec().write(state)); }

SharedLayerSource claude_shared_layer_source() {
    return {claude::resolve_claude_config_dir(), claude::resolve_claude_mcp_config_path()};
}

std::optional<Json> read_json_file_lenient(const fs::path& path) {
    auto bytes = config::read_file_bounded(path);
    if (!bytes) return std::nullopt;
    std::string_view text = *bytes;
    if (core::text::first_invalid_utf8(text)) return std::nullopt;
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
    auto parsed = parse_json(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

void copy_shared_layer_env_entry(const std::string& key, const Json& value, Json& env) {
    // A provider's own variables, the model behaviour a provider sets, and the variables that
    // name one configuration folder: an account that took them from the main settings would
    // talk to the main provider, or look in the wrong folder, instead of using its own sign-in.
    if (shared::is_claude_provider_env_key(key) || shared::is_claude_model_behaviour_env_key(key)) return;
    if (key == "CLAUDE_CONFIG_DIR" || key == "CLAUDE_SECURESTORAGE_CONFIG_DIR") return;
    env[key] = value;
}

Result<void> mirror_claude_shared_layer(const SharedLayerSource& source, const fs::path& account_config_dir,
                                        const fs::path& account_dir) {
    std::error_code ec;
    if (!fs::is_directory(account_config_dir, ec)) return {};
    fs::path state_path = account_dir / ".mirror-state.json";
    MirrorState previous = read_mirror_state(state_path);
    MirrorState next = previous;

    for (std::string_view name : kSharedFolders) {
        auto shared = share_folder(source.config_dir / core::text::path_from_text(name),
                                   account_config_dir / core::text::path_from_text(name));
        if (!shared) shared_log()->warn("[ClaudeAccount] 共享 {} 失败: {}", name, shared.error().display());
    }

    // Only a missing memory gets the import line: one that is there, in whatever encoding, is
    // the user's.
    fs::path memory = account_config_dir / "CLAUDE.md";
    if (!path_exists_unfollowed(memory)) {
        std::string wanted = "@" + core::text::path_to_text(source.config_dir / "CLAUDE.md") + "\n";
        TRY_VOID(config::write_file_atomic(memory, wanted));
    }

    auto settings = TRY(mirror_settings(source.config_dir, account_config_dir, previous));
    if (settings) next.settings = std::move(*settings);
    auto mcp = TRY(mirror_mcp(source.global_state, account_config_dir, previous));
    if (mcp) next.mcp = std::move(*mcp);
    return write_mirror_state(state_path, next);
}

void sync_claude_account_shared_layer(const fs::path& account_config_dir) {
    fs::path account_dir = account_config_dir.parent_path();
    if (account_dir.empty() || account_dir == account_config_dir) return;
    auto mirrored = mirror_claude_shared_layer(claude_shared_layer_source(), account_config_dir, account_dir);
    if (!mirrored) mirror_account_log()->warn("[ClaudeAccount] 同步共享层失败: {}", mirrored.error().display());
}

void sync_claude_account_shared_layers(const fs::path& data_dir) {
    StoreFile store = load_claude_accounts(data_dir);
    for (const auto& [key, account] : store.accounts) {
        if (!is_valid_claude_local_id(account.local_id)) continue;
        sync_claude_account_shared_layer(claude_account_config_dir(data_dir, account.local_id));
    }
}

} // namespace quvix::clients::claude::accounts
