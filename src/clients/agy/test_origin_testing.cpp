#include "clients/agy/test_origin_testing.h"

#include "clients/agy/signin/google_oauth.h"

namespace quvix::clients::agy {

namespace {

class AgyTestOrigin final : public TestOriginScope {
  public:
    explicit AgyTestOrigin(std::string_view origin)
        : m_endpoints(signin::agy_google_endpoints_at(std::string(origin))) {}

  private:
    signin::ScopedAgyGoogleEndpoints m_endpoints;
};

} // namespace

std::unique_ptr<TestOriginScope> point_agy_sign_in_at_test_origin(std::string_view origin) {
    return std::make_unique<AgyTestOrigin>(origin);
}

} // namespace quvix::clients::agy
