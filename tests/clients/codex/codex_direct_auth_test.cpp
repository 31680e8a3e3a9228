// Which Codex providers use Codex's own sign-in, how the login stash is read, and what one
// provider write decides for `auth.json` and the stash.

#include "clients/codex/codex_direct_auth.h"

#include "codex_oauth_fake.h"
#include "live/live_test_support.h"

#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_live_write.h"

namespace quvix::clients::codex {

namespace {

// A ChatGPT login of `subject` in workspace `workspace`.
Json direct_login(const std::string& subject, const std::string& workspace, const std::string& refresh = "r") {
    // `refresh` goes into the access token too, so logins of one subject and workspace can differ
    // in both tokens and still belong to the same account.
    return codex::build_codex_chatgpt_auth_json(workspace, "access-" + refresh, live::test::fake_id_token(subject),
                                                refresh, "2026-01-02T03:04:05.000000000Z");
}

// The id doubles as the name. `meta` is not set here, so a test that needs a binding adds it
// afterwards.
database::dao::Provider direct_provider(const std::string& id, Json settings, std::optional<std::string> category) {
    database::dao::Provider p;
    p.id = id;
    p.name = id;
    p.settingsConfig = std::move(settings);
    p.category = std::move(category);
    return p;
}

} // namespace

// Detection is the stricter question: no row has it true where the first is false. They part on
// cards of the official category, which stay direct with a base URL, a `model_provider` of "acme"
// or an `auth` that is no object, but are not detected.
TEST(CodexDirectProvider, TellsDirectCardsFromApiKeyProviders) {
    const Json empty_auth = Json::object();
    ProviderMeta bound;
    // Shared by several rows to show what a binding outweighs. The key "sk" beside it still gives
    // true for both questions, whereas a `base_url`, or a `config` that is not text, gives false
    // for both.
    bound.authBinding = AuthBinding{AuthBindingSource::ManagedAccount, "codex_oauth", "acct-1"};
    struct Case {
        const char* id;
        Json settings;
        std::optional<std::string> category;
        std::optional<ProviderMeta> meta;
        bool direct;   // is_codex_direct_provider
        bool detected; // detect_codex_direct_provider
    };
    // Blank text counts as unset, so a `baseUrl` of " " does not spoil detection, and " openai "
    // is trimmed before it is compared. A config that does not parse names no route, so
    // `model_provider = [` is still detected.
    const Case cases[] = {
        // The category alone makes a provider direct, whatever its settings; the full test
        // still sees the base URL.
        {"p", Json{{"auth", empty_auth}, {"baseUrl", "https://x.example"}}, "official", {}, true, false},
        {"p", Json{{"auth", empty_auth}, {"baseUrl", " "}}, "official", {}, true, true},
        // A blank key and no binding: direct only for the official category or id.
        {"p", Json{{"auth", {{"OPENAI_API_KEY", " "}}}}, std::nullopt, {}, false, false},
        {"codex-official", Json{{"auth", {{"OPENAI_API_KEY", ""}}}}, std::nullopt, {}, true, true},
        {"codex-official", Json{{"auth", {{"OPENAI_API_KEY", "sk"}}}}, std::nullopt, {}, false, false},
        // model_provider "openai" keeps a card direct; any other names a route of its own.
        {"p", Json{{"auth", empty_auth}, {"config", "model_provider = \" openai \"\n"}}, "official", {}, true, true},
        {"p", Json{{"auth", empty_auth}, {"config", "model_provider = \"acme\"\n"}}, "official", {}, true, false},
        {"p", Json{{"auth", empty_auth}, {"config", "model_provider = ["}}, "official", {}, true, true},
        // A binding makes a card direct unless it names a route or a key of its own.
        {"p", Json{{"auth", {{"OPENAI_API_KEY", "sk"}}}}, std::nullopt, bound, true, true},
        {"p", Json{{"auth", empty_auth}, {"base_url", "https://x"}}, std::nullopt, bound, false, false},
        {"p", Json{{"auth", "x"}}, "official", {}, true, false},
        {"p", Json{{"auth", empty_auth}, {"config", 3}}, std::nullopt, bound, false, false},
    };
    for (const Case& c : cases) {
        auto p = direct_provider(c.id, c.settings, c.category);
        p.meta = c.meta;
        EXPECT_EQ(is_codex_direct_provider(p), c.direct) << c.id << " " << c.settings.dump();
        EXPECT_EQ(detect_codex_direct_provider(p), c.detected) << c.id << " " << c.settings.dump();
    }
}

using CodexLoginStashFile = live::test::TempHome;

// The states of the file are told apart by `version`, `loaded_current` and `unreadable`. A missing
// file and the earlier layout give version 1 with `loaded_current` false, which marks the stash as
// due to be written. A broken file gives version 0 with `loaded_current` true and a reason, so it
// is not marked that way.
TEST_F(CodexLoginStashFile, ReadsMissingBrokenEarlierAndCurrentFiles) {
    const Json card = direct_login("u1", "ws-1");
    const std::filesystem::path path = codex_login_stash_path(engine_dir());

    // Missing: a fresh stash of the card logins, due to be written.
    auto fresh = read_codex_login_stash(engine_dir(), {card, Json{{"OPENAI_API_KEY", "sk"}}}, std::nullopt);
    EXPECT_EQ(fresh.stash.version, 1u);
    EXPECT_FALSE(fresh.stash.loaded_current);
    // Two cards went in and one entry came out: a card with only an API key does not seed the
    // stash. The key joins the token's subject and the workspace.
    EXPECT_EQ(fresh.stash.logins, (std::map<std::string, Json>{{"sub:u1|account:ws-1", card}}));
    EXPECT_EQ(fresh.raw, std::nullopt);

    // Not a stash: empty, as read, with the reason.
    write(path, "{\"logins\": [");
    auto broken = read_codex_login_stash(engine_dir(), {card}, std::nullopt);
    EXPECT_EQ(broken.stash.version, 0u);
    // The card login does not stand in for a broken file, although it does for a missing one.
    EXPECT_TRUE(broken.stash.logins.empty());
    EXPECT_TRUE(broken.stash.loaded_current);
    // The text comes back unchanged even though nothing in it could be used.
    EXPECT_EQ(broken.raw, std::optional<std::string>("{\"logins\": ["));
    ASSERT_TRUE(broken.unreadable);

    // A value of the wrong kind is named without its content, which may be a token.
    write(path, R"({"logins": "tok-\"secret"})");
    auto mistyped = read_codex_login_stash(engine_dir(), {card}, std::nullopt);
    ASSERT_TRUE(mistyped.unreadable);
    // The value contains an escaped quote, so masking that stopped at the first quote would leave
    // "secret" in the message.
    EXPECT_EQ(mistyped.unreadable->find("secret"), std::string::npos) << *mistyped.unreadable;
    EXPECT_NE(mistyped.unreadable->find("invalid type: string \"***\""), std::string::npos) << *mistyped.unreadable;

