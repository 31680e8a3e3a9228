#pragma once
// The records the engine's PowerShell scripts print (one compact JSON document each) and the
// installed application's package.json, read strictly: unknown keys skipped, a repeated
// known key refused, only white space after the document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"

namespace quvix::services::desktop_app_manager::win_engine {

struct InstalledWindowsCodex {
    std::string path;
    std::string version;
    std::optional<std::string> arch;
    std::string source; // "msix" or "portable"
    std::optional<std::string> package_family_name;
    std::optional<std::uint64_t> installed_at;
    bool operator==(const InstalledWindowsCodex&) const = default;
};

struct MsixSideloadReport {
    bool success = false;
    std::string message;
    std::optional<InstalledWindowsCodex> installed;
    bool fallbackRecommended = false;
    std::optional<std::string> rawError;
};

struct RegisteredMsixApp {
    std::string packageFamilyName;
    std::string appId;
};

struct MsixRemoveReport {
    bool success = false;
    std::string message;
    std::optional<std::string> raw_error;
    std::vector<std::string> notes;
};

struct OfflineAppxConflictReport {
    bool active = false;
    std::optional<std::string> activityId;
    std::optional<std::string> fileId;
    std::string message;
};

struct ElevatedRecoveryLaunchReport {
    bool started = false;
    std::int32_t exitCode = -1;
    std::string error;
};

struct PackageJson {
    std::string version;
    std::optional<std::string> name;
};

// Each gives the reader's message on failure ("missing field `path` at line 1 column 2").
std::expected<InstalledWindowsCodex, std::string> read_installed_windows_codex(std::string_view text);
// The same record's written form, every key in its place (null for a value not known).
Json write_installed_windows_codex(const InstalledWindowsCodex& installed);
std::expected<MsixSideloadReport, std::string> read_msix_sideload_report(std::string_view text);
// Written with every key: `installed` the nested record or null, `rawError` null when there is none.
Json write_msix_sideload_report(const MsixSideloadReport& report);
std::expected<RegisteredMsixApp, std::string> read_registered_msix_app(std::string_view text);
std::expected<MsixRemoveReport, std::string> read_msix_remove_report(std::string_view text);
// Written with every key, `rawError` null when there is none.
Json write_msix_remove_report(const MsixRemoveReport& report);
std::expected<OfflineAppxConflictReport, std::string> read_offline_appx_conflict_report(std::string_view text);
std::expected<ElevatedRecoveryLaunchReport, std::string> read_elevated_recovery_launch_report(std::string_view text);
// From the bytes of the member: a key or a string that is not UTF-8 fails.
std::expected<PackageJson, std::string> read_package_json(std::string_view bytes);

} // namespace quvix::services::desktop_app_manager::win_engine
