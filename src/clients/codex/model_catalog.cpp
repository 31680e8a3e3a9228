/*
 * Turns a provider's model settings, plus the text of Codex's config, into the JSON model catalog
 * that Codex reads. Settings are first parsed into a list of CatalogModelSpec without duplicates.
 * Each spec then becomes one entry by one of three routes: the bundled DeepSeek entries, an entry
 * of the shipped catalog matched by id prefix, or a generic template. Each route copies a base
 * entry and overwrites fields on the copy, so the shared bases stay unchanged. Context limits, the
 * review model and speed tiers are applied afterwards, because they depend on the config or on the
 * finished list.
 */
#include "clients/codex/model_catalog.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "clients/codex/codex_auth.h"
#include "core/fatal.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex {

namespace {

// The canonical efforts, in the order Codex lists them, with the description each gets.
struct Effort {
    const char* name;
    const char* description;
};
// The order carries meaning beyond display: apply_reasoning_rule emits levels in this order, and
// takes the last supported one as the default when nothing better is known. Inserting or moving a
// row changes both results.
const Effort kEfforts[] = {{"none", "Disable Thinking"},
                           {"minimal", "Minimal reasoning"},
                           {"low", "Fast responses with lighter reasoning"},
                           {"medium", "Balances speed and reasoning depth for everyday tasks"},
                           {"high", "Greater reasoning depth for complex problems"},
                           {"xhigh", "Extra high reasoning depth for complex problems"},
                           {"max", "Maximum reasoning depth for the hardest problems"},
                           {"ultra", "Ultra reasoning depth"}};

// Models served without image input, compared after normalising the id (see is_text_only_model).
const char* const kTextOnlyModels[] = {"ark-code-latest",
                                       "deepseek-chat",
                                       "deepseek-reasoner",
                                       "deepseek-v4-flash-0731",
                                       "glm-5.1",
                                       "glm-5.2",
                                       "glm-5.3",
                                       "kat-coder",
                                       "kat-coder-pro",
                                       "kat-coder-pro v1",
                                       "kat-coder-pro v2",
                                       "kat-coder-pro-v1",
                                       "kat-coder-pro-v2",
                                       "ling-2.5-1t",
                                       "ling-2.6-1t",
                                       "longcat-2.0",
                                       "longcat-flash-chat",
                                       "minimax-m2.7",
                                       "minimax-m2.7-highspeed",
                                       "mimo-v2.5-pro",
                                       "qwen3-coder-480b",
                                       "qwen3-coder-480b-a35b-instruct",
                                       "qwen3-coder-flash",
                                       "qwen3-coder-next",
                                       "qwen3-coder-plus",
                                       "step-3.5-flash",
                                       "step-3.5-flash-2603",
                                       "us.deepseek.r1-v1"};

// DeepSeek's official API host: a Responses provider pointing at it gets DeepSeek's own entries.
constexpr std::string_view kDeepSeekApiDomain = "api.deepseek.com";
// Used in template entries only, when neither the model's spec nor the config names a window.
// Shipped and DeepSeek entries keep the window they already carry instead.
constexpr std::uint64_t kDefaultContextWindow = 128000;

// Shared by the classic template and both DeepSeek entries, where it serves as the base
// instructions and as the text of the instructions template, so an edit here changes all of them.
// The native template below has its own wording.
const char* const kAgentInstructions =
    "You are Codex, a coding agent working in the user's workspace. Read the code before changing it, keep "
    "changes small and focused, run the project's own checks when you can, and explain what you changed and why. "
    "Ask before destructive operations, never invent results of commands you did not run, and prefer the "
    "project's conventions over your own.";

// Must stay valid JSON with at least one element in "models", since native_responses_template
// parses it on first use and keeps element 0. Identity, window, priority and modalities are
// overwritten by template_entry. Fields it does not touch, such as the truncation policy, reach
// the catalog as written here.
const char* const kNativeTemplate = R"({"models":[{
  "slug":"native-responses-template","display_name":"native-responses-template",
  "description":"native-responses-template",
  "base_instructions":"You are Codex, a coding agent. You and the user share the same workspace and collaborate to achieve the user's goals.",
  "default_reasoning_level":"high",
  "supported_reasoning_levels":[{"effort":"none","description":"Disable Thinking"},{"effort":"high","description":"Enabled Thinking"}],
  "shell_type":"shell_command","visibility":"list","supported_in_api":true,"priority":0,
  "supports_reasoning_summaries":true,"default_reasoning_summary":"none","support_verbosity":false,
  "truncation_policy":{"mode":"bytes","limit":10000},"supports_parallel_tool_calls":false,
  "supports_image_detail_original":false,"context_window":262144,"max_context_window":262144,
  "effective_context_window_percent":95,"experimental_supported_tools":[],"input_modalities":["text","image"],
  "supports_search_tool":false}]})";

