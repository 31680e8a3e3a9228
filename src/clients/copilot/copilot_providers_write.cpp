#include "clients/copilot/copilot_providers_write.h"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "clients/copilot/copilot_files.h"
#include "clients/copilot/copilot_providers_doc.h"
#include "clients/copilot/copilot_rows.h"
#include "clients/shared/guarded_rewrite.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "format/jsonc_document.h"

namespace quvix::clients::copilot {

namespace fs = std::filesystem;

detail::CopilotProvidersLockState& detail::providers_write_lock_state() {
    static CopilotProvidersLockState state;
    return state;
}

AppError detail::providers_write_poisoned() { return AppError::message("poisoned lock: another task failed inside"); }

namespace {

using detail::providers_write_lock_state;
using detail::providers_write_locked;

AppError providers_write_changed(const fs::path& path) {
    const std::string shown = config::path_to_text(path);
    return AppError::localized(
        "copilot.providers.changed", fmt::format("{} 刚被其他程序（可能是 Copilot）改过，请重试", shown),
        fmt::format("{} was just changed by another program (possibly Copilot). Please try again", shown));
}

AppError providers_write_restore_failed(const AppError& cause, const fs::path& path, const AppError& restore) {
    return AppError::message(fmt::format("Config update failed ({}); restoring {} also failed: {}", cause.display(),
                                         config::path_to_text(path), restore.display()));
}

Result<config::StagedFile> providers_write_stage(const fs::path& path, std::string_view bytes) {
    // The file holds API keys: owner-only from the moment it exists.
    return config::create_temp_file_with_content(path, bytes, false, config::FileAccess::owner_only);
}

// The database step failed with `error` after `written` went in place of `original`.
AppError providers_write_rollback(const fs::path& path, const std::optional<std::string>& original,
                                  const std::string& written, AppError error) {
    std::optional<config::StagedFile> restore;
    if (original) {
        auto staged = providers_write_stage(path, *original);
        if (!staged) return providers_write_restore_failed(error, path, staged.error());
        restore = std::move(*staged);
    }
    auto now = read_optional_config_file(path);
    if (!now) {
        if (restore) config::discard_temp_file(*restore);
        return std::move(now).error();
    }
    if (!*now || **now != written) {
        if (restore) config::discard_temp_file(*restore);
        core::log::live_logger(std::string(kCopilotConfigLogTarget))
            ->warn("{} changed after Tandro wrote it; not rolling back", config::path_to_text(path));
        return error;
    }
    if (restore) {
        if (auto committed = config::commit_temp_file(*restore); !committed)
            return providers_write_restore_failed(error, path, committed.error());
        return error;
    }
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return providers_write_restore_failed(error, path, app_error_io(path, IoError::from_error_code(ec)));
    return error;
}

// The new document as text. The file is the user's and Copilot's: only the values that change
// are spelt anew, so their indentation, line breaks and every untouched entry keep their bytes.
// A missing or blank file, or one the editor cannot keep (its result must read back, as the
// CLI reads it, as strict JSON holding exactly the new document), is written out whole.
std::string providers_write_text(const std::optional<std::string>& original, const Json& next) {
    if (original && !core::text::is_blank(*original))
        if (auto document = format::jsonc::parse_jsonc_document(*original))
            if (auto changed = format::jsonc::edit_jsonc_document_root(*document, next); changed && *changed)
                if (auto text = format::jsonc::serialize_jsonc_checked(*document))
                    if (auto strict = parse_json(*text); strict && format::jsonc::jsonc_values_equal(*strict, next))
                        return std::move(*text);
    return copilot_providers_written_form(next);
}

// Steps after the edit: write D1 over P if P still holds T0, verify, run the step, roll back.
Result<bool> providers_write_write_and_commit(const fs::path& path, const std::optional<std::string>& original,
                                              const Json& next, const CopilotDatabaseStep& database_step) {
    const std::string written = providers_write_text(original, next);
    auto staged = TRY(providers_write_stage(path, written));
    if (auto& hook = providers_write_lock_state().before_commit) hook();
    auto now = read_optional_config_file(path);
    if (!now) {
        config::discard_temp_file(staged);
        return std::move(now).error();
    }
    if (*now != original) {
        config::discard_temp_file(staged);
        return providers_write_changed(path);
    }
    TRY_VOID(config::commit_temp_file(staged));
    Json reloaded = TRY(load_copilot_providers_json(path));
    if (!format::jsonc::jsonc_values_equal(reloaded, next)) return providers_write_changed(path);
    auto stepped = database_step();
    if (stepped) return stepped;
    return providers_write_rollback(path, original, written, std::move(stepped).error());
}

Result<bool> providers_write_change_locked(std::string_view id, const Json* settings, bool refuse_existing,
                                           const CopilotDatabaseStep& database_step) {
    const fs::path path = get_copilot_providers_path();
    auto original = TRY(read_optional_config_file(path));
    Json current = TRY(parse_copilot_providers_json(path, original));
    std::optional<std::string> default_model;
    // settings.json is read only when this provider is in the file to begin with.
    if (copilot_provider_names(current).contains(std::string(id))) default_model = TRY(read_copilot_default_model());
    TRY_VOID(guard_copilot_default_model(default_model, current, id, settings));
    Json next = TRY(apply_copilot_provider_to_document(current, id, settings, refuse_existing));
    if (format::jsonc::jsonc_values_equal(next, current)) return database_step();
    return providers_write_write_and_commit(path, original, next, database_step);
}

Result<void> providers_write_void(Result<bool> result) {
    if (!result) return std::move(result).error();
    return ok();
}

} // namespace

std::string copilot_providers_written_form(const Json& document) { return to_json_pretty(document) + "\n"; }

Result<bool> change_copilot_providers_json(std::string_view id, const Json* settings, bool refuse_existing,
                                           const CopilotDatabaseStep& database_step) {
    return providers_write_locked(
        [&] { return providers_write_change_locked(id, settings, refuse_existing, database_step); });
}

Result<void> add_copilot_provider_to_live(std::string_view id, const Json& settings, const app::AppState& state,
                                          const Provider& provider) {
    return providers_write_locked([&]() -> Result<void> {
        CopilotDatabaseStep step = [&]() -> Result<bool> {
            TRY_VOID(copilot::upsert_copilot_provider_row(state, provider));
            return true;
        };
        const fs::path path = get_copilot_providers_path();
        auto original = TRY(read_optional_config_file(path));
        Json current = TRY(parse_copilot_providers_json(path, original));
        // An entry of that name is the user's or the CLI's: kept as it is, not compared.
        if (copilot_provider_names(current).contains(std::string(id))) return providers_write_void(step());
        Json next = TRY(apply_copilot_provider_to_document(current, id, &settings, true));
        return providers_write_void(providers_write_write_and_commit(path, original, next, step));
    });
}

Result<bool> save_copilot_provider_to_live(std::string_view id, const Json& settings, bool refuse_existing,
                                           const app::AppState& state, const Provider& provider) {
    return change_copilot_providers_json(id, &settings, refuse_existing, [&]() -> Result<bool> {
        TRY_VOID(copilot::upsert_copilot_provider_row(state, provider));
        return true;
    });
}

Result<void> remove_copilot_provider_from_live(std::string_view id, const app::AppState& state) {
    return providers_write_void(change_copilot_providers_json(id, nullptr, false, [&]() -> Result<bool> {
        TRY_VOID(copilot::clear_copilot_provider_live_managed(state, id));
        return true;
    }));
}

Result<void> delete_copilot_provider(std::string_view id, const app::AppState& state) {
    return providers_write_void(change_copilot_providers_json(id, nullptr, false, [&]() -> Result<bool> {
        auto& db = *TRY(app::require_database(state));
        TRY_VOID(database::dao::delete_provider_row(db, "copilot", id));
        return true;
    }));
}

} // namespace quvix::clients::copilot
