#include "platform/client_keychain.h"

#include <atomic>

#include "platform/host_platform.h"
#include "platform/known_folders.h"

namespace quvix::platform {

namespace {

std::atomic<ClientKeychain*> g_client_keychain_override{nullptr};

// No keychain of this build holds a client's entry: the macOS one is not compiled here.
class UnsupportedClientKeychain final : public ClientKeychain {
  public:
    Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
        return AppError::message("not supported on this platform");
    }
    Result<void> write(std::string_view, std::string_view, std::string_view) override {
        return AppError::message("not supported on this platform");
    }
};

} // namespace

ClientKeychain& client_keychain() {
    if (ClientKeychain* k = g_client_keychain_override.load()) return *k;
    static UnsupportedClientKeychain unsupported;
    return unsupported;
}

std::optional<HostOs> test_host_os_request(std::string_view variable) {
    auto home = env_var_lossy("QUVIX_TEST_HOME");
    if (!home || home->empty()) return std::nullopt;
    auto value = env_var_lossy(variable);
    if (!value) return std::nullopt;
    if (*value == "macos") return HostOs::Macos;
    if (*value == "windows") return HostOs::Windows;
    if (*value == "linux") return HostOs::Linux;
    return std::nullopt;
}

} // namespace quvix::platform

namespace quvix::platform::testing {

ScopedClientKeychainOverride::ScopedClientKeychainOverride(ClientKeychain& keychain)
    : m_saved(g_client_keychain_override.exchange(&keychain)) {}
ScopedClientKeychainOverride::~ScopedClientKeychainOverride() { g_client_keychain_override.store(m_saved); }

} // namespace quvix::platform::testing
