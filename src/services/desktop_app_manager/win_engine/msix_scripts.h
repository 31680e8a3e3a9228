#pragma once
// The texts of the engine's PowerShell scripts. Every outside value (a path, a moniker, an
// activity id, a family name) enters a script only as a single-quoted literal with its quotes
// doubled (`powershell_quote`), or inside an "-EncodedCommand" argument; numbers and the
// tokens $true, $false and $null are the only other inserted values. Each script keeps
// everything else off standard output and prints at most one compact JSON document.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/desktop_app_manager/win_engine/msix_manifest.h"

namespace quvix::services::desktop_app_manager::win_engine {

// The highest-versioned registered Codex package as one object, or nothing.
std::string detection_script();
// The registered package's full name as a JSON string, or the word null.
std::string registered_full_name_script();
// {"missing": "<entries joined by ', '>"} for the framework dependencies the machine lacks.
std::string framework_precheck_script(const std::vector<MsixDependency>& frameworks,
                                      const std::optional<std::string>& main_arch);
// One MsixSideloadReport, whether Add-AppxPackage succeeded or threw.
std::string sideload_script(const std::filesystem::path& msix);
// The health facts of the registered package after a real activation.
std::string health_check_script(bool keep_running);
// One MsixRemoveReport with the residual registrations as notes.
std::string removal_script();
// Starts the registered package's first application through the shell.
std::string launch_script();
// One RegisteredMsixApp for the package of this family.
std::string app_entry_query_script(const std::string& package_family_name);
// The registered package's install location, or "no-package" / "no-location".
std::string install_location_script();

// One OfflineAppxConflictReport for the exact target package.
std::string conflict_probe_script(const std::string& target_moniker);

struct RecoveryHelperValues {
    std::string moniker;
    std::string activity_id;
    std::string file_id; // empty: no Delivery Optimization clean-up
    std::filesystem::path restore_file;
    std::filesystem::path started_file;
    std::filesystem::path done_file;
    std::filesystem::path timed_out_file;
    std::uint64_t deadline_unix_ms = 0;
    std::chrono::seconds restore_watchdog_limit{600};
};
// The script the administrator approves: releases exactly that Windows Update staging and
// has two watchdogs start the services it paused again.
std::string recovery_helper_script(const RecoveryHelperValues& values);
// Starts the helper elevated (the approval prompt) and prints one ElevatedRecoveryLaunchReport.
std::string recovery_launcher_script(const std::string& helper_script);

// The read-only facts of the sideload capability probe as one object.
std::string capability_probe_script();

} // namespace quvix::services::desktop_app_manager::win_engine
