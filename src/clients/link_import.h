#pragma once
// What an import link may carry into a client's provider. A link comes from outside: a value
// the client would expand when it reads its own files (a command, an environment variable,
// a local file's content) must never reach those files from a link, and a link's API format
// must be one the client can speak, under the name its files give it.
//
// A provider link also has a form per client: which parts of an embedded client
// configuration it may fill in, and the shape of the provider settings it becomes. Both live
// with the client; the import service only decodes, checks and stores.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients {

// The fields of a provider link that an embedded configuration may fill and that the
// settings are built from. Absent and empty are told apart throughout.
struct LinkProviderFields {
    std::optional<std::string> name;
    std::optional<std::string> homepage;
    std::optional<std::string> endpoint;
    std::optional<std::string> apiKey;
    std::optional<std::string> model;
    std::optional<std::string> haikuModel;
    std::optional<std::string> sonnetModel;
    std::optional<std::string> opusModel;
};

// What a client's settings are built from: the merged fields, the first endpoint of the
// link's list, the client's name for the link's API format, and the decoded embedded
// configuration (null when the link has none).
struct LinkSettingsInput {
    const LinkProviderFields& fields;
    std::string first_endpoint;
    std::string_view wire_name;
    const Json* embedded = nullptr;
    // The embedded configuration was given as JSON (no format, or exactly "json").
    bool embedded_is_json = false;
    // Why the embedded configuration could not be read: the clients whose settings are built
    // from it fail with this; Claude's env then simply starts empty.
    const AppError* embedded_error = nullptr;
};

// How the provider's id is formed from the link's name.
enum class LinkIdForm : std::uint8_t {
    CompactNameAndTime, // compact name, "-", milliseconds
    SlugAndUuid,        // slug, "-", 32 hexadecimal digits
    FreeSlug,           // slug cut to 56 bytes, then the first free of slug, slug-2 … slug-999
};

// Which metadata a link's API format brings the client.
enum class LinkMetaForm : std::uint8_t {
    None,          // none
    ApiFormat,     // "apiFormat" when the link names one
    ClaudeDesktop, // always: direct mode, anthropic, the model routes
};

class LinkImport {
  public:
    // The client's names of the four API formats, in the link format's order (anthropic,
    // openai_chat, openai_responses, gemini_native); empty where it cannot speak one.
    explicit constexpr LinkImport(std::array<std::string_view, 4> wire_names, std::size_t default_format = 1)
        : m_wire_names(wire_names), m_default_format(default_format) {}
    virtual ~LinkImport() = default;

    std::optional<std::string_view> api_format_wire_name(std::size_t format) const {
        if (format >= m_wire_names.size() || m_wire_names[format].empty()) return std::nullopt;
        return m_wire_names[format];
    }
    // The format the client's providers speak when a link names none.
    std::size_t default_api_format() const { return m_default_format; }
    // True when the client would expand `value`, read from the link's field `field` ("name",
    // "endpoint", "apiKey" or "model"), into a command, an environment variable or a file.
    virtual bool expands_link_value(std::string_view /*field*/, std::string_view /*value*/) const { return false; }

    // ---- provider links ---------------------------------------------------------------------

    // Fills the fields the link left open from the embedded configuration `config`; values the
    // link gives itself win. Writes nothing; the error is the link's refusal.
    virtual Result<void> merge_link_config(LinkProviderFields& fields, const Json& config) const;
    // Whether what the merge brought is judged by `expands_link_value` right after it. Copilot's
    // merge leaves that to its builder, which judges every value of the merged request before
    // anything is written.
    virtual bool judges_merged_link_values() const { return true; }
    // The provider's `settingsConfig`.
    virtual Result<Json> link_settings(const LinkSettingsInput& input) const = 0;
    // What the settings need once the provider's id is known (Kimi names its models by it).
    virtual void finish_link_settings(Json& /*settings*/, std::string_view /*id*/) const {}
    virtual LinkIdForm link_id_form() const { return LinkIdForm::CompactNameAndTime; }
    // Whether `id` names a provider in the client's own files (only the free-slug form asks).
    virtual Result<bool> link_id_in_client_files(std::string_view /*id*/) const { return false; }
    // Copilot's providers may sign in with a bearer token instead of a key.
    virtual bool link_requires_api_key() const { return true; }
    // A single-current client switches to an enabled import; Antigravity only adds it.
    virtual bool link_switches_when_enabled() const { return true; }
    virtual LinkMetaForm link_meta_form() const { return LinkMetaForm::None; }
    // Whether a ZenMux endpoint brings its coding-plan quota query (Claude Code only).
    virtual bool link_takes_zenmux_plan() const { return false; }

