#pragma once
// Can this machine sideload an MSIX at all: one read-only PowerShell probe graded fact by fact
// (available, unavailable, unknown, with a detail), the recommendation drawn from it, and the
// dotted package versions parsed, compared and packed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/win_engine/powershell.h"

namespace quvix::services::desktop_app_manager::win_engine {

// The page chooses a check's label by these names ("available", "unavailable", "unknown").
enum class InstallCheckState : std::uint8_t { Available, Unavailable, Unknown };
enum class InstallRecommendation : std::uint8_t { MsixPreferred, PortableFallback };
std::string_view to_string(InstallCheckState state);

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

std::optional<std::array<std::uint64_t, 4>> parse_windows_package_version(std::string_view text);
// Negative, zero or positive; numerically when both parse, else byte by byte.
int compare_windows_versions(std::string_view a, std::string_view b);
std::uint64_t pack_windows_package_version(std::string_view text);

} // namespace quvix::services::desktop_app_manager::win_engine
