// Reading the model catalogue this program wrote back into the provider form. Only the
// program's own file inside the Codex directory is ever read: a path pointing elsewhere, by
// text or through a link, is refused before the file is opened.

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/codex/codex_config.h"
#include "clients/codex/model_catalog.h"
#include "clients/codex/shipped_models.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "format/toml/toml_document.h"
#include "platform/fs.h"

namespace quvix::clients::codex {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kReadbackMaxCatalogBytes = 33'554'432;
constexpr std::uint64_t kReadbackDefaultWindow = 128000;

void readback_warn(const std::string& line) { core::log::log_target("quvix_lib::codex_config")->warn("{}", line); }

// Lexically normalised, "/" separators, no trailing "/", ASCII lower case.
std::string readback_key(const fs::path& path) {
    std::string key = config::path_to_text(path.lexically_normal());
    std::replace(key.begin(), key.end(), '\\', '/');
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return core::text::ascii_lower(key);
}

bool readback_inside(const fs::path& path, const fs::path& dir) {
    const std::string p = readback_key(path);
    const std::string d = readback_key(dir);
    return p == d || (p.size() > d.size() && p.starts_with(d) && (p[d.size()] == '/' || d == "/"));
}

std::optional<std::uint64_t> readback_positive(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto n = it->get<std::uint64_t>();
        return n > 0 ? std::optional<std::uint64_t>(n) : std::nullopt;
    }
    auto n = it->get<std::int64_t>();
    return n > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
}

// Absence counts as a value of its own.
bool readback_same(const Json& a, const Json& b, const char* key) {
    auto x = a.find(key);
    auto y = b.find(key);
    if (x == a.end() || y == b.end()) return (x == a.end()) == (y == b.end());
    return *x == *y;
}

std::optional<std::string> readback_string(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool readback_has_template(const Json& entry) {
    auto messages = entry.find("model_messages");
    return messages != entry.end() && messages->is_object() && messages->contains("instructions_template");
}

// The checked path of the catalogue `config.toml` names; none (logged) when it is not ours.
std::optional<fs::path> readback_catalog_path(const std::string& named) {
    const fs::path given(core::text::path_from_text(named));
    if (given.filename() != fs::path("quvix-model-catalog.json")) return std::nullopt;
    const fs::path dir = get_codex_config_dir();
    const fs::path path = named.starts_with("/") || given.is_absolute() ? given : dir / given;
    if (!readback_inside(path, dir)) {
        readback_warn(fmt::format("Codex model_catalog_json 指向配置目录外: {}（允许目录: {}）",
                                  config::path_to_text(path), config::path_to_text(dir)));
        return std::nullopt;
    }
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
    fs::path resolved_dir = platform::canonical_path(dir, ec);
    if (ec) resolved_dir = dir;
    fs::path resolved = platform::canonical_path(path, ec);
    if (ec) {
        readback_warn(fmt::format("Codex model_catalog_json canonicalize 失败: {}: {}", config::path_to_text(path),
                                  ec.message()));
        return std::nullopt;
    }
    if (!readback_inside(resolved, resolved_dir)) {
        readback_warn(fmt::format("Codex model_catalog_json 经符号链接解析到配置目录外: {} -> {}（允许目录: {}）",
                                  config::path_to_text(path), config::path_to_text(resolved),
                                  config::path_to_text(resolved_dir)));
        return std::nullopt;
    }
    return resolved;
}

std::optional<std::string> readback_read_catalog(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    std::string error;
    if (ec)
        error = ec.message();
    else if (size > kReadbackMaxCatalogBytes)
        error = fmt::format("文件 {} 超过大小上限 {} 字节", config::path_to_text(path), kReadbackMaxCatalogBytes);
    if (error.empty()) {
        auto text = config::read_utf8_file(path);
        if (text) return std::move(*text);
        error = text.error().display();
    }
    readback_warn(fmt::format("拒绝读取越界或过大的 Codex 模型目录 {}: {}", config::path_to_text(path), error));
    return std::nullopt;
}

} // namespace

