#include "clients/codex/codex_config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "clients/codex/model_catalog.h"
#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/codec/json.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "format/live_document.h"
#include "format/toml/toml_document.h"
#include "settings/accessors.h"

namespace quvix::clients::codex {

namespace fs = std::filesystem;

fs::path get_codex_config_dir() {
    if (auto dir = settings::get_codex_config_dir_override()) return *dir;
    return config::resolve_home_dir() / ".codex";
}

fs::path get_codex_config_toml_path() { return get_codex_config_dir() / "config.toml"; }

fs::path get_codex_auth_json_path() { return get_codex_config_dir() / "auth.json"; }

fs::path get_codex_model_catalog_path() { return get_codex_config_dir() / "quvix-model-catalog.json"; }

Result<std::string> read_codex_config_toml_text() {
    const auto path = get_codex_config_toml_path();
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) return std::string();
    return config::read_file_bounded(path);
}

bool is_codex_feature_enabled(std::string_view toml_text, std::string_view feature) {
    // The parser takes UTF-8 only; a file that is not UTF-8 is not TOML either.
    if (!format::decode_live_text("config.toml", std::string(toml_text))) return false;
    auto document = format::toml::Document::parse(toml_text, nullptr);
    if (!document) return false;
    const format::toml::Item* features = document->root().get("features");
    if (!features) return false;
    const format::toml::Table* table = features->table_like();
    if (!table) return false;
    const format::toml::Item* item = table->get(feature);
    if (!item) return false;
    if (item->is_value() && item->value->kind == format::toml::ValueKind::Boolean)
        return item->value->as_bool().value_or(false);
    if (const format::toml::Table* inner = item->table_like()) {
        const format::toml::Item* enabled = inner->get("enabled");
        if (enabled && enabled->is_value() && enabled->value->kind == format::toml::ValueKind::Boolean)
            return enabled->value->as_bool().value_or(false);
    }
    return false;
}

std::array<fs::path, 2> codex_session_roots() {
    const auto dir = get_codex_config_dir();
    return {dir / "sessions", dir / "archived_sessions"};
}

std::string windows_extended_length_text(std::string_view resolved) {
    auto is_separator = [](char c) { return c == '\\' || c == '/'; };
    auto backslashed = [](std::string_view text) {
        std::string out(text);
        std::replace(out.begin(), out.end(), '/', '\\');
        return out;
    };
    if (resolved.size() >= 3 &&
        ((resolved[0] >= 'A' && resolved[0] <= 'Z') || (resolved[0] >= 'a' && resolved[0] <= 'z')) &&
        resolved[1] == ':' && is_separator(resolved[2]))
        return "\\\\?\\" + backslashed(resolved);
    // "\\server\share": a share, unless it is already a verbatim or device path.
    if (resolved.size() > 2 && is_separator(resolved[0]) && is_separator(resolved[1]) && resolved[2] != '?' &&
        resolved[2] != '.' && !is_separator(resolved[2]))
        return "\\\\?\\UNC\\" + backslashed(resolved.substr(2));
    return std::string(resolved);
}

std::string codex_config_dir_key(const fs::path& dir) {
    std::error_code ec;
    auto canonical = fs::canonical(dir, ec);
    if (ec) return config::path_to_text(dir);
    return windows_extended_length_text(config::path_to_text(canonical));
}

fs::path codex_unify_backup_root() {
    return config::resolve_app_config_dir() / "backups" / "codex-official-history-unify-v1";
}

namespace {

// `meta.json` of a unify backup set: the Codex home the set was taken from.
struct UnifyBackupMeta {
    std::string codex_config_dir;
};

const core::codec::RecordCodec<UnifyBackupMeta>& unify_backup_meta_codec() {
    static const core::codec::RecordCodec<UnifyBackupMeta> codec = [] {
        core::codec::RecordCodec<UnifyBackupMeta> c("UnifyBackupMeta");
        c.required("codexConfigDir", &UnifyBackupMeta::codex_config_dir);
        return c;
    }();
    return codec;
}

} // namespace

Json codex_unify_backup_meta(std::string_view codex_dir_text) {
    return unify_backup_meta_codec().write(UnifyBackupMeta{std::string(codex_dir_text)});
}

bool codex_unify_backup_set_matches(const fs::path& set_dir, std::string_view codex_dir_text) {
    // Only a meta file that plainly names another home hides the set: a damaged or partial
    // one must not hide a backup the user may need.
    auto text = config::read_file_bounded(set_dir / "meta.json");
    if (!text) return true;
    // Only an object names a directory: the record's positional form (an array) does not.
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object()) return true;
    auto meta = core::codec::read_record_from_text(*text, unify_backup_meta_codec());
    if (!meta) return true;
    return meta->codex_config_dir == codex_dir_text;
}

