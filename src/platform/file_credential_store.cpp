// The credential file: the fallback where no system credential store answers.
//
// Invariants:
//  1. The file is never readable by anyone but its owner: every version of it is created
//     owner-only before its first byte is written, then renamed into place.
//  2. A file that cannot be read as the expected JSON is never overwritten: a change fails
//     instead, so a damaged file does not silently cost the user the other secrets in it.
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>

#include "codec/json.h"
#include "platform/credential_store.h"
#include "platform/private_file.h"

namespace quvix::platform {
namespace {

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
        if (!std::filesystem::exists(m_path, ec)) {
            if (ec) return app_error_io(m_path, IoError::from_error_code(ec));
            return Json::object();
        }
        std::ifstream in(m_path, std::ios::binary);
        if (!in) return app_error_io(m_path, IoError::from_errno(errno ? errno : EACCES));
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto parsed = parse_json(text);
        if (!parsed) return app_error_json(m_path, parsed.error());
        if (!parsed->is_object()) return app_error_json(m_path, JsonError{"the credential file does not hold an object"});
        return std::move(*parsed);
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