    // `{}` is the earlier layout: converted, so it is written again.
    write(path, "{}");
    auto earlier = read_codex_login_stash(engine_dir(), {card}, std::nullopt);
    EXPECT_EQ(earlier.stash.version, 1u);
    EXPECT_FALSE(earlier.stash.loaded_current);
    EXPECT_FALSE(earlier.unreadable);

    write(path, R"({"logins":{"k":{"OPENAI_API_KEY":"sk"}},"last":"k","version":1})");
    auto current = read_codex_login_stash(engine_dir(), {card}, std::nullopt);
    EXPECT_TRUE(current.stash.loaded_current);
    // `last` holds the key of an entry, not a login.
    EXPECT_EQ(current.stash.last, std::optional<std::string>("k"));
    // Still one entry: the card login passed in is not added to a stash that already has the
    // current layout.
    EXPECT_EQ(current.stash.logins.size(), 1u);
}

// Each row gives the kind of target, what it wants in auth.json, what is there now and the stash,
// and expects an action, the login to write and the stash afterwards. No home directory is set up,
// since everything the decision needs comes in the context.
TEST(CodexDirectAuthDecision, WhatBecomesOfAuthJsonAndTheStash) {
    using Kind = CodexDirectAuthPlanKind;
    using Action = CodexAuthFileAction;
    const Json user = direct_login("u1", "ws-1");
    // As a card login this is written only from a stash that holds it. With `holding_user` and no
    // auth.json the user's login is written instead, and with an empty stash the user's stays. As
    // a managed account's login it is written even though the stash is empty.
    const Json other = direct_login("u2", "ws-2");
    // The same key is listed in `provider_keys` below, which marks it as a provider's own: it is
    // removed or overwritten but not stashed.
    const Json provider_key = {{"OPENAI_API_KEY", "sk-provider"}};
    const Json own_key = {{"OPENAI_API_KEY", "sk-mine"}};
    const std::string user_key = "sub:u1|account:ws-1";
    const std::string other_key = "sub:u2|account:ws-2";

    codex::LoginStash empty;
    empty.version = 1;
    // Marks the stash as already current, so that it is written only when a decision changes it.
    // Otherwise `stash_written` could not tell the rows apart.
    empty.loaded_current = true;
    codex::LoginStash holding_other = empty;
    holding_other.logins = {{other_key, other}};
    // Names the login that an empty card brings back. In the swap row `other` moves from the stash
    // to auth.json, the user's login takes its place in the stash, and `last` becomes `user_key`.
    holding_other.last = other_key;
    codex::LoginStash holding_user = empty;
    holding_user.logins = {{user_key, user}};
    holding_user.last = user_key;

    struct Case {
        const char* name;
        Kind kind;
        // `{}` makes a null value, used where the target brings nothing of its own. It differs
        // from `Json::object()`, which is a card without a login.
        Json payload;
        // Keeps the user's own login in auth.json when an API key provider takes over. It does not
        // hold back the removal of a provider's key or of an owned login.
        bool preserve;
        // No value means there is no auth.json, and a JSON null means one that does not parse. For
        // an API key provider the first needs no action and the second is removed.
        std::optional<Json> live;
        // True when the login in auth.json belongs to a managed account. It is then removed
        // without a copy in the stash, where the same login unowned would be stashed or kept.
        bool owned;
        codex::LoginStash stash;
        Action action;
        // Set only in rows whose action is Write.
        std::optional<Json> written;
        std::map<std::string, Json> logins_after; // compared when the stash is written
        std::optional<std::string> last_after;
        bool stash_written;
        // In these rows this is true exactly when auth.json holds a login or key afterwards: Keep
        // gives true with the user's login in place and false when there was no file.
        bool requires_auth;
    };
    // clang-format off
    const Case cases[] = {
        {"api key, preserve off: the login is stashed and auth.json goes",
         Kind::ApiKeyProvider, {}, false, user, false, empty, Action::Remove, {}, {{user_key, user}}, user_key, true, false},
        {"api key, preserve on: nothing moves",
         Kind::ApiKeyProvider, {}, true, user, false, empty, Action::Keep, {}, {}, {}, false, true},
        {"api key left by another provider goes, unstashed",
         Kind::ApiKeyProvider, {}, true, provider_key, false, empty, Action::Remove, {}, {}, {}, false, false},
        {"a managed account's login is removed, never stashed",
         Kind::ApiKeyProvider, {}, true, user, true, empty, Action::Remove, {}, {}, {}, false, false},
        {"api key with no auth.json",
         Kind::ApiKeyProvider, {}, false, std::nullopt, false, empty, Action::Keep, {}, {}, {}, false, false},
        {"auth.json that is not JSON is removed for an API key",
         Kind::ApiKeyProvider, {}, false, Json(nullptr), false, empty, Action::Remove, {}, {}, {}, false, false},
        {"api key card without an endpoint brings its key back",
         Kind::ApiKeyProvider, own_key, false, provider_key, false, empty, Action::Write, own_key, {}, {}, false, true},
        {"api key card without an endpoint stashes the user's login for its key",
         Kind::ApiKeyProvider, own_key, false, user, false, empty, Action::Write, own_key, {{user_key, user}}, user_key, true, true},
        {"api key card without an endpoint leaves a login the user keeps",
         Kind::ApiKeyProvider, own_key, true, user, false, empty, Action::Keep, {}, {}, {}, false, true},
        {"empty card brings back the last login",
         Kind::CardLogin, Json::object(), false, std::nullopt, false, holding_other, Action::Write, other, {}, {}, true, true},
        {"empty card keeps the login Codex holds",
         Kind::CardLogin, Json::object(), false, user, false, holding_other, Action::Keep, {}, {}, {}, false, true},
        {"card login swaps places with the user's",
         Kind::CardLogin, other, false, user, false, holding_other, Action::Write, other, {{user_key, user}}, user_key, true, true},
        {"card login of an account never signed in here: this device's last login comes back",
         Kind::CardLogin, other, false, std::nullopt, false, holding_user, Action::Write, user, {}, {}, true, true},
        {"card login not stashed: the user's stays",
         Kind::CardLogin, other, false, user, false, empty, Action::Keep, {}, {}, {}, false, true},
        {"card with an API key writes it and stashes the user's login",
         Kind::CardLogin, own_key, false, user, false, empty, Action::Write, own_key, {{user_key, user}}, user_key, true, true},
        {"empty card without anything to restore removes a provider key",
         Kind::CardLogin, Json::object(), false, provider_key, false, empty, Action::Remove, {}, {}, {}, false, false},
        {"managed account replaces the user's login, which is stashed",
         Kind::ManagedAccount, other, false, user, false, empty, Action::Write, other, {{user_key, user}}, user_key, true, true},
        {"no target removes only an owned login",
         Kind::NoTarget, {}, false, user, true, empty, Action::Remove, {}, {}, {}, false, false},
        {"no target keeps the user's",
         Kind::NoTarget, {}, false, user, false, empty, Action::Keep, {}, {}, {}, false, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        CodexDirectAuthContext context;
        context.stash = c.stash;
        context.kind = c.kind;
        context.payload = c.payload;
        context.preserve = c.preserve;
        context.provider_keys = {"sk-provider"};
        context.live_auth = c.live;
        context.owned = c.owned;
        auto decision = decide_codex_direct_auth(context);
        EXPECT_EQ(decision.action, c.action) << c.name;
        EXPECT_EQ(decision.auth, c.written) << c.name;
        EXPECT_EQ(decision.requires_openai_auth, c.requires_auth) << c.name;
        // Fatal because the optional is dereferenced below. A mismatch ends the whole test, so the
        // rows after it are not run.
        ASSERT_EQ(decision.stash_to_write.has_value(), c.stash_written) << c.name;
        if (c.stash_written) { // a login put back leaves the stash, and `last` with it
            EXPECT_EQ(decision.stash_to_write->logins, c.logins_after) << c.name;
            EXPECT_EQ(decision.stash_to_write->last, c.last_after) << c.name;
        }
    }
}

TEST(CodexDirectAuthDecision, StashUpkeep) {
    const Json a = {{"OPENAI_API_KEY", "sk-a"}};
    const Json b = {{"OPENAI_API_KEY", "sk-b"}};
    // Two logins with only an API key share the key "api-key": the second replaces the first.
    CodexDirectAuthContext context;
    context.stash.version = 1;
    context.stash.loaded_current = true;
    context.kind = CodexDirectAuthPlanKind::ApiKeyProvider;
    // No `provider_keys` are given, so this bare key is not taken for a provider's and goes into
    // the stash.
    context.live_auth = a;
    auto first = decide_codex_direct_auth(context);
    // Passes the first result on, so that the entry for "sk-a" is there when "sk-b" arrives. The
    // lookup is by key alone, and the older value is not kept.
    context.stash = *first.stash_to_write;
    context.live_auth = b;
    auto second = decide_codex_direct_auth(context);
    EXPECT_EQ(second.stash_to_write->logins, (std::map<std::string, Json>{{"api-key", b}}));

    // Leaving a card whose login went back into auth.json, now gone: its stale entry leaves
    // the stash and `last` is forgotten.
    const Json card = direct_login("u3", "ws-3");
    CodexDirectAuthContext leaving;
    leaving.stash.version = 1;
    leaving.stash.loaded_current = true;
    leaving.stash.logins = {{"sub:u3|account:ws-3", card}, {"api-key", a}};
    leaving.stash.last = "api-key";
    leaving.kind = CodexDirectAuthPlanKind::ApiKeyProvider;
    // The entry to drop is found from this login, whose subject and workspace give
    // "sub:u3|account:ws-3". `live_auth` is left unset, as auth.json no longer exists.
    leaving.previous_card_login = card;
    auto cleaned = decide_codex_direct_auth(leaving);
    ASSERT_TRUE(cleaned.stash_to_write);
    EXPECT_EQ(cleaned.stash_to_write->logins, (std::map<std::string, Json>{{"api-key", a}}));
    // Forgotten although the entry it named, "api-key", is still in the stash.
    EXPECT_EQ(cleaned.stash_to_write->last, std::nullopt);

    // A fresh stash is written even when it stays empty.
    CodexDirectAuthContext fresh;
    // `loaded_current` keeps its default here. With no target and no auth.json there is nothing to
    // move, so the write comes from that flag and not from a changed entry.
    fresh.stash.version = 1;
    fresh.kind = CodexDirectAuthPlanKind::NoTarget;
    EXPECT_TRUE(decide_codex_direct_auth(fresh).stash_to_write);
}

} // namespace quvix::clients::codex
