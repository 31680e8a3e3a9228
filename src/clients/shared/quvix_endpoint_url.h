#pragma once
// The rule that tells a URL of the maker's service from any other, and the rewrite that moves
// such a URL to the chosen entry point; plus the pieces every client's endpoint rewrite shares
// (a string at a JSON pointer, the `base_url` of TOML tables, a JSON5 file changed only where
// its values change, the read-and-compare that turns a new text into a plan).

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clients/quvix_endpoint_target.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "network/url.h"
#include "settings/app_settings.h"

namespace quvix::clients::shared {

// The four names the service answers under, in the order main, hk, apiCf, apiCn (from the
// endpoint table, so tests can move them).
std::array<std::string, 4> quvix_service_hosts();
// The API base URL of an entry point: https, its host, no path, no trailing slash.
std::string quvix_api_base_url_for(settings::QuvixEndpoint endpoint);

// https, no user info, port 443, and exactly one of the four hosts.
bool is_quvix_regional_api_url(const network::Url& url);
// The URL moved to `endpoint`, or none when it is not the service's or already is exactly that.
std::optional<std::string> rewrite_quvix_url(std::string_view text, settings::QuvixEndpoint endpoint);
// Replaces a string value by its rewrite; absent values and other types are left alone.
bool rewrite_quvix_url_value(Json* value, settings::QuvixEndpoint endpoint);
// The same for the value at a JSON pointer ("/env/ANTHROPIC_BASE_URL"); a root that is not
// an object finds nothing.
bool rewrite_quvix_url_at(Json& root, std::string_view pointer, settings::QuvixEndpoint endpoint);
// "baseUrl" of an object and of every element of its array "models" (OpenClaw, Pi).
bool rewrite_quvix_base_url_and_models(Json& object, settings::QuvixEndpoint endpoint);
// The same in every entry of the object at `pointer` ("/models/providers").
bool rewrite_quvix_provider_map(Json& root, std::string_view pointer, settings::QuvixEndpoint endpoint);
// Whether one of the four host names occurs in the text as written (case-sensitive): the quick
// test before a TOML text is parsed.
bool mentions_quvix_host(std::string_view text);

// Rewrites the `base_url` of every table under the top-level item `tables` ("model_providers",
// "model"), keeping all other bytes. None when nothing changed; a parse error is
// "{name} 配置格式错误: {message}".
Result<std::optional<std::string>> rewrite_quvix_toml_base_urls(std::string_view text, std::string_view tables,
                                                                std::string_view name,
                                                                settings::QuvixEndpoint endpoint);
// The same on the TOML text under `config` of a provider's settings; false at once when there
// is no such string or it names no service host.
Result<bool> rewrite_quvix_config_toml(Json& settings_config, std::string_view tables, std::string_view name,
                                       settings::QuvixEndpoint endpoint);

// `text` (JSON, JSONC or JSON5 that reads as `old_value`) with exactly the scalars that differ
// in `new_value` replaced by compact JSON; comments, spacing and key order stay. Refused with
// "配置结构无法安全修改，原文件已保留" when the result would not read back as `new_value`.
Result<std::string> rewrite_json5_preserving(std::string_view text, const Json& old_value, const Json& new_value);
// A JSON5 file's text after `rewrite` (which changes a parsed copy and says whether it did).
Result<std::string> rewrite_json5_text(std::string_view text, const std::function<bool(Json&)>& rewrite);

// Reads the file and plans `rewrite`'s text for it: none when the file is missing or the text
// stays the same; "读取 {path} 失败: {message}" when it cannot be read.
Result<std::optional<EndpointRewritePlan>>
plan_quvix_file_rewrite(const std::string& path, const std::function<Result<std::string>(std::string_view)>& rewrite);
// The live rewrites of a client whose one live file is JSON5: the plan for `path` with
// `rewrite` changing its parsed value (rewrite_json5_text), or none.
Result<std::vector<EndpointRewritePlan>> plan_quvix_json5_file_rewrites(const std::string& path,
                                                                        const std::function<bool(Json&)>& rewrite);

// A whole YAML value written out again (mappings as blocks): for files whose comments the
// rewrite does not keep.
Result<std::string> render_yaml_whole(const Json& value);

// The endpoint target of a client whose providers are TOML tables under `table` in the
// record's `config` text and in its own `config.toml` at `config_path()` (Codex, Grok Build).
class TomlConfigQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    TomlConfigQuvixEndpoint(std::string table, std::string client_key, std::function<std::string()> config_path)
        : m_table(std::move(table)), m_client_key(std::move(client_key)), m_config_path(std::move(config_path)) {}
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                             settings::QuvixEndpoint endpoint) const override;
    bool skips_quvix_record(const Json& settings_config) const override;
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(settings::QuvixEndpoint endpoint) const override;

  private:
    std::string m_table;
    std::string m_client_key;
    std::function<std::string()> m_config_path;
};

} // namespace quvix::clients::shared
