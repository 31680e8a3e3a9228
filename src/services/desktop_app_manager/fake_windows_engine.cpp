#include "services/desktop_app_manager/fake_windows_engine.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/text/unicode.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/download_controls.h"
#include "services/desktop_app_manager/install_tx.h"
#include "services/desktop_app_manager/manager_store.h"

namespace quvix::services::desktop_app_manager {
namespace {

bool exists_quiet(const std::filesystem::path& p) {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(p, ec);
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

std::string read_small_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    auto text = out.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

constexpr std::string_view kStepNamesOfObserver[] = {"BeforeMoveOld", "AfterMoveOld",   "OnMoveNew",
                                                     "AfterMoveNew",  "RollbackIntent", "RollbackEvidence"};

} // namespace

std::optional<InstalledWindowsCodex> FakeWindowsEngine::inspect_codex_install_dir(const std::filesystem::path& dir) {
    if (on_inspect) on_inspect();
    if (!exists_quiet(dir / "Codex.exe") || !exists_quiet(dir / "version.txt")) return std::nullopt;
    return InstalledWindowsCodex{
        core::text::path_to_utf8(dir), read_small_text(dir / "version.txt"), "x64", "portable", {}, {}};
}

std::optional<InstalledWindowsCodex>
FakeWindowsEngine::detect_installed_windows_codex(const std::filesystem::path& root) {
    if (registered_msix) return registered_msix;
    return inspect_codex_install_dir(root);
}

// An x64 entry of a mirror that names no store product.
WindowsRelease FakeWindowsEngine::scripted_release() {
    WindowsRelease release;
    release.version = "2.0.0.0";
    release.package_version = "2.0.0.0";
    release.package_moniker = "OpenAI.Codex_2.0.0.0_x64";
    release.architecture = "x64";
    release.matched_architecture = "x64";
    release.content_length = 4096;
    release.sha256 = "ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34";
    return release;
}

// The manifest a mirror would publish for `release` and the checksums line of its package. A
// release with a matched architecture is that architecture's entry (its package lives at the
// architecture's address); one without is the default package (the source's plain address).
std::expected<std::string, std::string> FakeWindowsEngine::fetch_windows_text(const std::string& url,
                                                                              const CurlProxy& proxy) {
    calls.push_back("fetch_windows_text " + url);
    transfer_proxies.push_back(proxy);
    if (text_error) return std::unexpected(*text_error);
    if (!url.ends_with("/manifest"))
        return checksums_text.value_or(release.sha256 + "  " + release.package_moniker + ".msix\n");
    if (manifest_text) return *manifest_text;
    Json package = {{"version", release.package_version},
                    {"appVersion", release.version},
                    {"packageMoniker", release.package_moniker}};
    if (release.architecture) package["architecture"] = *release.architecture;
    if (release.content_length) package["contentLength"] = *release.content_length;
    if (release.etag) package["etag"] = *release.etag;
    if (release.released_at) package["lastModified"] = *release.released_at;
    Json windows =
        release.matched_architecture ? Json{{"architectures", {{*release.matched_architecture, package}}}} : package;
    if (release.store_product_id) windows["productId"] = *release.store_product_id;
    if (release.package_identity) windows["updateManifest"] = {{"packageIdentity", *release.package_identity}};
    return Json{{"schemaVersion", 2}, {"sources", {{"windows", windows}}}}.dump();
}

win_engine::WindowsCapabilityReport FakeWindowsEngine::probe_windows_capabilities() {
    using win_engine::InstallCheckState;
    win_engine::WindowsCapabilityReport report;
    const auto sideload = recommendation == win_engine::InstallRecommendation::PortableFallback
                              ? InstallCheckState::Unavailable
                              : InstallCheckState::Available;
    report.addAppxPackage = {InstallCheckState::Available, "Add-AppxPackage command is present"};
    report.appxService = {InstallCheckState::Available, "AppXSvc is Running, start type Manual"};
    report.sideloadPolicy = {sideload, "AllowAllTrustedApps (scripted by the fake engine)"};
    report.appInstaller = {InstallCheckState::Unknown, "Desktop App Installer package was not detected"};
    report.msixDeployment = {InstallCheckState::Available, "PackageManager (MSIX deployment runtime) activates"};
    report.meteredNetwork = {metered_network, metered_network == InstallCheckState::Unavailable
                                                  ? "current connection is metered (Fixed)"
                                              : metered_network == InstallCheckState::Available
                                                  ? "current connection is not metered (Unrestricted)"
                                                  : "WinRT network cost could not be read"};
    report.recommendation = recommendation;
    report.notes = {"Certificate trust is verified after the MSIX is staged."};
    return report;
}

std::expected<void, std::string> FakeWindowsEngine::download_windows_package(const std::string& url,
                                                                             const std::filesystem::path& target,
                                                                             std::uint64_t size_limit,
                                                                             const CurlProxy& proxy,
                                                                             const DownloadProgressCallback& progress) {
    calls.push_back("download_windows_package " + url);
    transfer_proxies.push_back(proxy);
    auto& flags = download_flags();
    if (flags.active.exchange(true)) return std::unexpected("another Windows package download is already active");
    struct ActiveReset {
        ~ActiveReset() { download_flags().active = false; }
    } reset;
    const auto part = with_added_extension(target, "part");
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    std::uint64_t have = std::filesystem::exists(part, ec) ? std::filesystem::file_size(part, ec) : 0;
    const std::uint64_t total = std::min(served_bytes.value_or(release.content_length.value_or(0)), size_limit);
    const std::uint64_t piece = std::max<std::uint64_t>(total / 4, 1);
    while (have < total) {
        if (flags.stop_transfer.exchange(false)) {
            if (flags.delete_partial.exchange(false)) std::filesystem::remove(part, ec);
            // A pause keeps the partial file for the resume; both end the transfer as cancelled.
            return std::unexpected(std::string("download cancelled"));
        }
        const std::uint64_t n = std::min(piece, total - have);
        std::ofstream(part, std::ios::binary | std::ios::app) << std::string(n, 'x');
        have += n;
        if (progress) progress(have);
        if (on_download_piece) on_download_piece(have);
    }
    std::filesystem::rename(part, target, ec);
    if (ec) return std::unexpected("rename downloaded package: " + ec.message());
    return {};
}

std::expected<std::string, std::string> FakeWindowsEngine::compute_file_sha256(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected("read package: " + ec.message());
    return corrupt_package || size != served_bytes.value_or(release.content_length.value_or(0)) ? std::string("ffff")
                                                                                                : release.sha256;
}

std::expected<StagedPackageVerdict, std::string>
FakeWindowsEngine::verify_staged_package(const std::filesystem::path&, const WindowsRelease& checked) {
    calls.push_back("verify_staged_package " + checked.package_moniker);
    if (verify_error) return std::unexpected(*verify_error);
    StagedPackageVerdict verdict;
    const bool trusted = signature_status == "Valid";
    verdict.authenticode = {{"trusted", trusted},
                            {"publisherIsOpenai", trusted},
                            {"status", signature_status},
                            {"subject", trusted ? "CN=OpenAI OpCo, LLC" : ""}};
    verdict.identity = {{"name", identity_name},
                        {"version", checked.package_version},
                        {"processorArchitecture", checked.package_architecture()}};
    verdict.identity_verified = !staged_refusal;
    verdict.refusal = staged_refusal;
    return verdict;
}

std::vector<std::string> FakeWindowsEngine::precheck_msix_dependencies(const std::filesystem::path&) {
    return missing_frameworks;
}

std::expected<MsixSideloadReport, std::string>
FakeWindowsEngine::sideload_msix_package(const std::filesystem::path&, const std::string& target_moniker,
                                         const std::function<std::expected<void, std::string>()>& before_deploy,
                                         const std::function<void()>&) {
    calls.push_back("sideload_msix_package");
    sideload_targets.push_back(target_moniker);
    if (auto ready = before_deploy(); !ready) return std::unexpected(ready.error());
    if (sideload_error) return std::unexpected(*sideload_error);
    if (sideload_answer) return *sideload_answer;
    if (sideload_registers)
        registered_msix = InstalledWindowsCodex{"C:\\Program Files\\WindowsApps\\" + release.package_moniker,
                                                release.version,
                                                "x64",
                                                "msix",
                                                "OpenAI.Codex_8wekyb3d8bbwe",
                                                {}};
    // As the script answers: the package it finds registered right after the sideload.
    return MsixSideloadReport{true, "Add-AppxPackage succeeded", registered_msix, false, std::nullopt};
}

MsixHealthCheck FakeWindowsEngine::check_msix_health(bool was_running) {
    calls.push_back("check_msix_health");
    was_running_seen.push_back(was_running);
    const std::string reason = healthy ? "" : "Codex did not start within the activation timeout";
    return MsixHealthCheck{healthy, reason, {{"healthy", healthy}, {"reason", reason}}};
}

std::expected<bool, std::string> FakeWindowsEngine::find_running_install_processes(const std::filesystem::path& dir) {
    calls.push_back("find_running_install_processes " + core::text::path_to_utf8(dir));
    if (on_running_check) on_running_check();
    if (running_error) return std::unexpected(*running_error);
    return std::find(running_under.begin(), running_under.end(), dir) != running_under.end();
}

std::expected<void, std::string> FakeWindowsEngine::close_msix_codex_processes(int wait_seconds) {
    calls.push_back("close_msix_codex_processes " + std::to_string(wait_seconds));
    if (msix_close_error) return std::unexpected(*msix_close_error);
    return {};
}

std::expected<void, std::string> FakeWindowsEngine::close_managed_install_processes(int wait_seconds,
                                                                                    const std::filesystem::path& dir) {
    calls.push_back("close_managed_install_processes " + std::to_string(wait_seconds) + " " +
                    core::text::path_to_utf8(dir));
    if (close_error) return std::unexpected(*close_error);
    return {};
}

std::expected<MsixRemoveReport, std::string> FakeWindowsEngine::remove_msix_package() {
    calls.push_back("remove_msix_package");
    if (remove_error) return std::unexpected(*remove_error);
    if (remove_answer) return *remove_answer;
    registered_msix.reset();
    return MsixRemoveReport{true, "MSIX package removed.", std::nullopt, {}};
}

std::expected<std::optional<std::string>, std::string>
FakeWindowsEngine::purge_codex_user_data(const std::filesystem::path& codex_home) {
    calls.push_back("purge_codex_user_data " + core::text::path_to_utf8(codex_home));
    if (purge_error) return std::unexpected(*purge_error);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(codex_home, ec))) return std::nullopt;
    auto aside = codex_home;
    aside += ".removed-fake";
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n) {
        aside = codex_home;
        aside += core::text::path_from_text(".removed-fake-" + std::to_string(n));
    }
    std::filesystem::rename(codex_home, aside, ec);
    if (ec) return std::unexpected("purge user data: " + ec.message());
    return core::text::path_to_utf8(aside);
}

