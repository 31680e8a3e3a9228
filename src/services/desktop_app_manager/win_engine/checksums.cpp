#include "services/desktop_app_manager/win_engine/checksums.h"

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

auto checksums_log() { return core::log::log_target("codex_win_engine::checksums"); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

} // namespace

EngineResult<std::vector<ChecksumEntry>> parse_checksums(std::string_view text) {
    std::vector<ChecksumEntry> entries;
    std::size_t line_number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++line_number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_unicode_white_space(line);
        if (line.empty() || line.front() == '#') continue;
        const auto fields = split_unicode_white_space(line);
        if (fields.size() < 2)
            return engine_error(WinEngineErrorKind::Checksums,
                                "line " + std::to_string(line_number) + " missing file name");
        const std::string_view digest = fields[0];
        bool valid = digest.size() == 64;
        for (const char c : digest) valid = valid && is_hex_digit(c);
        if (!valid)
            return engine_error(WinEngineErrorKind::Checksums,
                                "line " + std::to_string(line_number) + " has invalid sha256");
        ChecksumEntry entry;
        for (const char c : digest) entry.sha256 += core::text::ascii_lower(c);
        std::string_view file = fields[1];
        while (file.starts_with('*')) file.remove_prefix(1);
        entry.file = std::string(file);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool checksum_entry_matches_moniker(const ChecksumEntry& entry, std::string_view moniker) {
    std::string_view component = entry.file;
    const auto slash = component.find_last_of("/\\");
    if (slash != std::string_view::npos) component = component.substr(slash + 1);
    if (component.size() < 5) return false;
    if (!core::text::eq_ignore_ascii_case(component.substr(component.size() - 5), ".msix")) return false;
    return core::text::eq_ignore_ascii_case(component.substr(0, component.size() - 5), moniker);
}

EngineResult<std::string> find_msix_checksum_for_moniker(std::string_view text, std::string_view moniker) {
    auto entries = parse_checksums(text);
    if (!entries) return std::unexpected(entries.error());
    const ChecksumEntry* found = nullptr;
    std::size_t matches = 0;
    for (const auto& entry : *entries) {
        if (!checksum_entry_matches_moniker(entry, moniker)) continue;
        if (!found) found = &entry;
        ++matches;
    }
    if (matches == 0) {
        checksums_log()->error("checksums has no matching MSIX moniker={}", moniker);
        return engine_error(WinEngineErrorKind::Checksums,
                            "checksums has no .msix entry matching moniker " + std::string(moniker));
    }
    if (matches > 1) {
        checksums_log()->error("checksums has multiple matching MSIX entries moniker={}", moniker);
        return engine_error(WinEngineErrorKind::Checksums,
                            "checksums has multiple .msix entries matching moniker " + std::string(moniker));
    }
    return found->sha256;
}

} // namespace quvix::services::desktop_app_manager::win_engine
