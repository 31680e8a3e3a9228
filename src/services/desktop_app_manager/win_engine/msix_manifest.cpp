#include "services/desktop_app_manager/win_engine/msix_manifest.h"

#include <cerrno>
#include <cstdio>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/shell_quote.h"
#include "format/xml/xml_reader.h"
#include "format/zip/zip_archive.h"
#include "platform/fs.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

auto msix_log() { return core::log::log_target("codex_win_engine::msix"); }

// A manifest is a few kilobytes; anything near this is no manifest, and the reader must not
// be made to hold an arbitrary entry in memory.
constexpr std::uint64_t kMaxManifestEntryBytes = format::xml::kMaxXmlBytes;

std::unexpected<WinEngineError> manifest_error(std::string text) {
    return engine_error(WinEngineErrorKind::MsixManifest, std::move(text));
}

EngineResult<std::vector<format::xml::XmlElement>> manifest_elements(std::string_view text) {
    auto elements = format::xml::read_xml_elements(text);
    if (!elements) return manifest_error("AppxManifest.xml: " + elements.error());
    return std::move(*elements);
}

template <class Element> std::optional<std::string> trimmed_attribute(const Element& element, std::string_view name) {
    const auto* value = element.attribute(name);
    if (!value) return std::nullopt;
    const auto trimmed = trim_unicode_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace

Json msix_package_identity_json(const MsixPackageIdentity& identity) {
    // A package without a resource id carries no such key at all.
    static const core::codec::RecordCodec<MsixPackageIdentity> codec = [] {
        using R = MsixPackageIdentity;
        core::codec::RecordCodec<R> c("MsixPackageIdentity");
        c.required("name", &R::name)
            .required("publisher", &R::publisher)
            .required("version", &R::version)
            .required("processorArchitecture", &R::processor_architecture)
            .optional("resourceId", &R::resource_id, core::codec::Omit::IfNone);
        return c;
    }();
    return codec.write(identity);
}

EngineResult<std::string> read_msix_manifest_text(const std::filesystem::path& package) {
    std::FILE* file = platform::open_c_file(package, "rb");
    if (!file) return engine_error(WinEngineErrorKind::Io, "open MSIX: " + IoError::from_errno(errno).text());
    auto archive = format::zip::ZipArchive::open_stream(file);
    if (!archive) return manifest_error("open MSIX zip: " + archive.error().display());
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        auto entry = archive->entry(i);
        if (entry && entry->name == kAppxManifestEntry) {
            if (entry->size > kMaxManifestEntryBytes)
                return manifest_error("read AppxManifest.xml: the entry is larger than 8 MiB");
            index = i;
            break;
        }
    }
    if (!index) return manifest_error("read AppxManifest.xml: no such entry in the archive");
    // An entry the reader cannot open (encrypted, an unknown compression) is a failure to find
    // a usable manifest, told apart from one whose content does not decode.
    if (auto readable = archive->check_entry_readable(*index); !readable)
        return manifest_error("read AppxManifest.xml: " + readable.error().display());
    std::string text;
    auto read = archive->read_entry(*index, [&](std::string_view bytes) -> Result<bool> {
        if (text.size() + bytes.size() > kMaxManifestEntryBytes)
            return AppError::message("the entry is larger than 8 MiB");
        text.append(bytes);
        return true;
    });
    if (!read) return manifest_error("decode AppxManifest.xml: " + read.error().display());
    if (!utf8_is_valid(text)) return manifest_error("decode AppxManifest.xml: the entry is not valid UTF-8");
    return text;
}

EngineResult<MsixPackageIdentity> read_msix_manifest(const std::filesystem::path& package) {
    auto text = read_msix_manifest_text(package);
    if (!text) return std::unexpected(text.error());
    auto identity = parse_manifest_identity(*text);
    if (identity)
        msix_log()->info("MSIX identity name={} version={} arch={}", identity->name, identity->version,
                         identity->processor_architecture);
    return identity;
}

EngineResult<std::vector<MsixDependency>> read_msix_dependencies(const std::filesystem::path& package) {
    auto text = read_msix_manifest_text(package);
    if (!text) return std::unexpected(text.error());
    return parse_manifest_dependencies(*text);
}

