#pragma once
// Oh My Pi's models file (`models.yml`): the provider entries under its top-level key
// `providers`, read as JSON and edited one entry at a time.
//
// The file is the user's own; it is never dumped again from a parsed tree. An edit replaces
// the lines of one entry (or appends one) and keeps every other byte: comments, blank lines,
// key order and quoting. YAML the line editor cannot handle safely (tabs, anchors, aliases,
// tags, merge keys, flow mappings for `providers`, document end markers) is refused with
// "omp.errors.manualEdit", and every edited text must parse back to exactly the expected
// providers before it is written.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::omp {

// The providers in file order: id → entry (an ordered JSON object).
Result<Json> read_omp_live_providers();
// `providers` of a parsed root: absent or null is empty; anything but a mapping is
// "omp.errors.invalidYaml".
Result<Json> extract_omp_providers(const Json& root);

// The text with `id` set to `entry` (inserted last or replaced in place), or removed.
Result<std::string> edit_omp_models_text(std::string_view text, std::string_view id, const std::optional<Json>& entry);
// The key of a `key: value` line.
Result<std::string> parse_yaml_line_key(std::string_view line);
// Whether the line holds an anchor, alias, tag or merge key outside quotes and comments.
bool line_has_yaml_references(std::string_view line);
// `id:` and the entry as block YAML, every line indented by `indent` blanks.
Result<std::string> render_omp_provider_block(std::string_view id, const std::optional<Json>& entry,
                                              std::size_t indent);
// "omp.errors.manualEdit" unless `text` parses to exactly `expected` providers.
Result<void> verify_omp_models_text(std::string_view text, const Json& expected);

enum class OmpEditMode {
    Add,     // the id must not be in the file yet
    Replace, // an id not in the file runs the fallback step instead, the file untouched
    Write,   // the id's entry is set whether or not the file holds it
};

// Runs after the file is written, with the entry the file held for the id before (none for a
// new one); a failure puts the file back.
using OmpFollowingStep = std::function<Result<void>(const std::optional<Json>& previous)>;
using OmpFallbackStep = std::function<Result<void>()>;

// Edits the models file under the process-wide models-file lock, which is held across the
// step and any restoration. `fallback` and `following` may be empty (nothing to do).
Result<void> edit_omp_models_file(std::string_view id, const std::optional<Json>& entry, OmpEditMode mode,
                                  const OmpFallbackStep& fallback, const OmpFollowingStep& following);
namespace detail {
// A holder that failed by throwing leaves the lock broken ("poisoned lock: another task failed
// inside" for every later reader and editor): the file and its row may be out of step, so
// every later reader and editor is refused until the program starts again.
struct OmpModelsLock {
    std::mutex mutex;
    bool poisoned = false; // guarded by `mutex`
};
OmpModelsLock& omp_models_lock();
} // namespace detail

} // namespace quvix::clients::omp
