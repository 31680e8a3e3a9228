#pragma once
// MSIX-like packages for the engine's tests: an AppxManifest.xml with the Codex identity
// and framework dependencies, the application tree and `resources/app.asar`.

#include <cstdint>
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

// An asar archive as Electron writes it: the prefix 4, the header pickle's length, the pickle
// (its payload length, the JSON's length, the JSON, padding to 4 bytes), then the files.
// `bare_header` leaves the prefix word out, the older layout.
inline std::string asar_archive(const std::string& package_json, bool bare_header = false) {
    auto u32 = [](std::uint32_t v) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return b;
    };
    const std::string header = "{\"files\":{\"main.js\":{\"size\":2,\"offset\":\"0\"},\"package.json\":{\"size\":" +
                               std::to_string(package_json.size()) + ",\"offset\":\"2\"}}}";
    std::string padded = header;
    while (padded.size() % 4) padded += '\0';
    const std::string pickle =
        u32(static_cast<std::uint32_t>(padded.size() + 4)) + u32(static_cast<std::uint32_t>(header.size())) + padded;
    const std::string prefix = bare_header ? u32(static_cast<std::uint32_t>(pickle.size()))
                                           : u32(4) + u32(static_cast<std::uint32_t>(pickle.size()));
    return prefix + pickle + "//" + package_json;
}

inline std::string codex_package_json(const std::string& version, const std::string& name = "openai-codex-electron") {
    return "{\"name\":\"" + name + "\",\"version\":\"" + version + "\",\"main\":\"main.js\"}";
}

inline void write_codex_msix(const std::filesystem::path& path, const std::string& manifest = appx_manifest()) {
    codex_msix_entries(manifest).write(path);
}

} // namespace quvix::test
