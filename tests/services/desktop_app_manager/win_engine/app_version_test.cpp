// The installed application's own version from the package.json inside its app.asar, and
// the check that a folder really holds Codex, on real files.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "services/desktop_app_manager/win_engine/app_version.h"
#include "services/desktop_app_manager/win_engine/msix_fixture.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {
namespace fs = std::filesystem;

// Writes small archives and application folders into a temporary directory and checks what the
// version readers and the folder inspection make of them. The tests climb from the raw bytes of
// one archive, through the search for an archive below a root, to whole folders with a manifest
// and an executable. Damaged or foreign input is expected to give an empty optional, which the
// tables write as nullopt. The helper here creates the parent folders first, since an ofstream
// does not, and replaces what the file held, so a table can reuse one archive name for its cases.
void put_app_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Writes the value low byte first, as the archive header stores its lengths: 0x1000001 becomes 01
// 00 00 01. The string is taken by value, so the caller's archive stays intact for the next case.
// The text must already hold four bytes from `at` on, because nothing is appended.
std::string with_u32_at(std::string bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

TEST(AppAsar, PackageJsonIsReadFromBothHeaderLayoutsAndDamageGivesNothing) {
    test::TempDir dir;
    const std::string json = test::codex_package_json("26.3.1");
    const std::string good = test::asar_archive(json);
    // The edits below keep the header's length unchanged. Otherwise the length field and the
    // payload position would be wrong too, and the case could be refused for that instead of for
    // the edited value.
    std::string number_offset = good;
    // Both texts are 12 characters long: the two quotes around the 2 are made up for by two
    // blanks, which JSON ignores. If the fixture stopped placing package.json at offset 2, find
    // would give npos and replace would throw.
    number_offset.replace(number_offset.find("\"offset\":\"2\""), 12, "\"offset\":2  ");
    std::string negative_size = good;
    const auto size_at = negative_size.find("\"size\":" + std::to_string(json.size()));
    // The 7 is the length of "size": with its quotes and colon. The minus sign takes the place of
    // one digit, so a two-digit size such as 57 would become -1 and a three-digit one -11.
    negative_size.replace(size_at, 7 + std::to_string(json.size()).size(),
                          "\"size\":-" + std::string(std::to_string(json.size()).size() - 1, '1'));
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> version;
    };
    // In the prefixed layout the header length stands at byte 4, which is where the two length
    // cases write. 0x1000001 is 16777217, one byte above 16 MiB. Cutting five bytes from the end
    // leaves the header whole but makes the entry's size reach past the file. A byte-order mark or
    // a version that is not a string refuses the package.json even though the archive around it is
    // sound.
    const Case cases[] = {
        {"prefixed", good, "26.3.1"},
        {"bare header length", test::asar_archive(json, true), "26.3.1"},
        {"header length 0", with_u32_at(good, 4, 0), std::nullopt},
        {"header length above 16 MiB", with_u32_at(good, 4, 0x1000001), std::nullopt},
        {"offset as a number", number_offset, std::nullopt},
        {"negative size", negative_size, std::nullopt},
        {"entry past the end", good.substr(0, good.size() - 5), std::nullopt},
        {"byte-order mark before package.json", test::asar_archive("\xEF\xBB\xBF" + json), std::nullopt},
        {"version not a string", test::asar_archive("{\"version\":26}"), std::nullopt},
        {"too short", "abc", std::nullopt},
    };
    for (const auto& c : cases) {
        put_app_file(dir.path() / "a.asar", c.bytes);
        const auto read = read_app_asar_package_json(dir.path() / "a.asar");
        // The result is reduced to its version so that a refused archive and an expected nullopt
        // compare equal, without reading through an empty optional.
        EXPECT_EQ(read ? std::optional<std::string>(read->version) : std::nullopt, c.version) << c.name;
    }
    // A package.json without a name is still read. The name stays empty rather than becoming an
    // empty string, so a caller can tell that none was declared.
    put_app_file(dir.path() / "b.asar", test::asar_archive("{\"version\":\"1\"}"));
    const auto only_version = read_app_asar_package_json(dir.path() / "b.asar");
    ASSERT_TRUE(only_version);
    EXPECT_FALSE(only_version->name);
}

