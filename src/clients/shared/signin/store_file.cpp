#include "clients/shared/signin/store_file.h"

#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "config/atomic_write.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/aside_name.h"
#include "platform/fs.h"

namespace quvix::clients::shared::signin {

namespace fs = std::filesystem;

namespace {

void sweep_leftover_temporaries(const fs::path& path) {
    std::error_code ec;
    const std::string prefix = core::text::path_to_utf8(path.filename()) + ".tmp.";
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = core::text::path_to_utf8(it->path().filename());
        if (name.starts_with(prefix) && it->is_regular_file(ec)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

} // namespace

SignInStoreFileOptions named_accounts_store_options(std::string accounts_name) {
    return SignInStoreFileOptions{.max_bytes = 4ull * 1024 * 1024,
                                  .require_utf8 = false,
                                  .sweep_temporaries_at_read = true,
                                  .first_copy_number = 2,
                                  .last_copy_number = 999,
                                  .accounts_name = std::move(accounts_name)};
}

SignInStoreFile::SignInStoreFile(fs::path path, std::string log_target, std::string log_prefix,
                                 SignInStoreFileOptions options)
    : m_path(std::move(path)), m_log_target(std::move(log_target)), m_log_prefix(std::move(log_prefix)),
      m_options(std::move(options)) {}

Result<SignInStoreFile::Loaded> SignInStoreFile::read() const {
    if (m_options.sweep_temporaries_at_read) sweep_leftover_temporaries(m_path);
    std::error_code ec;
    const auto status = platform::entry_status(m_path, ec);
    if (status.type() == fs::file_type::not_found) return Loaded{};
    // The bounded reader refuses folders, FIFOs and oversized files without blocking on them.
    auto text = TRY(m_options.require_utf8 ? config::read_utf8_file(m_path, m_options.max_bytes)
                                           : config::read_file_bounded(m_path, m_options.max_bytes));
    return Loaded{Loaded::Kind::Text, std::move(text)};
}

std::optional<fs::path> free_aside_name(const fs::path& path, std::string_view tag, std::string_view stamp,
                                        const SignInStoreFileOptions& options) {
    auto aside = platform::free_aside_name(path, tag, stamp, options.first_copy_number, options.last_copy_number);
    if (!aside) return std::nullopt;
    return std::move(*aside);
}

std::optional<fs::path> SignInStoreFile::set_aside(std::string_view fault) {
    auto log = core::log::log_target(m_log_target);
    const auto aside = free_aside_name(m_path, "broken", platform::aside_stamp_now(), m_options);
    std::error_code ec;
    if (aside) fs::rename(m_path, *aside, ec);
    const bool named = !m_options.accounts_name.empty();
    if (!aside || ec) {
        m_frozen = true;
        if (named)
            log->warn("{} 无法移走无法读取的存储，本次运行不修改 {} 账号", m_log_prefix, m_options.accounts_name);
        else
            log->error("{} 账号存储无法读取（{}），也无法移开: {}；重启前不会修改该文件", m_log_prefix, fault,
                       ec ? ec.message() : std::string("no free name"));
        return std::nullopt;
    }
    // The moved file still holds tokens: the owner alone may read it, as the settings
    // backups are. A folder or FIFO moved aside keeps its own bits.
    if (fs::is_regular_file(*aside, ec)) (void)platform::restrict_to_owner(*aside);
    if (named)
        log->warn("{} 无法读取的存储已移到 {}", m_log_prefix, core::text::path_to_utf8(*aside));
    else
        log->warn("{} 账号存储无法读取（{}），已移到 {}，从空的账号列表开始", m_log_prefix, fault,
                  core::text::path_to_text(*aside));
    return aside;
}

bool SignInStoreFile::copy_aside(std::string_view tag) const {
    auto text = config::read_file_bounded(m_path, m_options.max_bytes);
    if (!text) return false;
    const auto aside = free_aside_name(m_path, tag, platform::aside_stamp_now(), m_options);
    return aside && config::write_file_durably(*aside, *text, config::FileAccess::owner_only).has_value();
}

AppError SignInStoreFile::frozen_error() const {
    if (!m_options.accounts_name.empty())
        return AppError::message(fmt::format("{} 无法读取也无法移走，重启前不会修改 {} 账号",
                                             core::text::path_to_utf8(m_path), m_options.accounts_name));
    return AppError::message(fmt::format("账号存储文件 {} 已损坏且无法移开，为免丢失其中的账号，重启应用前不会修改它",
                                         core::text::path_to_text(m_path)));
}

Result<void> SignInStoreFile::save(std::string_view bytes) {
    if (m_frozen) return frozen_error();
    // A store is a named file inside a folder; a path that is not one is refused before a
    // temporary file is made anywhere.
    if (!m_path.has_parent_path()) return AppError::message("无效的存储路径");
    if (!m_path.has_filename()) return AppError::message("无效的存储文件名");
    auto written = config::write_file_durably(m_path, bytes, config::FileAccess::owner_only);
    m_dirty = !written.has_value();
    return written;
}

Result<void> SignInStoreFile::remove() {
    if (m_frozen) return frozen_error();
    std::error_code ec;
    const auto status = platform::entry_status(m_path, ec);
    if (status.type() == fs::file_type::not_found) {
        m_dirty = false;
        return ok();
    }
    // Whether a file is there cannot be told: it is left alone.
    if (ec) return ok();
    if (!fs::remove(m_path, ec) && ec) return app_error_io(m_path, IoError::from_error_code(ec));
    m_dirty = false;
    return ok();
}

std::string store_read_fault(const AppError& error) {
    // A system error is told in the system's words alone, without the path the file layer
    // puts before them.
    if (const auto* io = std::get_if<IoError>(&error.cause())) return io->text();
    std::string why = error.display();
    if (constexpr std::string_view head = "IO 错误: "; why.starts_with(head)) why.erase(0, head.size());
    return why;
}

} // namespace quvix::clients::shared::signin