std::expected<std::vector<std::string>, std::string> FakeWindowsEngine::remove_portable_shell_entries() {
    calls.push_back("remove_portable_shell_entries");
    if (on_shell_entries) on_shell_entries();
    return shell_entry_warnings;
}

std::expected<void, std::string> FakeWindowsEngine::launch_msix_codex(const InstalledWindowsCodex& installed,
                                                                      bool disabled) {
    calls.push_back("launch " + installed.path + (disabled ? " self-updates-disabled" : ""));
    return {};
}

std::uint64_t FakeWindowsEngine::pack_windows_package_version(std::string_view version) {
    std::uint64_t packed = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        std::uint64_t value = 0;
        while (at < version.size() && version[at] >= '0' && version[at] <= '9')
            value = value * 10 + (version[at++] - '0');
        packed = (packed << 16) | (value & 0xFFFF);
        if (at < version.size() && version[at] == '.') ++at;
    }
    return packed;
}

std::expected<PortableInstallResult, std::string>
FakeWindowsEngine::install_portable_codex_from_msix(const std::filesystem::path& staged,
                                                    const std::filesystem::path& install_root, bool was_running,
                                                    const PortableInstallObserver& observer) {
    calls.push_back("install_portable_codex_from_msix " + core::text::path_to_utf8(install_root));
    was_running_seen.push_back(was_running);
    auto point = [&](std::string_view name) {
        if (on_point) on_point(name);
    };
    const std::string id = manager_new_uuid();
    const auto staging = portable_staging_path(install_root, id);
    const auto payload = staging / "payload";
    const auto rollback = portable_rollback_path(install_root, id);
    std::error_code ec;
    std::filesystem::create_directories(staging, ec);
    if (ec) return std::unexpected("create portable staging: " + ec.message());
    // A downloaded package (a file) unpacks to the scripted payload tree.
    const auto source = std::filesystem::is_directory(staged) ? staged : portable_payload;
    std::filesystem::copy(source, payload, std::filesystem::copy_options::recursive, ec);
    if (ec) return std::unexpected("copy portable payload: " + ec.message());
    const bool had_previous = exists_quiet(install_root);
    auto notify = [&](PortableInstallStep step) -> std::expected<void, std::string> {
        auto r = observer(PortableInstallEvent{step, had_previous, core::text::path_to_utf8(install_root),
                                               core::text::path_to_utf8(rollback), core::text::path_to_utf8(payload)});
        point(std::string("observed-") + std::string(kStepNamesOfObserver[static_cast<int>(step)]));
        return r;
    };
    auto rollback_with = [&](std::string cause) -> std::unexpected<std::string> {
        (void)notify(PortableInstallStep::RollbackIntent);
        std::error_code rc;
        if (exists_quiet(install_root)) std::filesystem::remove_all(install_root, rc);
        if (had_previous) std::filesystem::rename(rollback, install_root, rc);
        (void)notify(PortableInstallStep::RollbackEvidence);
        return std::unexpected(cause + "; " +
                               (had_previous ? "previous install was restored"
                                             : "new install was removed and the absent state was restored"));
    };
    if (auto r = notify(PortableInstallStep::BeforeMoveOld); !r) return std::unexpected(r.error());
    if (had_previous) {
        std::filesystem::rename(install_root, rollback, ec);
        if (ec) return std::unexpected("move current install to rollback: " + ec.message());
        point("moved-old");
    }
    if (auto r = notify(PortableInstallStep::AfterMoveOld); !r) return rollback_with(r.error());
    if (auto r = notify(PortableInstallStep::OnMoveNew); !r) return std::unexpected(r.error());
    std::filesystem::rename(payload, install_root, ec);
    if (ec) return rollback_with("install portable payload: " + ec.message());
    point("moved-new");
    if (auto r = notify(PortableInstallStep::AfterMoveNew); !r) return std::unexpected(r.error());
    if (fail_after_move_new) {
        fail_after_move_new = false;
        std::filesystem::remove_all(staging, ec);
        return rollback_with("portable health check failed");
    }
    if (unrecognisable_install) std::filesystem::remove(install_root / "Codex.exe", ec);
    PortableInstallResult result{
        core::text::path_to_utf8(install_root), std::nullopt, {}, relaunch_after_portable && was_running};
    if (had_previous && exists_quiet(rollback)) {
        std::filesystem::remove_all(rollback, ec);
        if (ec) {
            result.notes.push_back("Portable rollback backup could not be removed after successful install: " +
                                   ec.message());
            result.backup_path = core::text::path_to_utf8(rollback);
        }
        point("removed-rollback");
    }
    std::filesystem::remove_all(staging, ec);
    point("removed-staging");
    result.report = {{"success", true},
                     {"installRoot", result.install_root},
                     {"backupPath", result.backup_path ? Json(*result.backup_path) : Json(nullptr)},
                     {"relaunched", result.relaunched},
                     {"notes", result.notes}};
    return result;
}