// A header block of nested objects that never close, found in a damaged archive, is given up
// at the nesting the JSON reader allows instead of being parsed again from each of its braces.
TEST(AppAsar, DeeplyNestedHeadersAreGivenUpQuickly) {
    test::TempDir dir;
    const std::string json = test::codex_package_json("7.1");
    // This header is written by hand instead of by the fixture, so that text can be put before it
    // or inside it. Offset 0 means that the JSON follows directly after the header block.
    const std::string entry =
        "{\"files\":{\"package.json\":{\"size\":" + std::to_string(json.size()) + ",\"offset\":\"0\"}}}";
    // Repeats an opening text without closing it; the caller adds the closing brackets where the
    // case needs a well-formed header.
    auto nested = [](const char* open, int levels) {
        std::string out;
        for (int i = 0; i < levels; ++i) out += open;
        return out;
    };
    // Builds the layout with the bare header length: eight bytes holding 4 and then the header's
    // size, the header, and the payload. The size is taken from the finished header, so junk
    // placed in front counts as part of the block and the payload still starts at byte 8 plus that
    // size.
    auto archive = [&](const std::string& header) {
        return with_u32_at(with_u32_at(std::string(8, '\0'), 0, 4), 4, static_cast<std::uint32_t>(header.size())) +
               header + json;
    };
    struct Case {
        const char* name;
        std::string header;
        std::optional<std::string> version;
    };
    // The first case puts 20000 times 5, that is 100000 bytes, of open objects before the real
    // header, which must still be found. The other two fix the nesting limit: the outer object is
    // one level, so a list of 126 makes 127 levels and is read, while 127 makes 128 and is
    // refused. Cutting the last brace of the entry lets "x" join the outer object, beside "files".
    const Case cases[] = {
        {"20000 unclosed objects before the header", nested("{\"a\":", 20000) + entry, "7.1"},
        {"a list 126 deep inside the header",
         entry.substr(0, entry.size() - 1) + ",\"x\":" + nested("[", 126) + std::string(126, ']') + "}", "7.1"},
        {"a list 127 deep inside the header",
         entry.substr(0, entry.size() - 1) + ",\"x\":" + nested("[", 127) + std::string(127, ']') + "}", std::nullopt},
    };
    for (const auto& c : cases) {
        put_app_file(dir.path() / "n.asar", archive(c.header));
        const auto read = read_app_asar_package_json(dir.path() / "n.asar");
        EXPECT_EQ(read ? std::optional<std::string>(read->version) : std::nullopt, c.version) << c.name;
    }
}

TEST(AppAsar, PayloadCandidatesPreferTheFixedPlacesAndSearchSixLevels) {
    test::TempDir dir;
    const fs::path root = dir.path() / "root";
    // There are five folders between the root and this archive, and it is not in a fixed place, so
    // only the search can find it.
    put_app_file(root / "deep" / "a" / "b" / "c" / "d" / "app.asar",
                 test::asar_archive(test::codex_package_json("5.0")));
    EXPECT_EQ(read_app_payload_version(root), "5.0") << "found within six levels";
    // The 5.0 archive from above is still there. A result of nullopt therefore shows that a blank
    // version in a fixed place ends the lookup and does not fall back to the deeper archive. The
    // order of the two steps matters: written first, this file would hide the other one.
    put_app_file(root / "VFS" / "ProgramFilesX64" / "Codex" / "resources" / "app.asar",
                 test::asar_archive(test::codex_package_json("  ")));
    EXPECT_EQ(read_app_payload_version(root), std::nullopt) << "a fixed place stops the search; blank is no version";
    // Six folders below the root is the last level searched; seven is too deep.
    const fs::path six = dir.path() / "six";
    put_app_file(six / "1" / "2" / "3" / "4" / "5" / "6" / "app.asar",
                 test::asar_archive(test::codex_package_json("6.0")));
    EXPECT_EQ(read_app_payload_version(six), "6.0");
    const fs::path deeper = dir.path() / "deeper";
    put_app_file(deeper / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "app.asar",
                 test::asar_archive(test::codex_package_json("7.0")));
    EXPECT_EQ(read_app_payload_version(deeper), std::nullopt);
}

