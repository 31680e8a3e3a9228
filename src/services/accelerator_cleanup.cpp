#include "services/accelerator_cleanup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/hmac.h"
#include "network/url.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/platform_error.h"
#include "platform/powershell.h"
#include "platform/private_file.h"
#include "platform/windows_shell.h"
#include "services/accelerator_script.h"

namespace quvix::services {

namespace {

// The codes the script throws and the exit codes they leave PowerShell with, in this order.
struct AcceleratorExitCode {
    std::string_view code;
    int exit_code;
};
constexpr AcceleratorExitCode kAcceleratorExitCodes[] = {
    {"HOSTS_BLOCK_MODIFIED", 22}, {"HOSTS_ENCODING", 23}, {"TASK_CONFLICT", 24},
    {"ADMIN_REQUIRED", 27},       {"BUSY", 28},           {"HOSTS_CONCURRENT_EDIT", 32},
};
constexpr int kAcceleratorUacCancelled = 1223;

// A status only reads; a removal waits for the UAC prompt's answer and up to 90 s for the old
// release's lock. A run past its deadline is ended and fails as any other failure does.
constexpr std::chrono::minutes kAcceleratorStatusDeadline{2};
constexpr std::chrono::minutes kAcceleratorChangeDeadline{10};

// A text inside a single-quoted PowerShell string.
std::string accelerator_ps_literal(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out;
}

// What -EncodedCommand takes: the command as UTF-16LE, in standard Base64.
std::string accelerator_encode_command(std::string_view utf8) {
    return platform::encode_powershell_command(utf8_lossy(utf8));
}

std::string accelerator_host_of(const std::string& base) {
    auto url = network::parse_url(base);
    return url ? url->host : std::string();
}

// Removes the script's private folder once PowerShell is done with it.
struct AcceleratorScriptDir {
    std::filesystem::path path;
    ~AcceleratorScriptDir() {
        std::error_code ec;
        if (!path.empty()) ec = platform::remove_tree_not_following_links(path);
    }
};

Result<Json> run_accelerator_script_once(std::string_view action) {
    const auto endpoints = network::vendor_endpoints();
    const std::string script =
        "\xEF\xBB\xBF" + accelerator_cleanup_script(accelerator_host_of(endpoints.quvix_website),
                                                    accelerator_host_of(endpoints.quvix_api_base_cf));
    // The digest is of the bytes this program carries, not of what is read back from disk, so
    // a file swapped in the folder fails the check instead of vouching for itself.
    const std::string digest = network::sha256_hex(script);
    const platform::PowerShellRunner& powershell = platform::system_powershell();
    const std::filesystem::path powershell_exe = TRY(powershell.executable());
    const std::filesystem::path exe = TRY(platform::executable_path());

    // A folder of its own that only this user may enter, made new for every run.
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) return AppError::io_context("temporary folder", IoError::from_error_code(ec));
    auto made = platform::create_owner_only_dir(temp, "quvix-accelerator-");
    if (!made) return AppError::io(core::text::path_to_utf8(temp), made.error());
    AcceleratorScriptDir folder{*made};
    const std::filesystem::path script_path = folder.path / "accelerator-cleanup.ps1";
    if (auto written = platform::write_new_owner_only_file(script_path, script); !written)
        return AppError::io(core::text::path_to_utf8(script_path), written.error());

