#pragma once
// What every curl run of the Windows engine shares: the program, the proxy arguments, the
// one Schannel revocation retry, the failure texts, and the small text fetch of the mirror
// manifest and checksums. Only https is ever spoken, redirects included.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/desktop_app_manager/source_rules.h"
#include "services/desktop_app_manager/win_engine/engine_error.h"

namespace quvix::services::desktop_app_manager::win_engine {

inline constexpr std::size_t kTextFetchMaxBytes = 8388608;
inline constexpr std::chrono::seconds kTextFetchDeadline{75};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env_lookup();

// The text after "://" up to the next "/", without user information.
std::string url_host_label(std::string_view url);
std::filesystem::path locate_curl_exe(const EnvLookup& env = process_env_lookup());
std::vector<std::string> curl_proxy_args(const CurlProxy& proxy, bool no_revocation_check);
bool is_schannel_revocation_offline(std::optional<int> exit_code, std::string_view stderr_text);
// "; " and the proxy hint for the exit codes that may come from a proxy; empty otherwise.
std::string curl_proxy_hint_suffix(int exit_code, const EnvLookup& env = process_env_lookup());
std::string curl_failure_text(std::string_view url, int exit_code, std::string_view stderr_text,
                              const EnvLookup& env = process_env_lookup());

// The program a run starts: `program` when given (tests), else `locate_curl_exe` asked again
// for every run, so a curl.exe that appears or a SystemRoot that changes while the program
// runs is met by the next transfer.
std::filesystem::path curl_program_for_run(const std::optional<std::filesystem::path>& program);

struct CurlProgram {
    std::optional<std::filesystem::path> program;
    std::chrono::milliseconds deadline = kTextFetchDeadline;
};

EngineResult<std::string> fetch_windows_text(const std::string& url, const CurlProxy& proxy,
                                             const CurlProgram& curl = {});

} // namespace quvix::services::desktop_app_manager::win_engine
