#pragma once
// MSIX-like packages for the engine's tests: an AppxManifest.xml with the Codex identity
// and framework dependencies, the application tree and `resources/app.asar`.

#include <filesystem>
#include <string>

#include "support/zip_builder.h"

namespace quvix::test {

inline std::string appx_manifest(const std::string& name = "OpenAI.Codex", const std::string& version = "2.0.0.0",
                                 const std::string& arch = "x64", const std::string& executable = "app\\Codex.exe") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\" "
           "xmlns:uap=\"http://schemas.microsoft.com/appx/manifest/uap/windows10\">\n"
           "  <Identity Name=\"" +
           name + "\" Publisher=\"CN=Example Publisher\" Version=\"" + version + "\" ProcessorArchitecture=\"" + arch +
           "\" />\n"
           "  <Dependencies>\n"
           "    <TargetDeviceFamily Name=\"Windows.Desktop\" MinVersion=\"10.0.17763.0\" />\n"
           "    <PackageDependency Name=\"Microsoft.VCLibs.140.00.UWPDesktop\" MinVersion=\" 14.0.30704.0 \" "
           "Publisher=\"CN=Microsoft Corporation\" />\n"
           "    <PackageDependency Name=\"  \" />\n"
           "    <PackageDependency Name=\"Example.Other\" ProcessorArchitecture=\"x64\" />\n"
           "  </Dependencies>\n"
           "  <Applications><Application Id=\"App\" Executable=\"" +
           executable +
           "\" /><Application Id=\"Second\" Executable=\"other.exe\" /></Applications>\n"
           "</Package>\n";
}

// An archive of what the portable route installs, with `manifest` as its AppxManifest.xml.
inline ZipBuilder codex_msix_entries(const std::string& manifest = appx_manifest(),
                                     const std::string& app_version = "26.1.0") {
    ZipBuilder zip;
    zip.deflated("AppxManifest.xml", manifest)
        .file("[Content_Types].xml", "<Types/>")
        .file("AppxBlockMap.xml", "<BlockMap/>")
        .file("AppxSignature.p7x", "sig")
        .dir("app/")
        .deflated("app/Codex.exe", "MZ codex")
        .deflated("app/resources/app.asar", "asar-header{\"name\":\"codex\",\"version\":\"" + app_version + "\"}")
        .file("app/resources/package.json", "{\"name\":\"codex\",\"version\":\"" + app_version + "\"}")
        .file("app/locales/en-US.pak", "pak");
    return zip;
}

inline void write_codex_msix(const std::filesystem::path& path, const std::string& manifest = appx_manifest()) {
    codex_msix_entries(manifest).write(path);
}

} // namespace quvix::test
