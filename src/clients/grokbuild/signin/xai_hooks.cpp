#include "clients/grokbuild/signin/xai_hooks.h"

#include "clients/grokbuild/signin/xai_oauth.h"

namespace quvix::clients::grokbuild::signin {

shared::signin::XaiAccountReaders xai_account_readers(std::shared_ptr<XaiOAuthState> state) {
    shared::signin::XaiAccountReaders readers;
    auto manager = state->manager;
    readers.lock = state->lock;
    readers.default_account = [manager] { return manager->store().resolve_xai_default_account_id(); };
    readers.access_token = [manager](std::string_view account) -> std::expected<std::string, std::string> {
        auto token = manager->protocol().get_xai_access_token(std::string(account));
        if (!token) return std::unexpected(token.error().display());
        return *token;
    };
    return readers;
}

} // namespace quvix::clients::grokbuild::signin
