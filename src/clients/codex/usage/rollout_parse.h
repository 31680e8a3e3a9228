#pragma once
// One Codex rollout file, read from its first byte, reduced to one usage entry per
// token-count event (the event's own counts, not Codex's running totals), with the model in
// force, the turn's timing, the facts of its first session_meta line and its lineage.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clients/codex/usage/rollout_records.h"
#include "core/result.h"

namespace quvix::clients::codex::usage {

// Fails only when the file cannot be opened or read ("无法打开文件: ", "无法读取文件元数据: ",
// "无法读取 Codex 日志: "); bad lines are passed over.
Result<CodexRolloutSummary> parse_codex_rollout(const std::filesystem::path& path,
                                                const std::optional<std::string>& file_uuid,
                                                const CodexThreadIndex& index);

// Without a provider prefix ("openai/") and without a date suffix ("-2025-08-07" or
// "-20250807").
std::string normalize_codex_model_name(std::string_view model);

// The text of the first `"key":"` in `text`, up to the next double quote.
std::optional<std::string_view> quick_json_string_field(std::string_view text, std::string_view key);

} // namespace quvix::clients::codex::usage
