#pragma once
// The plain pieces of the prompt service: each client's prompt file and the one way it is
// read, the content limits, the times and the ids the service makes.
//
// A prompt file is read and written only after the prompt-file checks (no directory, no link
// leading out of the client's folder). Pi's `AGENTS.md` is reached only under Pi's lock,
// through the client module.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "database/dao/prompts.h"
#include "records/app_type.h"
#include "records/prompt.h"

namespace quvix::services::prompt {

using database::dao::PromptList;

inline constexpr std::string_view kPromptLogTarget = "quvix_lib::services::prompt";
// The label of the client prompt files in the messages of the prompt-file checks.
inline constexpr std::string_view kPromptFileLabel = "Prompt file";

// The most a prompt's content may hold. Every client reads its instruction file whole into
// each conversation, and the largest limit one of them sets is Pi's 1 MiB; a text far past it
// is a paste or a file gone wrong, whose copies (the call, the row, the file, the page's list)
// would each cost that much memory. Its name, description and id are a line or two each.
inline constexpr std::size_t kMaxPromptContentBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPromptLabelBytes = 64 * 1024;
// `prompt.content_too_large` past kMaxPromptContentBytes of content, `prompt.labels_too_long`
// past kMaxPromptLabelBytes of name, description and id together.
Result<void> check_prompt_size(const Prompt& prompt);
Result<void> check_prompt_content_size(std::string_view content);

// The app's prompt file; Claude Desktop has none (`app.prompts_unsupported`).
Result<std::filesystem::path> get_prompt_file_path(AppType app);
// The text of the app's prompt file now on disk; none when there is no file.
Result<std::optional<std::string>> read_current_prompt_file(AppType app);
// The path with the home directory shown as "~".
std::string format_home_relative_path(const std::filesystem::path& path);
// Whole seconds since the Unix epoch; "Failed to get system time: ..." before 1970.
Result<std::int64_t> now_unix_seconds();
// The local date and time "%Y-%m-%d %H:%M" of a Unix time, as the names the service makes.
std::string format_prompt_local_time(std::int64_t unix_seconds);

// The id of the first prompt (in list order) whose content equals `text` byte for byte.
std::optional<std::string> find_prompt_id_by_content(const PromptList& prompts, const std::optional<std::string>& text);
// `base`, or "{base}-{n}" with the first n from 2 that no prompt of the list has.
std::string unique_prompt_id(const PromptList& prompts, std::string base);
// unique_prompt_id of "backup-{seconds}".
std::string unique_backup_prompt_id(const PromptList& prompts, std::int64_t seconds);
// The prompt that rescues a live text matching no stored prompt.
Prompt make_backup_prompt(std::string id, std::string content, std::int64_t seconds);
// Whether some prompt's trimmed content equals the trimmed text.
bool prompt_content_known_trimmed(const PromptList& prompts, std::string_view text);

// The prompt with that id, or nullptr.
Prompt* find_prompt(PromptList& prompts, std::string_view id);
const Prompt* find_prompt(const PromptList& prompts, std::string_view id);

} // namespace quvix::services::prompt
