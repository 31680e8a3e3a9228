#include "services/quvix_console/groups.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "services/quvix_console/console_client.h"

namespace quvix::services::quvix_console {

namespace {

using namespace std::chrono_literals;

std::string folded_name(std::string_view text) { return core::text::ascii_lower(core::text::trim_white_space(text)); }

// The pricing map is keyed by the full Unicode lower case of a trimmed name.
std::string pricing_key(std::string_view name) { return core::text::to_lower(core::text::trim_white_space(name)); }

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* first_present(const Json& object, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (const Json* m = member(object, key)) return m;
    return nullptr;
}

std::optional<std::string> trimmed_text(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    std::string_view t = core::text::trim_white_space(value->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string group_platform(std::string_view name, const std::optional<std::string>& description,
                           const std::vector<std::string>& models) {
    if (auto p = classify_quvix_group_label(name)) return *p;
    if (description)
        if (auto p = classify_quvix_group_label(*description)) return *p;
    if (auto p = classify_quvix_models_platform(models)) return *p;
    return kUnresolvedPlatform;
}

} // namespace

detail::GroupsCache& detail::quvix_groups_cache() {
    static GroupsCache cache;
    return cache;
}

Json quvix_group_to_json(const QuvixGroup& g) { return records::quvix_groups::quvix_group_codec().write(g); }

core::codec::ReadResult<QuvixGroup> quvix_group_from_json(const Json& v) {
    return records::quvix_groups::quvix_group_codec().read(v);
}

std::vector<std::string> read_model_name_list(const Json* value) {
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    for (const auto& e : *value) {
        if (e.is_string()) {
            out.push_back(e.get<std::string>());
        } else if (e.is_object()) {
            const Json* n = member(e, "name");
            if (!n) n = member(e, "id");
            if (n && n->is_string()) out.push_back(n->get<std::string>());
        }
    }
    return out;
}

std::vector<std::string> read_group_name_list(const Json* value) {
    std::vector<std::string> out;
    read_group_name_list(value, out);
    return out;
}

void read_group_name_list(const Json* value, std::vector<std::string>& out) {
    out.clear();
    const auto take = [&](std::string_view piece) {
        std::string_view t = core::text::trim_white_space(piece);
        if (!t.empty()) out.emplace_back(t);
    };
    if (!value) return;
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (i == text.size() || text[i] == ',' || text[i] == '\n') {
                take(std::string_view(text).substr(start, i - start));
                start = i + 1;
            }
    } else if (value->is_array()) {
        for (const auto& e : *value)
            if (e.is_string()) take(e.get_ref<const std::string&>());
    }
}

std::optional<double> json_number_or_numeric_text(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (!value->is_string()) return std::nullopt;
    const std::string_view trimmed = core::text::trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    // A whole number of up to 15 digits, as quotas sent as text are, is exactly the double
    // strtod reads for it ("-0" included, as the sign is applied last).
    {
        const bool negative = trimmed.front() == '-';
        const std::string_view digits = trimmed.substr(negative ? 1 : 0);
        if (!digits.empty() && digits.size() <= 15 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            std::int64_t whole = 0;
            for (const char c : digits) whole = whole * 10 + (c - '0');
            const auto value = static_cast<double>(whole);
            return negative ? -value : value;
        }
    }
    // strtod also reads hexadecimal forms and "nan(...)", which the decimal syntax does not have.
    if (trimmed.find_first_of("xX(") != std::string_view::npos) return std::nullopt;
    // strtod reads up to a terminating zero: a short text (as numbers are) is copied onto the
    // stack for it, a longer one into a string.
    char small[64];
    std::string large;
    const char* text = small;
    if (trimmed.size() < sizeof small) {
        std::memcpy(small, trimmed.data(), trimmed.size());
        small[trimmed.size()] = '\0';
    } else {
        large.assign(trimmed);
        text = large.c_str();
    }
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end != text + trimmed.size()) return std::nullopt;
    return parsed;
}

std::int64_t quvix_group_id_from_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::int64_t>, 9> kPlanIds = {{
        {"claude max", 11},
        {"claude max(限制cc客户端)", 11},
        {"claude plus", 18},
        {"codex lite", 31},
        {"codex max", 38},
        {"codex plus", 2},
        {"codex pro", 10},
        {"gemini plus", 27},
        {"grok plus", 35},
    }};
    const std::string_view trimmed = core::text::trim_white_space(name);
    const std::string lower = core::text::ascii_lower(trimmed);
    for (const auto& [plan, id] : kPlanIds)
        if (lower == plan) return id;
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : trimmed) {
        hash ^= c;
        hash *= 16777619u;
    }
    return static_cast<std::int64_t>((hash & 0x3FFFFFFFu) | 0x40000000u);
}

