#include "codex_config/codex_config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "codec/json.h"
#include "config/paths.h"
#include "live/patch/live_document.h"
#include "live/patch/toml_document.h"
#include "settings/accessors.h"

namespace quvix::codex_config {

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
    if (fs::is_directory(path, ec)) return app_error_io(path, IoError::from_errno(EISDIR));
    std::ifstream in(path, std::ios::binary);
    if (!in) return app_error_io(path, IoError::from_errno(errno ? errno : EIO));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return app_error_io(path, IoError::from_errno(EIO));
    return text;
}

bool is_codex_feature_enabled(std::string_view toml_text, std::string_view feature) {
    // The parser takes UTF-8 only; a file that is not UTF-8 is not TOML either.
    if (!live::decode_live_text("config.toml", std::string(toml_text))) return false;
    auto document = live::toml::Document::parse(toml_text, nullptr);
    if (!document) return false;
    const live::toml::Item* features = document->root().get("features");
    if (!features) return false;
    const live::toml::Table* table = features->table_like();
    if (!table) return false;
    const live::toml::Item* item = table->get(feature);
    if (!item) return false;
    if (item->is_value() && item->value->kind == live::toml::ValueKind::Boolean)
        return item->value->as_bool().value_or(false);
    if (const live::toml::Table* inner = item->table_like()) {
        const live::toml::Item* enabled = inner->get("enabled");
        if (enabled && enabled->is_value() && enabled->value->kind == live::toml::ValueKind::Boolean)
            return enabled->value->as_bool().value_or(false);
    }
    return false;
}

std::array<fs::path, 2> codex_session_roots() {
    const auto dir = get_codex_config_dir();
    return {dir / "sessions", dir / "archived_sessions"};
}

std::string codex_config_dir_key(const fs::path& dir) {
    std::error_code ec;
    auto canonical = fs::canonical(dir, ec);
    return config::path_to_text(ec ? dir : canonical);
}

fs::path codex_unify_backup_root() {
    return config::resolve_app_config_dir() / "backups" / "codex-official-history-unify-v1";
}

namespace {

// A set belongs to `current` unless its meta.json positively names another directory; a
// damaged or partial meta file must not hide a backup the user may need.
bool backup_set_matches(const fs::path& set_dir, const std::string& current) {
    std::ifstream in(set_dir / "meta.json", std::ios::binary);
    if (!in) return true;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto meta = parse_json(text);
    if (!meta || !meta->is_object()) return true;
    auto it = meta->find("codexConfigDir");
    if (it == meta->end() || !it->is_string()) return true;
    return it->get<std::string>() == current;
}

} // namespace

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
        if (backup_set_matches(it->path(), current)) return true;
    }
    return false;
}

} // namespace quvix::codex_config
