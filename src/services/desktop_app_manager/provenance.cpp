#include "services/desktop_app_manager/provenance.h"

#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "services/desktop_app_manager/manager_paths.h"
#include "services/desktop_app_manager/manager_store.h"

namespace quvix::services::desktop_app_manager {
namespace {

constexpr std::string_view kProvenanceLog = "codex_manager_core::app::provenance";

bool is_u64(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

std::optional<ManagedRecord> read_managed_record(const Json& v) {
    ManagedRecord r;
    if (v.is_array()) {
        if (v.size() != 4 || !v[0].is_string() || !is_u64(v[1]) || !v[2].is_string() || !is_u64(v[3]))
            return std::nullopt;
        return ManagedRecord{v[0].get<std::string>(), v[1].get<std::uint64_t>(), v[2].get<std::string>(),
                             v[3].get<std::uint64_t>()};
    }
    if (!v.is_object()) return std::nullopt;
    auto path = v.find("path"), build = v.find("build"), source = v.find("source"), at = v.find("adoptedAtUnix");
    if (path == v.end() || build == v.end() || source == v.end() || at == v.end()) return std::nullopt;
    if (!path->is_string() || !is_u64(*build) || !source->is_string() || !is_u64(*at)) return std::nullopt;
    return ManagedRecord{path->get<std::string>(), build->get<std::uint64_t>(), source->get<std::string>(),
                         at->get<std::uint64_t>()};
}

} // namespace

std::uint64_t unix_now_seconds() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return secs.count() > 0 ? static_cast<std::uint64_t>(secs.count()) : 0;
}

Json provenance_to_json(const ProvenanceStore& store) {
    Json out = Json::object();
    out["schemaVersion"] = store.schema_version;
    Json managed = Json::array();
    for (const auto& r : store.managed) {
        Json record = Json::object();
        record["path"] = r.path;
        record["build"] = r.build;
        record["source"] = r.source;
        record["adoptedAtUnix"] = r.adopted_at_unix;
        managed.push_back(std::move(record));
    }
    out["managed"] = std::move(managed);
    return out;
}

std::optional<ProvenanceStore> read_provenance_json(const Json& v) {
    ProvenanceStore store;
    const Json* version = nullptr;
    const Json* managed = nullptr;
    if (v.is_array()) {
        if (v.size() > 2) return std::nullopt;
        if (v.size() > 0) version = &v[0];
        if (v.size() > 1) managed = &v[1];
    } else if (v.is_object()) {
        if (auto it = v.find("schemaVersion"); it != v.end()) version = &*it;
        if (auto it = v.find("managed"); it != v.end()) managed = &*it;
    } else {
        return std::nullopt;
    }
    if (version) {
        if (!is_u64(*version) || version->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
        store.schema_version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
    }
    if (managed) {
        if (!managed->is_array()) return std::nullopt;
        for (const auto& item : *managed) {
            auto record = read_managed_record(item);
            if (!record) return std::nullopt;
            store.managed.push_back(std::move(*record));
        }
    }
    return store;
}

ProvenanceLoadReport load_provenance() {
    auto log = core::log::log_target(kProvenanceLog);
    ProvenanceLoadReport out;
    auto path = manager_provenance_path();
    if (!path) {
        log->error("configuration corrupt which=provenance detail=missing-data-dir");
        out.message = "无法定位 provenance.json 数据目录";
        out.state = ConfigLoadState::Corrupt;
        return out;
    }
    std::error_code ec;
    out.backup_exists = std::filesystem::exists(backup_path_of(*path), ec);
    if (!out.backup_exists && !std::filesystem::exists(*path, ec)) return out;
    auto loaded = load_json_with_backup<ProvenanceStore>(*path, read_provenance_json);
    switch (loaded.source) {
    case LoadSource::Primary:
        out.store = std::move(*loaded.record);
        break;
    case LoadSource::Backup:
        log->warn("configuration recovered from backup which=provenance detail=provenance.json");
        out.message = "provenance.json 已从 .bak 备份恢复";
        out.state = ConfigLoadState::Recovered;
        out.store = std::move(*loaded.record);
        break;
    case LoadSource::None:
        log->error("configuration corrupt which=provenance detail=unrecoverable");
        out.message = "provenance.json 损坏且 .bak 备份不可用，已使用空托管记录";
        out.state = ConfigLoadState::Corrupt;
        break;
    }
    if (out.store.schema_version > 1)
        out.message = fmt::format("provenance.json schema_version={} 高于当前支持版本 {}", out.store.schema_version, 1);
    out.store.schema_version = 1;
    return out;
}

ProvenanceStore load_provenance_store() { return load_provenance().store; }

ManagerResult<void> save_provenance(const ProvenanceStore& store) {
    auto path = manager_provenance_path();
    if (!path) return std::unexpected(ManagerError::internal("no data directory"));
    auto written = atomic_write_with_backup(*path, manager_pretty_json(provenance_to_json(store)));
    if (!written) return std::unexpected(ManagerError::internal("write provenance: " + written.error().display()));
    return {};
}

void add_managed_record(ProvenanceStore& store, std::string path, std::uint64_t build, std::string source) {
    store.schema_version = 1;
    remove_provenance_path(store, path);
    store.managed.push_back({std::move(path), build, std::move(source), unix_now_seconds()});
}

bool is_managed_path(const ProvenanceStore& store, std::string_view path) {
    return std::any_of(store.managed.begin(), store.managed.end(), [&](const auto& r) { return r.path == path; });
}

bool is_managed_install(const ProvenanceStore& store, std::string_view path, std::uint64_t build) {
    return std::any_of(store.managed.begin(), store.managed.end(),
                       [&](const auto& r) { return r.path == path && r.build == build; });
}

void remove_provenance_path(ProvenanceStore& store, std::string_view path) {
    std::erase_if(store.managed, [&](const auto& r) { return r.path == path; });
}

void prune_missing_provenance(ProvenanceStore& store) {
    std::erase_if(store.managed, [](const auto& r) {
        std::error_code ec;
        auto st = std::filesystem::status(std::filesystem::path(r.path), ec);
        return ec || st.type() == std::filesystem::file_type::not_found;
    });
}

} // namespace quvix::services::desktop_app_manager
