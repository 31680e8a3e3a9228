// The program's Windows resources as Windows reads them from an executable that carries them:
// the version strings Explorer shows, the icon group the shell and the window take their
// images from, and the manifest that selects the current common controls.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/installer.h"
#include "platform/known_folders.h"

namespace {

std::filesystem::path probe_path() {
    return quvix::platform::executable_path().value().parent_path() / "quvix_resource_probe.exe";
}

std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(LR"(\StringFileInfo\040904b0\)") + name;
    if (!::VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) return {};
    return std::wstring(static_cast<const wchar_t*>(value));
}

#pragma pack(push, 2)
struct IconGroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(AppResourcesWindows, VersionIconAndManifestAsWindowsReadsThem) {
    const std::wstring path = probe_path().wstring();
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_GT(size, 0u) << ::GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    EXPECT_EQ(version_string(info, L"CompanyName"), L"quvix");
    EXPECT_EQ(version_string(info, L"FileDescription"), L"QuvixHub");
    EXPECT_EQ(version_string(info, L"ProductName"), L"QuvixHub");
    EXPECT_EQ(version_string(info, L"FileVersion"), L"1.0.55");
    EXPECT_EQ(version_string(info, L"ProductVersion"), L"1.0.55");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 55));

    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << ::GetLastError();
    // Six images, 32 first (the window's), then 16, 24, 48, 64 and 256 (written as 0).
    HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    const auto* dir = static_cast<const WORD*>(::LockResource(::LoadResource(module, group)));
    ASSERT_NE(dir, nullptr);
    ASSERT_EQ(dir[2], 6);
    const auto* entries = reinterpret_cast<const IconGroupEntry*>(dir + 3);
    const std::vector<int> expected = {32, 16, 24, 48, 64, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(entries[i].width, expected[i]) << i;
        EXPECT_EQ(entries[i].height, expected[i]) << i;
        EXPECT_NE(::FindResourceW(module, MAKEINTRESOURCEW(entries[i].id), MAKEINTRESOURCEW(3)), nullptr) << i;
    }
    // The manifest asks for version 6 of the common controls and for nothing else.
    HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(manifest, nullptr);
    const std::string text(static_cast<const char*>(::LockResource(::LoadResource(module, manifest))),
                           ::SizeofResource(module, manifest));
    EXPECT_NE(text.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos) << text;
    EXPECT_EQ(text.find("<dependency>"), text.rfind("<dependency>")) << text;
    EXPECT_EQ(text.find("trustInfo"), std::string::npos) << text;
    ::FreeLibrary(module);
}

// The installer kind the executable records: the page reads it, and the update check looks for
// this platform's package of that kind first.
TEST(AppResourcesWindows, TheProgramIsShippedByItsNsisInstaller) {
    EXPECT_EQ(quvix::platform::installer_kind(), "nsis");
    EXPECT_TRUE(quvix::platform::update_target().starts_with("windows-")) << quvix::platform::update_target();
}

} // namespace
