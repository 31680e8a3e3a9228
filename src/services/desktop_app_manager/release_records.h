#pragma once
// The written forms of a chosen release and what its install confirmed: the release asset
// picked for this machine, the install of such a chosen release as the operation snapshot
// shows it, and the macOS state a paused macOS update resumes from. Written only; every key
// is always written, an absent value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/codec/json.h"

namespace quvix::services::desktop_app_manager {

enum class AssetArchitecture : std::uint8_t { Arm64, X64 };
enum class PackageFormat : std::uint8_t { Dmg, Zip, Msix };

std::string_view asset_architecture_name(AssetArchitecture architecture);
std::string_view package_format_name(PackageFormat format);

struct ReleaseAssetSelection {
    std::string release_tag;
    std::string version;
    std::string asset_name;
    AssetArchitecture architecture = AssetArchitecture::X64;
    PackageFormat format = PackageFormat::Msix;
    std::optional<std::string> package_version;
    std::optional<std::string> local_path;
    std::optional<std::string> local_file_name;
};

// The install state found when a release was chosen, tagged by `platform`.
struct MacHistoricalExpectation {
    std::optional<std::string> current_path;
    std::optional<std::uint64_t> current_build;
};
struct WindowsHistoricalExpectation {
    std::optional<std::string> current_path;
    std::optional<std::string> current_version;
    std::optional<std::string> current_source;
};
using HistoricalExpectation = std::variant<MacHistoricalExpectation, WindowsHistoricalExpectation>;

struct HistoricalInstall {
    ReleaseAssetSelection selection;
    bool block_updates = false;
    HistoricalExpectation expectation;
    std::optional<std::string> install_root;
};

// What a paused macOS update confirmed, as the snapshot's `resume.expectation` shows it.
struct MacResumeExpectation {
    std::optional<std::uint64_t> current_build;
    std::uint64_t target_build = 0;
    std::optional<std::string> install_path;
    std::optional<std::string> current_version;
    std::string target_version;
};

Json release_asset_selection_json(const ReleaseAssetSelection& selection);
Json historical_expectation_json(const HistoricalExpectation& expectation);
Json historical_install_json(const HistoricalInstall& install);
Json mac_resume_expectation_json(const MacResumeExpectation& expectation);

} // namespace quvix::services::desktop_app_manager
