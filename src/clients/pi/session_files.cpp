#include "clients/pi/session_files.h"

#include "clients/pi/paths.h"
#include "clients/pi/pi_models.h"
#include "clients/shared/pi_session_list.h"
#include "clients/shared/pi_session_record.h"
#include "clients/shared/session_read.h"
#include "config/paths.h"
#include "core/codec/variants.h"
#include "core/error.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"

namespace quvix::clients::pi {

namespace {

namespace fs = std::filesystem;
using shared::pi_family::PiSessionDirUnavailable;

// The root resolution as the settings page sees it, tagged by "status": a root is only
// "available" (its path stays here), a relative value is shown as configured, an
// unavailable one with its reason.
const core::codec::TaggedEnumCodec<shared::pi_family::PiSessionDirResolution>& pi_session_discovery_codec() {
    using shared::pi_family::PiRelativeSessionDir;
    using shared::pi_family::PiSessionRoot;
    static const core::codec::TaggedEnumCodec<shared::pi_family::PiSessionDirResolution> codec = [] {
        core::codec::TaggedEnumCodec<shared::pi_family::PiSessionDirResolution> c("PiSessionDiscovery", "status");
        core::codec::RecordCodec<PiSessionRoot> available("PiSessionDiscovery::Available");
        available.struct_variant();
        core::codec::RecordCodec<PiRelativeSessionDir> relative("PiSessionDiscovery::RequiresProjectContext");
        relative.struct_variant().required("configuredPath", &PiRelativeSessionDir::configured);
        core::codec::RecordCodec<PiSessionDirUnavailable> unavailable("PiSessionDiscovery::Unavailable");
        unavailable.struct_variant().required("reason", &PiSessionDirUnavailable::reason);
        c.variant("available", std::move(available))
            .variant("requires_project_context", std::move(relative))
            .variant("unavailable", std::move(unavailable));
        return c;
    }();
    return codec;
}

} // namespace

shared::pi_family::PiSessionDirResolution
resolve_configured_pi_session_dir(const std::string& configured, const fs::path& home, std::string_view source_label) {
    // Pi's own expansion: the rest after "~/" or "~\\" is one path joined to the home.
    const fs::path path = core::text::expand_home_marker_as_one_path(configured, home);
    if (!path.is_absolute()) return shared::pi_family::PiRelativeSessionDir{configured};
    const std::string label(source_label);
    const std::string shown = config::path_to_text(path);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec)
        return PiSessionDirUnavailable{"Configured Pi session directory from " + label + " is unavailable (" + shown +
                                       "): " + IoError::from_error_code(ec).text()};
    if (!fs::is_directory(status))
        return PiSessionDirUnavailable{"Configured Pi session directory from " + label +
                                       " is not a directory: " + shown};
    fs::directory_iterator listing(path, ec);
    if (ec)
        return PiSessionDirUnavailable{"Configured Pi session directory from " + label + " is not readable (" + shown +
                                       "): " + IoError::from_error_code(ec).text()};
    return shared::pi_family::PiSessionRoot{path, false};
}

shared::pi_family::PiSessionDirResolution resolve_pi_session_dir() {
    const fs::path home = config::resolve_home_dir();
    if (auto env = platform::env_var_lossy("PI_CODING_AGENT_SESSION_DIR"); env && !env->empty())
        return resolve_configured_pi_session_dir(*env, home, "environment");
    auto settings = pi::read_pi_settings();
    if (!settings) return PiSessionDirUnavailable{settings.error().display()};
    if (settings->sessionDir && !settings->sessionDir->empty())
        return resolve_configured_pi_session_dir(*settings->sessionDir, home, "settings");
    auto agent = pi::resolve_pi_agent_dir();
    if (!agent) return PiSessionDirUnavailable{agent.error().display()};
    return shared::pi_family::PiSessionRoot{*agent / "sessions", true};
}

shared::pi_family::PiSessionFileList list_pi_session_files() {
    return shared::pi_family::enumerate_pi_session_files(resolve_pi_session_dir(), "Pi");
}

std::string build_pi_resume_command(const std::string& session_path) {
    return "pi --session " + shared::shell_single_quote(session_path);
}

const shared::pi_family::PiSessionProfile& pi_session_profile() {
    static const shared::pi_family::PiSessionProfile profile{
        .id = "pi",
        .display_name = "Pi",
        .resolve_root = &resolve_pi_session_dir,
        .build_resume_command = [](const std::string& path) -> std::expected<std::string, std::string> {
            return build_pi_resume_command(path);
        },
        .header_titles = false,
        .split_model_change = false,
    };
    return profile;
}

std::vector<SessionListEntry> scan_pi_sessions(bool& incomplete) {
    return shared::pi_family::scan_pi_family_sessions(pi_session_profile(), incomplete);
}

Json pi_session_discovery() { return pi_session_discovery_codec().write(resolve_pi_session_dir()); }

const shared::pi_family::PiSessionUsageConfig& pi_session_usage_config() {
    static const shared::pi_family::PiSessionUsageConfig config{
        .child_cutoff_key = "pi:child-cutoff",
        .app_type = "pi",
        .data_source = "pi_session",
        .provider_id = "_pi_session",
        .id_prefix = "pi_session",
        .hash_domain = "pi-session",
        .display_name = "Pi",
        .list_session_files = &list_pi_session_files,
        .count_model_usage = false,
        .skip_title_lines = false,
        .native_pi = true,
    };
    return config;
}

SessionRecord pi_session_record() {
    auto record = shared::pi_family::pi_family_session_record<pi_session_profile>("pi");
    record.scan = scan_pi_sessions;
    record.discovery = [] { return std::optional<Json>(pi_session_discovery()); };
    record.delete_file = [](const std::filesystem::path& root, const std::filesystem::path& source,
                            const std::string& id) {
        return shared::pi_family::delete_pi_session(pi_session_profile(), root, source, id);
    };
    record.shared_dir = []() -> std::optional<std::filesystem::path> {
        auto agent = resolve_pi_agent_dir();
        if (!agent) return std::nullopt;
        return *agent / "sessions";
    };
    return record;
}

} // namespace quvix::clients::pi
