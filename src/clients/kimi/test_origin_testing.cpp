#include "clients/kimi/test_origin_testing.h"

#include <fmt/format.h>

#include "clients/kimi/signin_files.h"
#include "network/url.h"

namespace quvix::clients::kimi {

namespace {

// The sign-in settings of one test run; the ones before go back with the scope.
class KimiTestOrigin final : public TestOriginScope {
  public:
    explicit KimiTestOrigin(kimi::KimiSignInSettings settings) : m_scope(std::move(settings)) {}

  private:
    kimi::ScopedKimiSignInSettings m_scope;
};

} // namespace

std::unique_ptr<TestOriginScope> point_kimi_sign_in_at_test_origin(std::string_view origin) {
    auto parsed = network::parse_url(origin);
    if (!parsed || !parsed->port) return nullptr;
    const std::string global = fmt::format("https://127.0.0.1:{}", *parsed->port);
    auto settings = kimi::kimi_sign_in_settings();
    settings.mainland_oauth_host = std::string(origin);
    settings.mainland_api_origin = std::string(origin);
    settings.global_oauth_host = global;
    settings.global_api_origin = global;
    return std::make_unique<KimiTestOrigin>(std::move(settings));
}

} // namespace quvix::clients::kimi
