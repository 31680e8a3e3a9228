#include "clients/codex/managed_auth.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/time.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex {

namespace fs = std::filesystem;

namespace {

void managed_auth_warn(const std::string& line) { core::log::log_target("quvix_lib::codex_config")->warn("{}", line); }

const core::codec::RecordCodec<CodexManagedOAuthLiveAuthMarker>& managed_marker_codec() {
    static const core::codec::RecordCodec<CodexManagedOAuthLiveAuthMarker> codec = [] {
        core::codec::RecordCodec<CodexManagedOAuthLiveAuthMarker> c("CodexManagedOAuthLiveAuthMarker");
        c.required("version", &CodexManagedOAuthLiveAuthMarker::version)
            .required("account_id", &CodexManagedOAuthLiveAuthMarker::account_id)
            .optional_defaulted("chatgpt_account_id", &CodexManagedOAuthLiveAuthMarker::chatgpt_account_id,
                                core::codec::Omit::IfNone)
            .optional_defaulted("user_identity", &CodexManagedOAuthLiveAuthMarker::user_identity,
                                core::codec::Omit::IfNone);
        return c;
    }();
    return codec;
}

// The metadata can be read (a link is followed); a missing path and an unreadable one are
// both "not there" for the decisions below.
bool managed_path_exists(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

// The version-3 marker due for the live login, none when none is due.
Result<std::optional<CodexManagedOAuthLiveAuthMarker>> managed_marker_for(const Json& auth,
                                                                          std::string_view account_id) {
    std::string_view account = core::text::trim_white_space(account_id);
    auto chatgpt = codex_managed_chatgpt_account_id(auth);
    if (!chatgpt || account.empty()) return std::optional<CodexManagedOAuthLiveAuthMarker>();
    auto identity = get_codex_auth_identity(auth);
    if (!identity)
        return AppError::message("Codex 托管 OAuth auth.json 的 id_token 缺少稳定用户身份，无法安全记录账号所有权");
    return std::optional<CodexManagedOAuthLiveAuthMarker>(CodexManagedOAuthLiveAuthMarker{
        kCodexManagedAuthMarkerVersion, std::string(account), std::move(*chatgpt), std::move(*identity)});
}

// The ownership rule against a marker already read.
bool managed_marker_owns(const CodexManagedOAuthLiveAuthMarker& marker, const Json& auth, std::string_view account) {
    auto chatgpt = codex_managed_chatgpt_account_id(auth);
    if (!chatgpt || account.empty()) return false;
    auto identity = get_codex_auth_identity(auth);
    return marker.account_id == account && marker.version == kCodexManagedAuthMarkerVersion &&
           marker.chatgpt_account_id == chatgpt && marker.user_identity && identity &&
           *marker.user_identity == *identity;
}

std::optional<std::int64_t> managed_rfc3339_ms(const Json& auth) {
    auto it = auth.find("last_refresh");
    if (it == auth.end() || !it->is_string()) return std::nullopt;
    auto instant = core::text::parse_rfc3339(it->get_ref<const std::string&>());
    if (!instant) return std::nullopt;
    return std::chrono::floor<std::chrono::milliseconds>(*instant).time_since_epoch().count();
}

// auth.json carries tokens: written owner-only, in the writer's sorted, indented form.
Result<void> managed_write_live_auth(const Json& auth) {
    auto text = TRY(config::to_pretty_json_string(auth));
    return config::write_file_with_parent_dirs(get_codex_auth_json_path(), text, config::FileAccess::owner_only);
}

} // namespace

fs::path get_codex_managed_auth_marker_path() {
    return config::resolve_app_config_dir() / "codex_managed_oauth_live_auth.json";
}

Result<CodexManagedOAuthLiveAuthMarker> read_codex_managed_auth_marker(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || status.type() == fs::file_type::not_found)
        return AppError::config(fmt::format("文件不存在: {}", config::path_to_text(path)));
    auto text = TRY(config::read_utf8_file(path));
    auto marker = core::codec::read_record_from_text(text, managed_marker_codec());
    if (!marker) return app_error_json(config::path_to_text(path), std::move(marker).error());
    return std::move(*marker);
}

