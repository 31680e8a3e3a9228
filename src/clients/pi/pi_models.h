#pragma once
// Pi's own files in its agent directory: `models.json` (the providers Pi can use, each a
// member of `providers`) and `settings.json` (Pi's default provider).
//
// `models.json` is edited one provider at a time through a format-preserving JSON editor, so
// the user's spacing, member order and other members stay as written. Every edit runs under
// one process-wide lock and is a compare-and-swap: the file is read, changed in memory and
// written only when the disk still holds what was read ("Pi models.json changed outside
// Tandro: …" otherwise).

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/pi_state.h"

namespace quvix::clients::pi {

// The members of `providers` in file order (an ordered object); a missing file or
// `providers` gives an empty object.
Result<Json> read_pi_live_entries();
inline Result<Json> read_pi_models_providers() { return read_pi_live_entries(); }

Result<bool> pi_models_has_key(std::string_view key);
Result<std::optional<Json>> get_pi_models_entry(std::string_view key);
// True when written; an equal entry already there writes nothing; a different one is
// "Pi provider key '{key}' already exists in models.json".
Result<bool> add_pi_models_entry(std::string_view key, const Json& entry);
// Removes the member (when present) and gives it back; an absent key gives none and writes
// nothing, `expected` or not. With `expected`, a stored entry that differs is the conflict
// "Pi provider '{key}' changed outside Tandro".
Result<std::optional<Json>> remove_pi_models_entry(std::string_view key, const std::optional<Json>& expected);
Result<void> remove_pi_models_entry_if_unchanged(std::string_view key, const Json& written);
// Puts an entry back; refused when another value now owns the key.
Result<void> restore_pi_models_entry(std::string_view key, const Json& entry);
// Replaces an existing entry and gives the previous one; none (nothing written) when the
// key has no entry.
Result<std::optional<Json>> update_pi_models_entry(std::string_view key, const Json& entry);
// Stores `entry` only while the file still holds `expected` under the key.
Result<void> write_pi_models_provider(std::string_view key, const Json& expected, const Json& entry);

struct PiSettings {
    std::optional<std::string> defaultProvider;
    std::optional<std::string> defaultModel;
    std::optional<std::string> sessionDir;
};
// A missing file gives nothing set.
Result<PiSettings> read_pi_settings();

// Pi's enabled providers and its default, under Pi's configuration lock.
Result<PiCurrentState> read_pi_current_state();

// The key for an entry's `apiKey`: "!…" (a command) is empty; `$NAME`, `${NAME}` are
// expanded from the environment, `$$` and `$!` are literal; an unset or empty variable makes
// the whole key empty.
std::string resolve_pi_api_key(std::string_view text);

// The address and the key of a provider's settings: its own `baseUrl` or the first model's, and
// its key resolved where the key names where it is kept (a rule that fails gives "").
std::pair<std::string, std::string> pi_endpoint_and_key(const Json& settings);
// The address the reachability check requests: the settings' own `baseUrl`, else the first
// model's (the meta names nothing for Pi).
Result<std::string> pi_reachability_target(const Json& settings, const Json& meta);

// An entry Pi can read: a non-blank id and an object.
Result<void> validate_pi_provider_settings(std::string_view id, const Json& settings);

namespace detail {
// Runs at the named step of every models-file operation ("locked": the lock was just taken)
// when a test has set it (pi_models_testing.h); empty in the program.
std::function<void(std::string_view)>& pi_models_step_hook();
// Set when an operation ended abnormally while it held the models-file lock.
std::atomic<bool>& pi_models_lock_poisoned();
} // namespace detail

} // namespace quvix::clients::pi
