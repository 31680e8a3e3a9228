#pragma once
// OpenClaw's one JSON5 file, `openclaw.json`: read as a value, and written back one top-level
// section at a time so that every byte outside that section (comments, quoting, blank
// lines, the other sections) stays as the user wrote it. Every write is serialised in the
// process, refused when the file changed since it was read, and backs up the old file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::openclaw {

struct OpenClawHealthWarning {
    std::string code;
    std::string message;
    std::optional<std::string> path;
};

struct OpenClawWriteOutcome {
    std::optional<std::string> backupPath;
    std::vector<OpenClawHealthWarning> warnings;
};

Json health_warning_to_json(const OpenClawHealthWarning& warning);
Json write_outcome_to_json(const OpenClawWriteOutcome& outcome);

// The text a write starts from when the file does not exist.
extern const std::string_view kOpenClawDefaultText;

// The default value when the file is missing; the parsed file otherwise.
Result<Json> read_openclaw_config();
// Replaces (or appends) the top-level member `section` with `value`.
Result<OpenClawWriteOutcome> write_openclaw_config(std::string_view section, const Json& value);
std::vector<OpenClawHealthWarning> check_openclaw_config_health(const Json& config);
void ensure_json_object_value(Json& value);

// Tests only: runs inside a write after the file was read and the new text built, before the
// lock is taken, so a test can change the file there.
void set_openclaw_write_hook(std::function<void()> hook);

} // namespace quvix::clients::openclaw
