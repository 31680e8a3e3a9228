#pragma once
// Which Codex installs the manager itself installed or adopted (provenance.json with .bak).
// Only a managed install may be removed by the manager.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/manager_settings.h"

namespace quvix::services::desktop_app_manager {

struct ManagedRecord {
    std::string path;
    std::uint64_t build = 0;
    std::string source;
    std::uint64_t adopted_at_unix = 0;
    bool operator==(const ManagedRecord&) const = default;
};

struct ProvenanceStore {
    std::uint32_t schema_version = 1;
    std::vector<ManagedRecord> managed;
    bool operator==(const ProvenanceStore&) const = default;
};

struct ProvenanceLoadReport {
    ProvenanceStore store;
    std::optional<std::string> message;
    bool backup_exists = false;
    ConfigLoadState state = ConfigLoadState::Ok;
};

Json provenance_to_json(const ProvenanceStore& store);
// The file's text: also refuses a key given twice.
std::optional<ProvenanceStore> read_provenance_text(std::string_view text);

ProvenanceLoadReport load_provenance();
ProvenanceStore load_provenance_store();
ManagerResult<void> save_provenance(const ProvenanceStore& store);
void add_managed_record(ProvenanceStore& store, std::string path, std::uint64_t build, std::string source);
bool is_managed_path(const ProvenanceStore& store, std::string_view path);
bool is_managed_install(const ProvenanceStore& store, std::string_view path, std::uint64_t build);
void remove_provenance_path(ProvenanceStore& store, std::string_view path);
void prune_missing_provenance(ProvenanceStore& store);

std::uint64_t unix_now_seconds();

} // namespace quvix::services::desktop_app_manager