std::expected<PortableUninstallResult, std::string>
FakeWindowsEngine::uninstall_portable_codex(const std::filesystem::path& install_path, bool purge_user_data,
                                            const std::optional<std::filesystem::path>& codex_home) {
    calls.push_back(std::string("uninstall_portable_codex") + (purge_user_data ? " purge" : ""));
    if (on_point) on_point("portable-uninstall");
    PortableUninstallResult report;
    report.success = true;
    report.install_root = core::text::path_to_utf8(install_path);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(install_path, ec))) {
        std::filesystem::remove_all(install_path, ec);
        if (ec) return std::unexpected("remove portable install: " + ec.message());
        report.removed_files = true;
    }
    // As the system engine does: the shell entries' failures are notes, then the purge.
    report.notes = portable_cleanup_notes;
    auto names = [&](std::string_view what) {
        return std::any_of(report.notes.begin(), report.notes.end(),
                           [&](const std::string& note) { return note.find(what) != std::string::npos; });
    };
    report.removed_shortcut = !names("Start Menu");
    report.removed_uninstall_entry = !names("uninstall entry");
    if (purge_user_data) {
        if (!codex_home) {
            report.notes.push_back("User data purge requested but home directory was not available.");
        } else if (auto purged = purge_codex_user_data(*codex_home); !purged) {
            report.notes.push_back("User data cleanup failed: " + purged.error());
        } else if (*purged) {
            report.purged_user_data = true;
            report.notes.push_back("User data was moved aside to " + **purged + ".");
        }
    }
    report.partial = names("cleanup failed");
    report.message = report.partial ? "Portable Codex uninstall completed with cleanup warnings."
                                    : "Portable Codex uninstall completed.";
    return report;
}

namespace {
// Linked in, this engine is offered to a run that asks for a Windows host.
[[maybe_unused]] const bool kOffered = (offer_test_windows_engine([]() -> std::shared_ptr<WindowsEngine> {
                                            return std::make_shared<FakeWindowsEngine>();
                                        }),
                                        true);
} // namespace

} // namespace quvix::services::desktop_app_manager
