/*
 * Moves prompts between client files and database rows in both directions. The two imports read a
 * file, check it and store its text as a new prompt; the projection takes the first enabled row
 * and writes it over the file. How a file is read, and whether it is projected at all, depends on
 * the mode the client's module reports: a revision-guarded file is read under its lock and is
 * never written here. The import on request saves through the prompt service, while the
 * first-launch import writes its row directly.
 */
#include "services/prompt/prompt_import.h"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "clients/shared/prompt_file_guard.h"
#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "services/prompt/prompt_service.h"

namespace quvix::services::prompt {

namespace fs = std::filesystem;
namespace dao = database::dao;
using clients::ClientModule;
using clients::PromptFileMode;

namespace {

std::shared_ptr<spdlog::logger> prompt_import_log() { return core::log::log_target(kPromptLogTarget); }

AppError prompt_import_file_missing() { return AppError::message("提示词文件不存在"); }

// The text of a revision-guarded file, the client's lock released right after the read.
Result<std::optional<std::string>> prompt_import_read_locked(const ClientModule& module) {
    auto file = TRY(clients::prompt_target_of(module).lock_prompt_file());
    return TRY(file->read()).content;
}

} // namespace

Result<std::string> import_prompt_from_file_for_app(const app::AppState& state, AppType app) {
    auto* db = TRY(app::require_database(state));
    const ClientModule& module = clients::client_module(app);
    std::string content;
    if (clients::prompt_target_of(module).prompt_file_mode() == PromptFileMode::Revisioned) {
        // Released before the save below, which takes the lock again.
        auto text = TRY(prompt_import_read_locked(module));
        if (!text) return prompt_import_file_missing();
        content = std::move(*text);
    } else {
        const fs::path path = TRY(clients::prompt_target_of(module).prompt_file_path());
        // The target is checked before anything is asked of the file, so one that must not be used
        // gives its own error and not "file missing".
        TRY_VOID(clients::shared::check_prompt_file_target(path, kPromptFileLabel));
        if (!config::metadata_readable(path)) return prompt_import_file_missing();
        content = TRY(config::read_utf8_file(path));
    }
    // The save checks the size again; failing here avoids the id lookups for a text that cannot be
    // stored.
    TRY_VOID(check_prompt_content_size(content));
    const std::int64_t now = TRY(now_unix_seconds());
    // Two imports in one second must not replace each other's prompt; the ids are asked
    // after one by one, not by reading every prompt of the app.
    Prompt prompt;
    prompt.id = fmt::format("imported-{}", now);
    // The first pass asks after the plain id, later ones after numbered ones: if "imported-100" is
    // taken, "imported-100-2" is tried next. A failed lookup ends the import with its error.
    for (std::size_t n = 2; TRY(dao::query_prompt_of_app(*db, module.key(), prompt.id)); ++n)
        prompt.id = fmt::format("imported-{}-{}", now, n);
    prompt.name = fmt::format("导入的提示词 {}", format_prompt_local_time(now));
    prompt.content = std::move(content);
    prompt.description = "从现有配置文件导入";
    // Saving a new id as disabled touches only the row: the service empties or removes a file only
    // for a prompt that was already the enabled or live one. For a revision-guarded file the new
    // prompt can still be listed as enabled afterwards, because there the flag follows from equal
    // content.
    prompt.enabled = false;
    prompt.created_at = now;
    prompt.updated_at = now;
    std::string id = prompt.id;
    // Goes through the service so that its checks and locks apply; the id is returned only once
    // the row is stored.
    TRY_VOID(upsert_prompt_for_app(state, app, id, prompt));
    return id;
}

// Finding nothing to import is a 0 and not an error, and so is a file that cannot be read, which
// is logged. A text that was read but is refused by the client's content check or the size limit
// is returned as an error.
Result<int> import_prompt_on_first_launch(const app::AppState& state, AppType app) {
    auto* db = TRY(app::require_database(state));
    const ClientModule& module = clients::client_module(app);
    // One stored prompt, enabled or not, is enough to stop the import, so later starts do not
    // import the file again while the row exists.
    if (!TRY(dao::query_prompts_of_app(*db, module.key())).empty()) return 0;
    const fs::path path = TRY(clients::prompt_target_of(module).prompt_file_path());
    const std::string shown = config::path_to_text(path);
    std::string content;
    if (clients::prompt_target_of(module).prompt_file_mode() == PromptFileMode::Revisioned) {
        auto text = prompt_import_read_locked(module);
        if (!text) {
            prompt_import_log()->warn("读取提示词文件失败: {}, 错误: {}", shown, text.error().display());
            return 0;
        }
        // The outer result says whether the read worked, the inner optional whether there is a
        // file.
        if (!*text) return 0;
        content = std::move(**text);
    } else {
        auto text = clients::shared::read_prompt_file_text(path, kPromptFileLabel);
        if (!text) {
            prompt_import_log()->warn("读取提示词文件失败: {}, 错误: {}", shown, text.error().display());
            return 0;
        }
        if (!*text) return 0;
        content = std::move(**text);
    }
    TRY_VOID(clients::prompt_target_of(module).validate_prompt_content(content));
    TRY_VOID(check_prompt_content_size(content));
    // A file with nothing but white space gives no prompt; the table stays empty and a later start
    // looks again.
    if (core::text::is_blank(content)) return 0;
    prompt_import_log()->info("发现提示词文件，自动导入: {}", shown);
    const std::int64_t now = TRY(now_unix_seconds());
    Prompt prompt;
    // No search for a free id is made here, because the app had no prompts when the table was read
    // above.
    prompt.id = fmt::format("auto-imported-{}", now);
    prompt.name = fmt::format("Auto-imported Prompt {}", format_prompt_local_time(now));
    prompt.content = std::move(content);
    prompt.description = "Automatically imported on first launch";
    // Where the file decides which prompt is enabled, the stored flag stays false.
    prompt.enabled = clients::prompt_target_of(module).prompt_file_mode() != PromptFileMode::Revisioned;
    prompt.created_at = now;
    prompt.updated_at = now;
    // Stored directly and not through the service, where saving an enabled prompt would also write
    // the file. The file already holds this very text.
    TRY_VOID(dao::upsert_prompt_row(*db, module.key(), prompt));
    prompt_import_log()->info("自动导入完成: {}", module.key());
    return 1;
}

Result<void> project_enabled_prompt_to_file(const app::AppState& state, AppType app) {
    auto* db = TRY(app::require_database(state));
    const ClientModule& module = clients::client_module(app);
    // Revision-guarded files decide for themselves; clients without a prompt file have nothing.
    if (module.prompt() == nullptr ||
        clients::prompt_target_of(module).prompt_file_mode() == PromptFileMode::Revisioned)
        return {};
    // Taken before the rows are read and held until the file is written, so a save by another task
    // cannot come in between and leave the file with an older text than its row. Only the
    // transactional mode needs it, hence the optional.
    std::optional<TransactionalPromptGuard> lock;
    if (clients::prompt_target_of(module).prompt_file_mode() == PromptFileMode::Transactional)
        lock.emplace(TRY(lock_transactional_prompts()));
    const PromptList prompts = TRY(dao::query_prompts_of_app(*db, module.key()));
    const fs::path path = TRY(clients::prompt_target_of(module).prompt_file_path());
    std::vector<std::string> enabled_ids;
    // Points into `prompts`, which is constant and outlives each use.
    const Prompt* first = nullptr;
    for (const auto& [id, p] : prompts) {
        if (!p.enabled) continue;
        if (!first) first = &p;
        enabled_ids.push_back(id);
    }
    // Without an enabled prompt the file holds the user's text, whatever the replaced rows said.
    if (!first) return {};
    TRY_VOID(clients::prompt_target_of(module).validate_prompt_content(first->content));
    // A file that is not text the program could have written (not UTF-8, a folder, a link out
    // of the client's folder) is not overwritten.
    (void)TRY(clients::shared::read_prompt_file_text(path, kPromptFileLabel));
    TRY_VOID(config::write_file_with_parent_dirs(path, first->content));
    // This error is returned after the file has been written. With a and b enabled, the file now
    // holds the text of a and the message names "a, b", so a caller must not read the error as
    // "nothing changed".
    if (enabled_ids.size() > 1)
        return AppError::message(
            fmt::format("多个 Prompt 同时启用，已按稳定顺序投影第一个；enabled IDs: {}", fmt::join(enabled_ids, ", ")));
    return {};
}

// Clients are handled one after another, each taking and releasing its own lock. A client with
// several enabled prompts counts among the failures although its file was written.
Result<void> project_prompts_after_import(const app::AppState& state) {
    std::vector<std::string> failures;
    for (const ClientModule* module : clients::all_client_modules()) {
        if (module->prompt() == nullptr) continue;
        if (auto projected = project_enabled_prompt_to_file(state, module->app()); !projected) {
            prompt_import_log()->warn("同步 Prompt 到 {} 失败: {}", module->log_name(), projected.error().display());
            failures.push_back(fmt::format("{}: {}", module->key(), projected.error().display()));
        }
    }
    if (failures.empty()) return {};
    return AppError::message(fmt::format("部分应用 Prompt 同步失败: {}", fmt::join(failures, "; ")));
}

} // namespace quvix::services::prompt
