// The Kimi Code device sign-in: start, poll (admission, attempt, settling, completion) and
// cancel over the one pending slot, and where a completed sign-in is stored.

#include <array>
#include <random>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/kimi/official_accounts.h"
#include "clients/kimi/paths.h"
#include "clients/kimi/provider_settings.h"
#include "clients/kimi/signin/kimi_internal.h"
#include "clients/shared/signin/oauth_form.h"
#include "core/log/logging.h"
#include "core/text/random.h"
#include "core/text/uuid.h"
#include "network/url.h"
#include "settings/store.h"

namespace quvix::clients::kimi::signin {

using clients::shared::signin::form_urlencode;

namespace ck = clients::kimi;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKimiDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

auto kimi_signin_log() { return core::log::log_target("quvix_lib::services::kimi_oauth"); }

std::string kimi_flow_uuid() { return core::text::unique_uuid_v4(); }

// A new account's provider is named in the page's language: "Kimi 订阅" for Chinese.
bool kimi_chinese_labels(const KimiOAuthState& state) {
    try {
        std::string language;
        if (state.options.interface_language)
            language = state.options.interface_language();
        else
            language = settings::with_settings([](const settings::AppSettings& s) {
                           return s.language;
                       }).value_or(std::string());
        return language == "zh" || language == "zh-TW";
    } catch (...) {
        return false;
    }
}

KimiSignInProgress kimi_waiting(std::uint64_t interval) { return {false, interval, std::nullopt}; }
KimiSignInProgress kimi_ended(std::string word) { return {false, 0, std::move(word)}; }

// The outcome of a poll's attempt, before it settles.
struct KimiAttempt {
    enum class Kind : std::uint8_t { Waiting, Ended, Failed, Done };
    Kind kind = Kind::Waiting;
    std::string text; // Ended: the word; Failed: the message
    KimiModelCatalogue models;
};

KimiAttempt kimi_failed(std::string text) { return {KimiAttempt::Kind::Failed, std::move(text), {}}; }

KimiAttempt kimi_attempt(const KimiOAuthState& state, KimiPendingSignIn& copy) {
    const auto now = kimi_monotonic_now(state);
    copy.next_poll_at = now + std::chrono::seconds(copy.interval);
    if (!copy.credentials) {
        const auto settings = ck::kimi_sign_in_settings();
        auto read =
            send_kimi_request(state,
                              kimi_post_request(copy.endpoints.oauth_host, "/api/oauth/token", copy.device_id,
                                                form_urlencode({{"client_id", settings.client_id},
                                                                {"device_code", copy.device_code},
                                                                {"grant_type", std::string(kKimiDeviceGrant)}})),
                              "Kimi token request failed", copy.endpoints.oauth_host);
        if (!read) return kimi_failed(read.error());
        if (read->status == 200) {
            auto credentials = ck::build_kimi_credentials(read->body, kimi_unix_now(state));
            if (!credentials) return kimi_failed(credentials.error());
            copy.credentials = std::move(*credentials);
        } else {
            const Json* error = read->body.is_object() && read->body.contains("error") ? &read->body["error"] : nullptr;
            const std::string word = error && error->is_string() ? error->get<std::string>() : std::string();
            if (word == "authorization_pending") return {};
            if (word == "slow_down") {
                copy.interval += 5;
                copy.next_poll_at = now + std::chrono::seconds(copy.interval);
                return {};
            }
            if (word == "expired_token") return {KimiAttempt::Kind::Ended, "expired", {}};
            if (word == "access_denied") return {KimiAttempt::Kind::Ended, "denied", {}};
            return kimi_failed(fmt::format("Kimi token request failed (HTTP {})", read->status));
        }
    }
    auto access = ck::require_kimi_string_field(*copy.credentials, "access_token");
    if (!access) return kimi_failed(access.error());
    if (!copy.identity) {
        if (auto identity = lookup_kimi_account_identity(state, copy.endpoints.base_url, *access, copy.device_id)) {
            copy.identity = std::move(*identity);
            refresh_kimi_account_identities(state, copy.kimi_home, copy.account_store_path);
        }
    }
    auto models = discover_kimi_models(state, copy.endpoints.base_url, *access, copy.device_id);
    if (!models) return kimi_failed(models.error());
    return {KimiAttempt::Kind::Done, {}, std::move(*models)};
}

// Whether a provider of Kimi Code's configuration already holds this account: a signed-in
// Kimi provider of the wanted region that the store ties to the same user, or that carries the
// id or the credential key this account would be given.
std::optional<std::string> kimi_oauth_provider_match(const std::string& name, const Json& settings, KimiRegion region,
                                                     const std::map<std::string, KimiIdentity>& accounts,
                                                     std::string_view user_id, std::string_view candidate_id,
                                                     std::string_view candidate_key) {
    Json wrapped = Json::object();
    wrapped["provider"] = settings;
    if (!ck::is_kimi_oauth_provider_config(wrapped)) return std::nullopt;
    if (ck::detect_kimi_provider_region(settings) != region) return std::nullopt;
    auto stored = accounts.find(name);
    if (stored != accounts.end() && stored->second.user_id == user_id) return name;
    if (name == candidate_id) return name;
    const Json& key = wrapped["provider"]["oauth"]["key"];
    if (key.is_string() && key.get_ref<const std::string&>() == candidate_key) return name;
    return std::nullopt;
}

// Where a completed sign-in goes (the account known or not).
KimiResult<ck::KimiSignInTarget> resolve_kimi_sign_in_target(const KimiPendingSignIn& pending, bool chinese_labels) {
    const fs::path& home = pending.kimi_home;
    if (!pending.identity) {
        if (pending.start_target)
            return ck::KimiSignInTarget{pending.start_target->first, pending.start_target->second};
        return ck::allocate_kimi_provider_slot(home, kimi_flow_uuid(), pending.endpoints, std::nullopt, chinese_labels);
    }
    const auto& identity = *pending.identity;
    const KimiRegion region = pending.endpoints.oauth_host == ck::kimi_sign_in_settings().global_oauth_host
                                  ? KimiRegion::Global
                                  : KimiRegion::MainlandCn;
    auto config = ck::read_kimi_code_config(home);
    if (!config) return std::unexpected(config.error());
    const KimiAccountStore store = load_kimi_account_store(pending.account_store_path);
    const std::string suffix = ck::kimi_account_hash(region, identity.user_id);
    const std::string candidate_id = std::string(ck::kKimiOwnedCredentialPrefix) + suffix;
    const std::string candidate_key = "oauth/" + candidate_id;
    if (auto providers = config->find("providers"); providers != config->end() && providers->is_object()) {
        for (auto it = providers->cbegin(); it != providers->cend(); ++it) {
            if (!kimi_oauth_provider_match(it.key(), *it, region, store.accounts, identity.user_id, candidate_id,
                                           candidate_key))
                continue;
            auto found = ck::kimi_endpoints_of_provider(home, it.key());
            if (!found) return std::unexpected(found.error());
            return ck::KimiSignInTarget{it.key(), std::move(found->second)};
        }
    }
    if (pending.start_target) {
        auto stored = store.accounts.find(pending.start_target->first);
        if (stored == store.accounts.end() || stored->second.user_id == identity.user_id)
            return ck::KimiSignInTarget{pending.start_target->first, pending.start_target->second};
    }
    return ck::allocate_kimi_provider_slot(home, suffix, pending.endpoints, identity.nickname, chinese_labels);
}

// Completion under the slot mutex: the files of Kimi Code, then the account store.
KimiResult<void> complete_kimi_sign_in(const KimiOAuthState& state, const KimiPendingSignIn& pending,
                                       const KimiModelCatalogue& catalogue) {
    auto target = resolve_kimi_sign_in_target(pending, kimi_chinese_labels(state));
    if (!target) return std::unexpected(target.error());
    auto path = ck::resolve_kimi_credentials_path(pending.kimi_home, target->reference);
    if (!path) return std::unexpected(path.error());
    if (auto checked = ck::check_kimi_credentials_target(pending.kimi_home, *path); !checked)
        return std::unexpected(checked.error());
    const std::string name = ck::credential_file_stem(*path);
    const auto label = pending.identity ? pending.identity->nickname : std::nullopt;
    const auto models = rebase_kimi_models_for_provider(catalogue, target->provider_id, name, label);
    ck::KimiOfficialModels official;
    official.reserve(models.size());
    for (const auto& [key, entry] : models) official.emplace_back(key, kimi_model_entry_json(entry));
    auto applied = ck::apply_kimi_official_models(pending.kimi_home, target->provider_id, *path,
                                                  ck::kimi_credentials_text(*pending.credentials),
                                                  pending.endpoints.base_url, target->reference, official);
    if (!applied) return std::unexpected(format_app_error(applied.error()));
    if (pending.identity) {
        KimiIdentity identity = *pending.identity;
        identity.token = ck::kimi_token_fingerprint(*pending.credentials);
        if (auto stored = upsert_kimi_account(pending.account_store_path, target->provider_id, identity); !stored)
            kimi_signin_log()->warn("[KimiOAuth] account store not updated: {}", stored.error());
    }
    kimi_signin_log()->info("[KimiOAuth] signed in to provider {}", target->provider_id);
    return {};
}

} // namespace

