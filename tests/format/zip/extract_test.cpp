/*
 * Checks archive extraction through its results on disk: small zips are built, written to a
 * scratch folder and extracted into a destination beside them, then the files, the returned charge
 * and the collected warnings are compared. Scratch holds that state; a test hands a ZipBuilder to
 * extract() and then asks inside() and outside() what landed where. The order of added entries
 * matters, because the first one fixes the top folder and a link may point at the copy made for an
 * earlier link. The name filter and the byte budget are also tested directly, without an archive.
 */
#include "format/zip/extract.h"

#include <gtest/gtest.h>

#include "core/text/unicode.h"
#include "support/temp_home.h"
#include "support/zip_builder.h"

namespace quvix::format::zip {
namespace {

namespace fs = std::filesystem;

// One fresh destination inside a scratch folder; anything appearing in the scratch folder
// beside the destination was written outside it.
struct Scratch {
    // Must stay the first member: dest and zip_path are initialised from it, and members are
    // initialised in the order of declaration.
    test::TempDir dir{"quvix-extract"};
    fs::path dest = dir.path() / "dest";
    fs::path zip_path = dir.path() / "in.zip";
    std::vector<std::string> warnings;

    Scratch() { fs::create_directories(dest); }

    // Writes, opens and extracts in one go. The options are taken by value because warn is
    // replaced here with a collector, so a warn callback set by a caller has no effect.
    ExtractResult<std::uint64_t> extract(const test::ZipBuilder& b, ExtractOptions options = {}) {
        b.write(zip_path);
        auto zip = ZipArchive::open(zip_path);
        EXPECT_TRUE(zip) << zip.error().display();
        options.warn = [this](const std::string& w) { warnings.push_back(w); };
        return extract_archive(*zip, dest, options);
    }
    std::vector<std::string> outside() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            const fs::path p = e.path();
            // The added slash matters: without it a sibling such as "dest-evil" would share the
            // prefix of "dest" and count as inside.
            if (p == zip_path || p == dest || p.native().starts_with(dest.native() + "/")) continue;
            // Matched by bare file name at any depth, so a test entry meant to escape must not be
            // called "secret.txt" or "outside", or it would go unreported.
            if (p.filename() == "secret.txt" || p.filename() == "outside") continue; // planted by the test
            found.push_back(p.string());
        }
        return found;
    }
    std::vector<std::string> inside() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dest))
            found.push_back(fs::relative(e.path(), dest).string());
        // Directory iteration has no defined order, so the list is sorted to compare with a fixed
        // one. The order is by bytes, which puts "SKILL.md" before "a".
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST(ArchiveExtract, HostileEntriesAreSkippedAndNothingLandsOutside) {
    Scratch s;
    test::write_text(s.dir.path() / "outside" / "secret.txt", "do not copy");
    test::ZipBuilder b;
    b.dir("repo-main/")
        .file("repo-main/ok.txt", "fine")
        .file("repo-main/../../escape.txt", "x")        // climbs out of the archive
        .file("repo-main/a/../../inside-root.txt", "x") // stays in the archive, leaves the top folder
        .file("/abs.txt", "x")
        .file("C:\\drive.txt", "x")
        .file("C:drive-relative.txt", "x")
        .file("\\\\server\\share\\unc.txt", "x")
        .file(std::string("repo-main/a\0b.txt", 17), "x") // the reader would show "a b.txt"
        .symlink("repo-main/out-link", "../outside/secret.txt")
        .symlink("repo-main/abs-link", (s.dir.path() / "outside" / "secret.txt").string())
        .dir("repo-main/sub/")
        .symlink("repo-main/sub/self", "..")
        .symlink("repo-main/missing", "nowhere.txt")
        .symlink("repo-main/long", std::string(4097, 'a'))
        .symlink("repo-main/not-utf8", "\xff\xfe")
        .file("other-top/skipped.txt", "x");
    auto r = s.extract(b);
    ASSERT_TRUE(r);
    // "sub" comes from its own directory entry. The file under "other-top" is absent and has no
    // line in the warnings below, since entries outside the top folder are dropped silently.
    EXPECT_EQ(s.inside(), (std::vector<std::string>{"ok.txt", "sub"}));
    EXPECT_EQ(s.outside(), std::vector<std::string>{});
    // The order is part of the check. "long" and "not-utf8" were added after "out-link" yet warn
    // before it: a bad target is reported while the entries are walked, while links are resolved
    // after that walk.
    const std::vector<std::string> expected_prefixes = {
        "跳过不安全的压缩包条目: repo-main/../../escape.txt",
        "跳过越界的压缩包条目: repo-main/a/../../inside-root.txt",
        "跳过不安全的压缩包条目: /abs.txt",
        "跳过不安全的压缩包条目: C:\\drive.txt",
        "跳过不安全的压缩包条目: C:drive-relative.txt",
        "跳过不安全的压缩包条目: \\\\server\\share\\unc.txt",
        "跳过不安全的压缩包条目: repo-main/a",
        "跳过目标不合法的 symlink 条目: repo-main/long",
        "跳过目标不合法的 symlink 条目: repo-main/not-utf8",
        "Symlink 目标超出仓库范围，跳过: " + (s.dest / "out-link").string(),
        "Symlink 目标超出仓库范围，跳过: " + (s.dest / "abs-link").string(),
        "Symlink 目标包含链接自身，跳过（会导致递归自复制）: " + (s.dest / "sub" / "self").string(),
        "Symlink 目标不存在，跳过: " + (s.dest / "missing").string() + " -> nowhere.txt",
    };
    // An ASSERT, because the loop below indexes warnings by the expected count. The texts are
    // compared as prefixes, so the name cut at the NUL, "repo-main/a", matches whatever is shown
    // after it.
    ASSERT_EQ(s.warnings.size(), expected_prefixes.size());
    for (std::size_t i = 0; i < expected_prefixes.size(); ++i)
        EXPECT_TRUE(s.warnings[i].starts_with(expected_prefixes[i])) << s.warnings[i];
}

