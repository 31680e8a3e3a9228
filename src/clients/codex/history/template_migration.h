#pragma once
// The one-time rewrite of stored Codex provider templates: a template whose provider entry
// is named after a known third-party id gets that entry under "custom", and every
// `model_provider` that named it says "custom", so new sessions land in the bucket the
// third-party history was moved to. Each template is saved into the backup set before its
// row changes; the live files are not touched.

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quvix::database {
class DatabaseHandle;
}

namespace quvix::clients::codex::history {

struct CodexProviderTemplateMigrationOutcome {
    std::vector<std::string> migrated_provider_ids; // in the order handled
    std::optional<std::string> skip_reason;         // "already_migrated"
};

// The template with its third-party entry moved to "custom"; none when nothing changes.
// Fails with "Invalid Codex config.toml: {}" when the text is not TOML.
Result<std::optional<std::string>> rewrite_codex_provider_template(const std::string& config_toml);

// "<16 hex digits of SHA-256>-<sanitized id>.settings_config.json"
std::string provider_template_backup_name(std::string_view provider_id);

Result<CodexProviderTemplateMigrationOutcome> run_codex_provider_template_migration(database::DatabaseHandle& db);

} // namespace quvix::clients::codex::history