fs::path kimi_account_store_path(const KimiOAuthState& state) {
    return state.account_store_path ? *state.account_store_path : default_kimi_account_store_path();
}

Json kimi_sign_in_start_json(const KimiSignInStart& start) {
    static const core::codec::RecordCodec<KimiSignInStart> codec = [] {
        using R = KimiSignInStart;
        core::codec::RecordCodec<R> c("KimiOAuthStartResult");
        c.required("flowId", &R::flow_id)
            .required("userCode", &R::user_code)
            .required("verificationUri", &R::verification_uri)
            .required("expiresIn", &R::expires_in)
            .required("interval", &R::interval);
        return c;
    }();
    return codec.write(start);
}

Json kimi_sign_in_progress_json(const KimiSignInProgress& progress) {
    static const core::codec::RecordCodec<KimiSignInProgress> codec = [] {
        using R = KimiSignInProgress;
        core::codec::RecordCodec<R> c("KimiOAuthPollResult");
        c.required("authenticated", &R::authenticated).required("interval", &R::interval).optional("ended", &R::ended);
        return c;
    }();
    return codec.write(progress);
}

KimiResult<KimiSignInStart> kimi_oauth_start(KimiOAuthState& state, std::string_view region_text,
                                             const std::optional<std::string>& account_id) {
    const auto region = ck::parse_kimi_region(region_text);
    if (!region) return std::unexpected(fmt::format("Unknown Kimi region: {}", region_text));
    const fs::path home = ck::get_kimi_code_home_dir();
    KimiRegionEndpoints endpoints = ck::kimi_region_endpoints(*region);
    std::optional<std::pair<std::string, Json>> start_target;
    if (account_id) {
        auto found = ck::kimi_endpoints_of_provider(home, *account_id);
        if (!found) return std::unexpected(found.error());
        endpoints = std::move(found->first);
        start_target.emplace(*account_id, std::move(found->second));
    }

    std::lock_guard lock(*state.slot_mutex);
    state.slot->reset();
    auto device_id = ck::load_kimi_device_id(home);
    if (!device_id) return std::unexpected(device_id.error());
    const auto settings = ck::kimi_sign_in_settings();
    auto read = send_kimi_request(state,
                                  kimi_post_request(endpoints.oauth_host, "/api/oauth/device_authorization", *device_id,
                                                    form_urlencode({{"client_id", settings.client_id}})),
                                  "Kimi authorization request failed", endpoints.oauth_host);
    if (!read) return std::unexpected(read.error());
    if (read->status != 200)
        return std::unexpected(fmt::format("Kimi device authorization failed (HTTP {})", read->status));
    const Json& body = read->body;
    auto device_code = ck::require_kimi_string_field(body, "device_code");
    if (!device_code) return std::unexpected(device_code.error());
    auto user_code = ck::require_kimi_string_field(body, "user_code");
    if (!user_code) return std::unexpected(user_code.error());
    std::optional<std::string> link;
    for (const char* member : {"verification_uri_complete", "verification_uri"})
        if (!link && body.is_object() && body.contains(member) && body[member].is_string())
            link = body[member].get<std::string>();
    if (!link) return std::unexpected(std::string("Kimi response missing verification URI"));
    auto parsed = network::parse_url(*link);
    if (!parsed || parsed->scheme != "https" || !parsed->has_host())
        return std::unexpected(std::string("Invalid Kimi verification URL"));
    auto expires_in = ck::read_kimi_seconds_field(body, "expires_in", 600);
    if (!expires_in) return std::unexpected(expires_in.error());
    auto interval = ck::read_kimi_seconds_field(body, "interval", 5);
    if (!interval) return std::unexpected(interval.error());

    KimiPendingSignIn pending;
    pending.flow_id = kimi_flow_uuid();
    pending.account_store_path = kimi_account_store_path(state);
    pending.device_code = std::move(*device_code);
    pending.kimi_home = home;
    pending.endpoints = std::move(endpoints);
    pending.device_id = std::move(*device_id);
    pending.start_target = std::move(start_target);
    const auto now = kimi_monotonic_now(state);
    pending.expires_at = now + std::chrono::seconds(*expires_in);
    pending.next_poll_at = now + std::chrono::seconds(*interval);
    pending.interval = *interval;
    KimiSignInStart start{pending.flow_id, std::move(*user_code), std::move(*link), *expires_in, *interval};
    *state.slot = std::move(pending);
    return start;
}

