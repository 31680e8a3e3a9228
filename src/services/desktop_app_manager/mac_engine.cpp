#include "services/desktop_app_manager/mac_engine.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <fstream>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/known_folders.h"

namespace quvix::services::desktop_app_manager {
namespace {

auto mac_engine_log() { return core::log::log_target("codex_mac_engine::sys"); }

// An Info.plist is a few kilobytes; a larger file is no bundle's.
constexpr std::uint64_t kPlistLimit = 1024 * 1024;
// The headers of a universal binary fit well inside this.
constexpr std::uint64_t kMachoHeaderLimit = 4096;

std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const auto end = text.find(';', i);
        if (end == std::string_view::npos) {
            out.push_back('&');
            continue;
        }
        const auto name = text.substr(i + 1, end - i - 1);
        std::uint32_t code = 0;
        if (name == "amp")
            code = '&';
        else if (name == "lt")
            code = '<';
        else if (name == "gt")
            code = '>';
        else if (name == "quot")
            code = '"';
        else if (name == "apos")
            code = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const auto digits = name.substr(hex ? 2 : 1);
            if (std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10).ec != std::errc())
                code = 0;
        }
        if (code == 0 || code > 0x10FFFF) {
            out.push_back('&');
            continue;
        }
        if (code < 0x80)
            out.push_back(static_cast<char>(code));
        else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        i = end;
    }
    return out;
}

struct PlistTag {
    std::string_view name; // "key", "/dict" ...
    bool self_closing = false;
    bool operator==(std::string_view other) const { return !self_closing && name == other; }
};

// A cursor over the elements of an XML property list.
struct PlistCursor {
    std::string_view text;
    std::size_t at = 0;

    // The next tag, skipping text, comments and declarations.
    std::optional<PlistTag> next_tag() {
        while (true) {
            const auto open = text.find('<', at);
            if (open == std::string_view::npos) return std::nullopt;
            if (text.substr(open, 4) == "<!--") {
                const auto end = text.find("-->", open + 4);
                if (end == std::string_view::npos) return std::nullopt;
                at = end + 3;
                continue;
            }
            const auto close = text.find('>', open);
            if (close == std::string_view::npos) return std::nullopt;
            at = close + 1;
            auto inside = text.substr(open + 1, close - open - 1);
            if (inside.empty() || inside[0] == '?' || inside[0] == '!') continue;
            PlistTag tag;
            if (inside.back() == '/') {
                tag.self_closing = true;
                inside.remove_suffix(1);
            }
            tag.name = inside.substr(0, inside.find_first_of(" \t\r\n"));
            return tag;
        }
    }
    // The text up to "</name>", consumed.
    std::optional<std::string_view> text_until(std::string_view name) {
        const auto end = text.find(fmt::format("</{}>", name), at);
        if (end == std::string_view::npos) return std::nullopt;
        auto out = text.substr(at, end - at);
        at = end + name.size() + 3;
        return out;
    }
    // Skips the rest of an element whose opening tag was `tag`.
    bool skip_element(const PlistTag& tag) {
        if (tag.self_closing) return true;
        if (tag == "dict" || tag == "array") {
            int depth = 1;
            while (depth > 0) {
                auto next = next_tag();
                if (!next) return false;
                if (*next == "dict" || *next == "array")
                    ++depth;
                else if (*next == "/dict" || *next == "/array")
                    --depth;
            }
            return true;
        }
        return text_until(tag.name).has_value();
    }
};

// The first bytes of a regular file, however large it is.
std::optional<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t bytes) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out(bytes, '\0');
    in.read(out.data(), static_cast<std::streamsize>(bytes));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

std::uint32_t read_u32(std::string_view bytes, std::size_t at, bool big_endian) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[at + (big_endian ? i : 3 - i)]);
        v = (v << 8) | byte;
    }
    return v;
}

std::string cpu_type_name(std::uint32_t type, std::uint32_t subtype) {
    switch (type) {
    case 0x01000007:
        return "x86_64";
    case 0x0100000C:
        return (subtype & 0xFF) == 2 ? "arm64e" : "arm64";
    case 7:
        return "i386";
    case 12:
        return "armv7";
    case 18:
        return "ppc";
    case 0x01000012:
        return "ppc64";
    default:
        return fmt::format("unknown{}", type);
    }
}

} // namespace

