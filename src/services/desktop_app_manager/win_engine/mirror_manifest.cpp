#include "services/desktop_app_manager/win_engine/mirror_manifest.h"

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace mirror_detail {
core::codec::ReadResult<WindowsUpdateManifest> read_update_manifest(const Json& v);
core::codec::ReadResult<WindowsArchitectureSource> read_architecture_source(const Json& v);
core::codec::ReadResult<WindowsSource> read_windows_source(const Json& v);
core::codec::ReadResult<MirrorSources> read_sources(const Json& v);
} // namespace mirror_detail
} // namespace quvix::services::desktop_app_manager::win_engine

namespace quvix::core::codec {
namespace wem = quvix::services::desktop_app_manager::win_engine;
// Read only: the manifest comes from the update source and is never written back.
template <> struct Codec<wem::WindowsUpdateManifest> {
    static ReadResult<wem::WindowsUpdateManifest> read(const Json& v) {
        return wem::mirror_detail::read_update_manifest(v);
    }
    static Json write(const wem::WindowsUpdateManifest&) { return nullptr; }
};
template <> struct Codec<wem::WindowsArchitectureSource> {
    static ReadResult<wem::WindowsArchitectureSource> read(const Json& v) {
        return wem::mirror_detail::read_architecture_source(v);
    }
    static Json write(const wem::WindowsArchitectureSource&) { return nullptr; }
};
template <> struct Codec<wem::WindowsSource> {
    static ReadResult<wem::WindowsSource> read(const Json& v) { return wem::mirror_detail::read_windows_source(v); }
    static Json write(const wem::WindowsSource&) { return nullptr; }
};
template <> struct Codec<wem::MirrorSources> {
    static ReadResult<wem::MirrorSources> read(const Json& v) { return wem::mirror_detail::read_sources(v); }
    static Json write(const wem::MirrorSources&) { return nullptr; }
};
} // namespace quvix::core::codec

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

using core::codec::RecordCodec;

auto manifest_log() { return core::log::log_target("codex_win_engine::manifest"); }

const RecordCodec<WindowsUpdateManifest>& update_manifest_codec() {
    static const RecordCodec<WindowsUpdateManifest> codec = [] {
        using R = WindowsUpdateManifest;
        RecordCodec<R> c("WindowsUpdateManifest");
        c.optional("storeProductId", &R::storeProductId).optional("packageIdentity", &R::packageIdentity);
        return c;
    }();
    return codec;
}

const RecordCodec<WindowsArchitectureSource>& architecture_source_codec() {
    static const RecordCodec<WindowsArchitectureSource> codec = [] {
        using R = WindowsArchitectureSource;
        RecordCodec<R> c("WindowsArchitectureSource");
        c.optional("version", &R::version)
            .optional("appVersion", &R::appVersion)
            .optional("packageMoniker", &R::packageMoniker)
            .optional("architecture", &R::architecture)
            .optional("contentLength", &R::contentLength)
            .optional("lastModified", &R::lastModified)
            .optional("etag", &R::etag)
            .optional("downloadable", &R::downloadable);
        return c;
    }();
    return codec;
}

const RecordCodec<WindowsSource>& windows_source_codec() {
    static const RecordCodec<WindowsSource> codec = [] {
        using R = WindowsSource;
        RecordCodec<R> c("WindowsSource");
        c.optional("version", &R::version)
            .optional("appVersion", &R::appVersion)
            .optional("packageMoniker", &R::packageMoniker)
            .optional("architecture", &R::architecture)
            .optional("contentLength", &R::contentLength)
            .optional("lastModified", &R::lastModified)
            .optional("etag", &R::etag)
            .optional("productId", &R::productId)
            .optional("updateManifest", &R::updateManifest)
            .defaulted("architectures", &R::architectures);
        return c;
    }();
    return codec;
}

const RecordCodec<MirrorSources>& sources_codec() {
    static const RecordCodec<MirrorSources> codec = [] {
        using R = MirrorSources;
        RecordCodec<R> c("Sources");
        c.required("windows", &R::windows);
        return c;
    }();
    return codec;
}

const RecordCodec<MirrorManifest>& mirror_manifest_codec() {
    static const RecordCodec<MirrorManifest> codec = [] {
        using R = MirrorManifest;
        RecordCodec<R> c("MirrorManifest");
        c.required("schemaVersion", &R::schemaVersion)
            .optional("codexVersion", &R::codexVersion)
            .optional("publishedAt", &R::publishedAt)
            .required("sources", &R::sources);
        return c;
    }();
    return codec;
}

std::unexpected<WinEngineError> manifest_failure(std::string text) {
    return engine_error(WinEngineErrorKind::Manifest, std::move(text));
}

template <class T> std::optional<T> first_present(const std::optional<T>& a, const std::optional<T>& b) {
    return a ? a : b;
}

} // namespace

namespace mirror_detail {
core::codec::ReadResult<WindowsUpdateManifest> read_update_manifest(const Json& v) {
    return update_manifest_codec().read(v);
}
core::codec::ReadResult<WindowsArchitectureSource> read_architecture_source(const Json& v) {
    return architecture_source_codec().read(v);
}
core::codec::ReadResult<WindowsSource> read_windows_source(const Json& v) { return windows_source_codec().read(v); }
core::codec::ReadResult<MirrorSources> read_sources(const Json& v) { return sources_codec().read(v); }
} // namespace mirror_detail