// A level the built-in templates name without a canonical description would ship an entry Codex
// cannot show; that is a mistake in this program, not in the user's data.
const char* effort_description(std::string_view name) {
    for (const Effort& e : kEfforts)
        if (name == e.name) return e.description;
    // Nothing is returned after this call, so the function relies on fatal_error not coming back.
    // parse_builtin depends on the same thing before it dereferences its result.
    fatal_error("canonical effort always has a description");
}

// For text built into the program only: a parse failure ends the process with the given message
// rather than being reported to the caller. User data must not be passed through here.
Json parse_builtin(const std::string& text, std::string_view failure) {
    auto parsed = parse_json(text);
    if (!parsed) fatal_error(failure);
    return std::move(*parsed);
}

std::string classic_template_text() {
    Json levels = Json::array();
    // Each name in this list has to exist in kEfforts, otherwise effort_description stops the
    // program the first time the classic template is needed.
    for (const char* effort : {"low", "medium", "high", "xhigh"})
        levels.push_back(Json{{"effort", effort}, {"description", effort_description(effort)}});
    // Arrays are spelled out with Json::array because the JSON library reads a bare brace list as
    // an object when every element is a pair that starts with a string. The object is serialised
    // here and parsed again by classic_tool_template, so it takes the same path as the native
    // template's literal text.
    Json entry = {
        {"slug", "gpt-5.5"},
        {"display_name", "GPT-5.5"},
        {"description", "Frontier model for complex coding, research, and real-world work."},
        {"default_reasoning_level", "medium"},
        {"supported_reasoning_levels", levels},
        {"shell_type", "unified_exec"},
        {"visibility", "list"},
        {"supported_in_api", true},
        {"priority", 0},
        {"additional_speed_tiers", Json::array({"fast"})},
        {"service_tiers",
         Json::array({Json{{"id", "priority"}, {"name", "Fast"}, {"description", "1.5x speed, increased usage"}}})},
        {"availability_nux", Json{{"message", "GPT-5.5 is available: our strongest model for real-world coding."}}},
        {"upgrade", nullptr},
        {"base_instructions", kAgentInstructions},
        {"model_messages",
         Json{{"instructions_template", std::string(kAgentInstructions) + "\n\n{{ personality }}"},
              {"instructions_variables",
               Json{{"personality_default", ""},
                    {"personality_friendly", "Be warm and encouraging, and explain your reasoning in plain words."},
                    {"personality_pragmatic", "Be direct and brief; lead with the result and the next step."}}}}},
        {"supports_reasoning_summaries", true},
        {"default_reasoning_summary", "none"},
        {"support_verbosity", true},
        {"default_verbosity", "low"},
        {"apply_patch_tool_type", "freeform"},
        {"web_search_tool_type", "text_and_image"},
        {"truncation_policy", Json{{"mode", "tokens"}, {"limit", 10000}}},
        {"supports_parallel_tool_calls", true},
        {"supports_image_detail_original", true},
        {"context_window", 272000},
        {"max_context_window", 272000},
        {"effective_context_window_percent", 95},
        {"experimental_supported_tools", Json::array()},
        {"input_modalities", Json::array({"text", "image"})},
        {"supports_search_tool", true},
        {"include_skills_usage_instructions", true},
        {"include_plugin_usage_instructions", true}};
    return to_json_compact(Json{{"models", Json::array({entry})}});
}