    std::vector<std::string> cases;
    for (const auto& row : kAcceleratorExitCodes)
        cases.push_back(fmt::format("'{}' {{ exit {} }}", row.code, row.exit_code));
    const std::string inner = fmt::format(
        "$ErrorActionPreference='Stop'; $bytes=[IO.File]::ReadAllBytes('{}'); "
        "$sha=[Security.Cryptography.SHA256]::Create(); "
        "$digest=([BitConverter]::ToString($sha.ComputeHash($bytes))).Replace('-','').ToLowerInvariant(); "
        "if($digest -ne '{}') {{ exit 13 }}; $source=[Text.Encoding]::UTF8.GetString($bytes).TrimStart([char]0xfeff); "
        "try {{ & ([ScriptBlock]::Create($source)) -Action {} -OwnerExe '{}' }} catch {{ switch "
        "($_.Exception.Message) {{ {} }}; exit 1 }}",
        accelerator_ps_literal(core::text::path_to_utf8(script_path)), digest, action,
        accelerator_ps_literal(core::text::path_to_utf8(exe)), fmt::join(cases, " "));
    std::string command = inner;
    if (action != "Status")
        command = fmt::format("$ErrorActionPreference='Stop'; try {{ $p=Start-Process -FilePath '{}' -Verb RunAs "
                              "-WindowStyle Hidden -ArgumentList '-NoProfile -NonInteractive -ExecutionPolicy Bypass "
                              "-EncodedCommand {}' -Wait -PassThru; exit $p.ExitCode }} catch {{ if "
                              "($_.Exception.NativeErrorCode -eq 1223) {{ exit 1223 }}; exit 1 }}",
                              accelerator_ps_literal(core::text::path_to_utf8(powershell_exe)),
                              accelerator_encode_command(inner));

    platform::PowerShellRunLimits limits;
    limits.deadline = action == "Status" ? kAcceleratorStatusDeadline : kAcceleratorChangeDeadline;
    auto run = TRY(powershell.run_within(
        {"-NoProfile", "-NonInteractive", "-EncodedCommand", accelerator_encode_command(command)}, limits));
    const int code = run.exit_code.value_or(1);
    if (code == 0) {
        if (action != "Status") return Json(nullptr);
        auto parsed = parse_json(utf8_lossy(run.stdout_data));
        if (!parsed) return AppError::json_serialize(parsed.error());
        return std::move(*parsed);
    }
    if (code == kAcceleratorUacCancelled) return AppError::message("UAC_CANCELLED");
    for (const auto& row : kAcceleratorExitCodes)
        if (row.exit_code == code) return AppError::message(std::string(row.code));
    // 13 (the script's bytes did not match their digest), 1 and anything else alike.
    return AppError::message("OPERATION_FAILED");
}

} // namespace

Result<Json> run_accelerator_cleanup_script(std::string_view action) {
    if (action != "Status" && action != "Disable") return AppError::message("Invalid acceleration action");
    if (action == "Status") return run_accelerator_script_once("Status");
    // After a removal the answer is the fresh status.
    TRY(run_accelerator_script_once(action));
    return run_accelerator_script_once("Status");
}

AccelerationFlagOutcome run_acceleration_cli_flag(std::span<const std::string> args) {
    auto has = [&](std::string_view flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
    // A failure is told by the exit code alone: whoever runs the flag reads nothing else.
    auto fail = [](const AppError&) { return AccelerationFlagOutcome::Failed; };

    if (has("--quvix-acceleration-status")) {
        auto status = run_accelerator_cleanup_script("Status");
        if (!status) return fail(status.error());
        std::printf("%s\n", to_json_compact(*status).c_str());
        std::fflush(stdout);
        return AccelerationFlagOutcome::Handled;
    }
    if (has("--quvix-acceleration-uninstall")) {
        auto status = run_accelerator_cleanup_script("Status");
        if (!status) return fail(status.error());
        const Json& s = *status;
        if (s.is_object() && s.contains("ownerMatches") && s["ownerMatches"] == false)
            return AccelerationFlagOutcome::Handled;
        bool enabled = s.is_object() && s.contains("enabled") && s["enabled"] == true;
        bool has_ip = s.is_object() && s.contains("ip") && s["ip"].is_string();
        if (enabled || has_ip) {
            auto disabled = run_accelerator_cleanup_script("Disable");
            if (!disabled) return fail(disabled.error());
        }
        return AccelerationFlagOutcome::Handled;
    }
    return AccelerationFlagOutcome::Continue;
}

} // namespace quvix::services