Result<std::optional<std::string>> render_codex_managed_auth_marker(const Json& auth, std::string_view account_id) {
    auto marker = TRY(managed_marker_for(auth, account_id));
    if (!marker) return std::optional<std::string>();
    // The codec writes the fields in their declared order: version, account_id,
    // chatgpt_account_id, user_identity.
    try {
        return std::optional<std::string>(Json(managed_marker_codec().write(*marker)).dump(2));
    } catch (const std::exception& e) {
        return AppError::message(fmt::format("序列化 Codex 托管账号标记失败: {}", e.what()));
    }
}

Result<void> write_codex_managed_auth_marker(const Json& auth, std::string_view account_id) {
    auto marker = TRY(managed_marker_for(auth, account_id));
    if (!marker) return {};
    return config::write_json_file_sorted(get_codex_managed_auth_marker_path(),
                                          Json(managed_marker_codec().write(*marker)));
}

bool is_codex_live_auth_owned_by_account(const Json& auth, std::string_view account_id) {
    std::string_view account = core::text::trim_white_space(account_id);
    if (account.empty() || !codex_managed_chatgpt_account_id(auth)) return false;
    const fs::path path = get_codex_managed_auth_marker_path();
    if (!managed_path_exists(path)) return false;
    auto marker = read_codex_managed_auth_marker(path);
    if (!marker) {
        managed_auth_warn(fmt::format("Failed to read Codex managed OAuth auth marker at {}: {}",
                                      config::path_to_text(path), marker.error().display()));
        return false;
    }
    return managed_marker_owns(*marker, auth, account);
}

std::optional<CodexLiveAuthTokens> read_owned_codex_live_tokens(std::string_view account_id) {
    if (core::text::is_blank(account_id)) return std::nullopt;
    auto auth = config::load_json_value_file(get_codex_auth_json_path());
    if (!auth || !is_codex_live_auth_owned_by_account(*auth, account_id)) return std::nullopt;
    auto tokens = auth->find("tokens");
    if (tokens == auth->end() || !tokens->is_object()) return std::nullopt;
    auto refresh = tokens->find("refresh_token");
    if (refresh == tokens->end() || !refresh->is_string()) return std::nullopt;
    std::string_view refresh_token = core::text::trim_white_space(refresh->get_ref<const std::string&>());
    if (refresh_token.empty()) return std::nullopt;
    CodexLiveAuthTokens out;
    out.refresh_token = std::string(refresh_token);
    if (auto id = tokens->find("id_token"); id != tokens->end() && id->is_string())
        out.id_token = id->get<std::string>();
    out.last_refresh_ms = managed_rfc3339_ms(*auth);
    return out;
}

Result<std::optional<CodexLiveAuthTokens>>
read_codex_live_auth_for_account(std::string_view account_id, const std::optional<std::string>& stored_id_token) {
    std::string_view account = core::text::trim_white_space(account_id);
    if (account.empty()) return std::optional<CodexLiveAuthTokens>();
    const fs::path auth_path = get_codex_auth_json_path();
    if (!managed_path_exists(auth_path)) return std::optional<CodexLiveAuthTokens>();
    auto auth = TRY(config::load_json_value_file(auth_path));
    TRY_VOID(upgrade_legacy_codex_auth_marker(auth, account, stored_id_token));
    if (!is_codex_live_auth_owned_by_account(auth, account)) return std::optional<CodexLiveAuthTokens>();
    // Read again: the file on disk is what the tokens must come from, checked once more.
    auto tokens = read_owned_codex_live_tokens(account);
    if (!tokens) return std::optional<CodexLiveAuthTokens>();
    tokens->chatgpt_account_id = *codex_managed_chatgpt_account_id(auth);
    return tokens;
}