KimiResult<KimiSignInProgress> kimi_oauth_poll(KimiOAuthState& state, const std::string& flow_id) {
    KimiPendingSignIn copy;
    {
        std::lock_guard lock(*state.slot_mutex);
        auto& slot = *state.slot;
        if (!slot || slot->flow_id != flow_id) return kimi_ended("cancelled");
        const auto now = kimi_monotonic_now(state);
        if (now >= slot->expires_at) {
            slot.reset();
            return kimi_ended("expired");
        }
        if (slot->busy || now < slot->next_poll_at) return kimi_waiting(slot->interval);
        slot->busy = true;
        copy = *slot;
    }

    KimiAttempt attempt = kimi_attempt(state, copy);
    if (state.options.before_settle) state.options.before_settle();

    std::lock_guard lock(*state.slot_mutex);
    auto& slot = *state.slot;
    if (!slot || slot->flow_id != flow_id) return kimi_ended("cancelled");
    copy.busy = false;
    switch (attempt.kind) {
    case KimiAttempt::Kind::Failed:
        slot = std::move(copy);
        return std::unexpected(std::move(attempt.text));
    case KimiAttempt::Kind::Ended:
        slot.reset();
        return kimi_ended(std::move(attempt.text));
    case KimiAttempt::Kind::Waiting: {
        const auto interval = copy.interval;
        slot = std::move(copy);
        return kimi_waiting(interval);
    }
    case KimiAttempt::Kind::Done:
        break;
    }
    if (auto completed = complete_kimi_sign_in(state, copy, attempt.models); !completed) {
        slot = std::move(copy);
        return std::unexpected(completed.error());
    }
    slot.reset();
    return KimiSignInProgress{true, 0, std::nullopt};
}

bool kimi_oauth_cancel(KimiOAuthState& state, const std::string& flow_id) {
    std::lock_guard lock(*state.slot_mutex);
    auto& slot = *state.slot;
    if (!slot || slot->flow_id != flow_id) return false;
    slot.reset();
    return true;
}

} // namespace quvix::clients::kimi::signin