TEST(ArchiveExtract, SafeNamesKeepOnlyWhatStaysInside) {
    using V = std::vector<std::string>;
    // Empty parts and "." vanish, and a backslash separates like a slash.
    EXPECT_EQ(safe_entry_components("a/./b//c\\d/"), (V{"a", "b", "c", "d"}));
    // ".." is kept rather than resolved, and the name passes because its depth never drops below
    // zero: 1, 0, 1. In "a/../../b" below, the depth goes 1, 0, -1, so it is refused.
    EXPECT_EQ(safe_entry_components("a/../b"), (V{"a", "..", "b"}));
    // The NUL case needs an explicit length of 3; built from the bare literal, the view would end
    // after "a" and be a valid name.
    for (std::string_view bad : std::vector<std::string_view>{"../a", "a/../../b", "/a", "\\a", "C:/a", "c:a",
                                                              std::string_view("a\0b", 3), ""})
        EXPECT_FALSE(safe_entry_components(bad)) << bad;
    EXPECT_TRUE(safe_entry_components("a/b:c")); // a colon after the first component is no drive
}

TEST(ArchiveExtract, LinksInsideTheRepositoryBecomeCopies) {
    Scratch s;
    test::ZipBuilder b;
    b.dir("r/")
        .dir("r/skill/")
        .file("r/docs/guide.md", "guide")
        .file("r/shared/tool.py", "print(1)")
        .symlink("r/skill/GUIDE.md", "../docs/guide.md")
        .symlink("r/skill/shared", "../shared")
        .symlink("r/again", "skill/shared") // a link to a link's copy, made before it
        .symlink("r/spaced", "\u3000docs/guide.md\u00a0\n");
    auto r = s.extract(b);
    ASSERT_TRUE(r);
    // The target was wrapped in an ideographic space, a no-break space and a newline, so this
    // passes only if Unicode blanks are trimmed as well as ASCII ones.
    EXPECT_EQ(test::read_text(s.dest / "spaced"), "guide");
    EXPECT_EQ(test::read_text(s.dest / "skill" / "GUIDE.md"), "guide");
    EXPECT_EQ(test::read_text(s.dest / "skill" / "shared" / "tool.py"), "print(1)");
    EXPECT_EQ(test::read_text(s.dest / "again" / "tool.py"), "print(1)");
    // Reading through a real link would give the same text, so the checks above cannot tell a copy
    // from a link. symlink_status looks at the path itself without following it.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(s.dest / "skill" / "GUIDE.md")));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(s.dest / "skill" / "shared")));
}