std::string deepseek_catalog_text() {
    // Builds one complete entry. The two models share everything except slug, names, priority and
    // image support; the image flag drives both the modalities and the image detail field, so the
    // two cannot disagree.
    auto entry = [](const char* slug, const char* display, const char* description, bool image, int priority) {
        Json levels =
            Json::array({Json{{"effort", "low"}, {"description", "Fast responses with lighter reasoning"}},
                         Json{{"effort", "high"}, {"description", "Extra high reasoning depth for complex problems"}},
                         Json{{"effort", "max"}, {"description", "Maximum reasoning depth for the hardest problems"}}});
        return Json{{"slug", slug},
                    {"display_name", display},
                    {"description", description},
                    {"input_modalities", image ? Json::array({"text", "image"}) : Json::array({"text"})},
                    {"supports_image_detail_original", image},
                    {"priority", priority},
                    {"prefer_websockets", false},
                    {"support_verbosity", true},
                    {"default_verbosity", "low"},
                    {"apply_patch_tool_type", "freeform"},
                    {"web_search_tool_type", "text"},
                    {"truncation_policy", Json{{"mode", "tokens"}, {"limit", 10000}}},
                    {"supports_parallel_tool_calls", true},
                    {"tool_mode", nullptr},
                    {"multi_agent_version", "v2"},
                    {"use_responses_lite", false},
                    {"include_skills_usage_instructions", false},
                    {"auto_review_model_override", nullptr},
                    {"context_window", 1048576},
                    {"max_context_window", 1048576},
                    {"effective_context_window_percent", 95},
                    {"auto_compact_token_limit", nullptr},
                    {"comp_hash", "3000"},
                    {"reasoning_summary_format", "experimental"},
                    {"default_reasoning_summary", "none"},
                    {"default_reasoning_level", "high"},
                    {"supported_reasoning_levels", levels},
                    {"shell_type", "shell_command"},
                    {"visibility", "list"},
                    {"minimal_client_version", "0.144.0"},
                    {"supported_in_api", true},
                    {"availability_nux", nullptr},
                    {"upgrade", nullptr},
                    {"model_messages", Json{{"instructions_template", kAgentInstructions},
                                            {"instructions_variables", Json{{"personality_default", ""},
                                                                            {"personality_friendly", ""},
                                                                            {"personality_pragmatic", ""}}},
                                            {"approvals", nullptr}}},
                    {"experimental_supported_tools", Json::array()},
                    {"supports_search_tool", false},
                    {"default_service_tier", nullptr},
                    {"supports_reasoning_summaries", true},
                    {"base_instructions", kAgentInstructions}};
    };
    // The order matters: deepseek_entry clones the first element for a model that is not listed
    // here, so an unknown id inherits the settings of "deepseek-flash".
    return to_json_compact(
        Json{{"models", Json::array({entry("deepseek-flash", "DeepSeek-Flash",
                                           "Latest frontier agentic coding model with image input.", true, 1),
                                     entry("deepseek-v4-pro", "DeepSeek-V4-Pro",
                                           "Most capable frontier agentic coding model.", false, 2)})}});
}

