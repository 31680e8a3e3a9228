#include "services/desktop_app_manager/windows_engine.h"

namespace quvix::services::desktop_app_manager {

Json installed_windows_codex_json(const InstalledWindowsCodex& i) {
    Json out = Json::object();
    out["path"] = i.path;
    out["version"] = i.version;
    out["arch"] = i.arch ? Json(*i.arch) : Json(nullptr);
    out["source"] = i.source;
    out["packageFamilyName"] = i.package_family_name ? Json(*i.package_family_name) : Json(nullptr);
    out["installedAt"] = i.installed_at ? Json(*i.installed_at) : Json(nullptr);
    return out;
}

} // namespace quvix::services::desktop_app_manager
