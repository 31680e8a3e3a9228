#include "clients/grokbuild/startup.h"

#include <string>

#include "app/application.h"
#include "clients/grokbuild/signin/xai_hooks.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "clients/shared/signin/sign_in_state.h"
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

void register_xai_sign_in_state(app::Application& app, const app::AppState&, const std::filesystem::path& data_dir) {
    shared::signin::manage_sign_in_state(app, "XaiOAuthManager", signin::create_xai_oauth_manager(data_dir),
                                         &signin::xai_account_readers);
}

void flush_xai_sign_in_state(app::Application& app) {
    shared::signin::save_sign_in_store_at_exit<signin::XaiOAuthState>(app);
}

std::unique_ptr<TestOriginScope> point_xai_sign_in_at_test_origin(std::string_view origin) {
    auto issuer = platform::env_var_lossy("QUVIX_TEST_XAI_ISSUER");
    if (!issuer || issuer->empty()) return nullptr;
    auto endpoints = signin::xai_endpoints();
    endpoints.issuer_host = *issuer;
    endpoints.api_base = std::string(origin) + "/v1";
    return std::make_unique<XaiTestOrigin>(std::move(endpoints));
}

} // namespace quvix::clients::grokbuild