TEST(PortableInspection, OnlyACodexFolderIsDetected) {
    test::TempDir dir;
    const std::string manifest = test::appx_manifest("OpenAI.Codex", "2.0.0.0", "x64", "Codex.exe");
    // The files are pairs of a path relative to the folder and the bytes to write. A version of
    // nullopt means that the folder is not detected at all, and its arch is then not compared.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> version;
        std::optional<std::string> arch;
    };
    const Case cases[] = {
        {"manifest identity and payload version",
         {{"Codex.exe", "MZ"},
          {"AppxManifest.xml", manifest},
          {"resources/app.asar", test::asar_archive(test::codex_package_json("26.1.4"))}},
         "26.1.4",
         "x64"},
        {"manifest only", {{"Codex.exe", "MZ"}, {"AppxManifest.xml", manifest}}, "2.0.0.0", "x64"},
        {"another product's identity",
         {{"Codex.exe", "MZ"},
          {"AppxManifest.xml", test::appx_manifest("OpenAI.ChatGPT-Desktop", "1.0.0.0", "x64", "Codex.exe")}},
         std::nullopt,
         std::nullopt},
        {"no manifest, the Codex payload",
         {{"ChatGPT.exe", "MZ"}, {"resources/app.asar", test::asar_archive(test::codex_package_json("26.1.5"))}},
         "26.1.5",
         std::nullopt},
        {"no manifest, blank payload version",
         {{"ChatGPT.exe", "MZ"}, {"resources/app.asar", test::asar_archive(test::codex_package_json(" "))}},
         "0.0.0.0",
         std::nullopt},
        {"no manifest, another payload",
         {{"Codex.exe", "MZ"}, {"resources/app.asar", test::asar_archive(test::codex_package_json("1", "other-app"))}},
         std::nullopt,
         std::nullopt},
        {"no entry executable", {{"AppxManifest.xml", manifest}}, std::nullopt, std::nullopt},
        {"unparseable manifest", {{"Codex.exe", "MZ"}, {"AppxManifest.xml", "<Package"}}, std::nullopt, std::nullopt},
        // Not text at all: as if there were no manifest.
        {"a UTF-16 manifest, the Codex payload",
         {{"ChatGPT.exe", "MZ"},
          {"AppxManifest.xml", std::string("\xFF\xFE<\0P\0", 6)},
          {"resources/app.asar", test::asar_archive(test::codex_package_json("26.1.6"))}},
         "26.1.6",
         std::nullopt},
        // Far past any real manifest: not read into memory, so the payload decides (no arch).
        {"a manifest past 16 MiB, the Codex payload",
         {{"ChatGPT.exe", "MZ"},
          {"AppxManifest.xml", manifest + "<!--" + std::string(16 * 1024 * 1024, ' ') + "-->"},
          {"resources/app.asar", test::asar_archive(test::codex_package_json("26.1.8"))}},
         "26.1.8",
         std::nullopt},
        {"a folder named like the manifest, the Codex payload",
         {{"ChatGPT.exe", "MZ"},
          {"AppxManifest.xml/notes.txt", "x"},
          {"resources/app.asar", test::asar_archive(test::codex_package_json("26.1.7"))}},
         "26.1.7",
         std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A folder of its own for each case keeps a manifest or payload left by an earlier one
        // from deciding the result.
        const fs::path root = dir.path() / std::to_string(n++);
        fs::create_directories(root);
        for (const auto& [name, bytes] : c.files) put_app_file(root / name, bytes);
        const auto found = inspect_codex_install_dir(root);
        EXPECT_EQ(found ? std::optional<std::string>(found->version) : std::nullopt, c.version) << c.name;
        // A refused folder has no fields to compare; the version check above has already judged
        // it.
        if (!found) continue;
        EXPECT_EQ(found->arch, c.arch) << c.name;
        EXPECT_EQ(found->source, "portable");
        EXPECT_TRUE(found->installed_at.has_value());
        EXPECT_FALSE(found->package_family_name);
    }
}

