#include "platform/client_keychain.h"

#include <atomic>
#include <filesystem>

#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "platform/host_platform.h"
#include "platform/known_folders.h"
#include "platform/private_file.h"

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

// The keychain of a program under test started as its own process: one owner-only file per
// entry in a folder of the test home (QUVIX_TEST_CLIENT_KEYCHAIN), named "<service>.<account>".
class FolderClientKeychain final : public ClientKeychain {
  public:
    explicit FolderClientKeychain(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
        auto path = entry_path(service, account);
        if (!path) return AppError::message("invalid keychain entry name");
        auto text = read_regular_file(*path, 1024 * 1024);
        if (text) return std::optional<std::string>(std::move(*text));
        if (text.error().kind == FileReadError::Kind::missing) return std::optional<std::string>();
        return AppError::io(core::text::path_to_utf8(*path), text.error().io);
    }
    Result<void> write(std::string_view service, std::string_view account, std::string_view text) override {
        auto path = entry_path(service, account);
        if (!path) return AppError::message("invalid keychain entry name");
        if (auto written = replace_owner_only_file(*path, text); !written)
            return AppError::io(core::text::path_to_utf8(*path), written.error());
        return {};
    }

  private:
    std::optional<std::filesystem::path> entry_path(std::string_view service, std::string_view account) const {
        const auto plain = [](std::string_view part) {
            if (part.empty() || part == "." || part == "..") return false;
            for (char c : part)
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.'))
                    return false;
            return true;
        };
        if (!plain(service) || !plain(account)) return std::nullopt;
        return m_dir / core::text::path_from_text((std::string(service) + "." + std::string(account)));
    }
    std::filesystem::path m_dir;
};

// Only a process on a test home gets the folder keychain, and only inside that home.
ClientKeychain* test_folder_keychain() {
    static ClientKeychain* chosen = []() -> ClientKeychain* {
        auto home = env_var_lossy("QUVIX_TEST_HOME");
        auto dir = env_var_lossy("QUVIX_TEST_CLIENT_KEYCHAIN");
        if (!home || home->empty() || !dir || dir->empty()) return nullptr;
        std::error_code ec;
        const auto root = platform::weakly_canonical_path(core::text::path_from_text(*home), ec);
        if (ec) return nullptr;
        const auto folder = platform::weakly_canonical_path(core::text::path_from_text(*dir), ec);
        if (ec) return nullptr;
        const auto relative = folder.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") return nullptr;
        static FolderClientKeychain folder_keychain(folder);
        return &folder_keychain;
    }();
    return chosen;
}

} // namespace

std::atomic<ClientKeychain*>& detail::client_keychain_override_slot() { return g_client_keychain_override; }

ClientKeychain& client_keychain() {
    if (ClientKeychain* k = g_client_keychain_override.load()) return *k;
    if (ClientKeychain* k = test_folder_keychain()) return *k;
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
