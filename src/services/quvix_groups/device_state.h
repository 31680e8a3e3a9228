#pragma once
// This installation's own console keys: the device state file `quvix-device.json` (a random
// installation id, and per signed-in account the key id each client slot of this device uses)
// and the resolution of a client's device key: the recorded one, a sibling slot's, one found by
// its device name, or one created once.
//
// Invariants:
//  1. A file that cannot be read or parsed is reported and never rewritten, so a damaged file
//     keeps what it holds for the user to mend.
//  2. The file is written whole through the atomic writer, keys sorted, owner-only.
//  3. A created key is recorded at once, so the next resolution finds it and creates none.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_groups {

struct QuvixDeviceState {
    std::string installationId;
    // account key -> client slot -> key id
    std::map<std::string, std::map<std::string, std::string>> accountKeys;
    bool operator==(const QuvixDeviceState&) const = default;
};

struct QuvixDeviceKey {
    std::string keyId;
    std::optional<std::string> keyValue;
    bool created = false;
};

std::filesystem::path quvix_device_state_path();
Result<QuvixDeviceState> load_quvix_device_state();
Result<void> save_quvix_device_state(const QuvixDeviceState& state);
std::string serialize_quvix_device_state(const QuvixDeviceState& state);
std::string new_quvix_installation_id();

std::string normalize_quvix_account_key(std::string_view email);
std::optional<std::string> find_quvix_device_key_id(const QuvixDeviceState& state, std::string_view account,
                                                    std::string_view slot);
void record_quvix_device_key_id(QuvixDeviceState& state, std::string_view account, std::string_view slot,
                                std::string_view key_id);
// "qx-" and 40 hex digits of SHA-256("{installation}:{client}:{group id}").
std::string quvix_group_slot(std::string_view installation_id, std::string_view client, std::int64_t group_id);
std::string quvix_device_key_name(std::string_view installation_id, std::string_view client);

// Adds or updates the key cache's record of `id`.
void upsert_quvix_key_cache_entry(std::vector<Json>& cache, std::string_view id, std::optional<std::int64_t> group_id,
                                  const std::optional<std::string>& value);

Result<QuvixDeviceKey> ensure_quvix_device_key(const quvix_console::StoredQuvixSession& session,
                                               std::string_view client, const quvix_console::QuvixGroup& group,
                                               const std::vector<quvix_console::QuvixGroup>& client_groups,
                                               QuvixDeviceState& state, std::vector<Json>& key_cache);

} // namespace quvix::services::quvix_groups
