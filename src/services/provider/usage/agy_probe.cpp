#include "services/provider/usage/agy_probe.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "clients/agy/legacy_launcher.h"
#include "platform/process.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::usage {

namespace {

constexpr std::chrono::seconds kAgyProbeTimeout{30};
std::atomic<std::int64_t> g_agy_probe_timeout_ms{0};

constexpr std::string_view kAgyNoQuota = "Antigravity did not return quota. Sign in with agy and try again.";

std::optional<QuotaTier> agy_bucket_tier(const Json& bucket) {
    if (!bucket.is_object()) return std::nullopt;
    auto id = bucket.find("id");
    if (id == bucket.end() || !id->is_string()) return std::nullopt;
    auto name = agy_quota_window_tier_name(id->get_ref<const std::string&>());
    if (!name) return std::nullopt;
    auto fraction = bucket.find("remaining_fraction");
    if (fraction == bucket.end() || !fraction->is_number()) return std::nullopt;
    QuotaTier tier;
    tier.name = std::move(*name);
    tier.utilization = (1.0 - std::clamp(fraction->get<double>(), 0.0, 1.0)) * 100.0;
    if (auto reset = bucket.find("reset_time"); reset != bucket.end() && reset->is_string())
        tier.resetsAt = reset->get<std::string>();
    return tier;
}

const Json* agy_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

} // namespace

std::optional<std::string> agy_quota_window_tier_name(std::string_view window_id) {
    if (window_id == "gemini-5h") return "agy_gemini_five_hour";
    if (window_id == "gemini-weekly") return "agy_gemini_weekly";
    if (window_id == "gemini-argon-wtu-weekly") return "agy_gemini_argon_weekly";
    if (window_id == "3p-5h") return "agy_third_party_five_hour";
    if (window_id == "3p-weekly") return "agy_third_party_weekly";
    return std::nullopt;
}

int agy_window_sort_rank(std::string_view tier_name) {
    if (tier_name == "agy_gemini_five_hour") return 0;
    if (tier_name == "agy_gemini_weekly") return 1;
    if (tier_name == "agy_gemini_argon_weekly") return 2;
    if (tier_name == "agy_third_party_five_hour") return 3;
    return 4;
}

std::optional<std::vector<QuotaTier>> collect_agy_quota_tiers(const Json& groups) {
    if (!groups.is_array()) return std::nullopt;
    std::vector<QuotaTier> tiers;
    for (const Json& group : groups) {
        const Json* buckets = agy_member(group, "buckets");
        if (!buckets || !buckets->is_array()) continue;
        for (const Json& bucket : *buckets)
            if (auto tier = agy_bucket_tier(bucket)) tiers.push_back(std::move(*tier));
    }
    if (tiers.empty()) return std::nullopt;
    std::stable_sort(tiers.begin(), tiers.end(), [](const QuotaTier& a, const QuotaTier& b) {
        return agy_window_sort_rank(a.name) < agy_window_sort_rank(b.name);
    });
    return tiers;
}

std::optional<std::vector<QuotaTier>> parse_agy_usage_output(std::string_view stdout_bytes) {
    auto output = parse_json(stdout_bytes);
    if (!output || !output->is_object()) return std::nullopt;
    const Json* status = agy_member(*output, "status");
    if (!status || !status->is_string() || status->get_ref<const std::string&>() != "SUCCESS") return std::nullopt;
    const Json* command = agy_member(*output, "command");
    const Json* data = command ? agy_member(*command, "data") : nullptr;
    if (!data) return std::nullopt;
    const Json* groups = agy_member(*data, "groups");
    if (!groups) return std::nullopt;
    return collect_agy_quota_tiers(*groups);
}

std::expected<SubscriptionQuota, std::string> query_agy_quota_via_cli() {
    auto program = agy_config::find_real_agy_executable();
    if (!program) return new_subscription_quota_not_found("agy");
    platform::SpawnOptions options;
    options.program = *program;
    options.args = {"--print", "/usage", "--output-format", "json"};
    // A Gemini key or endpoint of this program's environment must not redirect the client.
    options.env_remove = {"GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL"};
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kAgyProbeTimeout);
    if (const auto shorter = g_agy_probe_timeout_ms.load(); shorter > 0 && shorter < options.timeout->count())
        options.timeout = std::chrono::milliseconds(shorter);
    options.max_output_bytes = 4u * 1024 * 1024;
    auto run = platform::run_process(options);
    if (!run) return new_subscription_quota_not_found("agy");
    if (run->timed_out) return std::unexpected(std::string("Antigravity quota query timed out"));
    if (!run->exit_code || *run->exit_code != 0)
        return new_subscription_quota_error("agy", CredentialStatus::Valid, std::string(kAgyNoQuota));
    auto tiers = parse_agy_usage_output(run->stdout_data);
    if (!tiers) return new_subscription_quota_error("agy", CredentialStatus::Valid, std::string(kAgyNoQuota));
    SubscriptionQuota quota;
    quota.tool = "agy";
    quota.credentialStatus = CredentialStatus::Valid;
    quota.success = true;
    quota.tiers = std::move(*tiers);
    quota.queriedAt = now_unix_millis();
    return quota;
}

void set_agy_probe_timeout_for_testing(std::optional<std::chrono::milliseconds> timeout) {
    g_agy_probe_timeout_ms = timeout ? timeout->count() : 0;
}

} // namespace quvix::services::usage