bool is_quvix_default_group_name(std::string_view name) {
    const std::string l = folded_name(name);
    return l == "auto" || l == "official" || l == "default";
}

bool is_unresolved_quvix_group(const QuvixGroup& g) {
    return g.platform == kUnresolvedPlatform && !is_quvix_default_group_name(g.name);
}

bool is_quvix_image_group(const QuvixGroup& g) {
    const std::string name = core::text::to_lower(g.name);
    for (std::string_view word : {"image", "dall-e", "生图", "图片"})
        if (name.find(word) != std::string::npos) return true;
    if (g.supported_models.empty()) return false;
    return std::all_of(g.supported_models.begin(), g.supported_models.end(), [](const std::string& m) {
        const std::string l = core::text::to_lower(m);
        return l.find("image") != std::string::npos || l.find("dall-e") != std::string::npos;
    });
}

void parse_quvix_group_map(const Json& reply, std::vector<QuvixGroup>& groups) {
    const Json* source = &reply;
    if (const Json* data = member(reply, "data")) source = data;
    if (!source->is_object()) return;
    for (const auto& [name, value] : source->items()) {
        if (is_quvix_default_group_name(name)) continue;
        QuvixGroup g;
        g.id = quvix_group_id_from_name(name);
        g.name = name;
        g.supported_models =
            read_model_name_list(first_present(value, {"supported_models", "supportedModels", "models"}));
        const Json* desc = member(value, "desc");
        if (!desc) desc = member(value, "description");
        g.description = trimmed_text(desc);
        g.platform = group_platform(name, g.description, g.supported_models);
        g.rate_multiplier = json_number_or_numeric_text(member(value, "ratio"));
        groups.push_back(std::move(g));
    }
}

