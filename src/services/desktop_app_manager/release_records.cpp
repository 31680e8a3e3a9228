#include "services/desktop_app_manager/release_records.h"

namespace quvix::services::desktop_app_manager {

namespace {

using core::codec::Presence;
using core::codec::RecordCodec;

const RecordCodec<ReleaseAssetSelection>& release_selection_codec() {
    static const RecordCodec<ReleaseAssetSelection> codec = [] {
        using R = ReleaseAssetSelection;
        RecordCodec<R> c("ReleaseAssetSelection");
        c.required("releaseTag", &R::release_tag)
            .required("version", &R::version)
            .required("assetName", &R::asset_name)
            .custom("architecture", Presence::Required, nullptr,
                    [](const R& r) -> std::optional<Json> { return Json(asset_architecture_name(r.architecture)); })
            .custom("format", Presence::Required, nullptr,
                    [](const R& r) -> std::optional<Json> { return Json(package_format_name(r.format)); })
            .optional("packageVersion", &R::package_version)
            .optional("localPath", &R::local_path)
            .optional("localFileName", &R::local_file_name);
        return c;
    }();
    return codec;
}

// The tagged forms: the tag first, then the variant's own keys.
struct TaggedMacHistorical {
    std::string platform = "macos";
    std::optional<std::string> current_path;
    std::optional<std::uint64_t> current_build;
};
struct TaggedWindowsHistorical {
    std::string platform = "windows";
    std::optional<std::string> current_path;
    std::optional<std::string> current_version;
    std::optional<std::string> current_source;
};
struct TaggedMacResume {
    std::string platform = "macos";
    std::optional<std::uint64_t> current_build;
    std::uint64_t target_build = 0;
    std::optional<std::string> install_path;
    std::optional<std::string> current_version;
    std::string target_version;
};

const RecordCodec<TaggedMacHistorical>& mac_historical_codec() {
    static const RecordCodec<TaggedMacHistorical> codec = [] {
        using R = TaggedMacHistorical;
        RecordCodec<R> c("HistoricalExpectation::Macos");
        c.required("platform", &R::platform)
            .optional("currentPath", &R::current_path)
            .optional("currentBuild", &R::current_build);
        return c;
    }();
    return codec;
}

const RecordCodec<TaggedWindowsHistorical>& windows_historical_codec() {
    static const RecordCodec<TaggedWindowsHistorical> codec = [] {
        using R = TaggedWindowsHistorical;
        RecordCodec<R> c("HistoricalExpectation::Windows");
        c.required("platform", &R::platform)
            .optional("currentPath", &R::current_path)
            .optional("currentVersion", &R::current_version)
            .optional("currentSource", &R::current_source);
        return c;
    }();
    return codec;
}

const RecordCodec<HistoricalInstall>& historical_install_codec() {
    static const RecordCodec<HistoricalInstall> codec = [] {
        using R = HistoricalInstall;
        RecordCodec<R> c("HistoricalInstall");
        c.custom("selection", Presence::Required, nullptr,
                 [](const R& r) -> std::optional<Json> { return release_asset_selection_json(r.selection); })
            .required("blockUpdates", &R::block_updates)
            .custom("expectation", Presence::Required, nullptr,
                    [](const R& r) -> std::optional<Json> { return historical_expectation_json(r.expectation); })
            .optional("installRoot", &R::install_root);
        return c;
    }();
    return codec;
}

const RecordCodec<TaggedMacResume>& mac_resume_codec() {
    static const RecordCodec<TaggedMacResume> codec = [] {
        using R = TaggedMacResume;
        RecordCodec<R> c("ResumeExpectation::Macos");
        c.required("platform", &R::platform)
            .optional("currentBuild", &R::current_build)
            .required("targetBuild", &R::target_build)
            .optional("installPath", &R::install_path)
            .optional("currentVersion", &R::current_version)
            .required("targetVersion", &R::target_version);
        return c;
    }();
    return codec;
}

} // namespace

std::string_view asset_architecture_name(AssetArchitecture architecture) {
    return architecture == AssetArchitecture::Arm64 ? "arm64" : "x64";
}

std::string_view package_format_name(PackageFormat format) {
    switch (format) {
    case PackageFormat::Dmg:
        return "dmg";
    case PackageFormat::Zip:
        return "zip";
    case PackageFormat::Msix:
        return "msix";
    }
    return "msix";
}

Json release_asset_selection_json(const ReleaseAssetSelection& selection) {
    return release_selection_codec().write(selection);
}

Json historical_expectation_json(const HistoricalExpectation& expectation) {
    if (const auto* mac = std::get_if<MacHistoricalExpectation>(&expectation))
        return mac_historical_codec().write(TaggedMacHistorical{"macos", mac->current_path, mac->current_build});
    const auto& windows = std::get<WindowsHistoricalExpectation>(expectation);
    return windows_historical_codec().write(
        TaggedWindowsHistorical{"windows", windows.current_path, windows.current_version, windows.current_source});
}

Json historical_install_json(const HistoricalInstall& install) { return historical_install_codec().write(install); }

Json mac_resume_expectation_json(const MacResumeExpectation& e) {
    return mac_resume_codec().write(
        TaggedMacResume{"macos", e.current_build, e.target_build, e.install_path, e.current_version, e.target_version});
}

} // namespace quvix::services::desktop_app_manager