Result<bool> update_codex_live_auth_after_refresh(std::string_view account_id, std::string_view previous_refresh_token,
                                                  const Json& new_auth) {
    std::string_view account = core::text::trim_white_space(account_id);
    std::string_view previous = core::text::trim_white_space(previous_refresh_token);
    if (account.empty() || previous.empty()) return false;
    const fs::path auth_path = get_codex_auth_json_path();
    if (!managed_path_exists(auth_path)) return false;
    auto auth = TRY(config::load_json_value_file(auth_path));
    if (!is_codex_live_auth_owned_by_account(auth, account)) return false;
    const Json* live_refresh = nullptr;
    if (auto tokens = auth.find("tokens"); tokens != auth.end() && tokens->is_object())
        if (auto it = tokens->find("refresh_token"); it != tokens->end()) live_refresh = &*it;
    // Codex (or someone) rotated the token since: the newer login on disk wins.
    if (!live_refresh || !live_refresh->is_string() ||
        core::text::trim_white_space(live_refresh->get_ref<const std::string&>()) != previous)
        return false;
    const bool marker_valid = is_codex_live_auth_owned_by_account(auth, account);
    TRY_VOID(managed_write_live_auth(new_auth));
    if (marker_valid) TRY_VOID(write_codex_managed_auth_marker(new_auth, account));
    return true;
}

Result<void> remove_codex_live_auth_for_account(std::string_view account_id) {
    std::string_view account = core::text::trim_white_space(account_id);
    const fs::path auth_path = get_codex_auth_json_path();
    const fs::path marker_path = get_codex_managed_auth_marker_path();
    if (managed_path_exists(auth_path)) {
        auto auth = TRY(config::load_json_value_file(auth_path));
        if (is_codex_live_auth_owned_by_account(auth, account)) {
            TRY_VOID(config::remove_file_if_exists(auth_path));
            return config::remove_file_if_exists(marker_path);
        }
    }
    if (account.empty() || !managed_path_exists(marker_path)) return {};
    auto marker = read_codex_managed_auth_marker(marker_path);
    if (!marker) {
        managed_auth_warn(
            fmt::format("Failed to read Codex managed OAuth auth marker at {} while cleaning account {}: {}",
                        config::path_to_text(marker_path), account, marker.error().display()));
        return config::remove_file_if_exists(marker_path);
    }
    if (marker->account_id == account) return config::remove_file_if_exists(marker_path);
    return {};
}

Result<void> upgrade_legacy_codex_auth_marker(const Json& live_auth, std::string_view account_id,
                                              const std::optional<std::string>& stored_id_token) {
    std::string_view account = core::text::trim_white_space(account_id);
    const fs::path marker_path = get_codex_managed_auth_marker_path();
    if (!managed_path_exists(marker_path)) return {};
    auto marker = TRY(read_codex_managed_auth_marker(marker_path));
    if ((marker.version != 1 && marker.version != 2) || marker.account_id != account) return {};
    auto live_chatgpt = codex_managed_chatgpt_account_id(live_auth);
    auto live_identity = get_codex_auth_identity(live_auth);
    std::optional<std::string> expected;
    if (stored_id_token) expected = format_codex_id_token_identity(*stored_id_token);
    if (live_chatgpt && *live_chatgpt == account && expected && live_identity == expected)
        return write_codex_managed_auth_marker(live_auth, account);
    return AppError::message(fmt::format(
        "旧版 Codex OAuth 账号 {} 无法通过稳定用户身份确认磁盘凭据所有权；为避免覆盖或串用 auth.json，本次操作已"
        "取消，请在认证中心重新登录该账号",
        account));
}

Result<void> upgrade_codex_live_auth_marker_for_account(std::string_view account_id,
                                                        const std::optional<std::string>& stored_id_token) {
    const fs::path auth_path = get_codex_auth_json_path();
    if (!managed_path_exists(auth_path)) return {};
    auto auth = TRY(config::load_json_value_file(auth_path));
    return upgrade_legacy_codex_auth_marker(auth, account_id, stored_id_token);
}

} // namespace quvix::clients::codex