// Treats a value that is not a string, an empty string and one made only of white space alike, as
// absent. Callers can therefore use the result without checking for blanks.
std::optional<std::string> trimmed_nonempty(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string_view trimmed = core::text::trim_white_space(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The camelCase member when present (of the wrong type it counts as absent), else the
// snake_case one.
const Json* spec_member(const Json& object, const char* camel, const char* snake) {
    // Presence alone decides, even for null or a value of the wrong type, and the caller then
    // rejects that value. So {"contextWindow": true, "context_window": 8000} yields no window at
    // all; the snake_case member is not consulted.
    if (auto it = object.find(camel); it != object.end()) return &*it;
    if (auto it = object.find(snake); it != object.end()) return &*it;
    return nullptr;
}

// Accepts a positive integer, either as a JSON number or as decimal text, and returns nothing for
// zero, negatives, fractions and every other type. A result, when there is one, is therefore at
// least 1.
std::optional<std::uint64_t> parse_window(const Json& value) {
    // Unsigned is tested first because is_number_integer is also true for unsigned values; reading
    // those as int64 would turn numbers above the signed range negative.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        return n == 0 ? std::nullopt : std::optional<std::uint64_t>(n);
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        return n <= 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
    }
    if (!value.is_string()) return std::nullopt;
    std::string_view digits = core::text::trim_white_space(value.get_ref<const std::string&>());
    // from_chars takes no leading plus sign, so one is removed by hand. " +128000 " gives 128000,
    // while "++5" still fails because only a single sign is dropped.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The end check rejects trailing text: for "128k" parsing stops at the "k" and the whole value
    // is refused rather than read as 128. A number too large for 64 bits is reported through ec.
    if (ec != std::errc() || end != digits.data() + digits.size() || n == 0) return std::nullopt;
    return n;
}

// Only a usable model id is required; without one the element is dropped. Any other member that is
// missing or malformed leaves its optional unset, so one bad field does not cost the user the
// model.
std::optional<CatalogModelSpec> parse_spec(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    const Json* model = spec_member(element, "model", "model");
    auto id = model ? trimmed_nonempty(*model) : std::nullopt;
    if (!id) return std::nullopt;
    CatalogModelSpec spec;
    spec.model = *id;
    if (const Json* v = spec_member(element, "displayName", "display_name")) spec.display_name = trimmed_nonempty(*v);
    if (const Json* v = spec_member(element, "contextWindow", "context_window")) spec.context_window = parse_window(*v);
    if (const Json* v = spec_member(element, "supportsParallelToolCalls", "supports_parallel_tool_calls"))
        if (v->is_boolean()) spec.supports_parallel_tool_calls = v->get<bool>();
    if (const Json* v = spec_member(element, "inputModalities", "input_modalities"); v && v->is_array()) {
        std::vector<std::string> modalities;
        for (const Json& m : *v)
            if (m.is_string()) modalities.push_back(m.get<std::string>());
        // A list with no strings left stays unset instead of becoming an empty list.
        // is_text_only_model would read a present but empty list as "no image input", whereas an
        // unset one makes it decide by the model id.
        if (!modalities.empty()) spec.input_modalities = std::move(modalities);
    }
    if (const Json* v = spec_member(element, "baseInstructions", "base_instructions"))
        spec.base_instructions = trimmed_nonempty(*v);
    if (const Json* v = spec_member(element, "reasoningLevels", "reasoning_levels"); v && v->is_array()) {
        std::vector<std::string> levels;
        for (const Json& l : *v)
            if (auto level = trimmed_nonempty(l)) levels.push_back(*level);
        // As with modalities, an empty result counts as not configured, so apply_reasoning_rule
        // leaves the base entry's levels in place.
        if (!levels.empty()) spec.reasoning_levels = std::move(levels);
    }
    if (const Json* v = spec_member(element, "defaultReasoningLevel", "default_reasoning_level"))
        spec.default_reasoning_level = trimmed_nonempty(*v);
    return spec;
}

Json modalities_for(const CatalogModelSpec& spec) {
    return is_text_only_model(spec.model, spec.input_modalities) ? Json::array({"text"})
                                                                 : Json::array({"text", "image"});
}

// Replaces the entry's reasoning levels with the configured ones that kEfforts knows, then picks a
// default that is among them. Walking kEfforts rather than the configured list puts the result in
// canonical order, removes duplicates and drops unknown names. For ["high", "low", "turbo"] the
// entry gets low, high. Without configured levels nothing changes, not even when a default level
// was configured.
void apply_reasoning_rule(Json& entry, const CatalogModelSpec& spec, const std::optional<std::string>& fallback) {
    if (!spec.reasoning_levels) return;
    std::vector<const Effort*> supported;
    for (const Effort& effort : kEfforts)
        if (std::find(spec.reasoning_levels->begin(), spec.reasoning_levels->end(), effort.name) !=
            spec.reasoning_levels->end())
            supported.push_back(&effort);
    // If no configured name is known, the base entry's levels stay, so the entry does not end up
    // with an empty list.
    if (supported.empty()) return;
    Json levels = Json::array();
    for (const Effort* effort : supported)
        levels.push_back(Json{{"effort", effort->name}, {"description", effort->description}});
    entry["supported_reasoning_levels"] = std::move(levels);
    auto is_supported = [&](const std::optional<std::string>& name) {
        return name &&
               std::any_of(supported.begin(), supported.end(), [&](const Effort* e) { return *name == e->name; });
    };
    // The configured default comes first, then the base entry's, then the last supported level,
    // which is the one furthest down kEfforts. With levels low and high, no configured default and
    // a fallback of "medium", the first two choices fail and "high" is used.
    if (is_supported(spec.default_reasoning_level))
        entry["default_reasoning_level"] = *spec.default_reasoning_level;
    else if (is_supported(fallback))
        entry["default_reasoning_level"] = *fallback;
    else
        entry["default_reasoning_level"] = supported.back()->name;
}

std::optional<std::string> string_at(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Values from the config override whatever the entry holds, including a window from the model's
// own spec. The window is written first because the compaction limit below is derived from the
// value in the entry. A configured limit is taken as given and ends the work.
void apply_context_rule(Json& entry, std::optional<std::uint64_t> configured_window,
                        std::optional<std::uint64_t> configured_limit) {
    if (configured_window) {
        entry["context_window"] = *configured_window;
        entry["max_context_window"] = *configured_window;
    }
    if (configured_limit) {
        entry["auto_compact_token_limit"] = *configured_limit;
        return;
    }
    auto window = entry.find("context_window");
    // Without an integer window there is nothing to derive from, so the entry's existing limit, if
    // any, is left alone.
    if (window == entry.end() || !window->is_number_integer()) return;
    if (window->is_number_unsigned() || window->get<std::int64_t>() > 0) {
        // Nine tenths, computed wide so that no window can overflow.
        unsigned __int128 w = window->is_number_unsigned() ? window->get<std::uint64_t>()
                                                           : static_cast<std::uint64_t>(window->get<std::int64_t>());
        if (w == 0) return;
        // Rounds down: a window of 272000 gives 244800, and 1048576 gives 943718. The window was
        // copied into w beforehand, so adding a key to the entry here cannot disturb the value
        // being used.
        entry["auto_compact_token_limit"] = static_cast<std::uint64_t>(w * 9 / 10);
    }
}

// Fills gaps only; a flag that the entry already has keeps its value. The check on the classic
// side is needed because indexing a const JSON object with a missing key is undefined.
void copy_missing_tool_flags(Json& entry) {
    const Json& classic = classic_tool_template();
    for (const char* key : {"supports_reasoning_summaries", "supports_parallel_tool_calls"})
        if (!entry.contains(key) && classic.contains(key)) entry[key] = classic[key];
}

// Used for all models once the provider is known to be DeepSeek. A bundled entry is matched by
// slug without regard to case and the configured fields are laid over it. An unknown id gets a
// copy of the first bundled entry with its own identity.
Json deepseek_entry(const CatalogModelSpec& spec, std::size_t index) {
    const Json& models = deepseek_official_catalog()["models"];
    Json entry;
    auto found = std::find_if(models.begin(), models.end(), [&](const Json& m) {
        auto slug = string_at(m, "slug");
        return slug && core::text::eq_ignore_ascii_case(*slug, spec.model);
    });
    if (found != models.end()) {
        // The bundled slug and priority are kept, so a configured "DeepSeek-Flash" appears in the
        // catalog as "deepseek-flash" with priority 1.
        entry = *found;
    } else {
        entry = models.empty() ? Json::object() : models.front();
        entry["slug"] = spec.model;
        entry["display_name"] = spec.display_name.value_or(spec.model);
        entry["description"] = spec.display_name.value_or(spec.model);
        // The position in the specs keeps the user's order, and the offset of 1000 keeps these
        // numbers clear of the bundled priorities 1 and 2.
        entry["priority"] = 1000 + index;
        entry["input_modalities"] = modalities_for(spec);
    }
    if (spec.display_name) entry["display_name"] = *spec.display_name;
    if (spec.context_window) {
        entry["context_window"] = *spec.context_window;
        entry["max_context_window"] = *spec.context_window;
    }
    if (spec.supports_parallel_tool_calls) entry["supports_parallel_tool_calls"] = *spec.supports_parallel_tool_calls;
    // An explicit list is written exactly as configured and replaces the value that modalities_for
    // derived for unknown models above, so this has to come after it.
    if (spec.input_modalities) entry["input_modalities"] = *spec.input_modalities;
    if (spec.base_instructions) entry["base_instructions"] = *spec.base_instructions;
    apply_reasoning_rule(entry, spec, string_at(entry, "default_reasoning_level"));
    copy_missing_tool_flags(entry);
    return entry;
}

// Builds an entry for a model that no catalog describes. The template supplies behaviour, and
// everything that identifies the model or advertises an offer is replaced or blanked, so that the
// template's own name, tiers and announcements do not show up under another model.
Json template_entry(const CatalogModelSpec& spec, std::size_t index, const Json& template_entry_value,
                    CodexApiFormat format, std::uint64_t default_window) {
    Json entry = template_entry_value;
    // The model's own window comes before the default, which the caller has already set to the
    // configured window or 128000. A configured window still wins in the end, because
    // apply_context_rule runs later and overwrites this one.
    const std::uint64_t window = spec.context_window.value_or(default_window);
    entry["slug"] = spec.model;
    entry["visibility"] = "list";
    entry["display_name"] = spec.display_name.value_or(spec.model);
    entry["description"] = spec.display_name.value_or(spec.model);
    entry["context_window"] = window;
    entry["max_context_window"] = window;
    entry["priority"] = 1000 + index;
    entry["additional_speed_tiers"] = Json::array();
    entry["service_tiers"] = Json::array();
    entry["availability_nux"] = nullptr;
    entry["upgrade"] = nullptr;
    entry["input_modalities"] = modalities_for(spec);
    // With format Other the entry keeps the classic template's tools, shell type and instructions,
    // and the spec's base instructions and parallel tool flag are not applied. The remaining
    // formats drop the classic tool fields and take both overrides. Erasing a key that is absent
    // does nothing.
    if (format == CodexApiFormat::Other) {
        entry["supports_image_detail_original"] = false;
    } else {
        for (const char* key : {"apply_patch_tool_type", "web_search_tool_type", "tools", "model_messages"})
            entry.erase(key);
        entry["shell_type"] = "shell_command";
        if (spec.base_instructions) entry["base_instructions"] = *spec.base_instructions;
        if (spec.supports_parallel_tool_calls)
            entry["supports_parallel_tool_calls"] = *spec.supports_parallel_tool_calls;
    }
    apply_reasoning_rule(entry, spec, string_at(template_entry_value, "default_reasoning_level"));
    return entry;
}

// Starts from a shipped entry and takes only the id, display name and window from the spec.
// Configured modalities, reasoning levels, instructions and the parallel tool flag are ignored, so
// the shipped values for those stand.
Json shipped_entry(const CatalogModelSpec& spec, std::size_t index, const Json& shipped, CodexApiFormat format,
                   std::optional<std::uint64_t> configured_window) {
    Json entry = shipped;
    if (spec.display_name)
        entry["display_name"] = *spec.display_name;
    else if (string_at(shipped, "slug") != spec.model)
        entry["display_name"] = spec.model;
    entry["slug"] = spec.model;
    entry["priority"] = 1000 + index;
    entry["visibility"] = "list";
    // Tiers are blanked for every shipped entry here; build_codex_model_catalog_json puts them
    // back only when the settings ask for it.
    entry["service_tiers"] = Json::array();
    entry["additional_speed_tiers"] = Json::array();
    entry["availability_nux"] = nullptr;
    entry["upgrade"] = nullptr;
    entry["use_responses_lite"] = false;
    // The configured window beats the model's own. With neither set, the shipped window stays, and
    // no default is applied.
    if (auto window = configured_window ? configured_window : spec.context_window) {
        entry["context_window"] = *window;
        entry["max_context_window"] = *window;
    }
    if (format == CodexApiFormat::Other) entry["supports_image_detail_original"] = false;
    return entry;
}

bool is_vendor_segment(std::string_view segment) {
    return !segment.empty() && std::all_of(segment.begin(), segment.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Finds the shipped entry whose slug is the longest prefix of the id, so "gpt-5.5-mini" prefers
// "gpt-5.5" over "gpt-5". Empty slugs are skipped because they would match every id. The result
// points into the shipped array and is valid only as long as that array is.
const Json* longest_prefix_entry(std::string_view id, const Json& shipped) {
    const Json* best = nullptr;
    std::size_t best_length = 0;
    for (const Json& entry : shipped) {
        auto slug = string_at(entry, "slug");
        if (!slug || slug->empty() || !id.starts_with(*slug)) continue;
        // With >= the later of two entries with equally long slugs wins.
        if (!best || slug->size() >= best_length) {
            best = &entry;
            best_length = slug->size();
        }
    }
    return best;
}

} // namespace

// Parsed on the first call and kept for the life of the program, so callers may hold the
// reference. The model is copied out of the parsed document before that temporary is destroyed.
const Json& native_responses_template() {
    static const Json value =
        parse_builtin(kNativeTemplate, "bundled codex native responses template must be valid JSON")["models"][0];
    return value;
}

const Json& classic_tool_template() {
    static const Json value =
        parse_builtin(classic_template_text(), "bundled classic tool template must be valid JSON")["models"][0];
    return value;
}

const Json& deepseek_official_catalog() {
    static const Json value =
        parse_builtin(deepseek_catalog_text(), "bundled DeepSeek official catalog must be valid JSON");
    return value;
}

// Returns the usable models in the order of the settings, or an empty list when any level of the
// structure is missing or of the wrong type. That order matters later, because the index in this
// list becomes the priority.
std::vector<CatalogModelSpec> parse_provider_model_catalog(const Json& settings) {
    std::vector<CatalogModelSpec> specs;
    if (!settings.is_object()) return specs;
    auto catalog = settings.find("modelCatalog");
    if (catalog == settings.end() || !catalog->is_object()) return specs;
    auto models = catalog->find("models");
    if (models == catalog->end() || !models->is_array()) return specs;
    for (const Json& element : *models) {
        auto spec = parse_spec(element);
        if (!spec) continue;
        // The first element with a given id wins and later ones are dropped whole, not merged. Ids
        // are compared exactly after trimming, so two spellings that differ in case both stay.
        bool seen =
            std::any_of(specs.begin(), specs.end(), [&](const CatalogModelSpec& s) { return s.model == spec->model; });
        if (!seen) specs.push_back(std::move(*spec));
    }
    return specs;
}

// An explicit modality list settles the question alone, and the id is then not looked at.
// Otherwise the id is normalised and compared for equality with kTextOnlyModels, whose entries
// must therefore be lower case, without a path or "[1m]" suffix. For example " Vendor/GLM-5.1[1M]
// " becomes "vendor/glm-5.1[1m]", then "vendor/glm-5.1", then "glm-5.1", which is listed.
bool is_text_only_model(std::string_view model_id, const std::optional<std::vector<std::string>>& modalities) {
    if (modalities)
        return std::none_of(modalities->begin(), modalities->end(), [](const std::string& m) {
            return core::text::eq_ignore_ascii_case(core::text::trim_white_space(m), "image");
        });
    std::string_view id = core::text::trim_white_space(model_id);
    if (id.starts_with("models/")) id.remove_prefix(7);
    std::string lowered = core::text::ascii_lower(core::text::trim_white_space(id));
    if (lowered.ends_with("[1m]"))
        lowered = std::string(core::text::trim_white_space(lowered.substr(0, lowered.size() - 4)));
    if (auto slash = lowered.rfind('/'); slash != std::string::npos) lowered.erase(0, slash + 1);
    return std::any_of(std::begin(kTextOnlyModels), std::end(kTextOnlyModels),
                       [&](const char* known) { return lowered == known; });
}

// Tries the full id first, and only then the part after a vendor prefix, so a shipped slug that
// itself contains a slash still matches. "openai/gpt-5.5" falls back to "gpt-5.5". Ids with a
// second slash, an empty vendor or a vendor containing other characters, such as a dot, get no
// fallback.
std::optional<Json> find_shipped_model(std::string_view model_id, const Json& shipped) {
    if (!shipped.is_array()) return std::nullopt;
    if (const Json* entry = longest_prefix_entry(model_id, shipped)) return *entry;
    auto slash = model_id.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view rest = model_id.substr(slash + 1);
    if (!is_vendor_segment(model_id.substr(0, slash)) || rest.find('/') != std::string_view::npos) return std::nullopt;
    if (const Json* entry = longest_prefix_entry(rest, shipped)) return *entry;
    return std::nullopt;
}

// Here "shipped" is a single entry, not the array that find_shipped_model takes. Going through
// shipped_entry keeps the result in step with what the builder produces for a spec with no
// overrides at index 0: priority 1000, empty tiers and the shipped window.
Json expected_shipped_catalog_entry(std::string_view slug, const Json& shipped) {
    CatalogModelSpec spec;
    spec.model = std::string(slug);
    return shipped_entry(spec, 0, shipped, CodexApiFormat::OpenAiResponses, std::nullopt);
}

// Returns nothing when the settings list no usable model, so callers can tell "no catalog" from a
// catalog. Past that check, "modelCatalog" is known to be an object, which the direct indexing
// further down relies on.
std::optional<Json> build_codex_model_catalog_json(const Json& settings, std::string_view config_text,
                                                   CodexApiFormat format, const Json& shipped_models) {
    const std::vector<CatalogModelSpec> specs = parse_provider_model_catalog(settings);
    if (specs.empty()) return std::nullopt;
    const auto configured_window = read_codex_config_positive_integer(config_text, "model_context_window");
    const auto configured_limit = read_codex_config_positive_integer(config_text, "model_auto_compact_token_limit");

    bool deepseek = false;
    if (format == CodexApiFormat::OpenAiResponses) {
        auto base_url = get_codex_model_provider_base_url(config_text);
        const Json& models = deepseek_official_catalog()["models"];
        // The URL is lowered first so that a host written in capitals matches too. The bundled
        // list must also have entries before this route is chosen.
        deepseek = base_url && core::text::ascii_lower(*base_url).find(kDeepSeekApiDomain) != std::string::npos &&
                   models.is_array() && !models.empty();
    }

    const Json& template_value =
        format == CodexApiFormat::Other ? classic_tool_template() : native_responses_template();
    static const Json none = Json::array();
    // An empty array makes every lookup fail, so with the Anthropic format all models are built
    // from the native template.
    const Json& shipped = format == CodexApiFormat::Anthropic ? none : shipped_models;
    const std::uint64_t default_window = configured_window.value_or(kDefaultContextWindow);

    Json entries = Json::array();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const CatalogModelSpec& spec = specs[i];
        Json entry;
        // DeepSeek is checked first, so its models never reach the shipped lookup. The generic
        // template is the last resort.
        if (deepseek)
            entry = deepseek_entry(spec, i);
        else if (auto found = find_shipped_model(spec.model, shipped))
            entry = shipped_entry(spec, i, *found, format, configured_window);
        else
            entry = template_entry(spec, i, template_value, format, default_window);
        // When a window or limit was set by the user, the compaction limit has to be worked out
        // again, as one copied from the base entry would belong to another window. A spec window
        // of 200000 gives a limit of 180000; a configured window of 100000 replaces it and gives
        // 90000. With none of the three set, the base entry's value stays.
        if (configured_window || spec.context_window || configured_limit)
            apply_context_rule(entry, configured_window, configured_limit);
        entries.push_back(std::move(entry));
    }

    const Json& catalog_settings = settings["modelCatalog"];
    if (auto review = catalog_settings.find("autoReviewModel"); review != catalog_settings.end()) {
        if (auto name = trimmed_nonempty(*review)) {
            // The review model must be one of the finished entries, compared by exact slug, which
            // is why this waits until the loop is done. A name that is not listed is ignored; a
            // listed one is written to every entry, its own included.
            bool listed = std::any_of(entries.begin(), entries.end(),
                                      [&](const Json& e) { return string_at(e, "slug") == *name; });
            if (listed)
                for (Json& e : entries) e["auto_review_model_override"] = *name;
        }
    }
    // Opt-in: only a literal true counts. It restores the tiers that shipped_entry blanked, by
    // repeating the same lookup with the entry's slug. Entries built from a template find no
    // shipped model and keep their empty lists.
    auto tiers = catalog_settings.find("officialSpeedTiers");
    if (tiers != catalog_settings.end() && tiers->is_boolean() && tiers->get<bool>() &&
        format == CodexApiFormat::OpenAiResponses && !deepseek) {
        for (Json& e : entries) {
            auto slug = string_at(e, "slug");
            auto found = slug ? find_shipped_model(*slug, shipped) : std::nullopt;
            if (!found) continue;
            for (const char* key : {"service_tiers", "additional_speed_tiers"})
                if (found->contains(key)) e[key] = (*found)[key];
        }
    }
    return Json{{"models", std::move(entries)}};
}

// Sorting the keys makes the text independent of the order in which the builders set them, so
// equal catalogs render to equal text.
std::string render_codex_model_catalog(const Json& catalog) { return to_json_pretty(sorted_json_keys(catalog)); }

} // namespace quvix::clients::codex
