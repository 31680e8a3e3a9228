#include "services/app_update.h"

#include <limits>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "platform/installer.h"
#include "platform/platform_error.h"

namespace quvix::services::app_update {
namespace {

std::shared_ptr<spdlog::logger> update_logger() { return core::log::log_target("quvix_lib::commands::settings"); }

} // namespace

Json write_progress(const UpdateDownloadProgress& p) {
    // `total` is always sent, null while the length is unknown.
    static const core::codec::RecordCodec<UpdateDownloadProgress> codec = [] {
        core::codec::RecordCodec<UpdateDownloadProgress> c("UpdateDownloadProgress");
        c.required("version", &UpdateDownloadProgress::version)
            .required("downloaded", &UpdateDownloadProgress::downloaded)
            .optional("total", &UpdateDownloadProgress::total);
        return c;
    }();
    return codec.write(p);
}

AppUpdateService::AppUpdateService(update::UpdaterConfig config, update::HttpFetcher fetcher, app::EventSink& events,
                                   UpdateEnvironment environment)
    : m_config(std::move(config)), m_fetcher(std::move(fetcher)), m_events(events), m_env(std::move(environment)) {
    if (!m_env.install) {
        m_env.install = update::install_update;
        m_platform_installer = true;
    }
}

Result<std::optional<update::UpdateRecord>> AppUpdateService::check_app_update_with_fallback() {
    auto proxy = m_env.global_proxy ? m_env.global_proxy() : std::nullopt;
    if (!proxy) {
        update::UpdaterBuilder builder(m_config, m_fetcher);
        builder.installer_arg(kInstallerArg).timeout(kCheckTimeout);
        auto updater = builder.build();
        if (!updater) return AppError::message(fmt::format("初始化更新器失败: {}", updater.error().display()));
        auto outcome = updater->check();
        if (!outcome) return AppError::message(fmt::format("检查更新失败: {}", outcome.error().display()));
        return std::move(*outcome);
    }

    const std::string masked = network::mask_proxy_url(*proxy);
    // A proxy that is no URL is the user's to fix: no direct check is tried.
    if (auto parsed = network::parse_url(*proxy); !parsed)
        return AppError::message(fmt::format("更新代理地址无效（{}）：{}", masked, parsed.error()));

    update::UpdaterBuilder proxied(m_config, m_fetcher);
    proxied.installer_arg(kInstallerArg).proxy(*proxy).timeout(kCheckTimeout);
    auto updater = proxied.build();
    if (!updater) return AppError::message(fmt::format("初始化更新器失败: {}", updater.error().display()));
    auto first = updater->check();
    if (first) return std::move(*first);

    update_logger()->warn("检查更新无法通过代理 {} 完成，将尝试直连: {}", masked, first.error().display());
    update::UpdaterBuilder direct_builder(m_config, m_fetcher);
    direct_builder.installer_arg(kInstallerArg).timeout(kCheckTimeout);
    auto direct_updater = direct_builder.build();
    if (!direct_updater)
        return AppError::message(fmt::format("初始化直连更新器失败: {}", direct_updater.error().display()));
    auto direct = direct_updater->check();
    if (direct) return std::move(*direct);
    return AppError::message(fmt::format("检查更新失败：代理连接失败（{}）；直连也失败（{}）", first.error().display(),
                                         direct.error().display()));
}

Result<std::optional<std::string>> AppUpdateService::lookup_available_update() {
    std::lock_guard lock(m_state_mutex);
    if (m_downloaded) return std::optional<std::string>(m_downloaded->update.version);
    // A build made without an update address has no channel that could offer a version: it
    // answers "no newer version" without asking anything, rather than failing every check.
    if (m_config.endpoints.empty()) return std::optional<std::string>{};
    m_available = TRY(check_app_update_with_fallback());
    if (!m_available) return std::optional<std::string>{};
    return std::optional<std::string>(m_available->version);
}

Result<std::string> AppUpdateService::fetch_update_package(const std::string& version) {
    if (portable()) return AppError::message("便携版请下载压缩包更新");
    std::lock_guard lock(m_state_mutex);
    if (m_downloaded && m_downloaded->update.version == version) return version;

    update::UpdateRecord record;
    if (m_available && m_available->version == version) {
        record = *m_available;
    } else {
        // The page asks for a version this process has not seen offered: ask again, without
        // touching `available`.
        auto outcome = TRY(check_app_update_with_fallback());
        if (!outcome || outcome->version != version) return AppError::message("更新版本已变化，请重新检查更新");
        record = std::move(*outcome);
    }
    record.timeout = kDownloadTimeout;

    auto bytes = download_update_with_progress(record);
    if (!bytes && record.proxy && !record.no_proxy) {
        update_logger()->warn("更新下载代理失败，改用直连: {}", bytes.error().display());
        record.proxy.reset();
        record.no_proxy = true;
        bytes = download_update_with_progress(record);
    }
    if (!bytes) return bytes.error();
    m_downloaded = Downloaded{std::move(record), std::move(*bytes)};
    return version;
}

Result<std::string> AppUpdateService::download_update_with_progress(const update::UpdateRecord& record) {
    update_logger()->info("开始下载应用更新: {}", record.version);
    using Clock = std::chrono::steady_clock;
    auto last_emit = Clock::now();
    std::uint64_t received = 0;
    auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
        const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        received = length > max - received ? max : received + length;
        auto now = Clock::now();
        // At most one event per interval, but always the one that completes a known total.
        if (now - last_emit >= kProgressInterval || (total && *total == received)) {
            last_emit = now;
            // A failed emission does not stop the download.
            try {
                m_events.emit(kProgressEvent, write_progress({record.version, received, total}));
            } catch (...) {
            }
        }
    };
    update::UpdaterBuilder builder(m_config, m_fetcher);
    builder.installer_arg(kInstallerArg);
    auto updater = builder.build();
    if (!updater) return AppError::message(fmt::format("下载更新失败: {}", updater.error().display()));
    auto bytes = updater->download(record, on_chunk, [] {});
    if (!bytes) return AppError::message(fmt::format("下载更新失败: {}", bytes.error().display()));
    return std::move(*bytes);
}

