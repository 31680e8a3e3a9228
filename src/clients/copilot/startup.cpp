#include "clients/copilot/startup.h"

#include <string>

#include "app/application.h"
#include "clients/copilot/signin/copilot_auth.h"
#include "clients/copilot/signin/copilot_hooks.h"
#include "clients/shared/signin/sign_in_state.h"

namespace quvix::clients::copilot {

namespace {

class CopilotTestOrigin final : public TestOriginScope {
  public:
    explicit CopilotTestOrigin(signin::CopilotEndpoints endpoints) : m_scope(std::move(endpoints)) {}

  private:
    signin::ScopedCopilotEndpoints m_scope;
};

} // namespace

void register_copilot_sign_in_state(app::Application& app, const app::AppState&,
                                    const std::filesystem::path& data_dir) {
    shared::signin::manage_sign_in_state(app, "CopilotAuthManager", signin::create_copilot_auth_manager(data_dir),
                                         &signin::copilot_account_readers);
}

void flush_copilot_sign_in_state(app::Application& app) {
    shared::signin::save_sign_in_store_at_exit<signin::CopilotAuthState>(app);
}

std::unique_ptr<TestOriginScope> point_copilot_sign_in_at_test_origin(std::string_view origin) {
    auto endpoints = signin::copilot_endpoints();
    const std::string text(origin);
    endpoints.github_domain = text.substr(text.find("://") + 3);
    endpoints.github_api_base = text + "/api";
    endpoints.copilot_api_base = text + "/copilot";
    return std::make_unique<CopilotTestOrigin>(std::move(endpoints));
}

} // namespace quvix::clients::copilot
