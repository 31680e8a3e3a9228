// The portable install's own file steps on the real Windows file functions under Wine: a
// package or a manifest copy held by another process, or a folder in the manifest's place,
// is told in the system's own words with its number, never the C runtime's rewording.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/fs.h"
#include "platform/windows/win_text.h"
#include "services/desktop_app_manager/win_engine/portable_msix_install.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

namespace fs = std::filesystem;

std::string system_words(DWORD code) { return platform::win::os_error(code).text(); }

platform::win::Handle hold_without_sharing(const fs::path& path) {
    return platform::win::Handle(
        ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(PortableInstallWindows, FileStepsNameTheSystemsWords) {
    test::TempDir tmp{"quvix-portable"};
    const fs::path extracted = tmp.path() / "extracted";
    fs::create_directories(extracted);

    auto missing = extract_msix_payload(tmp.path() / "missing.msix", extracted);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              (WinEngineError{WinEngineErrorKind::Io, "open MSIX: " + system_words(ERROR_FILE_NOT_FOUND)}));

    std::ofstream(tmp.path() / "Codex.msix", std::ios::binary) << "PK";
    {
        const auto held = hold_without_sharing(tmp.path() / "Codex.msix");
        ASSERT_TRUE(held);
        auto blocked = extract_msix_payload(tmp.path() / "Codex.msix", extracted);
        ASSERT_FALSE(blocked);
        EXPECT_EQ(blocked.error().text, "open MSIX: " + system_words(ERROR_SHARING_VIOLATION));
    }

    // The copy the application folder brought is replaced by the package's manifest text.
    const fs::path payload = tmp.path() / "payload";
    fs::create_directories(payload);
    std::ofstream(payload / "AppxManifest.xml", std::ios::binary) << "copied from the package folder";
    ASSERT_TRUE(write_portable_manifest(payload, "<Package/>\r\n"));
    std::ifstream in(payload / "AppxManifest.xml", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<Package/>\r\n");
    in.close();
    {
        const auto held = hold_without_sharing(payload / "AppxManifest.xml");
        ASSERT_TRUE(held);
        auto blocked = write_portable_manifest(payload, "<Package/>");
        ASSERT_FALSE(blocked);
        EXPECT_EQ(blocked.error().text, "write portable AppxManifest.xml: " + system_words(ERROR_SHARING_VIOLATION));
    }

    fs::remove(payload / "AppxManifest.xml");
    fs::create_directory(payload / "AppxManifest.xml");
    auto folder = write_portable_manifest(payload, "<Package/>");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text, "write portable AppxManifest.xml: " + system_words(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_directory(payload / "AppxManifest.xml"));
}

// The stream the package's files are extracted through: an existing file is emptied, a held
// one or a folder in the way is refused in the system's words.
TEST(PortableInstallWindows, ExtractedFilesAreCreatedWithTheSystemsRefusals) {
    test::TempDir tmp{"quvix-portable"};
    const fs::path file = tmp.path() / "Codex.exe";
    std::ofstream(file, std::ios::binary) << "a longer earlier content";
    auto made = platform::create_c_file(file);
    ASSERT_TRUE(made);
    std::fputs("MZ", *made);
    ASSERT_EQ(std::fclose(*made), 0);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "MZ");
    in.close();
    {
        const auto held = hold_without_sharing(file);
        ASSERT_TRUE(held);
        auto blocked = platform::create_c_file(file);
        ASSERT_FALSE(blocked);
        EXPECT_EQ(blocked.error().text(), system_words(ERROR_SHARING_VIOLATION));
    }
    // The bytes land in their order, and a refused write is the system's refusal.
    made = platform::create_c_file(file);
    ASSERT_TRUE(made);
    std::fputs("M", *made);
    ASSERT_TRUE(platform::write_c_file(*made, "Z payload"));
    ASSERT_EQ(std::fclose(*made), 0);
    in.open(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "MZ payload");
    in.close();
    std::FILE* read_only = platform::open_c_file(file, "rb");
    ASSERT_TRUE(read_only);
    const auto refused = platform::write_c_file(read_only, "more");
    std::fclose(read_only);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), system_words(ERROR_ACCESS_DENIED));

    fs::create_directory(tmp.path() / "app");
    auto folder = platform::create_c_file(tmp.path() / "app");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), system_words(ERROR_ACCESS_DENIED));
}

// The install's first step, its parent folder, refused because a file is in the way.
TEST(PortableInstallWindows, AFileInPlaceOfTheInstallParentIsTheSystemsRefusal) {
    test::TempDir tmp{"quvix-portable"};
    std::ofstream(tmp.path() / "apps", std::ios::binary) << "a file";
    PortableInstallSeams seams;
    seams.new_install_id = [] { return std::string("11111111-2222-4333-8444-555555555555"); };
    bool observed = false;
    const auto result = install_portable_codex_from_msix(
        tmp.path() / "Codex.msix", tmp.path() / "apps" / "Codex", true, false,
        [&](const PortableInstallEvent&) -> EngineResult<void> {
            observed = true;
            return {};
        },
        seams);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "create install parent: " + std::system_category().message(ERROR_ALREADY_EXISTS) + " (os error 183)");
    EXPECT_FALSE(observed);
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "apps"));
}

// A root chosen as "C:\Apps\Codex\" is the folder Codex: its staging folder and backup go in
// C:\Apps, and the payload and the backup move in and out of it on the system's own rename.
TEST(PortableInstallWindows, ARootWithATrailingBackslashIsTheSameFolder) {
    test::TempDir tmp{"quvix-portable"};
    const fs::path root = tmp.path() / "Codex" / "";
    const auto paths = portable_install_paths(root, "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(paths.install_parent, tmp.path());
    EXPECT_EQ(paths.rollback_place, tmp.path() / "Codex.rollback-11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(portable_install_paths(fs::path(L"C:\\Apps\\Codex\\"), "id").install_parent, fs::path(L"C:\\Apps"));

    fs::create_directories(paths.payload);
    std::ofstream(paths.payload / "Codex.exe", std::ios::binary) << "MZ";
    const auto fs_seams = default_portable_fs_seams();
    EXPECT_FALSE(retry_portable_move_operation("install portable payload", paths.payload, root, fs_seams));
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "Codex" / "Codex.exe"));
    EXPECT_FALSE(
        retry_portable_move_operation("move current install to rollback", root, paths.rollback_place, fs_seams));
    EXPECT_TRUE(fs::is_regular_file(paths.rollback_place / "Codex.exe"));
    EXPECT_FALSE(fs::exists(tmp.path() / "Codex"));
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
