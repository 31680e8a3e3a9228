#pragma once
// The endpoint target of a client that keeps the maker's address at one place of a provider
// record and in one file of its own. The client states a row (where the record keeps it, its
// file, how the file holds it) and this one class does the rest, so that the clients differ in
// their rows only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/quvix_endpoint_target.h"
#include "core/result.h"
#include "settings/app_settings.h"

namespace quvix::clients::shared {

// How a client's own file holds the maker's URLs.
enum class QuvixFileShape : std::uint8_t {
    // JSON5: the string at `file_pointer`.
    Json5At,
    // JSON5: the string at `file_pointer` of every object in the array under the top-level key
    // `container`.
    Json5ListEntries,
    // JSON5: the string at `file_pointer` of every entry of the object under the top-level key
    // `container`.
    Json5MapEntries,
    // JSON5: `baseUrl` and its models' in every entry of the object at the pointer `container`.
    Json5ProviderMap,
    // YAML as Json5MapEntries, the file written out whole when it changes (its comments do
    // not survive).
    YamlMapEntries,
    // Any text, turned into its new text by `rewrite_text`.
    Text,
};

struct QuvixEndpointRow {
    // A provider record's URL in its `settingsConfig`: the string at this JSON pointer; empty:
    // its `baseUrl` and those of its `models`.
    std::string_view record_pointer = {};
    // The client's own file; none where the client cannot exist on this system. An error stops
    // the plan.
    Result<std::optional<std::filesystem::path>> (*file)() = nullptr;
    QuvixFileShape shape = QuvixFileShape::Json5At;
    std::string_view container = {};
    std::string_view file_pointer = {};
    Result<std::string> (*rewrite_text)(std::string_view text, settings::QuvixEndpoint endpoint) = nullptr;
};

class RowQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    explicit RowQuvixEndpoint(QuvixEndpointRow row) : m_row(row) {}
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                             settings::QuvixEndpoint endpoint) const override;
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(settings::QuvixEndpoint endpoint) const override;

  private:
    QuvixEndpointRow m_row;
};

} // namespace quvix::clients::shared
