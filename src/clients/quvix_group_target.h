#pragma once
// What the Quvix group services ask of a client that one of the maker's groups can be written
// into. A module hands this out through ClientModule::quvix_group_target(); the clients that
// have one, in ClientOrder::QuvixGroupApps, are the clients of a group sync of "all", and every
// other client is hidden from the group features.
//
// Two kinds of client take groups:
//  - single-provider clients keep the group as a provider projected from a universal provider
//    (its id "universal-<key>-quvix-group-<id>") and switched by the provider service; they
//    answer the projection and the settings merges;
//  - group clients keep the group as one entry of their own files under "quvix-<key>",
//    written all or nothing under the client's lock; they answer the record's settings, the
//    files a write may touch, the write itself and the connection snapshot.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"
#include "records/provider_rules/universal_provider.h"

namespace quvix::clients {

inline constexpr const char* kQuvixGroupUnsupportedText = "当前应用暂不支持 Quvix 分组同步";

// The parts of a group the clients read.
struct QuvixGroupShape {
    std::string_view name;
    std::string_view platform;
    const std::vector<std::string>& models;
};

// Where a group client's entry points.
struct QuvixGroupConnection {
    std::string host_url;       // the API origin, no path
    std::string versioned_base; // the origin followed by "/v1" or "/v1beta"
    std::string lead_format;    // the wire format of the group's first model
    std::string key;            // the console key the entry uses
};

// The part of a client's files that concerns one provider: the model entries apart, so that
// their order and the ones not in use do not count.
struct QuvixConnectionSnapshot {
    std::vector<std::pair<std::string, Json>> models;
    Json rest;
};

// The model sync of a client that lists its models under `models`: the whole member is the
// group's (null when the group's settings have none).
inline void replace_quvix_group_models(Json& target, const Json& fresh) {
    const auto it = fresh.is_object() ? fresh.find("models") : fresh.end();
    if (!target.is_object()) target = Json::object();
    target["models"] = (fresh.is_object() && it != fresh.end()) ? *it : Json(nullptr);
}

class QuvixGroupTarget {
  public:
    virtual ~QuvixGroupTarget() = default;

    // True for a group client (its group entry lives in its own files under "quvix-<key>").
    virtual bool takes_quvix_group_records() const = 0;
    // False where the client does not exist on this computer's platform (Claude Desktop off
    // Windows and macOS): a sync of "all" leaves it out instead of ending on it.
    virtual bool quvix_group_available() const { return true; }

    // ---- single-provider clients ------------------------------------------------------------

    // The client's provider of a universal provider, this client's flag switched on here.
    virtual std::optional<Provider> project_quvix_group_provider(UniversalProvider) const { return std::nullopt; }
    // Merges the managed fields of a freshly built group provider's settings (`fresh`) into the
    // stored settings, keeping what the user set; an error text leaves the caller's copy to be
    // dropped.
    virtual Result<void> merge_quvix_group_settings(Json& /*stored*/, const Json& /*fresh*/) const {
        return std::unexpected(AppError::message(kQuvixGroupUnsupportedText));
    }
    // Replaces the model choices of `target` by those of `fresh`.
    virtual Result<void> sync_quvix_group_models(Json& target, const Json& fresh) const {
        replace_quvix_group_models(target, fresh);
        return {};
    }
    // The model the live settings run, trimmed; none when they name none.
    virtual std::optional<std::string> live_quvix_model(const Json& /*live*/) const { return std::nullopt; }
    // Whether the live settings are set up for a group of the OpenAI platform (a client that
    // maps such models to names of its own checks the mapping).
    virtual bool fits_openai_quvix_group(const Json* /*live*/) const { return true; }

    // Runs after a switch that changed only the records of the client's current group provider
    // (its live files already use the key); a failure is only worth a warning.
    virtual Result<void> follow_quvix_group_records_switch(const app::AppState&) const { return {}; }

    // ---- group clients ----------------------------------------------------------------------

    // The client's own conditions on a group (the services have checked the shared ones).
    virtual bool accepts_quvix_group(const QuvixGroupShape&) const { return true; }
    // The settings of the group's entry, and what the entry's metadata adds.
    virtual Json quvix_group_settings(const QuvixGroupShape&, const QuvixGroupConnection&) const {
        return Json::object();
    }
    virtual void mark_quvix_group_meta(ProviderMeta&) const {}
    // The client's approval settings a group provider brings (none by default).
    virtual Result<void> apply_quvix_permission_defaults(Provider& /*provider*/) const { return {}; }
    // The files a write of the entry may change, in the order they are snapshotted.
    virtual Result<std::vector<std::filesystem::path>> quvix_group_files() const {
        return std::vector<std::filesystem::path>{};
    }
    // Writes the merged entry into the client's files (the lock is held by the caller).
    virtual Result<void> write_quvix_group_entry(const app::AppState&, const Provider& /*merged*/) const {
        return std::unexpected(AppError::message(kQuvixGroupUnsupportedText));
    }
    // Makes the entry's model the client's selection, unless it already names one of them.
    virtual Result<void> select_quvix_group_model(std::string_view /*target_id*/, const Json& /*settings*/,
                                                  std::string_view /*primary_model*/) const {
        return {};
    }
    // Whether the client drops leftover universal group entries of the same device key.
    virtual bool removes_quvix_group_leftovers() const { return false; }
    virtual Result<void> remove_quvix_group_entry(std::string_view /*id*/) const { return {}; }
    virtual Result<QuvixConnectionSnapshot> capture_quvix_connection(std::string_view /*provider_id*/) const {
        return QuvixConnectionSnapshot{};
    }
};

} // namespace quvix::clients
