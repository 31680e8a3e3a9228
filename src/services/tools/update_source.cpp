#include "services/tools/update_source.h"

#include <regex>
#include <system_error>

#include <fmt/format.h>

#include "clients/shared/native_executable.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/codec/json.h"
#include "core/error.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/host_platform.h"
#include "services/tools/client_cli.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_versions.h"
#include "services/tools/version_probe.h"
#include "services/tools/wsl_tools.h"

namespace quvix::services::tools {

namespace {

namespace fs = std::filesystem;

bool is_semantic_version(std::string_view text) {
    static const std::regex kSemver(
        R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$)");
    return text.size() < 256 && std::regex_match(text.begin(), text.end(), kSemver);
}

// The system's words with their code, as every other file error reads.
std::string os_text(const std::error_code& ec) { return IoError::from_error_code(ec).text(); }

// The version text a --version run printed: on its standard output, else on its standard
// error; none when the run did not start.
std::optional<std::string> version_from_output(const Result<platform::ProcessOutput>& run) {
    if (!run) return std::nullopt;
    const std::string out(core::text::trim_white_space(platform::decode_process_output(run->stdout_data)));
    const std::string err(core::text::trim_white_space(platform::decode_process_output(run->stderr_data)));
    return extract_version_text(out.empty() ? err : out);
}

// A --version run that started and ended by itself with code 0.
bool exited_cleanly(const Result<platform::ProcessOutput>& run) {
    return run && !run->timed_out && run->exit_code == 0;
}

// Swaps the link at `link` for one pointing at `target` in one rename; the old link's target
// is never written to.
std::expected<void, std::string> retarget_link(const fs::path& link, const fs::path& target) {
    const fs::path staged =
        link.parent_path() /
        core::text::path_from_text(fmt::format(".{}.quvix-link-{}", core::text::path_to_utf8(link.filename()),
                                               platform::current_process_id()));
    // A file already under the staging name is left alone: the link is then not replaced.
    std::error_code ec;
    fs::create_symlink(target, staged, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", core::text::path_to_utf8(staged), os_text(ec)));
    fs::rename(staged, link, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(staged, ignored);
        return std::unexpected(os_text(ec));
    }
    return {};
}

std::expected<void, std::string> write_launcher_file(const fs::path& launcher, std::string_view bytes, fs::perms mode) {
    auto staged = config::create_temp_file_with_content(launcher, bytes, false);
    if (!staged) return std::unexpected(error_text(staged.error()));
    std::error_code ec;
    fs::permissions(staged->temp_path, mode, fs::perm_options::replace, ec);
    if (ec) {
        config::discard_temp_file(*staged);
        return std::unexpected(os_text(ec));
    }
    if (auto done = config::commit_temp_file(*staged); !done) return std::unexpected(error_text(done.error()));
    return {};
}

} // namespace

std::optional<UpdateSourceTarget> update_source_target(const clients::ToolFacts& tool, std::string_view command,
                                                       std::string_view npm_registry) {
    const auto check = tool.update_source_check();
    if (!check) return std::nullopt;
    const std::string first = core::text::ascii_lower(command.substr(0, command.find("||")));
    const auto endpoints = network::vendor_endpoints();
    UpdateSourceTarget target{UpdateSourceKind::ReleaseFile, {}};
    if (tool.npm_package() && first.find(core::text::ascii_lower(*tool.npm_package())) != std::string::npos) {
        target = {UpdateSourceKind::NpmRegistry,
                  std::string(npm_registry.empty() ? endpoints.npm_registry : npm_registry) +
                      std::string(check->npm_latest_path)};
    } else if (first.find("brew") != std::string::npos && first.find("upgrade") != std::string::npos) {
        target = {UpdateSourceKind::HomebrewCask,
                  endpoints.homebrew_formulae_api + std::string(check->cask_document_path)};
    } else {
        if (endpoints.claude_release_origin.empty()) return std::nullopt;
        target.url = endpoints.claude_release_origin + std::string(check->release_file_path);
    }
    return target;
}

std::string claude_update_network_error(std::string_view prefix, std::string_view target, std::string_view reason,
                                        std::optional<int> status) {
    Json detail = Json::object();
    detail["target"] = target;
    detail["reason"] = reason;
    detail["status"] = status ? Json(*status) : Json(nullptr);
    return fmt::format("{}:{}", prefix, detail.dump());
}

std::expected<void, std::string> validate_claude_latest_response(const clients::ToolFacts& tool,
                                                                 const UpdateSourceTarget& target,
                                                                 std::string_view body) {
    const std::string_view prefix = tool.update_source_check()->error_prefix;
    bool valid = false;
    if (target.kind == UpdateSourceKind::ReleaseFile) {
        valid = is_semantic_version(core::text::trim_white_space(body));
    } else if (auto doc = parse_json(body);
               doc && doc->is_object() && doc->contains("version") && (*doc)["version"].is_string()) {
        valid = is_semantic_version((*doc)["version"].get<std::string>());
    }
    if (!valid) return std::unexpected(claude_update_network_error(prefix, target.url, "response", std::nullopt));
    return {};
}

std::expected<void, std::string> check_update_source(const clients::ToolFacts& tool, const UpdateSourceTarget& target,
                                                     const network::HttpClient& client) {
    const std::string_view prefix = tool.update_source_check()->error_prefix;
    network::HttpRequest request;
    request.url = target.url;
    request.connect_timeout = std::chrono::seconds(5);
    request.timeout = std::chrono::seconds(12);
    request.max_body_bytes = 1024 * 1024;
    auto response = client.send(request);
    if (!response) {
        const auto& failure = response.error();
        // The reply's head had come: its status decides first, and a body that then could not
        // be read (cut off, too large, undecodable, timed out) is a bad answer, not no answer.
        if (failure.head_status && (*failure.head_status < 200 || *failure.head_status > 299))
            return std::unexpected(claude_update_network_error(prefix, target.url, "http", *failure.head_status));
        if (failure.head_status || failure.kind == network::TransportErrorKind::BodyTooLarge ||
            failure.kind == network::TransportErrorKind::Decode)
            return std::unexpected(claude_update_network_error(prefix, target.url, "response", std::nullopt));
        return std::unexpected(claude_update_network_error(prefix, target.url,
                                                           failure.is_timeout() ? "timeout" : "connect", std::nullopt));
    }
    if (response->status < 200 || response->status > 299)
        return std::unexpected(claude_update_network_error(prefix, target.url, "http", response->status));
    return validate_claude_latest_response(tool, target, response->body);
}

std::expected<void, std::string> check_update_source(const clients::ToolFacts& tool, const UpdateSourceTarget& target,
                                                     const network::HttpClient& client,
                                                     const std::optional<std::string>& proxy) {
    if (!proxy || core::text::is_blank(*proxy)) return check_update_source(tool, target, client);
    const std::string_view prefix = tool.update_source_check()->error_prefix;
    // A proxy that cannot be used is the user's to fix; a client that the HTTP stack cannot
    // build with a usable proxy is no reason to blame the proxy.
    if (!network::check_proxy_url(*proxy))
        return std::unexpected(claude_update_network_error(prefix, target.url, "proxy", std::nullopt));
    auto through = network::build_http_client_with_proxy(*proxy);
    if (!through) return std::unexpected(claude_update_network_error(prefix, target.url, "connect", std::nullopt));
    return check_update_source(tool, target, *through);
}

std::expected<void, std::string> check_claude_update_network(const clients::ToolFacts& tool, std::string_view command,
                                                             const UpdateNetworkRoute& route,
                                                             const std::function<void()>& on_checking) {
    if (!route.distro && !route.client) return {};
    const auto target = update_source_target(tool, command, route.npm_registry);
    // A run on a test home asks nothing past loopback.
    if (!target || (config::test_home_override() && !network::is_loopback_url(target->url))) return {};
    if (on_checking) on_checking();
    // Inside the distribution, where the update's download happens.
    if (route.distro) return check_update_source_in_wsl(tool, *target, *route.distro, route.proxy);
    return check_update_source(tool, *target, *route.client, route.proxy);
}

std::expected<std::optional<std::string>, std::string>
promote_claude_native_launcher(const clients::ToolFacts& tool, std::string_view path_value,
                               std::chrono::milliseconds version_deadline) {
    if (!tool.native_builds({})) return std::optional<std::string>{};
    // The native builds live under the profile folder: never guessed from the current one.
    const auto home = config::known_home_dir();
    if (!home) {
        if (platform::host_os() == platform::HostOs::Windows)
            return std::unexpected(std::string("无法定位 Windows 用户目录"));
        return std::optional<std::string>{};
    }
    const auto builds = tool.native_builds(*home);
    if (!builds) return std::optional<std::string>{};
    std::optional<fs::path> launcher;
    if (platform::host_os() == platform::HostOs::Windows) {
        // The installation the user's PATH runs, or the only one there is: the launcher a
        // promotion would replace. Not knowing which one is meant ends the update here.
        auto chosen = resolve_default_installation(tool, version_deadline);
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        launcher = core::text::path_from_text(*chosen);
    } else {
        launcher = resolve_tool_on_path(tool, path_value);
    }
    if (!launcher) return std::optional<std::string>{};
    if (clients::shared::lowered_slash_text(core::text::path_to_utf8(*launcher)).find(builds->launcher_marker) ==
        std::string::npos)
        return std::optional<std::string>{};
    std::error_code ec;
    if (!fs::is_directory(builds->versions_dir, ec)) return std::optional<std::string>{};

    auto current_run = run_version_command(*launcher, path_value, version_deadline);
    if (!current_run)
        return std::unexpected(fmt::format("读取 Claude 当前版本失败: {}", error_text(current_run.error())));
    if (!exited_cleanly(current_run)) return std::optional<std::string>{};
    const auto current = version_from_output(current_run);
    if (!current) return std::optional<std::string>{};

    std::optional<std::string> newest;
    fs::directory_iterator it(builds->versions_dir, ec), end;
    if (ec) return std::unexpected(fmt::format("读取 Claude 版本目录失败: {}", os_text(ec)));
    for (; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(fmt::format("读取 Claude 版本目录项失败: {}", os_text(ec)));
        std::error_code status_ec;
        if (!fs::is_regular_file(platform::entry_status(it->path(), status_ec)) || status_ec) continue;
        // A name that is no text names no build the installer wrote: its pre-release part
        // would still parse, and the check afterwards could never match it.
        const auto exact = core::text::path_to_exact_text(it->path().filename());
        if (!exact || !parse_tool_version(*exact)) continue;
        const std::string& name = *exact;
        const auto vs_current = compare_tool_versions(name, *current);
        if (!vs_current || *vs_current != std::strong_ordering::greater) continue;
        if (!newest || compare_tool_versions(name, *newest) == std::strong_ordering::greater) newest = name;
    }
    if (ec) return std::unexpected(fmt::format("读取 Claude 版本目录项失败: {}", os_text(ec)));
    if (!newest) return std::optional<std::string>{};
    const fs::path candidate = builds->versions_dir / core::text::path_from_text(*newest);

    // The original launcher is kept as it was for the restore: a link keeps its target (it is
    // retargeted, never written through), a file its bytes and mode.
    const auto status = platform::entry_status(*launcher, ec);
    if (ec) return std::unexpected(fmt::format("读取 Claude 当前启动器失败: {}", os_text(ec)));
    const bool is_link = platform::is_link(status);
    fs::path old_target;
    std::string old_bytes;
    if (is_link) {
        old_target = fs::read_symlink(*launcher, ec);
        if (ec) return std::unexpected(fmt::format("读取 Claude 当前启动器失败: {}", os_text(ec)));
        if (auto replaced = retarget_link(*launcher, candidate); !replaced)
            return std::unexpected(fmt::format("替换 Claude 启动器失败: {}", replaced.error()));
    } else {
        auto bytes = config::read_file_bounded(*launcher, 1024ull * 1024 * 1024);
        if (!bytes) return std::unexpected(fmt::format("读取 Claude 当前启动器失败: {}", error_text(bytes.error())));
        old_bytes = std::move(*bytes);
        auto fresh = config::read_file_bounded(candidate, 1024ull * 1024 * 1024);
        if (!fresh) return std::unexpected(fmt::format("读取 Claude 新版本失败: {}", error_text(fresh.error())));
        if (auto replaced = write_launcher_file(*launcher, *fresh, status.permissions()); !replaced)
            return std::unexpected(fmt::format("替换 Claude 启动器失败: {}", replaced.error()));
    }

    const auto checked = run_version_command(*launcher, path_value, version_deadline);
    const auto actual = exited_cleanly(checked) ? version_from_output(checked) : std::nullopt;
    if (actual && *actual == *newest) return newest;
    // A failed restore leaves the error below to tell the user; nothing more can be done here.
    if (is_link)
        (void)retarget_link(*launcher, old_target);
    else
        (void)write_launcher_file(*launcher, old_bytes, status.permissions());
    return std::unexpected(
        fmt::format("Claude 启动器提升后版本校验失败（期望 {}，实际 {}）", *newest, actual.value_or("未知")));
}

} // namespace quvix::services::tools
