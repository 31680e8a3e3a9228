#include "clients/omp/session_files.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "clients/omp/paths.h"
#include "clients/registry.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"

namespace quvix::clients::omp {

namespace {

namespace fs = std::filesystem;

bool osf_same_dir(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    return a.lexically_normal() == b.lexically_normal();
}

bool osf_titled(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto lf = head.find('\n');
    const auto first = text::trim_white_space(std::string_view(head).substr(0, lf));
    const auto line = nlohmann::json::parse(first, nullptr, false);
    if (line.is_discarded() || !line.is_object()) return false;
    auto type = line.find("type");
    return type != line.end() && type->is_string() && type->get_ref<const std::string&>() == "title";
}

} // namespace

pi_family::PiSessionDirResolution resolve_omp_session_dir() {
    if (auto env = platform::env_var_lossy("PI_CODING_AGENT_SESSION_DIR"); env && !env->empty()) {
        const fs::path path(*env);
        if (path.is_absolute()) return pi_family::PiSessionRoot{path, false};
        return pi_family::PiRelativeSessionDir{*env};
    }
    auto agent = client_paths::get_omp_agent_dir();
    if (!agent) return pi_family::PiSessionDirUnavailable{agent.error().display()};
    return pi_family::PiSessionRoot{*agent / "sessions", true};
}

std::vector<fs::path> keep_omp_titled_files(std::vector<fs::path> files) {
    std::erase_if(files, [](const fs::path& f) { return !osf_titled(f); });
    return files;
}

pi_family::PiSessionFileList list_omp_session_files() {
    const auto resolution = resolve_omp_session_dir();
    auto files = pi_family::enumerate_pi_session_files(resolution, "Oh My Pi");
    if (!files) return files;
    // Pi's own sessions in a shared directory are Pi's to count.
    const auto& root = std::get<pi_family::PiSessionRoot>(resolution);
    auto pi_agent = client_module(AppType::Pi).config_dir();
    if (pi_agent && osf_same_dir(root.path, *pi_agent / "sessions")) return keep_omp_titled_files(std::move(*files));
    return files;
}

const pi_family::PiSessionUsageConfig& omp_session_usage_config() {
    static const pi_family::PiSessionUsageConfig config{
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

} // namespace quvix::clients::omp
