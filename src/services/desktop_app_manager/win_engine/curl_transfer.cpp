#include "services/desktop_app_manager/win_engine/curl_transfer.h"

#include "core/error.h"
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/desktop_app_manager/win_engine/child_runner.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace fs = std::filesystem;
namespace {

auto curl_sys_log() { return core::log::log_target("codex_win_engine::sys"); }

bool contains_ascii_nocase(std::string_view haystack, std::string_view needle) {
    using core::text::ascii_lower;
    if (needle.size() > haystack.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < needle.size() && same; ++k)
            same = ascii_lower(haystack[i + k]) == ascii_lower(needle[k]);
        if (same) return true;
    }
    return false;
}

constexpr int kProxyHintCodes[] = {5, 6, 7, 28, 35, 52, 53, 54, 55, 56, 58, 59, 60, 67, 77, 80, 82, 83, 91};

} // namespace

EnvLookup process_env_lookup() {
    return [](std::string_view name) { return platform::env_var_lossy(name); };
}

std::string url_host_label(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // Only after the user information is gone: a password may hold a raw "#" or "?". A query
    // or fragment right after the host is no part of it, and a token there must not reach a
    // log line.
    return std::string(rest.substr(0, rest.find_first_of("?#")));
}

fs::path locate_curl_exe(const EnvLookup& env) {
    // WINDIR stands in only for a missing SystemRoot; an empty one is still the one named.
    auto root = env("SystemRoot");
    if (!root) root = env("WINDIR");
    if (root) {
        const fs::path candidate = core::text::path_from_text(*root) / "System32" / "curl.exe";
        // A relative root would name a curl.exe in whatever folder the program runs from.
        std::error_code ec;
        if (candidate.is_absolute() && fs::exists(candidate, ec)) return candidate;
    }
    return "curl";
}

fs::path curl_program_for_run(const std::optional<fs::path>& program) { return program ? *program : locate_curl_exe(); }

std::vector<std::string> curl_proxy_args(const CurlProxy& proxy, bool no_revocation_check) {
    std::vector<std::string> args;
    if (proxy.kind == CurlProxy::Kind::Direct) args = {"--proxy", "", "--noproxy", "*"};
    if (proxy.kind == CurlProxy::Kind::Url) args = {"--proxy", proxy.url, "--noproxy", ""};
    if (no_revocation_check) args.emplace_back("--ssl-no-revoke");
    return args;
}

bool is_schannel_revocation_offline(std::optional<int> exit_code, std::string_view stderr_text) {
    if (!exit_code || *exit_code != 35) return false;
    if (!contains_ascii_nocase(stderr_text, "schannel")) return false;
    return stderr_text.find("CRYPT_E_REVOCATION_OFFLINE") != std::string_view::npos ||
           contains_ascii_nocase(stderr_text, "0x80092013");
}

std::string curl_proxy_hint_suffix(int exit_code, const EnvLookup& env) {
    bool hinted = false;
    for (const int code : kProxyHintCodes) hinted = hinted || code == exit_code;
    if (!hinted) return {};
    std::string names;
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"}) {
        if (!env(name)) continue;
        if (!names.empty()) names += ", ";
        names += name;
    }
    if (names.empty())
        return "; no curl proxy environment variables are set; Windows system proxy/PAC may not be used automatically";
    return "; curl proxy environment variables set: " + names;
}

std::string curl_failure_text(std::string_view url, int exit_code, std::string_view stderr_text, const EnvLookup& env) {
    const std::string decoded = utf8_lossy(stderr_text);
    return "curl failed for host=" + url_host_label(url) + " exit=" + std::to_string(exit_code) + ": stderr='" +
           std::string(trim_unicode_white_space(decoded)) + "'" + curl_proxy_hint_suffix(exit_code, env);
}

EngineResult<std::string> fetch_windows_text(const std::string& url, const CurlProxy& proxy, const CurlProgram& curl) {
    const std::string source = url_host_label(url);
    curl_sys_log()->debug("fetch Windows text source={}", source);
    auto run = [&](bool no_revoke) -> EngineResult<ChildOutput> {
        platform::SpawnOptions options;
        options.program = curl_program_for_run(curl.program);
        options.args = curl_proxy_args(proxy, no_revoke);
        for (const char* arg : {"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "20",
                                "--max-time", "60", "--max-filesize", "8388608"})
            options.args.emplace_back(arg);
        options.args.push_back(url);
        // One byte over the cap is enough to know the body is too large; memory stays bounded.
        options.max_output_bytes = kTextFetchMaxBytes + 1;
        auto output = run_child_with_output(std::move(options), RunDeadlines{std::nullopt, curl.deadline});
        if (!output) return engine_error(WinEngineErrorKind::Io, "curl: " + child_run_error_text(output.error()));
        return std::move(*output);
    };
    auto output = run(false);
    if (!output) return std::unexpected(output.error());
    if (output->exit_code != 0 && is_schannel_revocation_offline(output->exit_code, utf8_lossy(output->stderr_data))) {
        curl_sys_log()->warn("Windows curl Schannel revocation check failed; retrying with --ssl-no-revoke source={}",
                             source);
        output = run(true);
        if (!output) return std::unexpected(output.error());
    }
    if (output->exit_code != 0) {
        const WinEngineError error{WinEngineErrorKind::Io,
                                   curl_failure_text(url, output->exit_code, output->stderr_data)};
        curl_sys_log()->warn("fetch Windows text failed source={} error={}", source, fmt_win_engine_error(error));
        return std::unexpected(error);
    }
    if (output->stdout_data.size() > kTextFetchMaxBytes) {
        const WinEngineError error{WinEngineErrorKind::Io,
                                   "text response exceeded " + std::to_string(kTextFetchMaxBytes) + " bytes"};
        curl_sys_log()->warn("fetch Windows text failed source={} error={}", source, fmt_win_engine_error(error));
        return std::unexpected(error);
    }
    if (const auto bad = core::text::first_invalid_utf8(output->stdout_data))
        return engine_error(WinEngineErrorKind::Io, core::text::describe_invalid_utf8(output->stdout_data, *bad));
    curl_sys_log()->debug("fetch Windows text completed source={} bytes={}", source, output->stdout_data.size());
    return std::move(output->stdout_data);
}

} // namespace quvix::services::desktop_app_manager::win_engine