TEST(ArchiveExtract, NonAsciiNamesAndLinkTargetsKeepTheirLetters) {
    Scratch s;
    test::ZipBuilder b;
    b.file("r/文档/指南.md", "guide").dir("r/技能/").symlink("r/技能/GUIDE.md", "../文档/指南.md");
    auto r = s.extract(b);
    ASSERT_TRUE(r);
    // Names are built with path_from_text, so the comparison goes through the project's own
    // conversion from text to path.
    const fs::path docs = s.dest / core::text::path_from_text("文档");
    EXPECT_EQ(test::read_text(docs / core::text::path_from_text("指南.md")), "guide");
    EXPECT_EQ(test::read_text(s.dest / core::text::path_from_text("技能") / "GUIDE.md"), "guide");
    EXPECT_TRUE(s.warnings.empty());
}

TEST(ArchiveExtract, EntryCountLimitHoldsBeforeAnythingIsWritten) {
    // Runs the limit and one past it, with "r/" counted as an entry: 30,000 means the folder plus
    // 29,999 files.
    for (std::size_t count : {std::size_t{30'000}, std::size_t{30'001}}) {
        Scratch s;
        test::ZipBuilder b;
        b.dir("r/");
        for (std::size_t i = 1; i < count; ++i) b.file("r/f" + std::to_string(i), "");
        ASSERT_EQ(b.size(), count);
        // Room for 30,000 minimum charges, so only the entry limit can refuse.
        auto r = s.extract(b, ExtractOptions{.max_bytes = kMaxExtractedBytes});
        if (count == kMaxArchiveEntries) {
            ASSERT_TRUE(r) << count;
            // The top folder is not charged, so 29,999 empty files cost 29,999 * 4096 =
            // 122,875,904.
            EXPECT_EQ(*r, (count - 1) * kMinFileCharge);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, ExtractFailureKind::TooManyEntries);
            EXPECT_EQ(r.error().entry_count, 30'001u);
            // An untouched destination shows that the count is checked before the first write, not
            // while extracting.
            EXPECT_TRUE(fs::is_empty(s.dest));
        }
    }
}

