#include "clients/grokbuild/test_origin_testing.h"

#include <string>

#include "clients/grokbuild/signin/xai_oauth.h"
#include "platform/known_folders.h"

namespace quvix::clients::grokbuild {

namespace {

class XaiTestOrigin final : public TestOriginScope {
  public:
    explicit XaiTestOrigin(signin::XaiEndpoints endpoints) : m_scope(std::move(endpoints)) {}

  private:
    signin::ScopedXaiEndpoints m_scope;
};

} // namespace

std::unique_ptr<TestOriginScope> point_xai_sign_in_at_test_origin(std::string_view origin) {
    auto issuer = platform::env_var_lossy("QUVIX_TEST_XAI_ISSUER");
    if (!issuer || issuer->empty()) return nullptr;
    auto endpoints = signin::xai_endpoints();
    endpoints.issuer_host = *issuer;
    endpoints.api_base = std::string(origin) + "/v1";
    return std::make_unique<XaiTestOrigin>(std::move(endpoints));
}

} // namespace quvix::clients::grokbuild
