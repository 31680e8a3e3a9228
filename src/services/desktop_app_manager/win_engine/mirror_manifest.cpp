#include "services/desktop_app_manager/win_engine/mirror_manifest.h"

#include <spdlog/spdlog.h>

#include "core/codec/json_pull.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "platform/host_platform.h"
#include "platform/known_folders.h"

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

// The architecture this program was built for, by the name its toolchain gives it.
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kBuildArchitecture = "aarch64";
#else
constexpr std::string_view kBuildArchitecture = "x86_64";
#endif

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

// The manifest read straight from its text, for the common case: one pass, no tree of
// values and no table of places (the generic path took several times as long for a large
// "architectures" map). It reads exactly what the record codecs above read; whenever the
// text is anything but a plain well-formed manifest (a fault, a repeated field, a record
// written as an array, a value of another type) it gives up, and the caller reads the
// text the generic way, which finds the same fault and words it with its place.
class DirectManifestReader {
  public:
    DirectManifestReader(std::string_view text, ArchitectureEntries entries) : m_in(text), m_entries(entries) {}

    std::optional<MirrorManifest> read() {
        MirrorManifest manifest;
        if (!manifest_record(manifest) || !m_in.at_end()) return std::nullopt;
        return manifest;
    }

  private:
    core::codec::JsonPullReader m_in;
    ArchitectureEntries m_entries;
    Json m_scalar;
    std::string m_key;

    // The fields of one record: each known key at most once, unknown keys skipped with
    // their values, and the required ones present at the end.
    template <std::size_t N, class Field>
    bool record(const std::string_view (&keys)[N], std::uint32_t required, const Field& field) {
        if (!m_in.enter_object()) return false;
        std::uint32_t seen = 0;
        while (m_in.next_key(m_key)) {
            std::size_t index = N;
            for (std::size_t i = 0; i < N; ++i)
                if (keys[i] == m_key) {
                    index = i;
                    break;
                }
            if (index == N) {
                if (!m_in.skip_value()) return false;
                continue;
            }
            if (seen & (1u << index)) return false;
            seen |= 1u << index;
            if (!field(index)) return false;
        }
        return m_in.ok() && (seen & required) == required;
    }

    // An optional value: null gives none, anything else is read by its codec.
    template <class T> bool optional_value(std::optional<T>& out) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (m_in.next_is_string()) return m_in.read_string(out.emplace());
        }
        if (!m_in.read_scalar(m_scalar)) return false;
        if (m_scalar.is_null()) {
            out.reset();
            return true;
        }
        if constexpr (std::is_same_v<T, std::string>) {
            if (!m_scalar.is_string()) return false;
            out = std::move(m_scalar.get_ref<std::string&>());
            return true;
        } else {
            auto value = core::codec::Codec<T>::read(m_scalar);
            if (!value) return false;
            out = std::move(*value);
            return true;
        }
    }

    bool manifest_record(MirrorManifest& out) {
        static constexpr std::string_view keys[] = {"schemaVersion", "codexVersion", "publishedAt", "sources"};
        return record(keys, 0b1001u, [&](std::size_t field) {
            switch (field) {
            case 0: {
                if (!m_in.read_scalar(m_scalar)) return false;
                auto version = core::codec::Codec<std::uint64_t>::read(m_scalar);
                if (!version) return false;
                out.schemaVersion = *version;
                return true;
            }
            case 1:
                return optional_value(out.codexVersion);
            case 2:
                return optional_value(out.publishedAt);
            default:
                return sources_record(out.sources);
            }
        });
    }

    bool sources_record(MirrorSources& out) {
        static constexpr std::string_view keys[] = {"windows"};
        return record(keys, 0b1u, [&](std::size_t) { return windows_record(out.windows); });
    }

    // The first seven fields, which a source and each of its architectures share by name.
    template <class Source> bool source_field(Source& out, std::size_t field) {
        switch (field) {
        case 0:
            return optional_value(out.version);
        case 1:
            return optional_value(out.appVersion);
        case 2:
            return optional_value(out.packageMoniker);
        case 3:
            return optional_value(out.architecture);
        case 4:
            return optional_value(out.contentLength);
        case 5:
            return optional_value(out.lastModified);
        case 6:
            return optional_value(out.etag);
        default:
            return false;
        }
    }

    bool windows_record(WindowsSource& out) {
        static constexpr std::string_view keys[] = {"version",        "appVersion",   "packageMoniker", "architecture",
                                                    "contentLength",  "lastModified", "etag",           "productId",
                                                    "updateManifest", "architectures"};
        return record(keys, 0u, [&](std::size_t field) {
            if (field < 7) return source_field(out, field);
            switch (field) {
            case 7:
                return optional_value(out.productId);
            case 8:
                if (m_in.next_is_null()) {
                    out.updateManifest.reset();
                    return m_in.read_scalar(m_scalar) && m_scalar.is_null();
                }
                out.updateManifest.emplace();
                return update_manifest_record(*out.updateManifest);
            default:
                return architectures_map(out.architectures);
            }
        });
    }

    bool update_manifest_record(WindowsUpdateManifest& out) {
        static constexpr std::string_view keys[] = {"storeProductId", "packageIdentity"};
        return record(keys, 0u, [&](std::size_t field) {
            return field == 0 ? optional_value(out.storeProductId) : optional_value(out.packageIdentity);
        });
    }

    // A name given twice: the later entry replaces the earlier, as the map codec does.
    bool architectures_map(std::map<std::string, WindowsArchitectureSource>& out) {
        out.clear();
        if (!m_in.enter_object()) return false;
        std::string name;
        bool other_kept = false;
        while (m_in.next_key(name)) {
            WindowsArchitectureSource entry;
            if (!architecture_record(entry)) return false;
            // Every entry is read and checked; for the choice only those whose names stand
            // for an architecture are kept, and one other, so that the list is empty exactly
            // when the manifest's is.
            if (m_entries == ArchitectureEntries::ForChoice && !normalize_windows_arch(name)) {
                if (other_kept && !out.contains(name)) continue;
                other_kept = true;
            }
            out.insert_or_assign(std::move(name), std::move(entry));
        }
        return m_in.ok();
    }

    bool architecture_record(WindowsArchitectureSource& out) {
        static constexpr std::string_view keys[] = {"version",       "appVersion",   "packageMoniker", "architecture",
                                                    "contentLength", "lastModified", "etag",           "downloadable"};
        return record(keys, 0u, [&](std::size_t field) {
            if (field < 7) return source_field(out, field);
            return optional_value(out.downloadable);
        });
    }
};

} // namespace

