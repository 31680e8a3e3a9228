#include "live/project/gemini_projection.h"

#include <algorithm>

#include "live/project/provider_keys.h"

namespace quvix::live::gemini {

namespace {

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(ws);
    return s.substr(first, last - first + 1);
}

std::string_view after_leading_space(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return line.substr(i);
}

bool has_export(std::string_view line) { return after_leading_space(line).starts_with("export "); }

bool contains(const std::vector<std::pair<std::string, std::string>>& set, std::string_view key) {
    return std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == key; });
}

std::string unquote(std::string_view v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return std::string(v.substr(1, v.size() - 2));
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
    return std::string(v);
}

} // namespace

std::optional<std::string> dotenv_line_key(std::string_view line) {
    std::string_view rest = after_leading_space(line);
    if (rest.starts_with("#")) return std::nullopt;
    if (rest.starts_with("export ")) rest.remove_prefix(7);
    auto eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = trim(rest.substr(0, eq));
    if (key.empty()) return std::nullopt;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return std::nullopt;
    return std::string(key);
}

std::string dotenv_line_value(std::string_view line) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    return std::string(trim(line.substr(eq + 1)));
}

std::vector<std::pair<std::string, std::string>> parse_dotenv_entries(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto key = dotenv_line_key(line)) {
            std::string value = dotenv_line_value(line);
            auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == *key; });
            if (it != entries.end())
                it->second = std::move(value);
            else
                entries.emplace_back(std::move(*key), std::move(value));
        }
        pos = end + 1;
    }
    return entries;
}

LiveResult<std::string> apply_dotenv_patch(const DotenvPatch& patch, const std::string& path,
                                           const std::optional<Bytes>& current) {
    std::vector<std::string> lines;
    bool crlf = false;
    bool ends_with_newline = true;
    if (current && !current->empty()) {
        auto text = decode_live_text(path, *current);
        if (!text) return std::unexpected(std::move(text).error());
        crlf = text->find("\r\n") != std::string::npos;
        ends_with_newline = text->back() == '\n';
        std::string_view body = *text;
        if (ends_with_newline) body.remove_suffix(1);
        std::size_t pos = 0;
        while (true) {
            std::size_t end = body.find('\n', pos);
            std::string_view line =
                body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            if (line.ends_with('\r')) line.remove_suffix(1);
            lines.emplace_back(line);
            if (end == std::string_view::npos) break;
            pos = end + 1;
        }
    }
    auto drop_if = [&](auto predicate) {
        std::erase_if(lines, [&](const std::string& line) {
            auto key = dotenv_line_key(line);
            return key && predicate(*key, line);
        });
    };
    if (patch.owned_key)
        drop_if([&](const std::string& key, const std::string&) {
            return patch.owned_key(key) && !contains(patch.set, key);
        });
    for (const auto& [key, value] : patch.set) {
        bool written = false;
        std::vector<std::string> next;
        for (auto& line : lines) {
            if (dotenv_line_key(line) != std::optional<std::string>(key)) {
                next.push_back(std::move(line));
                continue;
            }
            if (written) continue; // a later duplicate of the key
            next.push_back((has_export(line) ? "export " : "") + key + "=" + value);
            written = true;
        }
        if (!written) next.push_back(key + "=" + value);
        lines = std::move(next);
    }
    drop_if([&](const std::string& key, const std::string&) {
        return std::find(patch.remove.begin(), patch.remove.end(), key) != patch.remove.end() &&
               !contains(patch.set, key);
    });
    for (const auto& [key, values] : patch.remove_if_equal) {
        if (contains(patch.set, key)) continue;
        drop_if([&](const std::string& k, const std::string& line) {
            return k == key &&
                   std::find(values.begin(), values.end(), unquote(dotenv_line_value(line))) != values.end();
        });
    }
    const char* sep = crlf ? "\r\n" : "\n";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += sep;
        out += lines[i];
    }
    if (ends_with_newline && !lines.empty()) out += sep;
    return out;
}