Result<std::optional<Json>> read_codex_live_model_catalog() {
    const std::string config_text = TRY(read_codex_config_toml_text());
    if (core::text::is_blank(config_text)) return std::optional<Json>();
    auto document = format::toml::Document::parse(config_text, nullptr);
    if (!document) return std::optional<Json>();
    const format::toml::Item* reference = document->root().get("model_catalog_json");
    if (!reference || !reference->is_value()) return std::optional<Json>();
    auto named = reference->value->as_string();
    if (!named || core::text::is_blank(*named)) return std::optional<Json>();
    auto path = readback_catalog_path(std::string(core::text::trim_white_space(*named)));
    if (!path) return std::optional<Json>();
    auto text = readback_read_catalog(*path);
    if (!text) return std::optional<Json>();
    auto catalog = parse_json(*text);
    if (!catalog || !catalog->is_object() || !catalog->contains("models") || !(*catalog)["models"].is_array())
        return std::optional<Json>();

    const auto configured_window = read_codex_config_positive_integer(config_text, "model_context_window");
    std::optional<Json> shipped; // asked for once, and only when an entry looks shipped
    Json models = Json::array();
    bool speed_tiers = false;
    for (const Json& entry : (*catalog)["models"]) {
        if (!entry.is_object()) continue;
        auto slug = readback_string(entry, "slug");
        if (!slug || core::text::is_blank(*slug)) continue;
        const std::string model(core::text::trim_white_space(*slug));
        Json spec = Json{{"model", model}};

        std::optional<Json> expected;
        if (readback_has_template(entry)) {
            if (!shipped) shipped = shipped_codex_models();
            if (auto found = find_shipped_model(model, *shipped)) {
                Json candidate = expected_shipped_catalog_entry(model, *found);
                const auto own_display = readback_string(entry, "display_name");
                const auto description = readback_string(entry, "description");
                const bool generated = readback_same(entry, candidate, "input_modalities") &&
                                       readback_same(entry, candidate, "supports_parallel_tool_calls") &&
                                       (readback_same(entry, candidate, "display_name") ||
                                        (readback_same(entry, candidate, "description") && description != own_display));
                if (generated) expected = std::move(*found);
            }
        }
        if (expected) {
            const auto reference_window =
                configured_window ? configured_window : readback_positive(*expected, "context_window");
            if (auto window = readback_positive(entry, "context_window"); window && window != reference_window)
                spec["contextWindow"] = *window;
            if (auto tiers = entry.find("additional_speed_tiers");
                tiers != entry.end() && tiers->is_array() && !tiers->empty())
                speed_tiers = true;
        } else {
            if (auto display = readback_string(entry, "display_name")) {
                std::string trimmed(core::text::trim_white_space(*display));
                if (!trimmed.empty() && trimmed != model) spec["displayName"] = trimmed;
            }
            if (auto window = readback_positive(entry, "context_window");
                window && *window != configured_window.value_or(kReadbackDefaultWindow))
                spec["contextWindow"] = *window;
            if (auto parallel = entry.find("supports_parallel_tool_calls");
                parallel != entry.end() && parallel->is_boolean())
                spec["supportsParallelToolCalls"] = *parallel;
            if (auto modalities = entry.find("input_modalities"); modalities != entry.end() && modalities->is_array()) {
                Json strings = Json::array();
                for (const Json& m : *modalities)
                    if (m.is_string()) strings.push_back(m);
                const Json usual =
                    is_text_only_model(model, std::nullopt) ? Json::array({"text"}) : Json::array({"text", "image"});
                if (!strings.empty() && strings != usual) spec["inputModalities"] = std::move(strings);
            }
        }
        models.push_back(std::move(spec));
    }
    if (models.empty()) return std::optional<Json>();

    Json result = Json{{"models", models}};
    // One override shared by every entry that names one, for a model of the catalogue.
    std::optional<std::string> review;
    bool review_consistent = true;
    bool review_seen = false;
    for (const Json& entry : (*catalog)["models"]) {
        if (!entry.is_object() || !entry.contains("auto_review_model_override")) continue;
        const Json& value = entry["auto_review_model_override"];
        if (!review_seen) {
            review_seen = true;
            if (value.is_string())
                review = value.get<std::string>();
            else
                review_consistent = false;
        } else if (!value.is_string() || value.get<std::string>() != review) {
            review_consistent = false;
        }
    }
    if (review && review_consistent &&
        std::any_of(models.begin(), models.end(), [&](const Json& m) { return m["model"] == *review; }))
        result["autoReviewModel"] = *review;
    if (speed_tiers) result["officialSpeedTiers"] = true;
    return std::optional<Json>(std::move(result));
}

} // namespace quvix::clients::codex
