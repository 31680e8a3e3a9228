#pragma once
// JSON files that belong to a client (Claude Code's `.claude.json` and the like): read into
// a value and written back without sorting keys, so every member the application did not
// touch keeps its place; only the layout becomes the two-space pretty form.

#include <filesystem>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::config {

// A missing or unreachable file reads as an empty object. Unreadable or not UTF-8: Io;
// bad JSON: JsonParse; both naming the path.
Result<Json> read_json_file_value(const std::filesystem::path& path);

// Creates missing parent folders (Io naming the parent on failure), renders pretty JSON in
// the value's own member order (JsonSerialize on failure) and replaces the file atomically.
Result<void> write_json_file_pretty(const std::filesystem::path& path, const Json& value);

// Pretty JSON text (two spaces, no final newline) with the members in their own order.
Result<std::string> to_pretty_json_unsorted(const Json& value);

} // namespace quvix::config
