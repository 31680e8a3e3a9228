/*
 * Turns the record of a chosen-release install into JSON by building one object from two nested
 * ones, copying values without checking them.
 */
#include "services/desktop_app_manager/historical_install.h"

namespace quvix::services::desktop_app_manager {

namespace {
// Only a missing value becomes null: an optional holding "" is still written as "".
Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
} // namespace

Json release_asset_selection_json(const ReleaseAssetSelection& s) {
    Json out = Json::object();
    // Plain strings have no absent form, so a tag left unset is written as "", not null.
    out["releaseTag"] = s.release_tag;
    out["version"] = s.version;
    out["assetName"] = s.asset_name;
    out["architecture"] = s.architecture;
    out["format"] = s.format;
    out["packageVersion"] = text_or_null(s.package_version);
    out["localPath"] = text_or_null(s.local_path);
    out["localFileName"] = text_or_null(s.local_file_name);
    return out;
}

Json historical_expectation_json(const HistoricalExpectation& e) {
    Json out = Json::object();
    // A constant, since the struct carries no platform field of its own.
    out["platform"] = "windows";
    out["currentPath"] = text_or_null(e.current_path);
    out["currentVersion"] = text_or_null(e.current_version);
    out["currentSource"] = text_or_null(e.current_source);
    return out;
}

Json historical_install_json(const HistoricalInstall& h) {
    Json out = Json::object();
    out["selection"] = release_asset_selection_json(h.selection);
    out["blockUpdates"] = h.block_updates;
    // Stays an object even when nothing was found: a default expectation gives the platform tag
    // and three nulls.
    out["expectation"] = historical_expectation_json(h.expectation);
    out["installRoot"] = text_or_null(h.install_root);
    return out;
}

} // namespace quvix::services::desktop_app_manager
