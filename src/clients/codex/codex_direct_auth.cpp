#include "clients/codex/codex_direct_auth.h"

#include <algorithm>

#include "clients/codex/codex_auth.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "live/live_engine.h"

namespace quvix::clients::codex {

namespace cc = codex;

namespace {

constexpr const char* kStashLogTarget = "quvix_lib::services::provider::codex_direct";

// The stash's own two moves. Stashing a login replaces an entry of the same identity and
// makes it the last one; taking one out forgets `last` when it named it.
void direct_stash_login(cc::LoginStash& stash, const Json& login) {
    std::string key = cc::codex_auth_identity_key(login);
    stash.logins.insert_or_assign(key, login);
    stash.last = std::move(key);
}

std::optional<Json> direct_take_login(cc::LoginStash& stash, const std::string& key) {
    auto found = stash.logins.find(key);
    if (found == stash.logins.end()) return std::nullopt;
    Json login = std::move(found->second);
    stash.logins.erase(found);
    if (stash.last == key) stash.last.reset();
    return login;
}

// The reader quotes a string of the wrong type in its message; in this file such a string may
// be a token, so it never reaches a log line or an error.
std::string direct_masked_reason(std::string reason) {
    static constexpr std::string_view kQuoted = "string \"";
    for (std::size_t at = reason.find(kQuoted); at != std::string::npos; at = reason.find(kQuoted, at + 1)) {
        std::size_t open = at + kQuoted.size();
        std::size_t close = open;
        while (close < reason.size() && reason[close] != '"') close += reason[close] == '\\' ? 2 : 1;
        if (close >= reason.size()) break;
        reason.replace(open, close - open, "***");
    }
    return reason;
}

bool direct_is_provider_key(const std::vector<std::string>& keys, const Json& live) {
    if (!cc::codex_auth_is_api_key_only(live)) return false;
    auto key = cc::get_codex_auth_openai_api_key(live);
    return key && std::find(keys.begin(), keys.end(), *key) != keys.end();
}

} // namespace

std::filesystem::path codex_login_stash_path(const std::filesystem::path& data_dir) {
    return data_dir / kCodexLoginStashFileName;
}

CodexLoginStashRead read_codex_login_stash(const std::filesystem::path& data_dir, const std::vector<Json>& card_logins,
                                           const std::optional<Json>& live_auth) {
    const std::filesystem::path path = codex_login_stash_path(data_dir);
    CodexLoginStashRead out;
    auto bytes = live::read_file_if_exists(core::text::path_to_utf8(path));
    if (!bytes || !*bytes) {
        // A file that cannot be read counts as missing: the fresh stash is then due to be
        // written, and the write's own read of the file refuses it, so it is never replaced.
        out.stash = cc::build_codex_login_stash(card_logins);
        return out;
    }
    out.raw = **bytes;
    auto parsed = core::codec::read_text_as<cc::LoginStash>(*out.raw);
    if (!parsed) {
        out.unreadable = direct_masked_reason(parsed.error().text());
        core::log::live_logger(kStashLogTarget)
            ->warn("Codex 登录暂存 {} 无法解析: {}", core::text::path_to_utf8(path), *out.unreadable);
        out.stash = cc::LoginStash{};
        out.stash.loaded_current = true;
        return out;
    }
    out.stash = cc::normalize_codex_login_stash(std::move(*parsed), card_logins, live_auth);
    return out;
}

namespace {

void direct_write_auth(CodexDirectAuthDecision& decision, Json auth) {
    decision.action = CodexAuthFileAction::Write;
    decision.auth = std::move(auth);
}

void direct_keep_or_remove(CodexDirectAuthDecision& decision, bool remove) {
    decision.action = remove ? CodexAuthFileAction::Remove : CodexAuthFileAction::Keep;
}

// The previous card's login went back into auth.json when that card was chosen; with no
// login of the user's there now, its stash entry is stale.
void direct_forget_stale_card_login(const CodexDirectAuthContext& context, bool user_login, cc::LoginStash& stash) {
    if (user_login || !context.previous_card_login || context.owned) return;
    const Json& previous = *context.previous_card_login;
    if (cc::codex_auth_has_account_credentials(previous))
        (void)direct_take_login(stash, cc::codex_auth_identity_key(previous));
    else if (stash.last)
        (void)direct_take_login(stash, std::string(*stash.last));
    stash.last.reset();
}

// A card whose key Codex reads from auth.json (payload set) brings it along, unless the user
// asked to keep a login of their own there.
void direct_decide_api_key_provider(const CodexDirectAuthContext& context, const std::optional<Json>& user_login,
                                    bool managed, cc::LoginStash& stash, CodexDirectAuthDecision& decision) {
    const bool own_key = cc::get_codex_auth_openai_api_key(context.payload).has_value();
    if (user_login && !context.preserve && !(own_key && *user_login == context.payload))
        direct_stash_login(stash, *user_login);
    if (own_key && !(user_login && context.preserve))
        direct_write_auth(decision, context.payload);
    else
        direct_keep_or_remove(decision, managed || (!context.preserve && context.live_auth.has_value()));
}

void direct_decide_card_login(const CodexDirectAuthContext& context, const std::optional<Json>& user_login,
                              bool managed, cc::LoginStash& stash, CodexDirectAuthDecision& decision) {
    const Json& payload = context.payload;
    if (cc::get_codex_auth_openai_api_key(payload) && !cc::codex_auth_has_account_credentials(payload)) {
        if (user_login && *user_login != payload) direct_stash_login(stash, *user_login);
        direct_write_auth(decision, payload);
        return;
    }
    std::optional<std::string> card_key;
    if (cc::codex_auth_has_account_credentials(payload)) card_key = cc::codex_auth_identity_key(payload);
    if (user_login) {
        if (!card_key || cc::codex_auth_identity_key(*user_login) == *card_key) {
            direct_keep_or_remove(decision, false);
            return;
        }
        if (auto taken = direct_take_login(stash, *card_key)) {
            direct_stash_login(stash, *user_login);
            direct_write_auth(decision, std::move(*taken));
        } else {
            direct_keep_or_remove(decision, false);
        }
        return;
    }
    std::optional<Json> taken;
    if (card_key) taken = direct_take_login(stash, *card_key);
    // A card whose account has no login on this device (its card came with another
    // device's database) gives back this device's latest login rather than none: a
    // sign-in belongs to the device, never to the card.
    if (!taken && stash.last) taken = direct_take_login(stash, std::string(*stash.last));
    if (taken)
        direct_write_auth(decision, std::move(*taken));
    else
        direct_keep_or_remove(decision, managed);
}

bool direct_requires_openai_auth(const CodexDirectAuthDecision& decision, const std::optional<Json>& user_login) {
    switch (decision.action) {
    case CodexAuthFileAction::Remove:
        return false;
    case CodexAuthFileAction::Keep:
        return user_login && cc::codex_auth_has_active_login(*user_login);
    case CodexAuthFileAction::Write:
        return cc::codex_auth_has_active_login(*decision.auth);
    }
    return decision.requires_openai_auth;
}

} // namespace

CodexDirectAuthDecision decide_codex_direct_auth(CodexDirectAuthContext context) {
    using Kind = CodexDirectAuthPlanKind;
    const cc::LoginStash as_read = context.stash;
    cc::LoginStash& stash = context.stash;
    const std::optional<Json>& live = context.live_auth;

    const bool managed = context.owned || (live && direct_is_provider_key(context.provider_keys, *live));
    std::optional<Json> user_login;
    if (live && !managed && cc::codex_auth_json_has_any_credential(*live)) user_login = *live;
    direct_forget_stale_card_login(context, user_login.has_value(), stash);

    CodexDirectAuthDecision decision;
    switch (context.kind) {
    case Kind::ApiKeyProvider:
        direct_decide_api_key_provider(context, user_login, managed, stash, decision);
        break;
    case Kind::NoTarget:
        direct_keep_or_remove(decision, context.owned);
        break;
    case Kind::CardLogin:
        direct_decide_card_login(context, user_login, managed, stash, decision);
        break;
    case Kind::ManagedAccount:
        if (user_login) direct_stash_login(stash, *user_login);
        direct_write_auth(decision, context.payload);
        break;
    }
    decision.requires_openai_auth = direct_requires_openai_auth(decision, user_login);
    if (!(as_read.loaded_current && stash == as_read)) decision.stash_to_write = std::move(stash);
    return decision;
}

} // namespace quvix::clients::codex
