#pragma once
// An in-memory credential store for tests, which can also be told to fail.

#include <map>
#include <mutex>

#include "platform/credential_store.h"

namespace quvix::platform {

class MemoryCredentialStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
    Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
    Result<void> remove(std::string_view service, std::string_view account) override;
    Result<void> open(std::string_view service, std::string_view account) override;

    // Every later call fails with this error (none: works again).
    void fail_with(std::optional<AppError> error);
    // Every later open fails with this error (none: opens again).
    void fail_open_with(std::optional<AppError> error);
    std::size_t size() const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_secrets;
    std::optional<AppError> m_failure;
    std::optional<AppError> m_open_failure;
};

} // namespace quvix::platform