// Why a folder was not taken is told in the debug log, the payload name in its debug form.
TEST(PortableInspection, EachRefusalAndTheDetectionIsLogged) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string line; // after "portable root at <folder> "; empty: detected
    };
    // The payload name passes through two escapings. The C++ literal yields say \"hi\" inside the
    // JSON, the reader turns that into say "hi", and the log escapes the quotes again within
    // Some("..."). An absent payload is logged as None, without quotes.
    const Case cases[] = {
        {"another identity",
         {{"Codex.exe", "MZ"},
          {"AppxManifest.xml", test::appx_manifest("OpenAI.ChatGPT-Desktop", "1.0.0.0", "x64", "Codex.exe")}},
         "declares identity OpenAI.ChatGPT-Desktop (expected OpenAI.Codex)"},
        {"another payload",
         {{"Codex.exe", "MZ"},
          {"resources/app.asar", test::asar_archive(test::codex_package_json("1", "say \\\"hi\\\""))}},
         "has no manifest and its app payload name is Some(\"say \\\"hi\\\"\") (expected openai-codex-electron)"},
        {"no payload",
         {{"Codex.exe", "MZ"}},
         "has no manifest and its app payload name is None (expected "
         "openai-codex-electron)"},
        {"Codex",
         {{"ChatGPT.exe", "MZ"}, {"resources/app.asar", test::asar_archive(test::codex_package_json("3"))}},
         ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path root = dir.path() / std::to_string(n++);
        fs::create_directories(root);
        for (const auto& [name, bytes] : c.files) put_app_file(root / name, bytes);
        // The capture starts after the files are written and ends with the loop pass, so it holds
        // the lines of this one inspection.
        test::TargetLogCapture log("codex_win_engine::sys");
        const bool found = inspect_codex_install_dir(root).has_value();
        EXPECT_EQ(found, c.line.empty()) << c.name;
        const std::string expected = c.line.empty() ? "debug detected portable install path=" + root.string()
                                                    : "debug portable root at " + root.string() + " " + c.line;
        // The whole list is compared, so a second line for the same folder fails the case just as
        // a wrong one does.
        EXPECT_EQ(log.lines(), std::vector<std::string>{expected}) << c.name;
    }
}

TEST(PortableInspection, AFolderWrittenBefore1970HasNoInstallTime) {
    test::TempDir dir;
    std::error_code ec;
    // Setting the time by hand makes the result independent of when the test runs. The time is
    // given on the system clock and converted, because the file clock may count from another
    // epoch.
    fs::last_write_time(dir.path(),
                        fs::file_time_type::clock::from_sys(
                            std::chrono::sys_seconds(std::chrono::sys_days{std::chrono::year{1969} / 6 / 1})),
                        ec);
    // If the file system refused the date, the folder would keep its present time and the checks
    // below would say nothing about early dates.
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(file_modified_unix_secs(dir.path()), std::nullopt);
    // A path that does not exist gives the same empty result as a time that cannot be used.
    EXPECT_EQ(file_modified_unix_secs(dir.path() / "missing"), std::nullopt);
    // Less than a second before 1970 is still before it.
    fs::last_write_time(dir.path(),
                        fs::file_time_type::clock::from_sys(
                            std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(-500))),
                        ec);
    ASSERT_FALSE(ec) << ec.message();
    // Rounding toward zero would turn -500 ms into second 0 and report the first moment of 1970.
    // The empty result shows that the sign is respected before the fraction is lost.
    EXPECT_EQ(file_modified_unix_secs(dir.path()), std::nullopt);
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
