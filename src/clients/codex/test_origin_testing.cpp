#include "clients/codex/test_origin_testing.h"

#include <cstdint>
#include <optional>

#include "clients/codex/signin/browser_login.h"
#include "platform/known_folders.h"

namespace quvix::clients::codex {

namespace {

class CodexCallbackPortScope final : public TestOriginScope {
  public:
    explicit CodexCallbackPortScope(std::uint16_t port) { signin::detail::codex_callback_port.set(port); }
    ~CodexCallbackPortScope() override { signin::detail::codex_callback_port.set(std::nullopt); }
};

std::optional<std::uint16_t> test_callback_port() {
    const auto text = platform::env_var_lossy("QUVIX_TEST_CODEX_CALLBACK_PORT");
    if (!text || text->empty() || text->size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::unique_ptr<TestOriginScope> point_codex_sign_in_at_test_origin(std::string_view origin) {
    (void)origin;
    if (auto port = test_callback_port()) return std::make_unique<CodexCallbackPortScope>(*port);
    return nullptr;
}

} // namespace quvix::clients::codex