EngineResult<MsixPackageIdentity> parse_manifest_identity(std::string_view text) {
    auto elements = manifest_elements(text);
    if (!elements) return std::unexpected(elements.error());
    for (const auto& element : *elements) {
        if (element.local_name != "Identity") continue;
        MsixPackageIdentity identity;
        const std::pair<std::string_view, std::string*> required[] = {
            {"Name", &identity.name},
            {"Publisher", &identity.publisher},
            {"Version", &identity.version},
            {"ProcessorArchitecture", &identity.processor_architecture}};
        for (const auto& [name, target] : required) {
            const std::string* value = element.attribute(name);
            if (!value) return manifest_error("Identity missing " + std::string(name));
            *target = *value;
        }
        identity.resource_id = trimmed_attribute(element, "ResourceId");
        return identity;
    }
    return manifest_error("AppxManifest.xml missing Identity");
}

EngineResult<std::vector<MsixDependency>> parse_manifest_dependencies(std::string_view text) {
    // Only the dependency elements are kept, taken as they are read: a package with many
    // of them costs no copy of every other element of its manifest.
    std::vector<MsixDependency> dependencies;
    auto read = format::xml::visit_xml_elements(text, [&](const format::xml::XmlElementView& element) {
        if (element.local_name != "PackageDependency") return;
        auto name = trimmed_attribute(element, "Name");
        if (!name) return;
        dependencies.push_back({std::move(*name), trimmed_attribute(element, "MinVersion"),
                                trimmed_attribute(element, "Publisher"),
                                trimmed_attribute(element, "ProcessorArchitecture")});
    });
    if (!read) return manifest_error("AppxManifest.xml: " + read.error());
    return dependencies;
}

std::optional<std::string> parse_manifest_entry_executable(std::string_view text) {
    auto elements = format::xml::read_xml_elements(text);
    if (!elements) return std::nullopt;
    for (const auto& element : *elements) {
        if (element.local_name != "Application") continue;
        const std::string* executable = element.attribute("Executable");
        if (!executable) return std::nullopt;
        return *executable;
    }
    return std::nullopt;
}

bool is_framework_dependency(std::string_view name) {
    static constexpr std::string_view prefixes[] = {"Microsoft.VCLibs.", "Microsoft.WindowsAppRuntime.",
                                                    "Microsoft.UI.Xaml.", "Microsoft.NET.Native."};
    for (const auto prefix : prefixes) {
        if (name.size() < prefix.size()) continue;
        if (core::text::ascii_lower(name.substr(0, prefix.size())) == core::text::ascii_lower(prefix)) return true;
    }
    return false;
}

std::vector<MsixDependency> select_framework_dependencies(const std::vector<MsixDependency>& dependencies) {
    std::vector<MsixDependency> frameworks;
    for (const auto& dependency : dependencies)
        if (is_framework_dependency(dependency.name)) frameworks.push_back(dependency);
    return frameworks;
}

std::string format_dependency_hashtable(const MsixDependency& dependency) {
    auto optional_literal = [](const std::optional<std::string>& value) {
        return value ? core::text::powershell_single_quote(*value) : std::string("$null");
    };
    return "@{ Name = " + core::text::powershell_single_quote(dependency.name) +
           "; Publisher = " + optional_literal(dependency.publisher) +
           "; MinVersion = " + optional_literal(dependency.min_version) +
           "; ProcessorArchitecture = " + optional_literal(dependency.processor_architecture) + " }";
}

EngineResult<void> verify_msix_package_identity(const MsixPackageIdentity& identity, std::string_view expected_version,
                                                const std::optional<std::string>& expected_arch) {
    auto mismatch = [&](std::string text) -> EngineResult<void> {
        const WinEngineError error{WinEngineErrorKind::MsixManifest, std::move(text)};
        msix_log()->error("MSIX identity mismatch error={}", fmt_win_engine_error(error));
        return std::unexpected(error);
    };
    if (identity.name != kCodexPackageName)
        return mismatch("unexpected package identity " + identity.name + "; expected " +
                        std::string(kCodexPackageName));
    if (identity.version != expected_version)
        return mismatch("unexpected package version " + identity.version + "; expected " +
                        std::string(expected_version));
    if (expected_arch) {
        const std::string expected = core::text::ascii_lower(*expected_arch);
        const std::string actual = core::text::ascii_lower(identity.processor_architecture);
        bool accepted = false;
        if (expected == "x64" || expected == "amd64" || expected == "x86_64")
            accepted = actual == "x64" || actual == "neutral";
        else if (expected == "arm64" || expected == "aarch64")
            accepted = actual == "arm64" || actual == "neutral";
        else
            accepted = actual == expected;
        if (!accepted)
            return mismatch("unexpected architecture " + identity.processor_architecture + "; expected " +
                            *expected_arch);
    }
    msix_log()->info("MSIX identity validated name={} version={} arch={}", identity.name, identity.version,
                     identity.processor_architecture);
    return {};
}

} // namespace quvix::services::desktop_app_manager::win_engine