std::optional<MirrorManifest> read_mirror_manifest_directly(std::string_view text, ArchitectureEntries entries) {
    return DirectManifestReader(text, entries).read();
}

std::expected<MirrorManifest, JsonError> read_mirror_manifest_generically(std::string_view text) {
    // A member the manifest does not read may hold any well-formed value (a number beyond a
    // double, a text with a lone surrogate escape): the source adds fields over time, and one
    // such value must not withdraw every package. The members it reads still refuse them.
    return core::codec::read_record_skipping_any_value(text, mirror_manifest_codec());
}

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
    const std::string_view trimmed = trim_unicode_white_space(name);
    // No name it knows is longer than this; the choice of a package asks for every member of
    // a manifest's list, so the others are turned away before any copy is made.
    char lowered[8];
    if (trimmed.size() > sizeof lowered) return std::nullopt;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        lowered[i] = core::text::ascii_lower(c);
    }
    const std::string_view text(lowered, trimmed.size());
    if (text == "x64" || text == "amd64" || text == "x86_64") return "x64";
    if (text == "arm64" || text == "aarch64") return "arm64";
    return std::nullopt;
}

std::string detect_windows_arch() {
    // The native machine first: an x64 build emulated on an ARM machine still gets the ARM
    // package. Then the environment Windows sets for every process, then the build itself.
    if (const auto native = platform::native_machine_arch())
        return *native == platform::HostArch::Arm64 ? "arm64" : "x64";
    for (const char* variable : {"PROCESSOR_ARCHITEW6432", "PROCESSOR_ARCHITECTURE"}) {
        const auto value = platform::env_var_strict(variable);
        if (!value) continue;
        if (normalize_windows_arch(*value) == std::optional<std::string>("arm64")) return "arm64";
        break;
    }
    return normalize_windows_arch(kBuildArchitecture) == std::optional<std::string>("arm64") ? "arm64" : "x64";
}

EngineResult<MirrorWindowsRelease> parse_windows_manifest_for_arch(std::string_view text) {
    return parse_windows_manifest_with_arch(text, detect_windows_arch());
}

EngineResult<MirrorWindowsRelease> parse_windows_manifest_with_arch(std::string_view text,
                                                                    const std::optional<std::string>& arch) {
    manifest_log()->debug("parse Windows manifest start len={}", text.size());
    std::expected<MirrorManifest, JsonError> manifest;
    if (auto direct = read_mirror_manifest_directly(text, ArchitectureEntries::ForChoice))
        manifest = std::move(*direct);
    else
        manifest = read_mirror_manifest_generically(text);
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

// Every key every time, an absent value as null; `matched_architecture` stays in memory.
Json serialize_windows_release(const MirrorWindowsRelease& release) {
    static const RecordCodec<MirrorWindowsRelease> codec = [] {
        using R = MirrorWindowsRelease;
        RecordCodec<R> c("WindowsRelease");
        c.required("version", &R::version)
            .required("packageVersion", &R::package_version)
            .optional("releasedAt", &R::released_at)
            .required("packageMoniker", &R::package_moniker)
            .optional("architecture", &R::architecture)
            .optional("contentLength", &R::content_length)
            .optional("etag", &R::etag)
            .optional("storeProductId", &R::store_product_id)
            .optional("packageIdentity", &R::package_identity);
        return c;
    }();
    return codec.write(release);
}

} // namespace quvix::services::desktop_app_manager::win_engine