// Each archive passes 65,536 bytes in its own way: 1 MiB of zeros from a tiny deflate stream, 20
// empty files at 4096 each (81,920), 20 nested folders at the same rate, and a 40,000-byte file
// that fits once but not together with its first copy.
TEST(ArchiveExtract, TheByteBudgetStopsBombsOfEveryShape) {
    const std::string zeros(1 << 20, '\0');
    test::ZipBuilder bomb;
    bomb.dir("r/").deflated("r/zeros.bin", zeros);
    test::ZipBuilder many_files;
    many_files.dir("r/");
    for (int i = 0; i < 20; ++i) many_files.file("r/" + std::to_string(i), "");
    test::ZipBuilder deep_dirs;
    deep_dirs.dir("r/");
    std::string chain = "r/";
    for (int i = 0; i < 20; ++i) chain += "d/";
    // A single entry creates all 20 levels, so charging per entry instead of per level would let
    // it through.
    deep_dirs.dir(chain);
    test::ZipBuilder link_copies;
    link_copies.dir("r/").file("r/src/big.bin", std::string(40'000, 'x'));
    link_copies.symlink("r/copy1", "src").symlink("r/copy2", "src");

    const struct {
        const char* label;
        const test::ZipBuilder* archive;
    } cases[] = {{"deflate bomb", &bomb},
                 {"many empty files", &many_files},
                 {"deep directories", &deep_dirs},
                 {"link copies", &link_copies}};
    for (const auto& c : cases) {
        Scratch s;
        auto r = s.extract(*c.archive, ExtractOptions{.max_bytes = 64 * 1024});
        ASSERT_FALSE(r) << c.label;
        EXPECT_EQ(r.error().kind, ExtractFailureKind::TooLarge) << c.label;
        EXPECT_EQ(s.outside(), std::vector<std::string>{}) << c.label;
    }
}

TEST(ArchiveExtract, ChargesFilesAndDirectoryLevelsAtTheirMinimum) {
    Scratch s;
    test::ZipBuilder files;
    files.dir("r/");
    for (int i = 0; i < 1000; ++i) files.file("r/f" + std::to_string(i), "");
    auto r = s.extract(files);
    ASSERT_TRUE(r);
    // 1000 empty files at the minimum of 4096 each.
    EXPECT_EQ(*r, 4'096'000u);

    Scratch t;
    test::ZipBuilder chain;
    chain.dir("r/").dir("r/a/b/c/").file("r/a/b/c/big", std::string(10'000, 'z'));
    auto c = t.extract(chain);
    ASSERT_TRUE(c);
    // Three levels below the top folder cost 3 * 4096 = 12,288. The file is above the minimum, so
    // it costs its real 10,000 bytes, and the levels it lies in are not charged again.
    EXPECT_EQ(*c, 12'288u + 10'000u);
}

TEST(ArchiveExtract, BudgetAcceptsExactlyTheLimit) {
    ExtractionBudget budget;
    EXPECT_TRUE(budget.charge(kMaxExtractedBytes - 1));
    EXPECT_TRUE(budget.charge(1));
    EXPECT_FALSE(budget.charge(1));
    // A refused charge leaves the total as it was, here exactly at the limit of 512 MiB.
    EXPECT_EQ(budget.total(), 536'870'912u);
    ExtractionBudget saturating;
    EXPECT_TRUE(saturating.charge(1));
    // 1 + UINT64_MAX wraps to 0 in 64 bits, so a plain "sum <= limit" test would accept this
    // charge.
    EXPECT_FALSE(saturating.charge(UINT64_MAX));
    EXPECT_EQ(saturating.total(), 1u);
}

// The first entry makes "README" the top folder. Nothing is left of that file's name once the
// folder is stripped, and "repo/" lies outside it, so the extraction succeeds with no files and no
// warnings.
TEST(ArchiveExtract, TopFolderComesFromTheFirstEntry) {
    Scratch s;
    test::ZipBuilder b;
    b.file("README", "top-level file first").file("repo/SKILL.md", "x");
    auto r = s.extract(b);
    ASSERT_TRUE(r);
    EXPECT_TRUE(fs::is_empty(s.dest));
    EXPECT_TRUE(s.warnings.empty());
}

TEST(ArchiveExtract, WithoutTopFolderPathsAreUsedWholeAndUnsafeNamesSkipQuietly) {
    Scratch s;
    test::ZipBuilder b;
    b.file("SKILL.md", "root skill").file("a/SKILL.md", "a").file("/abs.txt", "x").file("a/../../up.txt", "x");
    auto r = s.extract(b, ExtractOptions{.strip_top_folder = false, .warn_unsafe_names = false});
    ASSERT_TRUE(r);
    // With warn_unsafe_names off the two unsafe entries are still skipped; only their messages are
    // gone.
    EXPECT_EQ(s.inside(), (std::vector<std::string>{"SKILL.md", "a", "a/SKILL.md"}));
    EXPECT_TRUE(s.warnings.empty());
}

TEST(ArchiveExtract, EmptyArchiveAndCancellation) {
    Scratch s;
    auto empty = s.extract(test::ZipBuilder{});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, ExtractFailureKind::Empty);

    test::ZipBuilder b;
    b.dir("r/").file("r/a", "a");
    // The callback says yes from its first call, so one check anywhere in the extraction is enough
    // to end it.
    auto cancelled = s.extract(b, ExtractOptions{.cancelled = [] { return true; }});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ExtractFailureKind::Cancelled);
}

} // namespace
} // namespace quvix::format::zip
