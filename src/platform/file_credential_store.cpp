// The credential file: the fallback where no system credential store answers.
//
// Invariants:
//  1. The file is never readable by anyone but its owner: every version of it is created
//     owner-only before its first byte is written, then renamed into place.
//  2. A file that cannot be read as the expected JSON is never overwritten: it is moved
//     aside whole ("credentials.json.broken-<time>.bak", still owner-only) and the store
//     starts empty. A damaged file thus cannot make every later change fail (a settings
//     save deletes a secret that is not configured), and what it held stays on disk for
//     the user to recover.
#include <atomic>
#include <cerrno>
#include <iterator>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/codec/json.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/aside_name.h"
#include "platform/credential_store.h"
#include "platform/file_read.h"
#include "platform/private_file.h"

namespace quvix::platform {
namespace {

constexpr std::string_view kLogTarget = "quvix_lib::platform::credential_store";
// A handful of secrets; anything near this size is not our file.
constexpr std::uint64_t kMaxCredentialFileBytes = 16 * 1024 * 1024;

class FileCredentialStore final : public CredentialStore {
  public:
    explicit FileCredentialStore(std::filesystem::path path) : m_path(std::move(path)) {}

    Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
        std::lock_guard lock(m_mutex);
        auto doc = load();
        if (!doc) return std::unexpected(std::move(doc).error());
        auto s = doc->find(std::string(service));
        if (s == doc->end() || !s->is_object()) return std::optional<std::string>{};
        auto a = s->find(std::string(account));
        if (a == s->end() || !a->is_string()) return std::optional<std::string>{};
        return std::optional<std::string>(a->get<std::string>());
    }

    Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override {
        std::lock_guard lock(m_mutex);
        auto doc = load();
        if (!doc) return std::unexpected(std::move(doc).error());
        auto& s = (*doc)[std::string(service)];
        if (!s.is_object()) s = Json::object();
        s[std::string(account)] = std::string(secret);
        return save(*doc);
    }

    Result<void> remove(std::string_view service, std::string_view account) override {
        std::lock_guard lock(m_mutex);
        auto doc = load();
        if (!doc) return std::unexpected(std::move(doc).error());
        auto s = doc->find(std::string(service));
        if (s == doc->end() || !s->is_object() || !s->contains(std::string(account))) return ok();
        s->erase(std::string(account));
        if (s->empty()) doc->erase(std::string(service));
        return save(*doc);
    }

  private:
    Result<Json> load() const {
        std::error_code ec;
        auto status = std::filesystem::status(m_path, ec);
        if (status.type() == std::filesystem::file_type::not_found) return Json::object();
        if (ec) return app_error_io(m_path, IoError::from_error_code(ec));
        // Only a regular file can be damaged content; anything else in its place is left
        // alone for the user to sort out.
        if (status.type() != std::filesystem::file_type::regular)
            return app_error_io(
                m_path, IoError::from_errno(status.type() == std::filesystem::file_type::directory ? EISDIR : EINVAL));
        auto read = read_regular_file(m_path, kMaxCredentialFileBytes);
        if (!read) return app_error_io(m_path, std::move(read.error().io));
        auto parsed = parse_json(*read);
        if (parsed && parsed->is_object()) return std::move(*parsed);
        // The parser's message may quote the text around the fault, which is a secret: the
        // log names the position only.
        std::string fault =
            parsed ? std::string("the content is not a JSON object")
                   : fmt::format("invalid JSON at line {}, column {}", parsed.error().line, parsed.error().column);
        TRY_VOID(set_aside(fault));
        return Json::object();
    }

    Result<void> set_aside(const std::string& fault) const {
        auto logger = core::log::log_target(kLogTarget);
        auto found = free_aside_name(m_path, "broken", aside_stamp_now(), 1, 100);
        if (!found) {
            logger->error("凭据文件已损坏，移走它也失败: {}: {}", core::text::path_to_text(m_path),
                          found.error().text());
            return app_error_io(m_path, std::move(found).error());
        }
        const std::filesystem::path aside = std::move(*found);
        std::error_code ec;
        std::filesystem::rename(m_path, aside, ec);
        if (ec) {
            logger->error("凭据文件已损坏，移走它也失败: {}: {}", core::text::path_to_text(m_path),
                          IoError::from_error_code(ec).text());
            return app_error_io(m_path, IoError::from_error_code(ec));
        }
        logger->warn("凭据文件已损坏（{}），原文件已移到 {}，凭据从空开始保存", fault, core::text::path_to_text(aside));
        return ok();
    }

    Result<void> save(const Json& doc) const {
        std::error_code ec;
        std::filesystem::create_directories(m_path.parent_path(), ec);
        if (ec) return app_error_io(m_path.parent_path(), IoError::from_error_code(ec));
        if (auto r = replace_owner_only_file(m_path, to_json_pretty(doc)); !r) return app_error_io(m_path, r.error());
        return ok();
    }

    std::filesystem::path m_path;
    mutable std::mutex m_mutex;
};

} // namespace

std::unique_ptr<CredentialStore> make_file_credential_store(std::filesystem::path path) {
    return std::make_unique<FileCredentialStore>(std::move(path));
}

} // namespace quvix::platform