std::vector<GeminiEnvChange> gemini_env_changes(const Json& first, const Json& second) {
    auto env_of = [](const Json& doc) -> const Json* {
        const Json* env = json_value_at_path(doc, {"env"});
        return env && env->is_object() ? env : nullptr;
    };
    auto text_of = [](const Json* env, const std::string& key) -> std::optional<std::string> {
        if (!env) return std::nullopt;
        auto it = env->find(key);
        if (it == env->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const Json* a = env_of(first);
    const Json* b = env_of(second);
    std::vector<std::string> keys;
    if (a)
        for (auto it = a->begin(); it != a->end(); ++it) keys.push_back(it.key());
    if (b)
        for (auto it = b->begin(); it != b->end(); ++it)
            if (!a || !a->contains(it.key())) keys.push_back(it.key());
    std::vector<GeminiEnvChange> rows;
    for (const auto& key : keys) {
        if (is_gemini_provider_env_key(key)) continue;
        auto x = text_of(a, key);
        auto y = text_of(b, key);
        if (x == y) continue;
        rows.push_back(GeminiEnvChange{key, std::move(x), std::move(y)});
    }
    return rows;
}

GeminiProjection project_gemini_provider(const Json& settings, bool official) {
    GeminiProjection p;
    p.auth_type = official ? "oauth-personal" : "gemini-api-key";
    if (!settings.is_object()) return p;
    auto env = settings.find("env");
    if (env != settings.end() && env->is_object())
        for (auto it = env->begin(); it != env->end(); ++it)
            if (is_gemini_provider_env_key(it.key()) && it->is_string())
                p.env.emplace_back(it.key(), it->get<std::string>());
    const Json* name = json_value_at_path(settings, {"config", "model", "name"});
    if (name && !name->is_null()) p.model = *name;
    return p;
}

Result<GeminiProjection> validate_gemini_provider_settings(const Json& settings, bool official) {
    if (settings.is_object()) {
        auto env = settings.find("env");
        if (env != settings.end() && !env->is_object())
            return AppError::localized("gemini.validation.invalid_env", "Gemini 配置格式错误: env 必须是对象",
                                       "Gemini config invalid: env must be an object");
        auto config = settings.find("config");
        if (config != settings.end() && !config->is_null() && !config->is_object())
            return AppError::localized("gemini.validation.invalid_config", "Gemini 配置格式错误: config 必须是对象",
                                       "Gemini config invalid: config must be an object");
        if (!official && env != settings.end()) {
            bool any_string = false, has_key = false;
            for (auto it = env->begin(); it != env->end(); ++it) {
                if (!it->is_string()) continue;
                any_string = true;
                if (it.key() == "GEMINI_API_KEY" || it.key() == "GOOGLE_API_KEY" ||
                    it.key() == "GOOGLE_GENAI_USE_VERTEXAI")
                    has_key = true;
            }
            if (any_string && !has_key)
                return AppError::localized("gemini.validation.missing_api_key",
                                           "Gemini 配置缺少必需字段: GEMINI_API_KEY",
                                           "Gemini config missing required field: GEMINI_API_KEY");
        }
    }
    return project_gemini_provider(settings, official);
}

DotenvPatch build_gemini_env_patch(const GeminiProjection& projection) {
    DotenvPatch patch;
    patch.set = projection.env;
    patch.owned_key = [](std::string_view key) { return is_gemini_provider_env_key(key); };
    return patch;
}

JsonPatch build_gemini_settings_patch(const GeminiProjection& projection) {
    JsonPatch patch;
    patch.set.push_back({{"security", "auth", "selectedType"}, projection.auth_type});
    if (projection.model)
        patch.set.push_back({{"model", "name"}, *projection.model});
    else
        patch.remove.push_back({"model", "name"});
    return patch;
}

LiveTransform gemini_env_transform(std::optional<DotenvPatch> patch) {
    return [patch = std::move(patch)](const std::string& path,
                                      const std::optional<Bytes>& current) -> LiveResult<std::optional<Bytes>> {
        if (!patch) return current;
        auto text = apply_dotenv_patch(*patch, path, current);
        if (!text) return std::unexpected(std::move(text).error());
        return std::optional<Bytes>(std::move(*text));
    };
}

LiveTransform gemini_settings_transform(std::optional<JsonPatch> patch) {
    return [patch = std::move(patch)](const std::string& path,
                                      const std::optional<Bytes>& current) -> LiveResult<std::optional<Bytes>> {
        auto doc = parse_json_document(path, current);
        if (!doc) return std::unexpected(std::move(doc).error());
        if (patch) {
            auto r = apply_json_patch_at_path(path, doc->value, *patch);
            if (!r) return std::unexpected(std::move(r).error());
        }
        auto bytes = render_json_document(path, *doc);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        return std::optional<Bytes>(std::move(*bytes));
    };
}

Result<void> write_gemini_live_for_provider(const LiveCommitServices& services, const std::filesystem::path& engine_dir,
                                            const std::string& env_path, const std::string& settings_path,
                                            const std::string& op, const std::optional<GeminiProjection>& projection,
                                            const PendingTarget& target) {
    auto operation = TRY(begin_live_operation(services, engine_dir, "gemini"));
    std::vector<LiveFileSpec> files;
    if (projection) {
        files.push_back({env_path, true, gemini_env_transform(build_gemini_env_patch(*projection))});
        files.push_back({settings_path, false, gemini_settings_transform(build_gemini_settings_patch(*projection))});
    }
    TRY(run_live_operation(operation.dir(), operation.key(), op, files, target,
                           standard_commit(services, engine_dir, "gemini")));
    return {};
}

Result<void> write_gemini_provider(const LiveCommitServices& services, const std::filesystem::path& engine_dir,
                                   const std::string& env_path, const std::string& settings_path, const Json& settings,
                                   bool official, const std::optional<std::string>& provider_id) {
    auto projection = TRY(validate_gemini_provider_settings(settings, official));
    return write_gemini_live_for_provider(services, engine_dir, env_path, settings_path,
                                          provider_id ? "switch" : "apply", projection,
                                          new_live_apply_context(provider_id));
}

} // namespace quvix::live::gemini
