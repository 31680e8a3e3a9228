#include "clients/codex/history/template_migration.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <set>

#include "clients/codex/history/backup_set.h"
#include "clients/codex/history/migrations.h"
#include "clients/codex/history/provider_rules.h"
#include "clients/codex/history/toml_util.h"
#include "config/atomic_write.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "format/toml/toml_document.h"
#include "settings/accessors.h"
#include "settings/store.h"

namespace quvix::clients::codex::history {

namespace fs = std::filesystem;
namespace toml = format::toml;

namespace {

// Replaces a string value in place, keeping the spacing and comment around it.
void set_string_keeping_decor(toml::Entry& entry, std::string_view text) {
    toml::Value value = toml::Value::string(text);
    value.decor = entry.item.value->decor;
    *entry.item.value = std::move(value);
}

bool is_string_equal(const toml::Entry* entry, std::string_view text) {
    if (!entry) return false;
    auto value = toml_item_string(&entry->item);
    return value && *value == text;
}

AppError invalid_template(const toml::TomlSyntaxError& error) {
    return AppError::message(fmt::format("Invalid Codex config.toml: TOML parse error at line {}, column {}: {}",
                                         error.line, error.column, error.message));
}

// The copy of a provider's settings kept before its template is rewritten.
struct TemplateBackup {
    std::string provider_id;
    Json settings_config;
};

const core::codec::RecordCodec<TemplateBackup>& template_backup_codec() {
    static const core::codec::RecordCodec<TemplateBackup> codec = [] {
        core::codec::RecordCodec<TemplateBackup> c("CodexProviderTemplateBackup");
        c.required("providerId", &TemplateBackup::provider_id)
            .required("settingsConfig", &TemplateBackup::settings_config);
        return c;
    }();
    return codec;
}

} // namespace

std::string provider_template_backup_name(std::string_view provider_id) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(provider_id.data()), provider_id.size(), digest);
    std::string name;
    for (int i = 0; i < 8; ++i) name += fmt::format("{:02x}", digest[i]);
    name.push_back('-');
    std::string sanitized;
    for (unsigned char c : provider_id) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        if (keep) {
            sanitized.push_back(static_cast<char>(c));
        } else if ((c & 0xC0) != 0x80) {
            // One "_" per character: continuation bytes of a multi-byte character add none.
            sanitized.push_back('_');
        }
    }
    name += sanitized.empty() ? std::string("provider") : sanitized;
    return name + ".settings_config.json";
}

Result<std::optional<std::string>> rewrite_codex_provider_template(const std::string& config_toml) {
    toml::TomlSyntaxError error;
    if (!core::text::is_valid_utf8(config_toml)) {
        error.line = 1;
        error.column = 1;
        error.message = "invalid UTF-8";
        return invalid_template(error);
    }
    std::optional<toml::Document> document = toml::Document::parse(config_toml, &error);
    if (!document) return invalid_template(error);

    const std::set<std::string> referenced = collect_referenced_third_party_ids(*document);
    if (referenced.empty()) return std::optional<std::string>();

    std::optional<std::string> top;
    if (auto value = toml_item_string(document->root().get("model_provider"))) {
        std::string id = trimmed(*value);
        if (!id.empty()) top = std::move(id);
    }
    const bool top_referenced = top && referenced.contains(*top);
    std::optional<std::string> moved_id;
    if (top_referenced)
        moved_id = *top;
    else if (!codex_toml_has_provider_table(*document, "custom"))
        moved_id = *referenced.begin();

    bool changed = false;
    if (moved_id) {
        // Only ids with their own table are referenced, so the entry is there.
        toml::Table& providers = *document->root().get("model_providers")->table;
        toml::Item entry = std::move(*providers.get(*moved_id));
        providers.remove(*moved_id);
        providers.set("custom", std::move(entry));
        changed = true;
    }
    if (top_referenced) {
        set_string_keeping_decor(*document->root().find("model_provider"), "custom");
        changed = true;
    }
    for (const std::string& id : referenced) {
        toml::Item* profiles = document->root().get("profiles");
        toml::Table* table = profiles ? profiles->table_like() : nullptr;
        if (!table) break;
        for (toml::Entry& profile_entry : table->entries) {
            toml::Table* profile = profile_entry.item.table_like();
            if (!profile) continue;
            toml::Entry* provider = profile->find("model_provider");
            if (!is_string_equal(provider, id)) continue;
            set_string_keeping_decor(*provider, "custom");
            changed = true;
        }
    }
    if (!changed) return std::optional<std::string>();

    std::string rendered = document->render();
    // The template is switched into the live file later: never store one that would not parse.
    toml::TomlSyntaxError check;
    if (!toml::Document::parse(rendered, &check)) return invalid_template(check);
    return std::optional<std::string>(std::move(rendered));
}

Result<CodexProviderTemplateMigrationOutcome> run_codex_provider_template_migration(database::DatabaseHandle& db) {
    CodexProviderTemplateMigrationOutcome outcome;
    {
        const settings::AppSettings snapshot = settings::read_settings_snapshot();
        if (snapshot.local_migrations && snapshot.local_migrations->codex_provider_template_v1) {
            outcome.skip_reason = "already_migrated";
            return outcome;
        }
    }
    const fs::path backup_set = new_history_backup_dir(kProviderMigrationBackupSetName);
    const auto providers = TRY(database::dao::query_providers_of_app(db, "codex"));
    for (const auto& [key, provider] : providers) {
        if (is_official_codex_provider(provider) || !provider.settingsConfig.is_object()) continue;
        const std::optional<std::string> config = provider_config_toml(provider);
        if (!config || trimmed(*config).empty()) continue;
        const std::optional<std::string> rewritten = TRY(rewrite_codex_provider_template(*config));
        if (!rewritten) continue;

        const Json backup = template_backup_codec().write(TemplateBackup{provider.id, provider.settingsConfig});
        const fs::path backup_path =
            backup_set / "providers" / core::text::path_from_text(provider_template_backup_name(provider.id));
        std::error_code ec;
        fs::create_directories(backup_path.parent_path(), ec);
        if (ec) return app_error_io(backup_path.parent_path(), IoError::from_error_code(ec));
        // The template holds the provider's API key: the copy is readable by its owner alone.
        TRY_VOID(config::write_file_atomic(backup_path, to_json_pretty(backup), config::FileAccess::owner_only));

        Json settings_config = provider.settingsConfig;
        settings_config["config"] = *rewritten;
        TRY_VOID(database::dao::update_provider_settings_config(db, "codex", provider.id, settings_config));
        outcome.migrated_provider_ids.push_back(provider.id);
    }
    settings::CodexProviderTemplateMigration record;
    record.completed_at = history_migration_completed_at();
    record.migrated_provider_ids = outcome.migrated_provider_ids;
    TRY_VOID(settings::set_codex_provider_template_marker(record));
    return outcome;
}

} // namespace quvix::clients::codex::history