bool codex_unify_backup_exists() {
    const auto root = codex_unify_backup_root();
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return false;
    const std::string current = codex_config_dir_key(get_codex_config_dir());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || type_ec) continue;
        if (codex_unify_backup_set_matches(it->path(), current)) return true;
    }
    return false;
}

} // namespace quvix::clients::codex

// ---- reading config.toml and the live pair ----------------------------------------------

namespace quvix::clients::codex {

namespace {

using format::toml::Document;
using format::toml::Item;
using format::toml::Table;

// Parses configuration text; none for text that is not UTF-8 or not TOML.
std::optional<Document> parse_config(std::string_view text, format::toml::TomlSyntaxError* error = nullptr) {
    if (!format::decode_live_text("config.toml", std::string(text))) {
        if (error) *error = {1, 1, "invalid UTF-8"};
        return std::nullopt;
    }
    return Document::parse(text, error);
}

std::optional<std::string> string_member(const Table& table, std::string_view key) {
    const Item* item = table.get(key);
    if (!item || !item->is_value() || !item->value->is_string()) return std::nullopt;
    return item->value->as_string();
}

const char* const kBuiltInProviderIds[] = {"amazon-bedrock", "amazon-bedrock-runtime", "openai", "ollama", "lmstudio"};

// The vendors whose Responses endpoints offer no web search tool: Xiaomi MiMo, LongCat,
// MiniMax (three), StepFun (two), Baidu Qianfan, iFlytek and Zhipu (two).
const char* const kNoWebSearchDomains[] = {"xiaomimimo.com", "longcat.chat", "minimax.io", "minimaxi.com",
                                           "minimax.chat",   "stepfun.com",  "stepfun.ai", "qianfan.baidubce.com",
                                           "xf-yun.com",     "bigmodel.cn",  "z.ai"};
const char* const kNoWebSearchModelPrefixes[] = {"mimo", "longcat", "minimax", "qwen3-coder", "glm"};

std::string url_host(std::string_view url) {
    url = core::text::trim_white_space(url);
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    std::string_view host = url;
    if (host.starts_with('[')) {
        host = host.substr(1, host.find(']') == std::string_view::npos ? host.size() - 1 : host.find(']') - 1);
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    while (host.ends_with('.')) host.remove_suffix(1);
    return core::text::ascii_lower(host);
}

} // namespace

Result<void> validate_codex_config_toml_text(std::string_view text) {
    if (core::text::is_blank(text)) return {};
    format::toml::TomlSyntaxError error;
    if (parse_config(text, &error)) return {};
    return app_error_toml("config.toml", TomlError{fmt::format("TOML parse error at line {}, column {}: {}", error.line,
                                                               error.column, error.message)});
}

Result<std::string> read_codex_config_toml_validated() {
    std::string text = TRY(read_codex_config_toml_text());
    TRY_VOID(validate_codex_config_toml_text(text));
    return text;
}

Result<CodexLiveFiles> read_codex_live_files() {
    const fs::path auth_path = get_codex_auth_json_path();
    std::error_code ec;
    (void)fs::status(auth_path, ec);
    const bool auth_missing = static_cast<bool>(ec) || !fs::exists(auth_path, ec);
    CodexLiveFiles files;
    Json auth = Json::object();
    if (!auth_missing) {
        std::string bytes = TRY(config::read_file_bounded(auth_path));
        auto parsed = parse_json(bytes);
        if (!parsed) return app_error_json(auth_path, parsed.error());
        auth = std::move(*parsed);
        files.auth_text = std::move(bytes);
    }
    std::string config = TRY(read_codex_config_toml_validated());
    if (auth_missing && !fs::exists(get_codex_config_toml_path(), ec))
        return AppError::localized("codex.live.missing", "Codex 配置文件不存在", "Codex configuration is missing");
    files.live = Json::object();
    files.live["auth"] = std::move(auth);
    files.live["config"] = std::move(config);
    return files;
}

Result<Json> read_codex_live_config() {
    CodexLiveFiles files = TRY(read_codex_live_files());
    return std::move(files.live);
}

std::optional<std::string> get_codex_model_provider_base_url(std::string_view config_text) {
    auto document = parse_config(config_text);
    if (!document) return std::nullopt;
    const Table& root = document->root();
    if (auto id = string_member(root, "model_provider")) {
        const Item* providers = root.get("model_providers");
        if (providers && providers->table_like()) {
            const Item* entry = providers->table_like()->get(*id);
            if (entry && entry->table_like())
                if (auto url = string_member(*entry->table_like(), "base_url")) return url;
        }
    }
    return string_member(root, "base_url");
}

std::optional<std::string> get_codex_bearer_token(std::string_view config_text) {
    if (config_text.find("experimental_bearer_token") == std::string_view::npos) return std::nullopt;
    auto document = parse_config(config_text);
    if (!document) return std::nullopt;
    const Table& root = document->root();
    std::optional<std::string> candidate;
    std::string id(core::text::trim_white_space(string_member(root, "model_provider").value_or("")));
    const bool built_in = std::any_of(std::begin(kBuiltInProviderIds), std::end(kBuiltInProviderIds),
                                      [&](const char* known) { return id == known; });
    if (!id.empty() && !built_in) {
        const Item* providers = root.get("model_providers");
        const Table* table = providers ? providers->table_like() : nullptr;
        const Item* entry = table ? table->get(id) : nullptr;
        if (entry && entry->table_like()) candidate = string_member(*entry->table_like(), "experimental_bearer_token");
    }
    if (!candidate) candidate = string_member(root, "experimental_bearer_token");
    if (!candidate) return std::nullopt;
    std::string_view trimmed = core::text::trim_white_space(*candidate);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::uint64_t> read_codex_config_positive_integer(std::string_view config_text, std::string_view key) {
    auto document = parse_config(config_text);
    if (!document) return std::nullopt;
    const Item* item = document->root().get(key);
    if (!item || !item->is_value() || item->value->kind != format::toml::ValueKind::Integer) return std::nullopt;
    auto number = item->value->as_integer();
    if (!number || *number <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(*number);
}

Result<std::string> strip_legacy_custom_openai_provider(std::string_view config_text) {
    if (config_text.find("model_provider") == std::string_view::npos) return std::string(config_text);
    format::toml::TomlSyntaxError error;
    auto document = parse_config(config_text, &error);
    if (!document) return AppError::message("Invalid Codex config.toml: " + error.message);
    Table& root = document->root();
    if (string_member(root, "model_provider") != "custom") return std::string(config_text);
    Item* providers = root.get("model_providers");
    Table* providers_table = providers && providers->is_table() ? providers->table_like() : nullptr;
    Item* custom = providers_table ? providers_table->get("custom") : nullptr;
    if (!custom || !custom->is_table()) return std::string(config_text);
    const Table& entry = *custom->table_like();
    auto bool_member = [&](std::string_view key) {
        const Item* item = entry.get(key);
        return item && item->is_value() && item->value->kind == format::toml::ValueKind::Boolean &&
               item->value->as_bool() == true;
    };
    if (entry.entries.size() != 4 || string_member(entry, "name") != "OpenAI" || !bool_member("requires_openai_auth") ||
        !bool_member("supports_websockets") || string_member(entry, "wire_api") != "responses")
        return std::string(config_text);
    root.remove("model_provider");
    providers_table->remove("custom");
    if (providers_table->empty()) root.remove("model_providers");
    return document->render();
}

Result<void> normalize_codex_provider_config(Json& settings) {
    if (!settings.is_object()) return {};
    auto it = settings.find("config");
    if (it == settings.end() || !it->is_string()) return {};
    auto stripped = TRY(strip_legacy_custom_openai_provider(it->get_ref<const std::string&>()));
    if (stripped != it->get_ref<const std::string&>()) *it = std::move(stripped);
    return {};
}

CodexApiFormat codex_api_format(const std::optional<std::string>& api_format) {
    std::string_view format = api_format ? std::string_view(*api_format) : std::string_view("openai_responses");
    if (format == "openai_responses") return CodexApiFormat::OpenAiResponses;
    if (format == "anthropic") return CodexApiFormat::Anthropic;
    return CodexApiFormat::Other;
}

bool codex_web_search_unsupported(const Json& settings, std::string_view config_text, CodexApiFormat format) {
    if (format == CodexApiFormat::Other) return false;
    if (format == CodexApiFormat::Anthropic) return true;
    if (parse_provider_model_catalog(settings).empty()) return false;
    if (auto base_url = get_codex_model_provider_base_url(config_text)) {
        std::string host = url_host(*base_url);
        for (const char* domain : kNoWebSearchDomains) {
            std::string_view d(domain);
            if (host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.'))
                return true;
        }
    }
    if (auto document = parse_config(config_text)) {
        if (auto model = string_member(document->root(), "model")) {
            std::string lowered = core::text::ascii_lower(core::text::trim_white_space(*model));
            if (auto slash = lowered.rfind('/'); slash != std::string::npos) lowered.erase(0, slash + 1);
            for (const char* prefix : kNoWebSearchModelPrefixes)
                if (lowered.starts_with(prefix)) return true;
        }
    }
    return false;
}

Result<FolderStatus> codex_config_status() {
    bool configured = config::metadata_readable(get_codex_auth_json_path());
    if (!configured) {
        auto text = read_codex_config_toml_text();
        configured = text && !core::text::is_blank(*text);
    }
    return FolderStatus{configured, config::path_to_text(get_codex_config_dir())};
}

} // namespace quvix::clients::codex
