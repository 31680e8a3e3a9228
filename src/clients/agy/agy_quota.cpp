#include "clients/agy/agy_quota.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "clients/agy/legacy_launcher.h"
#include "platform/process.h"
#include "records/quota_answer.h"

namespace quvix::clients::agy {

namespace {

constexpr std::chrono::seconds kAgyProbeTimeout{30};

constexpr std::string_view kAgyNoQuota = "Antigravity did not return quota. Sign in with agy and try again.";

struct AgyBucketForm {
    std::optional<std::string> id;
    std::optional<double> remaining_fraction;
    std::optional<std::string> reset_time;
};
struct AgyGroupForm {
    std::vector<AgyBucketForm> buckets;
};
struct AgyDataForm {
    std::vector<AgyGroupForm> groups;
};
struct AgyCommandForm {
    std::optional<AgyDataForm> data;
};
struct AgyOutputForm {
    std::optional<std::string> status;
    std::optional<AgyCommandForm> command;
};

// A list member read element by element with `inner`; null is a type error, not an empty list.
template <class R, class E>
typename core::codec::RecordCodec<R>::FieldReader agy_list(std::vector<E> R::*member,
                                                           const core::codec::RecordCodec<E>& (*inner)()) {
    return [member, inner](R& out, const Json& v) -> std::optional<core::codec::ReadError> {
        if (!v.is_array()) return core::codec::invalid_type(v, "a sequence");
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto element = inner().read(v[i]);
            if (!element) return core::codec::within(std::move(element).error(), v, i);
            (out.*member).push_back(std::move(*element));
        }
        return std::nullopt;
    };
}

template <class R, class E>
typename core::codec::RecordCodec<R>::FieldReader agy_nested(std::optional<E> R::*member,
                                                             const core::codec::RecordCodec<E>& (*inner)()) {
    return [member, inner](R& out, const Json& v) -> std::optional<core::codec::ReadError> {
        if (v.is_null()) return std::nullopt;
        auto element = inner().read(v);
        if (!element) return std::move(element).error();
        out.*member = std::move(*element);
        return std::nullopt;
    };
}

const core::codec::RecordCodec<AgyBucketForm>& agy_bucket_codec() {
    static const core::codec::RecordCodec<AgyBucketForm> c = [] {
        core::codec::RecordCodec<AgyBucketForm> r("UsageBucket");
        r.optional("id", &AgyBucketForm::id)
            .optional("remaining_fraction", &AgyBucketForm::remaining_fraction)
            .optional("reset_time", &AgyBucketForm::reset_time);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<AgyGroupForm>& agy_group_codec() {
    static const core::codec::RecordCodec<AgyGroupForm> c = [] {
        core::codec::RecordCodec<AgyGroupForm> r("UsageGroup");
        r.custom("buckets", core::codec::Presence::Defaulted, agy_list(&AgyGroupForm::buckets, agy_bucket_codec),
                 nullptr, [](AgyGroupForm& g) { g.buckets.clear(); });
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<AgyDataForm>& agy_data_codec() {
    static const core::codec::RecordCodec<AgyDataForm> c = [] {
        core::codec::RecordCodec<AgyDataForm> r("UsageData");
        r.custom("groups", core::codec::Presence::Defaulted, agy_list(&AgyDataForm::groups, agy_group_codec), nullptr,
                 [](AgyDataForm& d) { d.groups.clear(); });
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<AgyCommandForm>& agy_command_codec() {
    static const core::codec::RecordCodec<AgyCommandForm> c = [] {
        core::codec::RecordCodec<AgyCommandForm> r("UsageCommand");
        r.custom("data", core::codec::Presence::Optional, agy_nested(&AgyCommandForm::data, agy_data_codec), nullptr);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<AgyOutputForm>& agy_output_codec() {
    static const core::codec::RecordCodec<AgyOutputForm> c = [] {
        core::codec::RecordCodec<AgyOutputForm> r("UsageOutput");
        r.optional("status", &AgyOutputForm::status)
            .custom("command", core::codec::Presence::Optional, agy_nested(&AgyOutputForm::command, agy_command_codec),
                    nullptr);
        return r;
    }();
    return c;
}

std::optional<std::vector<QuotaTier>> agy_tiers_of(const std::vector<AgyGroupForm>& groups) {
    std::vector<QuotaTier> tiers;
    for (const auto& group : groups)
        for (const auto& bucket : group.buckets) {
            if (!bucket.id || !bucket.remaining_fraction) continue;
            auto name = agy_quota_window_tier_name(*bucket.id);
            if (!name) continue;
            QuotaTier tier;
            tier.name = std::move(*name);
            tier.utilization = (1.0 - std::clamp(*bucket.remaining_fraction, 0.0, 1.0)) * 100.0;
            tier.resetsAt = bucket.reset_time;
            tiers.push_back(std::move(tier));
        }
    if (tiers.empty()) return std::nullopt;
    std::stable_sort(tiers.begin(), tiers.end(), [](const QuotaTier& a, const QuotaTier& b) {
        return agy_window_sort_rank(a.name) < agy_window_sort_rank(b.name);
    });
    return tiers;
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
    AgyDataForm data;
    auto reader = agy_list(&AgyDataForm::groups, agy_group_codec);
    if (reader(data, groups)) return std::nullopt;
    return agy_tiers_of(data.groups);
}

std::optional<std::vector<QuotaTier>> parse_agy_usage_output(std::string_view stdout_bytes) {
    // A wrong type anywhere in the output, also where nothing is used, makes it unusable.
    auto output = core::codec::read_record_from_text(stdout_bytes, agy_output_codec());
    if (!output || output->status != "SUCCESS") return std::nullopt;
    if (!output->command || !output->command->data) return std::nullopt;
    return agy_tiers_of(output->command->data->groups);
}

std::expected<SubscriptionQuota, std::string> query_agy_quota_via_cli() {
    // A lookup that breaks off is this query's error, not a missing client.
    std::optional<std::filesystem::path> program;
    try {
        program = clients::agy::find_real_agy_executable();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!program) return new_subscription_quota_not_found("agy");
    platform::SpawnOptions options;
    options.program = *program;
    options.args = {"--print", "/usage", "--output-format", "json"};
    // A Gemini key or endpoint of this program's environment must not redirect the client.
    options.env_remove = {"GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL"};
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kAgyProbeTimeout);
    if (const auto shorter = detail::agy_probe_timeout.get();
        shorter && shorter->count() > 0 && *shorter < *options.timeout)
        options.timeout = *shorter;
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

namespace detail {
core::OverrideCell<std::chrono::milliseconds> agy_probe_timeout;
} // namespace detail

} // namespace quvix::clients::agy
