#pragma once
// What an import link may carry into a client's provider. A link comes from outside: a value
// the client would expand when it reads its own files (a command, an environment variable,
// a local file's content) must never reach those files from a link, and a link's API format
// must be one the client can speak, under the name its files give it.

#include <array>
#include <optional>
#include <string_view>

namespace quvix::clients {

class LinkImport {
  public:
    // The client's names of the four API formats, in the link format's order (anthropic,
    // openai_chat, openai_responses, gemini_native); empty where it cannot speak one.
    explicit constexpr LinkImport(std::array<std::string_view, 4> wire_names) : m_wire_names(wire_names) {}
    virtual ~LinkImport() = default;

    std::optional<std::string_view> api_format_wire_name(std::size_t format) const {
        if (format >= m_wire_names.size() || m_wire_names[format].empty()) return std::nullopt;
        return m_wire_names[format];
    }
    // True when the client would expand `value`, read from the link's field `field` ("name",
    // "endpoint", "apiKey" or "model"), into a command, an environment variable or a file.
    virtual bool expands_link_value(std::string_view /*field*/, std::string_view /*value*/) const { return false; }

  private:
    std::array<std::string_view, 4> m_wire_names;
};

// "${", "{env:" or "{file:" anywhere; with `shell_variables` also "$" directly followed by an
// ASCII letter or "_" (a shell-style variable reference).
bool has_expansion_syntax(std::string_view value, bool shell_variables);

// The clients that expand the template forms ("${", "{env:", "{file:") in what they read.
class TemplateExpandingLinkImport : public LinkImport {
  public:
    using LinkImport::LinkImport;
    bool expands_link_value(std::string_view, std::string_view value) const override {
        return has_expansion_syntax(value, false);
    }
};

} // namespace quvix::clients
