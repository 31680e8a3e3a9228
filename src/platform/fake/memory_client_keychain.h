#pragma once
// An in-memory client keychain for tests: entries by service and account, a count of the
// writes, and a failure that every later call answers with.

#include <functional>
#include <map>
#include <mutex>

#include "platform/client_keychain.h"

namespace quvix::platform {

class MemoryClientKeychain final : public ClientKeychain {
  public:
    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
    Result<void> write(std::string_view service, std::string_view account, std::string_view text) override;

    void put(std::string_view service, std::string_view account, std::string text);
    std::optional<std::string> entry(std::string_view service, std::string_view account) const;
    std::size_t writes() const;
    void fail_with(std::optional<AppError> error);
    // Runs after each write, as a client that rewrites its entry meanwhile would.
    void after_write(std::function<void(MemoryClientKeychain&)> hook);

  private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_entries;
    std::size_t m_writes = 0;
    std::optional<AppError> m_failure;
    std::function<void(MemoryClientKeychain&)> m_after_write;
};

} // namespace quvix::platform