Result<bool> AppUpdateService::install_downloaded_package(const std::string& version) {
    if (portable()) return AppError::message("便携版请下载压缩包更新");
    std::unique_lock lock(m_state_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return AppError::message("更新任务正在进行");
    if (!m_downloaded || m_downloaded->update.version != version)
        return AppError::message("更新尚未下载完成，请先下载后安装");
    update_logger()->info("开始安装应用更新: {}", version);

    auto fail = [](const std::string& text) {
        return AppError::message(fmt::format("Windows 更新安装失败: {}。请重启应用后再试。", text));
    };
    // Where no package can be installed, say so before the window, the tray icon and the
    // single-instance lock are given up for an exit that will not come.
    if (m_platform_installer && !platform::can_install_update_package())
        return fail(platform::not_supported("application update install").display());

    if (m_env.save_window_state) m_env.save_window_state();
    if (m_env.remove_tray_icon) m_env.remove_tray_icon();
    if (m_env.release_single_instance) m_env.release_single_instance();
    std::this_thread::sleep_for(kExitPause);

    auto installed = m_env.install(m_downloaded->update, m_downloaded->bytes);
    if (!installed) return fail(installed.error().display());
    return true;
}

Result<bool> AppUpdateService::install_update_and_restart() {
    const auto version = TRY(lookup_available_update());
    if (!version) return false;
    (void)TRY(fetch_update_package(*version));
    return install_downloaded_package(*version);
}

std::optional<std::string> AppUpdateService::available_version() {
    std::lock_guard lock(m_state_mutex);
    return m_available ? std::optional<std::string>(m_available->version) : std::nullopt;
}

std::optional<std::string> AppUpdateService::downloaded_version() {
    std::lock_guard lock(m_state_mutex);
    return m_downloaded ? std::optional<std::string>(m_downloaded->update.version) : std::nullopt;
}

} // namespace quvix::services::app_update
