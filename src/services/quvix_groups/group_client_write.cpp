/*
 * Puts a group provider into a client's live configuration and the database, and takes the change
 * back if a step fails. The outer function merges the record into the client's fixed entry, then
 * captures the files, the fixed row, both current marks and the connection. The inner phase writes
 * the entry, selects a model, clears leftovers, saves two rows and moves the marks. Its failure
 * sends control back to the outer function, which restores what was captured and reports the error
 * with whatever could not be restored.
 */
#include "services/quvix_groups/group_client_write.h"

#include <system_error>

#include <fmt/format.h>

#include "clients/registry.h"
#include "clients/shared/current_provider.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "services/quvix_groups/group_provider.h"
#include "services/quvix_groups/group_records.h"
#include "settings/accessors.h"

namespace quvix::services::quvix_groups {

namespace dao = database::dao;

namespace {

// An absent file and an empty one are kept apart: on rollback the first is removed again, the
// second is rewritten as empty.
struct ClientFileSnapshot {
    std::filesystem::path path;
    std::optional<std::string> bytes; // none: the file did not exist
};

AppError as_message(const AppError& e) { return AppError::message(format_app_error(e)); }

// Returns at the first failure and undoes nothing itself; the caller holds the snapshots and does
// that. Two rows result: the merged record under the fixed id and the handed-in one under the
// caller's own id.
Result<bool> write_group_provider_phase(const app::AppState& state, AppType app,
                                        const clients::QuvixGroupTarget& target, Provider handed_in,
                                        const Provider& merged, const clients::QuvixConnectionSnapshot& before,
                                        const std::string& caller_id) {
    auto& db = *TRY(app::require_database(state));
    const std::string key(app_type_as_str(app));
    // Checked ahead of the first write, so an entry with no model to select is refused while the
    // client's files are still untouched.
    const auto primary = quvix_group_primary_model(merged.settingsConfig);
    if (!primary) return std::unexpected(AppError::message("分组没有可用模型"));
    TRY_VOID(target.write_quvix_group_entry(state, merged));
    TRY_VOID(target.select_quvix_group_model(merged.id, merged.settingsConfig, *primary));

    auto stored = dao::query_providers_of_app(db, key);
    if (!stored) return std::unexpected(as_message(stored.error()));
    // Without an installation id there is no telling whose leftovers the entries are, so none are
    // removed.
    const std::optional<std::string> installation =
        merged.meta ? merged.meta->quvixManagedInstallationId : std::nullopt;
    if (installation && target.removes_quvix_group_leftovers()) {
        // For id 42 the leftover is "universal-<key>-quvix-group-42". The prefix alone is not
        // enough: the row must also be flagged true as live and carry this installation's id, so
        // entries made by another device stay. An unset flag does not equal true and keeps the
        // entry. The database row is left in place.
        const std::string prefix = fmt::format("universal-{}-quvix-group-", key);
        for (const auto& [id, p] : *stored)
            if (id.starts_with(prefix) && p.meta && p.meta->liveConfigManaged == std::optional<bool>(true) &&
                p.meta->quvixManagedInstallationId == installation)
                TRY_VOID(target.remove_quvix_group_entry(id));
    }
    // Taken after the entry, the model selection and the leftovers, so the comparison sees their
    // combined effect.
    const auto after = TRY(target.capture_quvix_connection(merged.id));
    const bool changed = client_connection_snapshot_differs(before, after);

    if (auto up = dao::upsert_provider_row(db, key, merged, dao::ReplaceEndpoints::No); !up)
        return std::unexpected(as_message(up.error()));
    // The record arrives with the fixed id in it. Without this line the second save would
    // overwrite the merged row just stored.
    handed_in.id = caller_id;
    if (!handed_in.meta) handed_in.meta = ProviderMeta{};
    // With false here, the leftover test above passes this row by on later runs.
    handed_in.meta->liveConfigManaged = false;
    if (auto up = dao::upsert_provider_row(db, key, handed_in, dao::ReplaceEndpoints::No); !up)
        return std::unexpected(as_message(up.error()));
    // Comes last, so the current marks move to the caller's id when both rows are already stored.
    TRY_VOID(update_local_current_quvix_group(state, app, caller_id));
    return changed;
}

} // namespace

// Accepts models as an object, giving its first key, or as an array, giving its first string or
// that element's "id": [{"id":"a"},"b"] gives "a". If the first element fits neither form the
// answer is none; later ones are not tried.
std::optional<std::string> quvix_group_primary_model(const Json& settings) {
    if (!settings.is_object() || !settings.contains("models")) return std::nullopt;
    const Json& models = settings["models"];
    if (models.is_object() && !models.empty()) return models.begin().key();
    if (models.is_array() && !models.empty()) {
        const Json& first = models.front();
        if (first.is_string()) return first.get<std::string>();
        if (first.is_object() && first.contains("id") && first["id"].is_string()) return first["id"].get<std::string>();
    }
    return std::nullopt;
}

// Compares in one direction: what was there before must still be there and equal. Going from
// models {a} to {a, b} is no change, while {a, b} to {a} is one.
bool client_connection_snapshot_differs(const clients::QuvixConnectionSnapshot& before,
                                        const clients::QuvixConnectionSnapshot& after) {
    if (before.rest != after.rest) return true;
    for (const auto& [key, entry] : before.models) {
        const auto it =
            std::find_if(after.models.begin(), after.models.end(), [&](const auto& e) { return e.first == key; });
        if (it == after.models.end() || it->second != entry) return true;
    }
    return false;
}

Result<bool> apply_quvix_group_provider_to_client(const app::AppState& state, AppType app, Provider provider) {
    const clients::QuvixGroupTarget* target = clients::client_module(app).quvix_group_target();
    if (!target || !target->takes_quvix_group_records() || !provider.meta)
        return std::unexpected(AppError::message(clients::kQuvixGroupUnsupportedText));
    // The guard lives until the function returns, so capture, write and rollback happen under the
    // same hold.
    auto guard = clients::shared::settle_client_config_for_app(state, app);
    if (!guard) return std::unexpected(as_message(guard.error()));
    auto& db = *TRY(app::require_database(state));
    const std::string key(app_type_as_str(app));

    // Kept because the record is about to move to the fixed id; the current marks and the second
    // row still need this one.
    const std::string caller_id = provider.id;
    const std::string target_id = quvix_group_client_target_id(key);
    auto stored = dao::query_provider_by_id(db, target_id, key);
    if (!stored) return std::unexpected(as_message(stored.error()));
    provider.id = target_id;
    const Provider merged = merge_quvix_group_provider_record(provider, stored->has_value() ? &**stored : nullptr);

    auto files = target->quvix_group_files();
    if (!files) return std::unexpected(as_message(files.error()));
    std::vector<ClientFileSnapshot> snapshots;
    // A file that cannot be read ends the run here, since it could not be put back later.
    for (const auto& path : *files) {
        auto bytes = config::read_file_if_exists_bounded(path);
        if (!bytes)
            return std::unexpected(AppError::message(
                fmt::format("读取 {} 失败: {}", core::text::path_to_text(path), format_app_error(bytes.error()))));
        snapshots.push_back({path, std::move(*bytes)});
    }
    // The local settings and the database hold separate current marks, so both are remembered.
    const std::optional<std::string> settings_current = settings::get_current_provider_id(app);
    auto db_current = dao::query_current_provider_id(db, key);
    if (!db_current) return std::unexpected(as_message(db_current.error()));
    const auto before = TRY(target->capture_quvix_connection(target_id));

    auto written = write_group_provider_phase(state, app, *target, provider, merged, before, caller_id);
    if (written) return written;

    // Everything back as it was, each step tried whatever the one before it did.
    std::vector<std::string> failures;
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
        if (it->bytes) {
            if (auto w = config::write_file_atomic(it->path, *it->bytes); !w)
                failures.push_back(
                    fmt::format("{}: {}", core::text::path_to_text(it->path), format_app_error(w.error())));
        } else {
            // The file was absent before, so restoring means removing it. One that was not
            // created, or is already gone, counts as restored.
            std::error_code ec;
            std::filesystem::remove(it->path, ec);
            if (ec && ec != std::errc::no_such_file_or_directory)
                failures.push_back(fmt::format(
                    "{}: {}", core::text::path_to_text(it->path),
                    AppError::io(core::text::path_to_text(it->path), IoError::from_error_code(ec)).display()));
        }
    }
    // The fixed row gets its earlier content back, or is deleted if it did not exist before this
    // run.
    auto row = stored->has_value() ? dao::upsert_provider_row(db, key, **stored, dao::ReplaceEndpoints::No)
                                   : dao::delete_provider_row(db, key, target_id);
    if (!row) failures.push_back(format_app_error(row.error()));
    if (auto s = settings::set_current_provider_id(app, settings_current); !s)
        failures.push_back(format_app_error(s.error()));
    auto flag =
        *db_current ? dao::mark_provider_current(db, key, **db_current) : dao::clear_current_provider_flag(db, key);
    if (!flag) failures.push_back(format_app_error(flag.error()));
    const std::string error = written.error().display();
    // A complete rollback reports the original error alone; otherwise the restore failures follow
    // it, joined with "; ".
    if (failures.empty()) return std::unexpected(AppError::message(error));
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return std::unexpected(AppError::message(fmt::format("{}; 恢复本地配置失败: {}", error, joined)));
}

} // namespace quvix::services::quvix_groups
