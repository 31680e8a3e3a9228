#pragma once
// Kimi Code's whole configuration lives in one TOML file, `config.toml` in its home. The
// module works on a JSON view of that file; writing patches back only the entries of
// `providers`, `models` and `services` that changed (and `default_model` when it changed), so
// the user's comments, layout, key order and every table the program does not manage stay
// as they were.
//
// Every read-modify-write of the file holds `with_kimi_config_lock` from before the read until
// after the write; the reader and the writer below take no lock themselves, so the caller can
// put its own steps (a database row, a second file) inside the same hold.

#include <filesystem>
#include <functional>
#include <mutex>

#include "clients/kimi/paths.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::kimi {

using kimi::get_kimi_code_home_dir;
using kimi::get_kimi_config_toml_path;

// Runs `work` under the process-wide lock of `config.toml`. "poisoned lock: another task
// failed inside" when an earlier holder failed by throwing; an exception from `work` marks the
// lock broken and comes back as the error (its text as a message).
Result<void> with_kimi_config_lock(const std::function<Result<void>()>& work);
namespace detail {
struct KimiConfigLockState {
    std::mutex mutex;
    bool poisoned = false; // guarded by `mutex`
};
KimiConfigLockState& kimi_config_lock_state();
} // namespace detail

// The file as a JSON object (tables keep their key order). A missing file is an empty object.
Result<Json> read_kimi_config_json(const std::filesystem::path& path);

// Writes `after` over what the caller read as `before` (under the same hold of the lock):
// only entries that differ between the two are rewritten in the file's own text.
Result<void> write_kimi_config_toml(const std::filesystem::path& path, const Json& before, const Json& after);

// The plain TOML form of a JSON object (sub-tables as `[headers]`, arrays of objects as arrays
// of inline tables). Null has no TOML form and is refused, as is nesting deeper than the TOML
// reader accepts.
Result<std::string> kimi_json_to_toml_text(const Json& root);

} // namespace quvix::clients::kimi