  private:
    std::array<std::string_view, 4> m_wire_names;
    std::size_t m_default_format;
};

// A client's link form stated as data: its names of the API formats and the functions of its
// own folder that build the settings and judge the values. A function left null takes the
// form most clients share (the common merge, nothing to finish, no value expanded, no id in
// the client's own files).
struct LinkRow {
    std::array<std::string_view, 4> wire_names{};
    std::size_t default_format = 1;
    Result<Json> (*settings)(const LinkSettingsInput& input) = nullptr;
    Result<void> (*merge_config)(LinkProviderFields& fields, const Json& config) = nullptr;
    void (*finish_settings)(Json& settings, std::string_view id) = nullptr;
    bool (*expands_value)(std::string_view field, std::string_view value) = nullptr;
    Result<bool> (*id_in_client_files)(std::string_view id) = nullptr;
    LinkIdForm id_form = LinkIdForm::CompactNameAndTime;
    bool requires_api_key = true;
    bool switches_when_enabled = true;
    LinkMetaForm meta_form = LinkMetaForm::None;
    bool takes_zenmux_plan = false;
};

// The one reading of a `LinkRow`.
class RowLinkImport final : public LinkImport {
  public:
    explicit constexpr RowLinkImport(const LinkRow& row) : LinkImport(row.wire_names, row.default_format), m_row(row) {}

    bool expands_link_value(std::string_view field, std::string_view value) const override {
        return m_row.expands_value && m_row.expands_value(field, value);
    }
    Result<void> merge_link_config(LinkProviderFields& fields, const Json& config) const override {
        if (m_row.merge_config) return m_row.merge_config(fields, config);
        return LinkImport::merge_link_config(fields, config);
    }
    Result<Json> link_settings(const LinkSettingsInput& input) const override { return m_row.settings(input); }
    void finish_link_settings(Json& settings, std::string_view id) const override {
        if (m_row.finish_settings) m_row.finish_settings(settings, id);
    }
    LinkIdForm link_id_form() const override { return m_row.id_form; }
    Result<bool> link_id_in_client_files(std::string_view id) const override {
        if (m_row.id_in_client_files) return m_row.id_in_client_files(id);
        return false;
    }
    bool link_requires_api_key() const override { return m_row.requires_api_key; }
    bool link_switches_when_enabled() const override { return m_row.switches_when_enabled; }
    LinkMetaForm link_meta_form() const override { return m_row.meta_form; }
    bool link_takes_zenmux_plan() const override { return m_row.takes_zenmux_plan; }

  private:
    const LinkRow& m_row;
};

// "${", "{env:" or "{file:" anywhere; with `shell_variables` also "$" directly followed by an
// ASCII letter or "_" (a shell-style variable reference).
bool has_expansion_syntax(std::string_view value, bool shell_variables);

// The clients that expand the template forms ("${", "{env:", "{file:") in what they read, as a
// row's `expands_value`.
inline bool expands_template_forms(std::string_view, std::string_view value) {
    return has_expansion_syntax(value, false);
}

// The clients that expand the template forms ("${", "{env:", "{file:") in what they read.
class TemplateExpandingLinkImport : public LinkImport {
  public:
    using LinkImport::LinkImport;
    bool expands_link_value(std::string_view, std::string_view value) const override {
        return has_expansion_syntax(value, false);
    }
};

} // namespace quvix::clients
