/*
 * Redirects the Copilot sign-in's endpoints to one test origin for as long as the returned object
 * is kept, since that object owns the endpoint scope.
 */
#include "clients/copilot/test_origin_testing.h"

#include <string>

#include "clients/copilot/signin/copilot_auth.h"

namespace quvix::clients::copilot {

namespace {

class CopilotTestOrigin final : public TestOriginScope {
  public:
    explicit CopilotTestOrigin(signin::CopilotEndpoints endpoints) : m_scope(std::move(endpoints)) {}

  private:
    signin::ScopedCopilotEndpoints m_scope;
};

} // namespace

std::unique_ptr<TestOriginScope> point_copilot_sign_in_at_test_origin(std::string_view origin) {
    auto endpoints = signin::copilot_endpoints();
    const std::string text(origin);
    endpoints.github_domain = text.substr(text.find("://") + 3);
    endpoints.github_api_base = text + "/api";
    endpoints.copilot_api_base = text + "/copilot";
    return std::make_unique<CopilotTestOrigin>(std::move(endpoints));
}

} // namespace quvix::clients::copilot
