/*
 * Holds the helpers that the prompt import and the prompt service build on: size checks, reading a
 * client's prompt file, and making and finding prompts in a list. Reading goes through the
 * client's module, which says whether its file must be locked first. The list helpers work on a
 * list the caller has already loaded and touch neither the database nor the disk, so an id found
 * free is free only in that list.
 */
#include "services/prompt/prompt_files.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "clients/registry.h"
#include "clients/shared/prompt_file_guard.h"
#include "config/paths.h"
#include "core/text/unicode.h"

namespace quvix::services::prompt {

namespace fs = std::filesystem;

// Sizes are bytes, not characters, so a text of three-byte UTF-8 characters reaches the limit at a
// third of the count. The limit itself is allowed: 1048576 bytes pass, 1048577 do not.
Result<void> check_prompt_content_size(std::string_view content) {
    if (content.size() <= kMaxPromptContentBytes) return {};
    return AppError::localized(
        "prompt.content_too_large",
        fmt::format("提示词内容过大：{} 字节，最多 1 MiB（{} 字节）", content.size(), kMaxPromptContentBytes),
        fmt::format("The prompt's content is too large: {} bytes; at most 1 MiB ({} bytes)", content.size(),
                    kMaxPromptContentBytes));
}

Result<void> check_prompt_size(const Prompt& prompt) {
    TRY_VOID(check_prompt_content_size(prompt.content));
    // The three labels share one limit and a missing description counts as 0. An id of 40 bytes, a
    // name of 100 and a description of 65397 make 65537, one byte too many.
    const std::size_t labels =
        prompt.id.size() + prompt.name.size() + (prompt.description ? prompt.description->size() : 0);
    if (labels <= kMaxPromptLabelBytes) return {};
    return AppError::localized(
        "prompt.labels_too_long",
        fmt::format("提示词的名称、描述和 ID 过长：共 {} 字节，最多 64 KiB（{} 字节）", labels, kMaxPromptLabelBytes),
        fmt::format("The prompt's name, description and id are too long: {} bytes together; at most 64 KiB ({} bytes)",
                    labels, kMaxPromptLabelBytes));
}

Result<fs::path> get_prompt_file_path(AppType app) {
    return clients::prompt_target_of(clients::client_module(app)).prompt_file_path();
}

Result<std::optional<std::string>> read_current_prompt_file(AppType app) {
    const clients::ClientModule& module = clients::client_module(app);
    if (clients::prompt_target_of(module).prompt_file_mode() == clients::PromptFileMode::Revisioned) {
        // The lock object lives until the return, so the read happens entirely under it.
        auto file = TRY(clients::prompt_target_of(module).lock_prompt_file());
        return TRY(file->read()).content;
    }
    const fs::path path = TRY(clients::prompt_target_of(module).prompt_file_path());
    return clients::shared::read_prompt_file_text(path, kPromptFileLabel);
}

std::string format_home_relative_path(const fs::path& path) {
    const fs::path home = config::resolve_home_dir();
    // Purely lexical and compared by whole path components: with home /home/u, the path
    // /home/u/a/b gives a/b, while /home/user2 gives ../user2 and counts as outside. Links are not
    // resolved.
    const fs::path rel = path.lexically_relative(home);
    // The empty check must stand before the look at the first component, since an empty path has
    // none to dereference.
    if (home.empty() || rel.empty() || *rel.begin() == "..") return config::path_to_text(path);
    if (rel == ".") return "~";
    return "~" + std::string(1, static_cast<char>(fs::path::preferred_separator)) + config::path_to_text(rel);
}

Result<std::int64_t> now_unix_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return AppError::message("Failed to get system time: second time provided was later than self");
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::string format_prompt_local_time(std::int64_t unix_seconds) {
    return fmt::format("{:%Y-%m-%d %H:%M}", fmt::localtime(static_cast<std::time_t>(unix_seconds)));
}

std::optional<std::string> find_prompt_id_by_content(const PromptList& prompts,
                                                     const std::optional<std::string>& text) {
    // No text and an empty text differ: without a file nothing matches, while an empty file
    // matches a prompt with empty content.
    if (!text) return std::nullopt;
    for (const auto& [id, p] : prompts)
        if (p.content == *text) return id;
    return std::nullopt;
}

std::string unique_backup_prompt_id(const PromptList& prompts, std::int64_t seconds) {
    return unique_prompt_id(prompts, fmt::format("backup-{}", seconds));
}

std::string unique_prompt_id(const PromptList& prompts, std::string base) {
    if (!find_prompt(prompts, base)) return base;
    // With "backup-100" and "backup-100-2" taken, the result is "backup-100-3". The loop ends
    // because the list is finite.
    for (std::size_t n = 2;; ++n) {
        std::string id = fmt::format("{}-{}", base, n);
        if (!find_prompt(prompts, id)) return id;
    }
}

Prompt make_backup_prompt(std::string id, std::string content, std::int64_t seconds) {
    Prompt p;
    p.id = std::move(id);
    p.name = fmt::format("原始提示词 {}", format_prompt_local_time(seconds));
    p.content = std::move(content);
    p.description = "自动备份的原始提示词";
    // A rescued text starts out disabled; rescuing it does not choose it.
    p.enabled = false;
    p.created_at = seconds;
    p.updated_at = seconds;
    return p;
}

// Looser than the byte comparison above: a file holding "A" and a newline counts as known when a
// prompt holds just "A", so no backup is made for a difference in outer white space.
bool prompt_content_known_trimmed(const PromptList& prompts, std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    return std::any_of(prompts.begin(), prompts.end(),
                       [&](const auto& e) { return core::text::trim_white_space(e.second.content) == trimmed; });
}

// The pointer leads into the list itself, so a change through it changes the list, and it must not
// be used after the list has grown or gone.
Prompt* find_prompt(PromptList& prompts, std::string_view id) {
    for (auto& [key, p] : prompts)
        if (key == id) return &p;
    return nullptr;
}

const Prompt* find_prompt(const PromptList& prompts, std::string_view id) {
    for (const auto& [key, p] : prompts)
        if (key == id) return &p;
    return nullptr;
}

} // namespace quvix::services::prompt
