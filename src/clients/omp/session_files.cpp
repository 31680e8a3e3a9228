#include "clients/omp/session_files.h"

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "clients/omp/paths.h"
#include "clients/registry.h"
#include "clients/shared/delete_target.h"
#include "clients/shared/pi_session_list.h"
#include "clients/shared/pi_session_record.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "config/paths.h"
#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "platform/known_folders.h"

namespace quvix::clients::omp {

namespace {

namespace fs = std::filesystem;

// Each folder by its canonical path, or as given when that cannot be resolved, compared
// component by component (a trailing separator makes no component).
bool osf_same_dir(const fs::path& a, const fs::path& b) {
    const auto components = [](const fs::path& p) {
        std::error_code ec;
        const fs::path resolved = platform::canonical_path(p, ec);
        std::vector<fs::path> out;
        for (const auto& part : ec ? p : resolved)
            if (!part.empty()) out.push_back(part);
        return out;
    };
    return components(a) == components(b);
}

bool osf_titled(const fs::path& file) {
    // A pipe with a session's name would block the reader; only regular files are opened.
    // The whole first line is read (a long title included), within the line reader's bound.
    auto reader = shared::open_session_file_reader(file);
    if (!reader) return false;
    auto line = reader->next_line();
    if (!line || !*line || (*line)->oversized) return false;
    const auto first = core::text::trim_white_space((*line)->text);
    const auto parsed = nlohmann::json::parse(first, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    auto type = parsed.find("type");
    return type != parsed.end() && type->is_string() && type->get_ref<const std::string&>() == "title";
}

} // namespace

shared::pi_family::PiSessionDirResolution resolve_omp_session_dir() {
    if (auto env = platform::env_var_os("PI_CODING_AGENT_SESSION_DIR"); env && !env->empty()) {
        // Oh My Pi opens the folder by the variable's own bytes: a name that is not valid text
        // is still its folder, where replaced characters would name another one. A relative
        // value is never listed, only shown, so it becomes text.
        if (env->is_absolute()) return shared::pi_family::PiSessionRoot{*env, false};
        return shared::pi_family::PiRelativeSessionDir{core::text::path_to_text(*env)};
    }
    auto agent = omp::get_omp_agent_dir();
    if (!agent) return shared::pi_family::PiSessionDirUnavailable{agent.error().display()};
    return shared::pi_family::PiSessionRoot{*agent / "sessions", true};
}

std::vector<fs::path> keep_omp_titled_files(std::vector<fs::path> files) {
    std::erase_if(files, [](const fs::path& f) { return !osf_titled(f); });
    return files;
}

// Pi's own sessions in a directory Oh My Pi shares with Pi are Pi's; Pi's session store says
// which directory that is.
static bool omp_shares_pi_dir(const fs::path& omp_root) {
    const SessionStore* pi = client_module(AppType::Pi).sessions();
    const auto shared = pi ? pi->shared_session_dir() : std::nullopt;
    return shared && osf_same_dir(omp_root, *shared);
}

shared::pi_family::PiSessionFileList list_omp_session_files() {
    const auto resolution = resolve_omp_session_dir();
    auto files = shared::pi_family::enumerate_pi_session_files(resolution, "Oh My Pi");
    if (!files) return files;
    const auto& root = std::get<shared::pi_family::PiSessionRoot>(resolution);
    if (omp_shares_pi_dir(root.path)) return keep_omp_titled_files(std::move(*files));
    return files;
}

std::expected<std::string, std::string> build_omp_resume_command(const std::string& session_path) {
    auto effective = omp::get_omp_agent_dir();
    if (!effective) return std::unexpected(effective.error().display());
    auto own = omp::resolve_omp_agent_dir();
    if (!own) return std::unexpected(own.error().display());
    std::string profile = "default";
    // The same folder named twice (equal components; links not resolved: an override that only
    // points at the client's own folder through a link is still an override).
    if (config::same_path_components(*effective, *own)) {
        auto selected = omp::read_omp_profile();
        if (!selected) return std::unexpected(selected.error().display());
        if (*selected) profile = **selected;
    }
    std::string command = "OMP_PROFILE=" + shared::shell_single_quote(profile) +
                          " PI_PROFILE=" + shared::shell_single_quote(profile) +
                          " PI_CODING_AGENT_DIR=" + shared::shell_single_quote(core::text::path_to_text(*effective));
    for (const char* name :
         {"PI_CONFIG_DIR", "PI_CODING_AGENT_SESSION_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        // A value that is not valid text is handed on as empty, never as a look-alike
        // with replacement characters that would point the client somewhere else.
        const auto value = platform::env_var_strict(name);
        command += std::string(" ") + name + "=" + shared::shell_single_quote(value.value_or(std::string()));
    }
    return command + " omp --resume " + shared::shell_single_quote(session_path);
}

const shared::pi_family::PiSessionProfile& omp_session_profile() {
    static const shared::pi_family::PiSessionProfile profile{
        .id = "omp",
        .display_name = "Oh My Pi",
        .resolve_root = &resolve_omp_session_dir,
        .build_resume_command = &build_omp_resume_command,
        .header_titles = true,
        .split_model_change = true,
    };
    return profile;
}

std::vector<SessionListEntry> scan_omp_sessions(bool& incomplete) {
    const auto& profile = omp_session_profile();
    auto files = shared::pi_family::collect_pi_family_session_files(profile, incomplete);
    if (!files) return {};
    const auto resolution = resolve_omp_session_dir();
    if (const auto* root = std::get_if<shared::pi_family::PiSessionRoot>(&resolution);
        root && omp_shares_pi_dir(root->path))
        *files = keep_omp_titled_files(std::move(*files));
    return shared::pi_family::read_pi_session_entries(profile, *files, incomplete);
}

std::expected<bool, std::string> delete_omp_session(const fs::path& root, const fs::path& source,
                                                    const std::string& session_id) {
    std::error_code ec;
    const fs::path canonical = platform::canonical_path(source, ec);
    if (ec) return std::unexpected("Failed to resolve Oh My Pi session: " + IoError::from_error_code(ec).text());
    // The artifact folder is the log's name without its extension: "..jsonl" would give ".",
    // the project's own folder, and "...jsonl" "..", the folder of every other project. Only
    // that name is judged here, before the log itself goes; where the log lies is the
    // session check's to say.
    const fs::path artifacts = fs::path(canonical).replace_extension();
    if (auto checked = shared::check_delete_target(canonical.parent_path(), artifacts); !checked)
        return std::unexpected(checked.error());
    auto deleted = shared::pi_family::delete_pi_session(omp_session_profile(), root, canonical, session_id);
    if (!deleted) return deleted;

    const auto status = platform::entry_status(artifacts, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected("Failed to inspect Oh My Pi artifacts: " + IoError::from_error_code(ec).text());
    if (!ec && fs::exists(status)) {
        // Links and junctions, in place of the folder or inside it, go as the links they are:
        // what they point at is not this session's.
        ec = platform::remove_tree_not_following_links(artifacts);
        if (ec)
            return std::unexpected("Oh My Pi session deleted but artifact cleanup failed: " +
                                   IoError::from_error_code(ec).text());
    }

    const std::string prefix = core::text::path_to_text(canonical.filename()) + ".";
    std::error_code list_ec;
    for (fs::directory_iterator it(canonical.parent_path(), list_ec), end; !list_ec && it != end;
         it.increment(list_ec)) {
        const std::string name = core::text::path_to_text(it->path().filename());
        if (!name.starts_with(prefix) || !name.ends_with(".bak")) continue;
        std::error_code type_ec;
        const bool link = platform::is_directory_link(it->path());
        if (!link && fs::is_directory(platform::entry_status(it->path(), type_ec))) continue;
        // A link goes as the link, never what it points at.
        if (const auto remove_ec = platform::remove_tree_not_following_links(it->path()))
            core::log::log_target("quvix_lib::session_manager::providers::omp")
                ->warn("Failed to remove Oh My Pi session backup {}: {}", core::text::path_to_text(it->path()),
                       IoError::from_error_code(remove_ec).text());
    }
    return true;
}

const shared::pi_family::PiSessionUsageConfig& omp_session_usage_config() {
    static const shared::pi_family::PiSessionUsageConfig config{
        .child_cutoff_key = std::nullopt,
        .app_type = "omp",
        .data_source = "omp_session",
        .provider_id = "_omp_session",
        .id_prefix = "omp_session",
        .hash_domain = "omp-session",
        .display_name = "Oh My Pi",
        .list_session_files = &list_omp_session_files,
        .count_model_usage = true,
        .skip_title_lines = true,
        .native_pi = false,
    };
    return config;
}

SessionRecord omp_session_record() {
    auto record = shared::pi_family::pi_family_session_record<omp_session_profile>("omp");
    record.scan = scan_omp_sessions;
    record.delete_file = delete_omp_session;
    return record;
}

} // namespace quvix::clients::omp
