#pragma once
// The files of Oh My Pi's agent directory as the application reads and writes them.
//
// Every read and write goes through a size limit of 1 MiB: a user's config file is small,
// and a runaway file must not be pulled into memory whole. Writes are a compare-and-swap
// against the bytes the caller read before, so an edit made meanwhile by Oh My Pi itself or
// by the user is never overwritten; a write paired with a database step puts the file back
// when that step fails. The callers hold the lock of the file they edit.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::omp {

inline constexpr std::size_t kOmpMaxFileBytes = 1024 * 1024;

// `config.yml` when it exists, else `config.yaml` when that exists, else `config.yml`.
Result<std::filesystem::path> get_omp_config_file_path();
Result<std::filesystem::path> get_omp_mcp_json_path();

// The file's bytes, none when it does not exist; "omp.errors.fileTooLarge" above the limit.
Result<std::optional<std::string>> read_omp_file_bounded(const std::filesystem::path& path);
// The bytes read (none when missing) and the same content as text ("" when missing);
// bytes that are not UTF-8 give "omp.errors.invalidYaml".
Result<std::pair<std::optional<std::string>, std::string>> read_omp_yaml_text(const std::filesystem::path& path);
// The document's root mapping as JSON; an empty or null document is an empty mapping.
Result<Json> parse_omp_yaml_root(std::string_view text);

// Writes `content` when the file still holds exactly `expected` (none: the file is missing);
// "omp.errors.externalChange" otherwise, with nothing written.
Result<void> update_omp_file(const std::filesystem::path& path, const std::optional<std::string>& expected,
                             std::string_view content);
// update_omp_file, then `step`. When the step fails the file is put back (restored to
// `expected`, or deleted when there was none) unless it changed again meanwhile, which is
// "omp.errors.rollbackConflict".
Result<void> commit_omp_file_with_step(const std::filesystem::path& path, const std::optional<std::string>& expected,
                                       std::string_view content, const std::function<Result<void>()>& step);

// A configured value (an `apiKey`): "!…" is empty; a set environment variable of exactly that
// name; a variable assigned in a `.env` of the agent directory, the configuration root or
// the home; else the text itself. Never fails.
std::string resolve_omp_config_value(std::string_view text);
// The value assigned to `name` in a `.env` file; none when unset, empty or unreadable.
std::optional<std::string> read_env_file_value(const std::filesystem::path& path, std::string_view name);

} // namespace quvix::clients::omp
