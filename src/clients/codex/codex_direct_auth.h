#pragma once
// What a Codex provider write does to Codex's one sign-in in `auth.json`, and the login stash
// (`codex-login-stash.json` in the data directory) that keeps the logins a write replaced so
// that choosing a direct card again can put them back.
//
// Direct providers use Codex's own sign-in (the official card, cards that carry a ChatGPT
// login, cards bound to a managed account); every other Codex provider is an API-key provider
// whose key travels in `config.toml` (in `auth.json` when its route names no endpoint and
// Codex stays on OpenAI's own, as a home's own API key does). Switching between the two kinds
// must never lose a login the user made: it is stashed under its identity key before
// `auth.json` changes.
//
// Nothing here touches a file except the stash read; the decision is carried out by the
// Codex live write inside its one live operation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/codex/login_stash.h"
#include "core/codec/json.h"

namespace quvix::clients::codex {

inline constexpr const char* kCodexLoginStashFileName = "codex-login-stash.json";

// `codex-login-stash.json` in the application's data directory.
std::filesystem::path codex_login_stash_path(const std::filesystem::path& data_dir);

struct CodexLoginStashRead {
    codex::LoginStash stash;
    std::optional<std::string> raw;        // the file's bytes, when it could be read
    std::optional<std::string> unreadable; // why a present file is not a stash
};

// A missing or unreadable file gives a fresh stash of the card logins (to be written); a file
// that is not a stash reads as empty with the reason, after a warning; a stash of the earlier
// layout is converted.
CodexLoginStashRead read_codex_login_stash(const std::filesystem::path& data_dir, const std::vector<Json>& card_logins,
                                           const std::optional<Json>& live_auth);

enum class CodexDirectAuthPlanKind : std::uint8_t { ApiKeyProvider, NoTarget, CardLogin, ManagedAccount };

struct CodexDirectAuthContext {
    codex::LoginStash stash;
    CodexDirectAuthPlanKind kind = CodexDirectAuthPlanKind::NoTarget;
    // The card's `auth` (a direct card, or an API-key card that keeps its key in auth.json),
    // or the managed account's login.
    Json payload = Json::object();
    bool preserve = false; // keep the user's login for an API-key provider
    std::vector<std::string> provider_keys;
    std::optional<Json> live_auth; // null: present but not JSON
    std::optional<Json> previous_card_login;
    bool owned = false; // the live login is the target's or the outgoing managed account's
};

enum class CodexAuthFileAction : std::uint8_t { Keep, Write, Remove };

struct CodexDirectAuthDecision {
    CodexAuthFileAction action = CodexAuthFileAction::Keep;
    std::optional<Json> auth; // the object written for `Write`
    std::optional<codex::LoginStash> stash_to_write;
    bool requires_openai_auth = false;
};

CodexDirectAuthDecision decide_codex_direct_auth(CodexDirectAuthContext context);

} // namespace quvix::clients::codex