std::optional<std::string> normalize_windows_arch(std::string_view name) {
    std::string lowered(trim_unicode_white_space(name));
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lowered == "x64" || lowered == "amd64" || lowered == "x86_64") return "x64";
    if (lowered == "arm64" || lowered == "aarch64") return "arm64";
    return std::nullopt;
}

std::string detect_windows_arch() {
    // The native-machine query exists only on Windows; there the platform layer answers
    // through the environment the system sets for every process, which names the native
    // architecture also for an emulated x64 build on an ARM machine.
    for (const char* variable : {"PROCESSOR_ARCHITEW6432", "PROCESSOR_ARCHITECTURE"}) {
        const char* value = std::getenv(variable);
        if (!value) continue;
        if (normalize_windows_arch(value) == std::optional<std::string>("arm64")) return "arm64";
        break;
    }
#if defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#else
    return "x64";
#endif
}

EngineResult<MirrorWindowsRelease> parse_windows_manifest_for_arch(std::string_view text) {
    return parse_windows_manifest_with_arch(text, detect_windows_arch());
}

EngineResult<MirrorWindowsRelease> parse_windows_manifest_with_arch(std::string_view text,
                                                                    const std::optional<std::string>& arch) {
    manifest_log()->debug("parse Windows manifest start len={}", text.size());
    auto manifest = core::codec::read_record_from_text(text, mirror_manifest_codec());
    if (!manifest) {
        const std::string description = manifest.error().text();
        manifest_log()->warn("parse Windows manifest failed error={}", description);
        return manifest_failure("json: " + description);
    }
    if (manifest->schemaVersion < 2) {
        const WinEngineError error{WinEngineErrorKind::Manifest,
                                   "unsupported schemaVersion " + std::to_string(manifest->schemaVersion)};
        manifest_log()->warn("parse Windows manifest failed error={}", fmt_win_engine_error(error));
        return std::unexpected(error);
    }
    std::string target = "x64";
    if (arch)
        if (auto normalised = normalize_windows_arch(*arch)) target = *normalised;

    const WindowsSource& windows = manifest->sources.windows;
    const WindowsArchitectureSource* chosen = nullptr;
    for (const auto& [name, entry] : windows.architectures) {
        const auto normalised = normalize_windows_arch(name);
        if (!normalised || *normalised != target) continue;
        if (entry.downloadable == std::optional<bool>(false))
            return manifest_failure("Windows " + target + " package is not available in the current mirror manifest");
        chosen = &entry;
        break;
    }
    if (!chosen && !windows.architectures.empty() && target == "arm64")
        return manifest_failure("Windows arm64 package is not available in the current mirror manifest");

    MirrorWindowsRelease release;
    const auto package_version = first_present(chosen ? chosen->version : std::nullopt, windows.version);
    if (!package_version) return manifest_failure("missing Windows version");
    release.package_version = *package_version;
    release.version = first_present(first_present(chosen ? chosen->appVersion : std::nullopt, windows.appVersion),
                                    manifest->codexVersion)
                          .value_or(release.package_version);
    // The values of one package file never mix the chosen entry with the default package.
    const auto& moniker = chosen ? chosen->packageMoniker : windows.packageMoniker;
    if (!moniker) return manifest_failure("missing Windows packageMoniker");
    release.package_moniker = *moniker;
    if (chosen) {
        release.architecture = chosen->architecture.value_or(target);
        release.content_length = chosen->contentLength;
        release.etag = chosen->etag;
        release.matched_architecture = target;
    } else {
        release.architecture = windows.architecture;
        release.content_length = windows.contentLength;
        release.etag = windows.etag;
    }
    release.released_at = first_present(
        first_present(chosen ? chosen->lastModified : std::nullopt, windows.lastModified), manifest->publishedAt);
    const auto& update = windows.updateManifest;
    release.store_product_id = first_present(update ? update->storeProductId : std::nullopt, windows.productId);
    release.package_identity = update ? update->packageIdentity : std::nullopt;
    manifest_log()->debug("parse Windows manifest succeeded version={} package_version={} package_moniker={} arch={}",
                          release.version, release.package_version, release.package_moniker,
                          release.architecture.value_or("unknown"));
    return release;
}

EngineResult<void> check_release_package_address(const MirrorWindowsRelease& release, std::string_view package_url) {
    std::string_view path = package_url;
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        const auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    path = path.substr(0, path.find_first_of("?#"));
    while (path.ends_with('/')) path.remove_suffix(1);
    const std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    if (segment.size() >= 5 && lower(segment.substr(segment.size() - 5)) == ".msix" &&
        lower(segment.substr(0, segment.size() - 5)) != lower(release.package_moniker))
        return manifest_failure("package address " + std::string(segment) + " does not match packageMoniker " +
                                release.package_moniker);
    if (release.package_identity && *release.package_identity != "OpenAI.Codex")
        return manifest_failure("unexpected packageIdentity " + *release.package_identity + "; expected OpenAI.Codex");
    return {};
}

Json serialize_windows_release(const MirrorWindowsRelease& release) {
    auto optional_text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    Json out = Json::object();
    out["version"] = release.version;
    out["packageVersion"] = release.package_version;
    out["releasedAt"] = optional_text(release.released_at);
    out["packageMoniker"] = release.package_moniker;
    out["architecture"] = optional_text(release.architecture);
    out["contentLength"] = release.content_length ? Json(*release.content_length) : Json(nullptr);
    out["etag"] = optional_text(release.etag);
    out["storeProductId"] = optional_text(release.store_product_id);
    out["packageIdentity"] = optional_text(release.package_identity);
    return out;
}

} // namespace quvix::services::desktop_app_manager::win_engine
