#pragma once
// Can this machine sideload an MSIX at all: one read-only PowerShell probe graded fact by fact
// (available, unavailable, unknown, with a detail), the recommendation drawn from it, the update
// plan shown before the user confirms, and the dotted package versions parsed, compared and packed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/win_engine/engine_records.h"
#include "services/desktop_app_manager/win_engine/mirror_manifest.h"
#include "services/desktop_app_manager/win_engine/powershell.h"

namespace quvix::services::desktop_app_manager::win_engine {

// The page chooses a check's label by these names ("available", "unavailable", "unknown").
enum class InstallCheckState : std::uint8_t { Available, Unavailable, Unknown };
enum class InstallRecommendation : std::uint8_t { MsixPreferred, PortableFallback };
std::string_view to_string(InstallCheckState state);
// The probe's own names for the same grades and recommendation.
using CapabilityState = InstallCheckState;
using SideloadRecommendation = InstallRecommendation;

struct CapabilityProbe {
    InstallCheckState state = InstallCheckState::Unknown;
    std::string detail;
    bool operator==(const CapabilityProbe&) const = default;
};

struct WindowsCapabilityReport {
    CapabilityProbe addAppxPackage;
    CapabilityProbe appxService;
    CapabilityProbe sideloadPolicy;
    CapabilityProbe appInstaller;
    CapabilityProbe msixDeployment;
    CapabilityProbe meteredNetwork;
    InstallRecommendation recommendation = InstallRecommendation::MsixPreferred;
    std::vector<std::string> notes;
};
// The report as the page reads it: every check always, keys in the order above.
Json windows_capability_report_json(const WindowsCapabilityReport& report);

// The probe's grades from its document; a document that could not be read gives all unknown.
WindowsCapabilityReport capability_report_from_probe(const std::optional<Json>& document);
// Sets the recommendation and appends its notes.
WindowsCapabilityReport assess_sideload_capability(WindowsCapabilityReport report);
// Never fails: a probe that cannot run is expressed inside the report.
WindowsCapabilityReport probe_windows_capabilities(PowerShellScriptRunner& runner);

// The two ways a plan installs; their names are the ones the page and the results use.
enum class WindowsInstallRoute : std::uint8_t { MsixSideload, PortableFallback };
std::string_view windows_route_name(WindowsInstallRoute route);

// What the user is shown before confirming an install or update.
struct WindowsUpdatePlan {
    bool up_to_date = false;
    std::optional<std::string> current_version; // none: nothing installed
    std::string latest_version;
    std::string package_moniker;
    std::string package_url;
    std::optional<std::uint64_t> download_size; // none: the manifest gives no size
    std::string sha256;
    WindowsInstallRoute route = WindowsInstallRoute::MsixSideload;
    bool portable_fallback_ready = true;
    std::vector<std::string> warnings;
};
// All ten keys always, in order, absent values as null.
Json windows_update_plan_json(const WindowsUpdatePlan& plan);

// The installed application is current when it is numerically at least the offered version or
// is exactly its package version: the detection reports either.
WindowsUpdatePlan build_windows_update_plan(const MirrorWindowsRelease& release, std::string_view sha256,
                                            std::string package_url,
                                            const std::optional<InstalledWindowsCodex>& installed,
                                            const WindowsCapabilityReport& report, bool portable_fallback_ready);

std::optional<std::array<std::uint64_t, 4>> parse_windows_package_version(std::string_view text);
// Negative, zero or positive; numerically when both parse, else byte by byte.
int compare_windows_versions(std::string_view a, std::string_view b);
std::uint64_t pack_windows_package_version(std::string_view text);

} // namespace quvix::services::desktop_app_manager::win_engine
