#pragma once
// Secrets kept outside the application's own files, by service and account.
//
// Windows: generic credentials of the current user in the Credential Manager. Linux: the
// Secret Service (libsecret) when one answers on the session bus with an unlocked default
// collection; otherwise a JSON file in the data directory that only the user can read
// (0600). The choice is made once per process. Tests put an in-memory store in place.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::platform {

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // None when no secret is stored for the pair.
    virtual Result<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
    // Stores or replaces the secret.
    virtual Result<void> set(std::string_view service, std::string_view account, std::string_view secret) = 0;
    // Removes the secret; removing one that is not there succeeds.
    virtual Result<void> remove(std::string_view service, std::string_view account) = 0;
    // Whether the entry of the pair can be reached at all, before it is read or written: fails
    // when the store has no place for it (a name the system refuses, a store not yet located).
    virtual Result<void> open(std::string_view /*service*/, std::string_view /*account*/) { return ok(); }
};

// The credential store of this machine, or the one a test put in its place.
CredentialStore& credential_store();

// The file-backed store: one JSON object {service: {account: secret}} in `path`, replaced
// in one step on every change and readable by its owner alone. A file that does not hold
// such an object is moved aside ("<name>.broken-<local time>.bak", logged) and the store
// starts empty; a file that cannot be read at all is an error.
std::unique_ptr<CredentialStore> make_file_credential_store(std::filesystem::path path);

// The file the Linux fallback uses: credentials.json in the data directory.
inline constexpr const char* kCredentialFileName = "credentials.json";

// The folder of the fallback's file, asked afresh at each use: the data directory, which only
// the layers above the platform know and which may move while the process runs. Start-up
// sets it before anything reads a secret.
void set_credential_file_folder(std::function<std::filesystem::path()> folder);
// The folder that source gives now; none while no source is set.
std::optional<std::filesystem::path> credential_file_folder();

namespace detail {
// The stand-in a test has put in place of the credential store, if any: the guard of
// credential_store_testing.h sets it.
std::atomic<CredentialStore*>& credential_store_override_slot();
} // namespace detail

} // namespace quvix::platform
