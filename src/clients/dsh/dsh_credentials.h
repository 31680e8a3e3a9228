#pragma once
// DeepSeek Harness's credential file `.credentials.yaml` and the lock files every writer of
// DeepSeek Harness files takes.
//
// The credential document is a mapping: `version` (only the integer 1 is understood), `refs`
// (reference name -> API key; provider entries name one in `apiKeyEnv`) and `records`
// (record id -> `{kind, payload}`). The file is the user's and DeepSeek Harness's too, so a
// change touches only the one member it is about: the member's lines are replaced, added or
// cut out and every other byte (comments, other records, layout) stays. Each edit is checked
// by reading the new text back; an edit that would change anything else is refused.
//
// Lock files: a writer creates `<target>.lock` exclusively, holding its process id and a line
// feed, and deletes it when done (`DshFileLock`). A lock that exists makes the write fail at
// once with "DeepSeek Harness is saving its configuration; retry shortly", unless its owner
// process is gone or the lock is more than 600 seconds old: such a stale lock is deleted and
// creation is tried once more. Within one process the lock excludes just the same.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clients/dsh/dsh_yaml.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::dsh {

inline constexpr int kDshLockStaleSeconds = 600;
inline constexpr std::string_view kDshBusyMessage = "DeepSeek Harness is saving its configuration; retry shortly";
inline constexpr std::string_view kDshUnsupportedCredentials =
    "Unsupported DeepSeek Harness credential document; migrate it in DeepSeek Harness first";
inline constexpr std::string_view kDshAccountRecordId = "deepseek-account-platform/default";
inline constexpr std::string_view kDshDeviceRecordId = "deepseek-account-platform/device";

// The guard of a held lock file; releasing it (or dropping it) deletes the file.
class DshFileLock {
  public:
    explicit DshFileLock(std::filesystem::path lock_path) : m_path(std::move(lock_path)) {}
    DshFileLock(const DshFileLock&) = delete;
    DshFileLock& operator=(const DshFileLock&) = delete;
    DshFileLock(DshFileLock&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }
    DshFileLock& operator=(DshFileLock&& other) noexcept;
    ~DshFileLock() { release(); }

    const std::filesystem::path& path() const { return m_path; }
    void release();

  private:
    std::filesystem::path m_path;
};

// One exclusive creation attempt of a lock file.
Result<DshFileLock> create_dsh_lock_file(const std::filesystem::path& lock_path);
// Creates the target's directory, then its lock file, clearing a stale lock once.
Result<DshFileLock> acquire_dsh_file_lock(const std::filesystem::path& target);

// The credential document: its text (what is written back) and the value read from it.
struct DshCredentialsDocument {
    std::string text;
    YamlValue value;
};

std::filesystem::path get_dsh_credentials_path();
// Blank text is the default document (`version: 1`, empty `refs` and `records`).
Result<DshCredentialsDocument> parse_dsh_credentials_document(std::string_view text);
Result<DshCredentialsDocument> load_dsh_credentials_document(const std::filesystem::path& path);
// Sets `records.<id>`; a `records` that is not a mapping is replaced by one.
Result<void> put_dsh_credential_record(DshCredentialsDocument& document, std::string_view id, const Json& record);
// Sets `refs.<name>` to `secret`, creating `refs` when it is missing or null.
Result<void> put_dsh_credential_ref(DshCredentialsDocument& document, std::string_view name, std::string_view secret);
// Writes the document's text, readable by its owner alone.
Result<void> write_dsh_credentials_document(const std::filesystem::path& path, const DshCredentialsDocument& document);

struct DshAccountLogin {
    std::string token;
    std::string issuer;
    bool operator==(const DshAccountLogin&) const = default;
};

Result<std::optional<DshAccountLogin>> read_dsh_account_login();
Result<std::string> ensure_dsh_device_id();
Result<void> store_dsh_account_grant(std::string_view token, std::string_view issuer);
Result<std::optional<DshAccountLogin>> remove_dsh_account_login();

} // namespace quvix::clients::dsh
