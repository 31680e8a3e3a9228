#include "clients/grokbuild/startup.h"

#include <string>

#include "app/application.h"
#include "clients/grokbuild/signin/xai_hooks.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "clients/shared/signin/sign_in_state.h"
#include "platform/known_folders.h"

namespace quvix::clients::grokbuild {

void register_xai_sign_in_state(app::Application& app, const app::AppState&, const std::filesystem::path& data_dir) {
    shared::signin::manage_sign_in_state(app, "XaiOAuthManager", signin::create_xai_oauth_manager(data_dir),
                                         &signin::xai_account_readers);
}

void flush_xai_sign_in_state(app::Application& app) {
    shared::signin::save_sign_in_store_at_exit<signin::XaiOAuthState>(app);
}

} // namespace quvix::clients::grokbuild