std::optional<std::string> xml_plist_string(std::string_view document, std::string_view key) {
    PlistCursor cursor{document};
    // The outermost dictionary; its direct keys only.
    for (auto tag = cursor.next_tag(); tag; tag = cursor.next_tag()) {
        if (*tag == "plist") continue;
        if (*tag != "dict") return std::nullopt;
        while (auto inner = cursor.next_tag()) {
            if (*inner == "/dict") return std::nullopt;
            if (*inner != "key") return std::nullopt;
            auto name = cursor.text_until("key");
            if (!name) return std::nullopt;
            auto value = cursor.next_tag();
            if (!value) return std::nullopt;
            if (decode_entities(*name) == key) {
                if (*value != "string") return std::nullopt;
                auto text = cursor.text_until("string");
                if (!text) return std::nullopt;
                return decode_entities(*text);
            }
            if (!cursor.skip_element(*value)) return std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::string> macho_architectures(std::string_view header) {
    std::vector<std::string> out;
    if (header.size() < 8) return out;
    const std::uint32_t magic_be = read_u32(header, 0, true);
    if (magic_be == 0xCAFEBABE || magic_be == 0xCAFEBABF) {
        const std::size_t entry = magic_be == 0xCAFEBABF ? 32 : 20;
        const std::uint32_t count = read_u32(header, 4, true);
        // Java class files share the magic; their "count" is a large version number.
        if (count == 0 || count > 32) return out;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = 8 + i * entry;
            if (at + 8 > header.size()) return {};
            out.push_back(cpu_type_name(read_u32(header, at, true), read_u32(header, at + 4, true)));
        }
        return out;
    }
    const std::uint32_t magic_le = read_u32(header, 0, false);
    if (magic_le == 0xFEEDFACF || magic_le == 0xFEEDFACE) {
        if (header.size() < 12) return out;
        out.push_back(cpu_type_name(read_u32(header, 4, false), read_u32(header, 8, false)));
    }
    return out;
}

PortableMacEngine::PortableMacEngine(std::filesystem::path system_applications, EnvLookup env)
    : m_system_applications(std::move(system_applications)), m_env(std::move(env)) {
    if (!m_env) m_env = [](std::string_view name) { return platform::env_var_strict(name); };
}

std::optional<std::string> PortableMacEngine::read_bundle_property(const std::filesystem::path& bundle,
                                                                   std::string_view key) {
    auto document = platform::read_regular_file(bundle / "Contents" / "Info.plist", kPlistLimit);
    if (!document) return std::nullopt;
    auto value = xml_plist_string(*document, key);
    if (!value) return std::nullopt;
    auto trimmed = core::text::trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::vector<std::string> PortableMacEngine::executable_architectures(const std::filesystem::path& executable) {
    auto header = read_file_prefix(executable, kMachoHeaderLimit);
    if (!header) return {};
    return macho_architectures(*header);
}

bool PortableMacEngine::is_translocated_instance_running(const std::filesystem::path&) { return false; }

std::optional<std::string> PortableMacEngine::home() {
    auto value = m_env("HOME");
    if (!value) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_bundle_build(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_bundle_identifier(MacEngine& engine, const std::filesystem::path& bundle) {
    return engine.read_bundle_property(bundle, "CFBundleIdentifier");
}

std::optional<std::string> read_bundle_short_version(MacEngine& engine, const std::filesystem::path& bundle) {
    return engine.read_bundle_property(bundle, "CFBundleShortVersionString");
}

std::optional<MacAppCandidate> probe_codex_app(MacEngine& engine, const std::filesystem::path& bundle) {
    if (read_bundle_identifier(engine, bundle) != kCodexBundleIdentifier) return std::nullopt;
    auto version = engine.read_bundle_property(bundle, "CFBundleVersion");
    if (!version) return std::nullopt;
    auto build = parse_bundle_build(*version);
    if (!build) return std::nullopt;
    return MacAppCandidate{bundle.string(), *build};
}

std::optional<std::string> read_app_architecture(MacEngine& engine, const std::filesystem::path& bundle) {
    auto executable = engine.read_bundle_property(bundle, "CFBundleExecutable");
    if (!executable) return std::nullopt;
    // The executable's name comes from the bundle: it must name a file of Contents/MacOS.
    const std::filesystem::path name(*executable);
    if (name.has_parent_path() || name == "." || name == "..") return std::nullopt;
    const auto archs = engine.executable_architectures(bundle / "Contents" / "MacOS" / name);
    if (archs.empty()) return std::nullopt;
    for (const auto& arch : archs)
        if (arch == "x86_64") return arch;
    return archs.front();
}

std::vector<std::filesystem::path> mac_candidate_paths(MacEngine& engine) {
    std::vector<std::filesystem::path> dirs{engine.system_applications_dir()};
    if (auto home = engine.home()) dirs.push_back(std::filesystem::path(*home) / "Applications");
    std::vector<std::filesystem::path> out;
    for (const auto& dir : dirs)
        for (const char* name : {"Codex.app", "ChatGPT.app"}) out.push_back(dir / name);
    return out;
}

std::vector<MacAppCandidate> list_codex_app_candidates(MacEngine& engine) {
    std::vector<MacAppCandidate> out;
    for (const auto& path : mac_candidate_paths(engine))
        if (auto candidate = probe_codex_app(engine, path)) out.push_back(std::move(*candidate));
    return out;
}

std::optional<MacAppCandidate> find_default_codex_app(MacEngine& engine) {
    auto candidates = list_codex_app_candidates(engine);
    if (candidates.empty()) return std::nullopt;
    if (candidates.size() >= 2) {
        std::vector<std::string> quoted;
        for (const auto& c : candidates) quoted.push_back(fmt::format("\"{}\"", c.path));
        mac_engine_log()->warn("multiple Codex-lineage installs detected, preferring canonical path candidates=[{}]",
                               fmt::join(quoted, ", "));
    }
    return candidates.front();
}

std::string translocation_pattern(std::string_view bundle_name) {
    std::string escaped;
    for (char c : bundle_name) {
        if (std::string_view("$()*+.?[\\]^{|}").find(c) != std::string_view::npos) escaped.push_back('\\');
        escaped.push_back(c);
    }
    return fmt::format("/AppTranslocation/.*/{}/Contents/MacOS/", escaped);
}

} // namespace quvix::services::desktop_app_manager
