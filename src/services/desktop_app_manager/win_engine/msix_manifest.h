#pragma once
// Reading an MSIX package's "AppxManifest.xml": its identity, its package dependencies
// and the application's entry executable, the framework rule and the identity check.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/win_engine/engine_error.h"

namespace quvix::services::desktop_app_manager::win_engine {

inline constexpr std::string_view kCodexPackageName = "OpenAI.Codex";
inline constexpr std::string_view kAppxManifestEntry = "AppxManifest.xml";

struct MsixPackageIdentity {
    std::string name;
    std::string publisher;
    std::string version;
    std::string processor_architecture;
    std::optional<std::string> resource_id;
    bool operator==(const MsixPackageIdentity&) const = default;
};
Json msix_package_identity_json(const MsixPackageIdentity& identity);

struct MsixDependency {
    std::string name;
    std::optional<std::string> min_version;
    std::optional<std::string> publisher;
    std::optional<std::string> processor_architecture;
    bool operator==(const MsixDependency&) const = default;
};

EngineResult<MsixPackageIdentity> read_msix_manifest(const std::filesystem::path& package);
EngineResult<std::vector<MsixDependency>> read_msix_dependencies(const std::filesystem::path& package);
// The text of the package's manifest entry (the steps both readers above share).
EngineResult<std::string> read_msix_manifest_text(const std::filesystem::path& package);

EngineResult<MsixPackageIdentity> parse_manifest_identity(std::string_view text);
EngineResult<std::vector<MsixDependency>> parse_manifest_dependencies(std::string_view text);
std::optional<std::string> parse_manifest_entry_executable(std::string_view text);

bool is_framework_dependency(std::string_view name);
std::vector<MsixDependency> select_framework_dependencies(const std::vector<MsixDependency>& dependencies);
// The dependency as a PowerShell hashtable literal, every value a single-quoted literal.
std::string format_dependency_hashtable(const MsixDependency& dependency);

EngineResult<void> verify_msix_package_identity(const MsixPackageIdentity& identity, std::string_view expected_version,
                                                const std::optional<std::string>& expected_arch);

} // namespace quvix::services::desktop_app_manager::win_engine
