#include "clients/pi/prompt_templates.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "clients/pi/paths.h"
#include "clients/pi/prompt_template_guard.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::clients::pi {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPtLabel = "Pi prompt template";
constexpr std::size_t kPtMaxSlugBytes = 128;

AppError prompt_template_bad_slug() {
    return AppError::invalid_input("Pi prompt-template name must be one portable slash-command token");
}

// The next code point of well-formed UTF-8; none for an ill-formed sequence.
std::optional<char32_t> prompt_template_next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (next & 0x3F);
    }
    at += length;
    return cp;
}

bool prompt_template_is_refused_char(char32_t cp) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true; // control characters
    if (cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
        cp == 0x202F || cp == 0x205F || cp == 0x3000)
        return true; // white space
    constexpr std::u32string_view kReserved = U"\"*/:<>?\\|";
    return kReserved.find(cp) != std::u32string_view::npos;
}

bool prompt_template_is_device_name(std::string_view stem) {
    std::string lower(stem);
    lower = core::text::ascii_lower(lower);
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
           lower[3] <= '9';
}

fs::path prompt_template_template_path(const fs::path& prompts_dir, std::string_view slug) {
    return prompts_dir / core::text::path_from_text(std::string(slug) + ".md");
}

Result<fs::path> prompt_template_prompts_dir() { return TRY(pi::resolve_pi_agent_dir()) / "prompts"; }

// The entry's file name as UTF-8; empty when the system's name has no UTF-8 form (a lone
// surrogate on Windows), which no template name can match either.
std::string prompt_template_entry_name(const fs::path& path) {
    try {
        const std::u8string raw = path.filename().u8string();
        return std::string(raw.begin(), raw.end());
    } catch (const std::exception&) {
        return {};
    }
}

// The slug of a directory entry's name, when the entry is a template file at all: its ending
// (after the last dot, which may not be the first character) is exactly `md` and the rest is a
// valid name.
std::optional<std::string> prompt_template_slug_of_entry(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    if (std::string_view(name).substr(dot + 1) != "md") return std::nullopt;
    std::string slug = name.substr(0, dot);
    if (!core::text::is_valid_utf8(slug) || !validate_pi_prompt_template_slug(slug)) return std::nullopt;
    return slug;
}

Result<std::vector<PiPromptTemplate>> prompt_template_list_locked() {
    const fs::path dir = TRY(prompt_template_prompts_dir());
    std::vector<PiPromptTemplate> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return out;
        return app_error_io(dir, IoError::from_error_code(ec));
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        auto slug = prompt_template_slug_of_entry(prompt_template_entry_name(path));
        if (!slug) continue;
        auto bytes = TRY(read_pi_template_file(path, kPtLabel, false));
        if (auto bad = core::text::first_invalid_utf8(*bytes))
            return AppError::invalid_input(
                fmt::format("Pi prompt template must be UTF-8 ({}): invalid utf-8 sequence at byte {}",
                            config::path_to_text(path), *bad));
        std::string revision = pi_template_revision(*bytes);
        out.push_back(PiPromptTemplate{std::move(*slug), std::move(*bytes), std::move(revision)});
    }
    if (ec) return app_error_io(dir, IoError::from_error_code(ec));
    // Byte order of the names, so the list reads the same on every system.
    std::stable_sort(out.begin(), out.end(),
                     [](const PiPromptTemplate& a, const PiPromptTemplate& b) { return a.slug < b.slug; });
    return out;
}

// Renames `source` to `target`, then writes; a failed write puts the old name back.
Result<void> prompt_template_rename_and_write(const fs::path& source, const fs::path& target,
                                              std::string_view content) {
    std::error_code ec;
    fs::rename(source, target, ec);
    if (ec) return app_error_io(source, IoError::from_error_code(ec));
    auto written = config::write_file_atomic(target, content);
    if (written) return {};
    fs::rename(target, source, ec);
    if (!ec) return written;
    return AppError::message(fmt::format("Pi prompt template save failed ({}); rename rollback also failed: {}",
                                         written.error().display(), ec.message()));
}

} // namespace

Result<void> validate_pi_prompt_template_slug(std::string_view slug) {
    if (slug.empty() || slug.size() > kPtMaxSlugBytes) return prompt_template_bad_slug();
    if (slug.front() == '.' || slug.back() == '.') return prompt_template_bad_slug();
    if (prompt_template_is_device_name(slug.substr(0, slug.find('.')))) return prompt_template_bad_slug();
    for (std::size_t at = 0; at < slug.size();) {
        auto cp = prompt_template_next_code_point(slug, at);
        if (!cp || prompt_template_is_refused_char(*cp)) return prompt_template_bad_slug();
    }
    return {};
}

Result<std::vector<PiPromptTemplate>> list_pi_prompt_templates() {
    return with_pi_template_lock([] { return prompt_template_list_locked(); });
}

Result<PiPromptTemplate> upsert_pi_prompt_template(std::string_view slug,
                                                   const std::optional<std::string>& original_slug,
                                                   std::string_view expected_revision, std::string_view content) {
    TRY_VOID(validate_pi_prompt_template_slug(slug));
    if (original_slug) TRY_VOID(validate_pi_prompt_template_slug(*original_slug));
    if (content.size() > kPiTemplateSizeLimit)
        return AppError::invalid_input(fmt::format("{} exceeds the 1 MiB limit", kPtLabel));
    return with_pi_template_lock([&]() -> Result<PiPromptTemplate> {
        const fs::path dir = TRY(prompt_template_prompts_dir());
        const fs::path target = prompt_template_template_path(dir, slug);
        if (!original_slug || *original_slug == slug) {
            TRY_VOID(check_pi_template_revision(target, expected_revision, kPtLabel));
            TRY_VOID(config::write_file_atomic(target, content));
        } else {
            const fs::path source = prompt_template_template_path(dir, *original_slug);
            TRY_VOID(check_pi_template_revision(source, expected_revision, kPtLabel));
            // The new name must be free: a rename never replaces another template.
            TRY_VOID(check_pi_template_revision(target, kPiTemplateMissingRevision, kPtLabel));
            TRY_VOID(prompt_template_rename_and_write(source, target, content));
        }
        return PiPromptTemplate{std::string(slug), std::string(content), pi_template_revision(content)};
    });
}

Result<bool> delete_pi_prompt_template(std::string_view slug, std::string_view expected_revision) {
    TRY_VOID(validate_pi_prompt_template_slug(slug));
    return with_pi_template_lock([&]() -> Result<bool> {
        const fs::path path = prompt_template_template_path(TRY(prompt_template_prompts_dir()), slug);
        TRY_VOID(check_pi_template_revision(path, expected_revision, kPtLabel));
        std::error_code ec;
        const bool removed = fs::remove(path, ec);
        if (ec) return app_error_io(path, IoError::from_error_code(ec));
        return removed;
    });
}

} // namespace quvix::clients::pi
