#pragma once
// The prompt and snippet sections of the legacy multi-app document, and the import of a
// client's existing prompt file into them on first launch.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "records/app_type.h"
#include "records/prompt.h"

namespace quvix::services::legacy_config {

struct PromptConfig {
    std::map<std::string, Prompt> prompts;
    bool operator==(const PromptConfig&) const = default;
};

// One section per client that has a prompt file the application manages.
struct PromptRoot {
    PromptConfig claude;
    PromptConfig claude_desktop;
    PromptConfig codex;
    PromptConfig gemini;
    PromptConfig grokbuild;
    PromptConfig opencode;
    PromptConfig openclaw;
    PromptConfig hermes;
    bool operator==(const PromptRoot&) const = default;

    // The client's section; none for clients without one (pi, mcode, kimi, dsh, agy, omp,
    // copilot).
    PromptConfig* section(AppType app);
    const PromptConfig* section(AppType app) const;
    bool all_empty() const;
};

struct CommonConfigSnippets {
    std::optional<std::string> claude;
    std::optional<std::string> codex;
    std::optional<std::string> gemini;
    std::optional<std::string> opencode;
    std::optional<std::string> openclaw;
    std::optional<std::string> hermes;
    bool operator==(const CommonConfigSnippets&) const = default;
};

// The prompt made from a prompt file found on first launch: id "auto-imported-<now>",
// named after the local date and time, enabled, content kept exactly as read.
Prompt make_auto_imported_prompt(std::string content, std::int64_t now_seconds);

// Imports the prompt file `file` of `app` into `prompts`: true when a prompt was stored.
// A missing, unreadable or blank file imports nothing. The file's location is the caller's
// (the client's prompt file path).
bool import_prompt_file(PromptRoot& prompts, AppType app, const std::filesystem::path& file);

} // namespace quvix::services::legacy_config

namespace quvix::core::codec {
ReadResult<services::legacy_config::PromptConfig> read_prompt_config(const Json& v);
Json write_prompt_config(const services::legacy_config::PromptConfig& c);
ReadResult<services::legacy_config::PromptRoot> read_prompt_root(const Json& v);
Json write_prompt_root(const services::legacy_config::PromptRoot& r);
ReadResult<services::legacy_config::CommonConfigSnippets> read_common_config_snippets(const Json& v);
Json write_common_config_snippets(const services::legacy_config::CommonConfigSnippets& s);

template <> struct Codec<services::legacy_config::PromptConfig> {
    static ReadResult<services::legacy_config::PromptConfig> read(const Json& v) { return read_prompt_config(v); }
    static Json write(const services::legacy_config::PromptConfig& c) { return write_prompt_config(c); }
};
template <> struct Codec<services::legacy_config::PromptRoot> {
    static ReadResult<services::legacy_config::PromptRoot> read(const Json& v) { return read_prompt_root(v); }
    static Json write(const services::legacy_config::PromptRoot& r) { return write_prompt_root(r); }
};
template <> struct Codec<services::legacy_config::CommonConfigSnippets> {
    static ReadResult<services::legacy_config::CommonConfigSnippets> read(const Json& v) {
        return read_common_config_snippets(v);
    }
    static Json write(const services::legacy_config::CommonConfigSnippets& s) {
        return write_common_config_snippets(s);
    }
};
} // namespace quvix::core::codec
