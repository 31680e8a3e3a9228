#pragma once
// The macOS flows of the manager on a MacEngine: the installation record and its status, the
// checks of a picked app bundle, adopting a picked or the detected installation into
// provenance, and the retry of the provenance and user-data steps after an operation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/mac_engine.h"
#include "services/desktop_app_manager/manager_error.h"

namespace quvix::services::desktop_app_manager {

struct MacInstall {
    std::string path;
    std::uint64_t build = 0;
    std::string short_version;
    std::string arch;
    std::optional<std::uint64_t> installed_at;
};

// The plan of a macOS update, the `plan` of MacPlanResult: a full download, or a delta that
// applies to the installed build `delta_from`. Written with every key, its strategy as
// {"kind":"full"} or {"kind":"delta","from_build":N}, a non-finite savings fraction as null.
struct MacUpdatePlan {
    bool up_to_date = false;
    std::uint64_t current_build = 0;
    std::uint64_t latest_build = 0;
    std::string latest_short_version;
    std::optional<std::uint64_t> delta_from; // none: the full download
    std::string download_url;
    std::uint64_t download_size = 0;
    std::optional<std::string> ed_signature;
    std::uint64_t full_size = 0;
    double savings_pct = 0;
};
Json write_mac_update_plan(const MacUpdatePlan& plan);

// The answers of the macOS stage, plan, perform and uninstall commands. Only written, every key
// always (a none as null), in the order the page reads them. The update plan and the operation
// outcome are written by their own codecs and held here as their JSON.
struct MacStageResult {
    bool up_to_date = false;
    std::string strategy;
    std::uint64_t latest_build = 0;
    std::string latest_short_version;
    std::uint64_t download_size = 0;
    std::uint64_t full_size = 0;
    double savings_pct = 0; // a non-finite fraction is written as null
    std::optional<std::string> staged_path;
    bool verified = false;
};

struct MacPlanResult {
    std::string appcast_url;
    std::optional<MacInstall> installed;
    std::optional<std::uint64_t> simulated_build;
    std::optional<Json> plan;
    std::optional<std::string> installed_pub_date;
    std::optional<std::string> latest_pub_date;
};

struct MacPerformResult {
    bool up_to_date = false;
    std::uint64_t from_build = 0;
    std::uint64_t to_build = 0;
    std::string strategy;
    std::string installed_path;
    bool verified = false;
    bool relaunched = false;
    bool relaunch_failed = false;
    bool rolled_back = false;
    std::optional<std::string> warning;
    std::string message;
};

struct MacUninstallResult {
    bool removed = false;
    bool kept_codex_home = false;
    std::string message;
    Json outcome; // never null here
};

// The newest managed record that still probes as that build, else the default installation.
std::optional<MacInstall> detect_mac_install(MacEngine& engine);
// {installed, status, ambiguousPaths, outcome}, every key always: ambiguousPaths is null unless
// the install is external and one of several.
Json get_mac_install_status(MacEngine& engine);
// `InstalledMacCodex`, the record of one installation.
Json mac_install_json(const MacInstall& install);
// Where the bundle picker opens: the system's Applications folder, else the user's, else the
// current folder.
std::filesystem::path mac_picker_start_folder(MacEngine& engine);
ManagerResult<MacInstall> validate_selected_mac_app(MacEngine& engine, const std::filesystem::path& path);
ManagerResult<Json> adopt_selected_mac_install(MacEngine& engine, const std::filesystem::path& path);
ManagerResult<Json> adopt_detected_mac_install(MacEngine& engine);

// The completion report under "outcome", beside "message". The steps run in their fixed
// order, each once; the user data is purged only with `purge_confirmed`.
ManagerResult<Json> retry_mac_ancillary_steps(MacEngine& engine, const std::vector<std::string>& steps,
                                              const std::optional<std::string>& path, bool purge_confirmed);

} // namespace quvix::services::desktop_app_manager

namespace quvix::core::codec {
#define QUVIX_MAC_RESULT_CODEC(T)                                                                                      \
    template <> struct Codec<services::desktop_app_manager::T> {                                                       \
        static Json write(const services::desktop_app_manager::T& r);                                                  \
    };
QUVIX_MAC_RESULT_CODEC(MacStageResult)
QUVIX_MAC_RESULT_CODEC(MacPlanResult)
QUVIX_MAC_RESULT_CODEC(MacPerformResult)
QUVIX_MAC_RESULT_CODEC(MacUninstallResult)
#undef QUVIX_MAC_RESULT_CODEC
} // namespace quvix::core::codec
