#pragma once

#include <optional>
#include <string>

#include "core/codec/json.h"

namespace quvix::services::desktop_app_manager {

// The record of an install of a chosen older release, as the operation snapshot and the
// diagnostics write it. No flow of this build installs a chosen release, so the snapshot's
// `historical` stays null; the record keeps the written form fixed for when one does.
struct ReleaseAssetSelection {
    std::string release_tag;
    std::string version;
    std::string asset_name;
    std::string architecture;    // "arm64" or "x64"
    std::string format = "msix"; // "dmg", "zip" or "msix"
    std::optional<std::string> package_version;
    std::optional<std::string> local_path;
    std::optional<std::string> local_file_name;
};

// The Windows form of the install found when the release was chosen.
struct HistoricalExpectation {
    std::optional<std::string> current_path;
    std::optional<std::string> current_version;
    std::optional<std::string> current_source;
};

struct HistoricalInstall {
    ReleaseAssetSelection selection;
    bool block_updates = true;
    HistoricalExpectation expectation;
    std::optional<std::string> install_root;
};

// Every key in its fixed order, absent values as null; the expectation tagged by `platform` first.
Json release_asset_selection_json(const ReleaseAssetSelection& s);
Json historical_expectation_json(const HistoricalExpectation& e);
Json historical_install_json(const HistoricalInstall& h);

} // namespace quvix::services::desktop_app_manager
