#pragma once
// The update source's mirror manifest ("/latest/manifest") and the choice of the package
// for this machine's processor architecture.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "services/desktop_app_manager/win_engine/engine_error.h"

namespace quvix::services::desktop_app_manager::win_engine {

struct WindowsUpdateManifest {
    std::optional<std::string> storeProductId;
    std::optional<std::string> packageIdentity;
    bool operator==(const WindowsUpdateManifest&) const = default;
};

struct WindowsArchitectureSource {
    std::optional<std::string> version;
    std::optional<std::string> appVersion;
    std::optional<std::string> packageMoniker;
    std::optional<std::string> architecture;
    std::optional<std::uint64_t> contentLength;
    std::optional<std::string> lastModified;
    std::optional<std::string> etag;
    std::optional<bool> downloadable;
    bool operator==(const WindowsArchitectureSource&) const = default;
};

struct WindowsSource {
    std::optional<std::string> version;
    std::optional<std::string> appVersion;
    std::optional<std::string> packageMoniker;
    std::optional<std::string> architecture;
    std::optional<std::uint64_t> contentLength;
    std::optional<std::string> lastModified;
    std::optional<std::string> etag;
    std::optional<std::string> productId;
    std::optional<WindowsUpdateManifest> updateManifest;
    std::map<std::string, WindowsArchitectureSource> architectures; // ascending byte order of names
    bool operator==(const WindowsSource&) const = default;
};

struct MirrorSources {
    WindowsSource windows;
    bool operator==(const MirrorSources&) const = default;
};

struct MirrorManifest {
    std::uint64_t schemaVersion = 0;
    std::optional<std::string> codexVersion;
    std::optional<std::string> publishedAt;
    MirrorSources sources;
    bool operator==(const MirrorManifest&) const = default;
};

// The package chosen for this machine.
struct MirrorWindowsRelease {
    std::string version;
    std::string package_version;
    std::optional<std::string> released_at;
    std::string package_moniker;
    std::optional<std::string> architecture;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> etag;
    std::optional<std::string> store_product_id;
    std::optional<std::string> package_identity;
    std::optional<std::string> matched_architecture; // "x64" or "arm64"; never serialised
    bool operator==(const MirrorWindowsRelease&) const = default;
};

// The manifest document as read from its text, by the two readers: the direct one, which
// gives up (none) on any text that is not a plain well-formed manifest, and the generic
// one, which words every fault. Where the direct one gives a manifest with All entries it
// is the one the generic one gives. ForChoice keeps, of the "architectures" members (all
// of them read and checked), those whose names normalise and the first other one: all the
// choice of the package looks at (the names that match, and whether there are any).
enum class ArchitectureEntries : std::uint8_t { All, ForChoice };
std::optional<MirrorManifest> read_mirror_manifest_directly(std::string_view text,
                                                            ArchitectureEntries entries = ArchitectureEntries::All);
std::expected<MirrorManifest, JsonError> read_mirror_manifest_generically(std::string_view text);

EngineResult<MirrorWindowsRelease> parse_windows_manifest_for_arch(std::string_view text);
EngineResult<MirrorWindowsRelease> parse_windows_manifest_with_arch(std::string_view text,
                                                                    const std::optional<std::string>& arch);
std::string detect_windows_arch();
std::optional<std::string> normalize_windows_arch(std::string_view name);
// The nine keys in their order, absent values as null.
Json serialize_windows_release(const MirrorWindowsRelease& release);

} // namespace quvix::services::desktop_app_manager::win_engine
