#include "clients/shared/signin/store_file.h"

#include <ctime>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "config/atomic_write.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::clients::shared::signin {

namespace fs = std::filesystem;

namespace {

AppError store_file_frozen_error(const fs::path& path) {
    return AppError::message(fmt::format("账号存储文件 {} 已损坏且无法移开，为免丢失其中的账号，重启应用前不会修改它",
                                         core::text::path_to_text(path)));
}

} // namespace

SignInStoreFile::SignInStoreFile(fs::path path, std::string log_target, std::string log_prefix)
    : m_path(std::move(path)), m_log_target(std::move(log_target)), m_log_prefix(std::move(log_prefix)) {}

Result<SignInStoreFile::Loaded> SignInStoreFile::read() const {
    std::error_code ec;
    const auto status = fs::symlink_status(m_path, ec);
    if (status.type() == fs::file_type::not_found) return Loaded{};
    // The bounded reader refuses folders, FIFOs and oversized files without blocking on them.
    auto text = TRY(config::read_utf8_file(m_path, kMaxSignInStoreBytes));
    return Loaded{Loaded::Kind::Text, std::move(text)};
}

std::optional<fs::path> free_broken_store_name(const fs::path& path) {
    const std::string stamp = fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::time(nullptr)));
    const std::string base = core::text::path_to_text(path.filename()) + ".broken-" + stamp;
    for (int n = 0; n < 100; ++n) {
        fs::path aside = path.parent_path() / (n == 0 ? base + ".bak" : fmt::format("{}-{}.bak", base, n));
        std::error_code ec;
        const auto status = fs::symlink_status(aside, ec);
        if (status.type() == fs::file_type::not_found) return aside;
        if (ec && status.type() != fs::file_type::not_found) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<fs::path> SignInStoreFile::set_aside(std::string_view fault) {
    auto log = core::log::log_target(m_log_target);
    const auto aside = free_broken_store_name(m_path);
    std::error_code ec;
    if (aside) fs::rename(m_path, *aside, ec);
    if (!aside || ec) {
        m_frozen = true;
        log->error("{} 账号存储无法读取（{}），也无法移开: {}；重启前不会修改该文件", m_log_prefix, fault,
                   ec ? ec.message() : std::string("no free name"));
        return std::nullopt;
    }
    // The moved file still holds tokens: the owner alone may read it, as the settings
    // backups are. A folder or FIFO moved aside keeps its own bits.
    if (fs::is_regular_file(*aside, ec)) (void)platform::restrict_to_owner(*aside);
    log->warn("{} 账号存储无法读取（{}），已移到 {}，从空的账号列表开始", m_log_prefix, fault,
              core::text::path_to_text(*aside));
    return aside;
}

Result<void> SignInStoreFile::save(std::string_view bytes) {
    if (m_frozen) return store_file_frozen_error(m_path);
    auto written = config::write_file_durably(m_path, bytes, config::FileAccess::owner_only);
    m_dirty = !written.has_value();
    return written;
}

Result<void> SignInStoreFile::remove() {
    if (m_frozen) return store_file_frozen_error(m_path);
    std::error_code ec;
    const auto status = fs::symlink_status(m_path, ec);
    if (status.type() == fs::file_type::not_found) {
        m_dirty = false;
        return ok();
    }
    if (!fs::remove(m_path, ec) && ec) return app_error_io(m_path, IoError::from_error_code(ec));
    m_dirty = false;
    return ok();
}

} // namespace quvix::clients::shared::signin
