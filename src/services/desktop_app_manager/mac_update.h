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
Json mac_install_json(const MacInstall& install);

// The newest managed record that still probes as that build, else the default installation.
std::optional<MacInstall> detect_mac_install(MacEngine& engine);
// {installed, status, ambiguousPaths (only for an external install among several)}.
Json get_mac_install_status(MacEngine& engine);
ManagerResult<MacInstall> validate_selected_mac_app(MacEngine& engine, const std::filesystem::path& path);
ManagerResult<Json> adopt_selected_mac_install(MacEngine& engine, const std::filesystem::path& path);
ManagerResult<Json> adopt_detected_mac_install(MacEngine& engine);

// The completion report's keys and "message". The steps run in their fixed order, each once;
// the user data is purged only with `purge_confirmed`.
ManagerResult<Json> retry_mac_ancillary_steps(MacEngine& engine, const std::vector<std::string>& steps,
                                              const std::optional<std::string>& path, bool purge_confirmed);

} // namespace quvix::services::desktop_app_manager
