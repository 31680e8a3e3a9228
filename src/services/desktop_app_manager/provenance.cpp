#include "services/desktop_app_manager/provenance.h"

#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "config/json_value_file.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "services/desktop_app_manager/manager_paths.h"
#include "services/desktop_app_manager/manager_store.h"

namespace quvix::services::desktop_app_manager {
namespace {
constexpr std::string_view kProvenanceLog = "codex_manager_core::app::provenance";
} // namespace
} // namespace quvix::services::desktop_app_manager

namespace quvix::core::codec {
template <> struct Codec<services::desktop_app_manager::ManagedRecord> {
    using R = services::desktop_app_manager::ManagedRecord;
    static const RecordCodec<R>& record() {
        static const RecordCodec<R> codec = [] {
            RecordCodec<R> c("ManagedRecord");
            c.required("path", &R::path)
                .required("build", &R::build)
                .required("source", &R::source)
                .required("adoptedAtUnix", &R::adopted_at_unix);
            return c;
        }();
        return codec;
    }
    static ReadResult<R> read(const Json& v) { return record().read(v); }
    static Json write(const R& r) { return record().write(r); }
};
} // namespace quvix::core::codec

namespace quvix::services::desktop_app_manager {
namespace {

const core::codec::RecordCodec<ProvenanceStore>& provenance_codec() {
    static const core::codec::RecordCodec<ProvenanceStore> codec = [] {
        core::codec::RecordCodec<ProvenanceStore> c("ProvenanceStore");
        c.defaulted("schemaVersion", &ProvenanceStore::schema_version, std::uint32_t{1})
            .defaulted("managed", &ProvenanceStore::managed);
        return c;
    }();
    return codec;
}

} // namespace

std::uint64_t unix_now_seconds() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return secs.count() > 0 ? static_cast<std::uint64_t>(secs.count()) : 0;
}

Json provenance_to_json(const ProvenanceStore& store) { return provenance_codec().write(store); }

std::optional<ProvenanceStore> read_provenance_text(std::string_view text) {
    // From the text, so that a key written twice is refused like any other malformed record; a
    // key the record does not know is skipped whatever it holds (a newer manager's number beyond
    // a double, a text with a lone surrogate escape).
    auto read = core::codec::read_from_text_skipping_any_value<ProvenanceStore>(
        text, [](const Json& v) -> core::codec::ReadResult<ProvenanceStore> { return provenance_codec().read(v); });
    if (!read) return std::nullopt;
    return std::move(*read);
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
    auto loaded = load_json_with_backup<ProvenanceStore>(*path, read_provenance_text);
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
    // A path that is not UTF-8 cannot be written as JSON.
    auto bytes = config::to_pretty_json_unsorted(provenance_to_json(store));
    if (!bytes)
        return std::unexpected(ManagerError::internal("serialize provenance: " + json_writer_text(bytes.error())));
    auto written = atomic_write_with_backup(*path, *bytes);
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
        auto st = std::filesystem::status(std::filesystem::path(core::text::path_from_text(r.path)), ec);
        return ec || st.type() == std::filesystem::file_type::not_found;
    });
}

} // namespace quvix::services::desktop_app_manager