std::optional<QuvixGroup> parse_quvix_group_entry(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const Json* id = member(value, "id");
    if (!id || !id->is_number_integer()) return std::nullopt;
    if (id->is_number_unsigned() && id->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    const Json* name = member(value, "name");
    if (!name || !name->is_string()) return std::nullopt;
    QuvixGroup g;
    g.id = id->get<std::int64_t>();
    g.name = name->get<std::string>();
    g.description = trimmed_text(first_present(value, {"description", "desc", "remark"}));
    g.rate_multiplier = json_number_or_numeric_text(first_present(value, {"rate_multiplier", "rateMultiplier"}));
    const Json* platform = member(value, "platform");
    if (!platform || !platform->is_string() || platform->get_ref<const std::string&>().empty()) return std::nullopt;
    g.platform = platform->get<std::string>();
    const Json* models = first_present(value, {"supported_models", "supportedModels", "models"});
    if (!models)
        if (const Json* config = member(value, "models_list_config"); config && config->is_object())
            models = member(*config, "models");
    g.supported_models = read_model_name_list(models);
    return g;
}

void collect_quvix_group_entries(const Json& value, std::vector<QuvixGroup>& groups) {
    // Replies are shallow; a hostile nesting is not followed without end.
    struct Walk {
        std::vector<QuvixGroup>& groups;
        void visit(const Json& v, int depth) {
            if (depth > 64) return;
            if (auto g = parse_quvix_group_entry(v)) {
                const bool taken = std::any_of(groups.begin(), groups.end(),
                                               [&](const QuvixGroup& existing) { return existing.id == g->id; });
                if (!taken) groups.push_back(std::move(*g));
            }
            if (v.is_array() || v.is_object())
                for (const auto& child : v) visit(child, depth + 1);
        }
    } walk{groups};
    walk.visit(value, 0);
}

void collect_pricing_group_models(const Json& value, PricingGroupModels& map) {
    // A pricing table names the same few groups for thousands of models: each spelling is
    // lowered once, and each list knows its models without searching itself.
    struct Walk {
        PricingGroupModels& map;
        std::unordered_map<std::string, std::string> lowered;                  // spelling -> key
        std::unordered_map<std::string, std::unordered_set<std::string>> held; // key -> its models
        void add(const std::string& group, const std::string& model) {
            auto spelled = lowered.find(group);
            if (spelled == lowered.end()) spelled = lowered.emplace(group, core::text::to_lower(group)).first;
            auto& list = map[spelled->second];
            auto [models, fresh] = held.try_emplace(spelled->second);
            if (fresh) models->second.insert(list.begin(), list.end());
            if (models->second.insert(model).second) list.push_back(model);
        }
        void visit(const Json& v, int depth) {
            if (depth > 64) return;
            if (v.is_object()) {
                if (auto model = trimmed_text(first_present(v, {"model_name", "modelName"})))
                    for (const auto& group : read_group_name_list(
                             first_present(v, {"enable_groups", "enable_group", "enableGroups", "groups"})))
                        add(group, *model);
            }
            if (v.is_array() || v.is_object())
                for (const auto& child : v) visit(child, depth + 1);
        }
    } walk{map, {}, {}};
    walk.visit(value, 0);
}

void merge_quvix_pricing_into_groups(std::vector<QuvixGroup>& groups, const Json& pricing) {
    PricingGroupModels map;
    collect_pricing_group_models(pricing, map);
    const Json* usable = first_present(pricing, {"usable_group", "usableGroup", "usable_groups"});
    if (usable && !usable->is_object()) usable = nullptr;
    const Json* ratios = first_present(pricing, {"group_ratio", "groupRatio", "group_ratios"});
    if (ratios && !ratios->is_object()) ratios = nullptr;

    // The groups' pricing keys, worked out once: names do not change while usable groups merge.
    std::vector<std::string> group_keys;
    group_keys.reserve(groups.size());
    for (const auto& g : groups) group_keys.push_back(pricing_key(g.name));
    if (usable)
        for (const auto& [key, value] : usable->items()) {
            const std::string n(core::text::trim_white_space(key));
            if (n.empty() || is_quvix_default_group_name(n)) continue;
            const std::string lk = core::text::to_lower(n);
            std::vector<std::string> pricing_models;
            if (auto it = map.find(lk); it != map.end()) pricing_models = it->second;
            std::optional<std::string> description;
            if (value.is_string())
                description = trimmed_text(&value);
            else if (const Json* d = member(value, "desc"); d && d->is_string())
                description = trimmed_text(d);
            else if (const Json* d2 = member(value, "description"); d2 && d2->is_string())
                description = trimmed_text(d2);
            const std::string platform = group_platform(n, description, pricing_models);
            std::optional<double> ratio;
            if (ratios) {
                if (const Json* exact = member(*ratios, n))
                    ratio = json_number_or_numeric_text(exact);
                else
                    for (const auto& [rk, rv] : ratios->items())
                        if (pricing_key(rk) == lk) {
                            ratio = json_number_or_numeric_text(&rv);
                            break;
                        }
            }
            std::vector<std::string> models;
            if (auto it = map.find(lk); it != map.end()) {
                models = std::move(it->second);
                map.erase(it);
            }
            const auto key_at = std::find(group_keys.begin(), group_keys.end(), lk);
            const auto found = groups.begin() + (key_at - group_keys.begin());
            if (found != groups.end()) {
                if (description) found->description = description;
                if (ratio) found->rate_multiplier = ratio;
                if (platform != kUnresolvedPlatform) found->platform = platform;
                if (!(models.empty() && !found->supported_models.empty())) found->supported_models = std::move(models);
            } else {
                groups.push_back(
                    QuvixGroup{quvix_group_id_from_name(n), n, description, ratio, platform, std::move(models)});
                group_keys.push_back(pricing_key(n));
            }
        }

    for (auto& g : groups) {
        if (auto it = map.find(pricing_key(g.name)); it != map.end()) {
            if (!it->second.empty()) g.supported_models = std::move(it->second);
            map.erase(it);
        }
        if (g.platform == kUnresolvedPlatform) {
            const std::string platform = group_platform(g.name, g.description, g.supported_models);
            if (platform != kUnresolvedPlatform) g.platform = platform;
        }
    }
}

void fill_codex_auto_group(std::vector<QuvixGroup>& groups) {
    std::vector<std::string> plan_models;
    for (const auto& g : groups)
        if (g.name == "Codex Lite" || g.name == "Codex Plus" || g.name == "Codex Pro" || g.name == "Codex Max")
            plan_models.insert(plan_models.end(), g.supported_models.begin(), g.supported_models.end());
    std::sort(plan_models.begin(), plan_models.end());
    plan_models.erase(std::unique(plan_models.begin(), plan_models.end()), plan_models.end());
    auto auto_group =
        std::find_if(groups.begin(), groups.end(), [](const QuvixGroup& g) { return g.name == "Codex Auto"; });
    if (auto_group == groups.end()) return;
    auto_group->rate_multiplier.reset();
    if (auto_group->supported_models.empty()) auto_group->supported_models = std::move(plan_models);
}

void enrich_unresolved_quvix_groups(std::vector<QuvixGroup>& groups, const std::vector<std::string>& account_models) {
    if (account_models.empty()) return;
    for (auto& g : groups) {
        if (!is_unresolved_quvix_group(g)) continue;
        if (auto p = classify_quvix_group_label(g.name)) {
            g.platform = *p;
        } else if (auto d = g.description ? classify_quvix_group_label(*g.description) : std::nullopt) {
            g.platform = *d;
        } else if (auto m = classify_quvix_models_platform(account_models)) {
            g.platform = *m;
            g.supported_models = account_models;
        }
    }
}

std::vector<QuvixGroup> read_quvix_groups_with_pricing(const Json& groups_reply, const Json& pricing,
                                                       const std::function<std::optional<Json>()>& account_models) {
    std::vector<QuvixGroup> groups;
    parse_quvix_group_map(groups_reply, groups);
    if (groups.empty()) collect_quvix_group_entries(groups_reply, groups);
    merge_quvix_pricing_into_groups(groups, pricing);
    fill_codex_auto_group(groups);
    if (std::any_of(groups.begin(), groups.end(),
                    [](const QuvixGroup& g) { return g.platform == kUnresolvedPlatform; })) {
        if (auto models = account_models()) {
            const Json* list = member(*models, "data");
            enrich_unresolved_quvix_groups(groups, read_model_name_list(list ? list : &*models));
        }
    }
    std::erase_if(groups, [](const QuvixGroup& g) { return is_quvix_default_group_name(g.name); });
    std::stable_sort(groups.begin(), groups.end(),
                     [](const QuvixGroup& a, const QuvixGroup& b) { return a.name < b.name; });
    return groups;
}

Result<std::vector<QuvixGroup>> fetch_quvix_groups_with_pricing(const StoredQuvixSession& session) {
    auto& cache = detail::quvix_groups_cache();
    std::lock_guard lock(cache.lock);
    const auto hooks = quvix_console_hooks();
    const std::string key = quvix_console_base_url() + ":" + session.access_token;
    if (cache.key == key && hooks.now() - cache.fetched_at < 30s) return cache.groups;

    const Json groups_reply = TRY(send_quvix_console_request(session, "/api/user/self/groups?for_token=true"));
    const Json pricing = TRY(send_quvix_console_request(session, "/api/pricing"));
    auto groups = read_quvix_groups_with_pricing(groups_reply, pricing, [&]() -> std::optional<Json> {
        auto models = send_quvix_console_request(session, "/api/user/models");
        if (models) return std::move(*models);
        core::log::log_target("quvix_lib::commands::quvix_account")
            ->warn("Failed to enrich Quvix groups from user models: {}", models.error().display());
        return std::nullopt;
    });
    cache.key = key;
    cache.fetched_at = hooks.now();
    cache.groups = groups;
    return groups;
}

Result<Json> list_quvix_account_groups() {
    const auto session = TRY(load_required_quvix_session());
    const auto groups = TRY(fetch_quvix_groups_with_pricing(session));
    Json out = Json::array();
    for (const auto& g : groups) out.push_back(quvix_group_to_json(g));
    return out;
}

} // namespace quvix::services::quvix_console
