// Skill directory names, tree copies and listings, link detection, the replacement that never
// loses the old directory, the content hash and the native-copy proofs.

#include "services/skill/dirs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "services/skill/content_hash.h"
#include "services/skill/native_copy.h"
#include "skill_fixture.h"

namespace quvix::services::skill {
namespace fs = std::filesystem;
namespace {

using testing::is_link;
using testing::SkillServiceTest;

std::string sha_hex(std::string_view bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    std::string out;
    for (unsigned char c : d) out += fmt::format("{:02x}", c);
    return out;
}

TEST(SkillDirNames, OnlyOnePlainComponentPasses) {
    struct Case {
        const char* name;
        std::optional<std::string> sanitized;
    };
    const Case cases[] = {
        {"pdf-tools", "pdf-tools"},
        {"  pdf  ", "pdf"},
        {"../x", std::nullopt},
        {"a/b", std::nullopt},
        {"a\\b", std::nullopt},
        {"C:", std::nullopt},
        {"C:x", std::nullopt},
        {".hidden", std::nullopt},
        {"..", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"技能", "技能"},
        {"a\nb", std::nullopt},
        {"a\x1b[2Jb", std::nullopt},
        {"a\x7f", std::nullopt},
        {"a\xc2\x85"
         "b",
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_skill_dir_name(c.name), c.sanitized) << c.name;
        auto valid = validate_skill_dir_name(c.name);
        EXPECT_EQ(valid.has_value(), c.sanitized && *c.sanitized == c.name) << c.name;
        if (!valid) {
            EXPECT_EQ(valid.error().display(),
                      std::string("Invalid skill directory (possible path traversal): ") + c.name);
        }
    }
    EXPECT_EQ(skill_dir_slug("My Skill!"), "My-Skill");
    EXPECT_EQ(skill_dir_slug("!!!"), "skill");
    EXPECT_EQ(skill_dir_slug("技能"), "skill");
    EXPECT_EQ(skill_dir_slug("a.b_c-1"), "a.b_c-1");
}

// What the imports of client folders, the updates and the migrations show a skill by.
TEST_F(SkillServiceTest, ASkillIsShownByItsDeclaredNameOnlyWhereThatIsAPlainName) {
    const struct {
        const char* front;
        const char* shown;
    } cases[] = {
        {"name: PDF Tools", "PDF Tools"}, {"name: '  padded  '", "padded"},     {"name: ../../x", "folder"},
        {"name: a/b", "folder"},          {"name: 'a\\b'", "folder"},           {"name: ..", "folder"},
        {"name: .hidden", "folder"},      {"name: \"line\\nbreak\"", "folder"}, {"name: \"\\e[2Jclear\"", "folder"},
        {"title: no name", "folder"},
    };
    const fs::path md = home() / "folder" / "SKILL.md";
    for (const auto& c : cases) {
        test::write_text(md, std::string("---\n") + c.front + "\ndescription: d\n---\nbody\n");
        EXPECT_EQ(read_skill_metadata_or_default(md, "folder").name, c.shown) << c.front;
    }
}

TEST_F(SkillServiceTest, ReplacementSwapsInAFreshCopyAndLeavesNoTemporaries) {
    fs::path src = stored_skill("pdf", "new");
    fs::path dest = client(".claude") / "pdf";
    test::write_text(dest / "SKILL.md", "old");
    test::write_text(dest / "stale.txt", "gone after replace");
    ASSERT_TRUE(replace_skill_dir(src, dest, "pdf"));
    EXPECT_EQ(test::read_text(dest / "scripts" / "run.sh"), "echo new");
    EXPECT_FALSE(fs::exists(dest / "stale.txt"));
    for (const auto& e : fs::directory_iterator(dest.parent_path())) EXPECT_EQ(e.path().filename(), "pdf");

    // A source without SKILL.md is refused before the destination is touched.
    fs::remove(src / "SKILL.md");
    auto refused = replace_skill_dir(src, dest, "pdf");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Skill 源目录缺少 SKILL.md，拒绝同步以避免覆盖目标目录: " + src.string());
    EXPECT_EQ(test::read_text(dest / "scripts" / "run.sh"), "echo new");

    // Copying over a target keeps files the source does not have and overwrites the ones it has.
    test::write_text(home() / "t" / "extra", "x");
    test::write_text(home() / "t" / "SKILL.md", "stale");
    ASSERT_TRUE(copy_skill_tree(dest, home() / "t"));
    EXPECT_TRUE(fs::exists(home() / "t" / "extra"));
    EXPECT_EQ(test::read_text(home() / "t" / "SKILL.md"), test::read_text(dest / "SKILL.md"));
}

TEST_F(SkillServiceTest, LinksAreListedNotEnteredAndCyclesStopTheWalk) {
    fs::path src = stored_skill("pdf");
    fs::path tree = home() / "tree";
    test::write_text(tree / "a" / "f", "1");
    fs::create_directory_symlink(src, tree / "into-store");
    fs::create_directory_symlink("../tree", tree / "a" / "loop");
    std::vector<fs::path> entries;
    ASSERT_TRUE(list_tree_entries(tree, entries));
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<fs::path>{tree / "a", tree / "a" / "f", tree / "a" / "loop", tree / "into-store"}));

    EXPECT_TRUE(is_link_into(tree / "into-store", store()));
    fs::create_directory_symlink("../../.quvix/skills/pdf", home() / "tree" / "a" / "rel");
    EXPECT_TRUE(is_link_into(tree / "a" / "rel", store()));
    EXPECT_FALSE(is_link_into(src, store()));
    EXPECT_FALSE(is_link_into(tree / "a" / "loop", store()));

    // Following links, the loop would never end; it is an error instead.
    EXPECT_FALSE(copy_skill_tree(tree, home() / "copy"));
    EXPECT_FALSE(skill_content_hash(tree, ExcludePythonCache::Yes));
}

TEST_F(SkillServiceTest, ContentHashCoversPathsAndContentButNotCachesOrHiddenNames) {
    fs::path dir = home() / "h";
    fs::create_directories(dir);
    EXPECT_EQ(*skill_content_hash(dir, ExcludePythonCache::Yes), sha_hex(""));
    test::write_text(dir / "SKILL.md", "abc");
    const std::string base = *skill_content_hash(dir, ExcludePythonCache::Yes);
    EXPECT_EQ(base, sha_hex(std::string("SKILL.md\0abc\0", 13)));

    test::write_text(dir / "__pycache__" / "m.pyc", "x");
    test::write_text(dir / "n.pyc", "y");
    test::write_text(dir / ".git" / "HEAD", "z");
    EXPECT_EQ(*skill_content_hash(dir, ExcludePythonCache::Yes), base);
    EXPECT_NE(*skill_content_hash(dir, ExcludePythonCache::No), base);
    EXPECT_FALSE(matches_legacy_content_hash(base, dir));
    EXPECT_TRUE(matches_legacy_content_hash(*skill_content_hash(dir, ExcludePythonCache::No), dir));

    // Bytes moved across the boundary of two files change the hash.
    fs::path a = home() / "a", b = home() / "b";
    test::write_text(a / "1", "xy");
    test::write_text(a / "2", "z");
    test::write_text(b / "1", "x");
    test::write_text(b / "2", "yz");
    EXPECT_NE(*skill_content_hash(a, ExcludePythonCache::Yes), *skill_content_hash(b, ExcludePythonCache::Yes));
    // The same bytes under another name are another skill.
    fs::path renamed = home() / "renamed";
    test::write_text(renamed / "1", "xy");
    test::write_text(renamed / "3", "z");
    EXPECT_NE(*skill_content_hash(a, ExcludePythonCache::Yes), *skill_content_hash(renamed, ExcludePythonCache::Yes));

    // The fingerprint sees an extra empty folder; the content hash does not.
    fs::path c = home() / "c";
    fs::copy(a, c, fs::copy_options::recursive);
    fs::create_directories(c / "empty");
    EXPECT_EQ(*skill_content_hash(a, ExcludePythonCache::Yes), *skill_content_hash(c, ExcludePythonCache::Yes));
    EXPECT_NE(*skill_tree_fingerprint(a), *skill_tree_fingerprint(c));
}

// A skill folder of the user's holding a FIFO with no writer, or a link to one, is refused at
// once: the hash would otherwise wait in the FIFO's open for good (a device, refused by the
// same look, would be read without end). Should it wait anyway, the FIFO gets a writer so that
// the test fails instead of hanging.
TEST_F(SkillServiceTest, AContentHashRefusesWhatIsNoRegularFileWithoutWaiting) {
    const fs::path fifo = home() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"fifo", [&](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"link to a fifo", [&](const fs::path& at) { fs::create_symlink(fifo, at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = home() / "odd" / c.name;
        test::write_text(dir / "SKILL.md", "---\nname: odd\n---\n");
        c.make(dir / "inside");
        std::promise<Result<std::string>> hashed;
        auto answer = hashed.get_future();
        std::thread hashing([&] { hashed.set_value(skill_content_hash(dir, ExcludePythonCache::Yes)); });
        const bool in_time = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!in_time) {
            for (const fs::path& p : {fifo, dir / "inside"}) {
                const int writer = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            }
        }
        hashing.join();
        ASSERT_TRUE(in_time) << "the hash waited on what the folder holds";
        auto result = answer.get();
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().display().find((dir / "inside").string()), std::string::npos)
            << result.error().display();
    }
}

TEST_F(SkillServiceTest, NativeCopiesAreProvenOrRefused) {
    fs::path src = stored_skill("pdf");
    fs::path pi = home() / ".pi" / "agent" / "skills";
    fs::create_directories(pi);
    const std::string refusal = "Pi 中已存在同名但内容不同的 Skill，拒绝覆盖或删除: pdf";

    EXPECT_TRUE(std::holds_alternative<NativeAbsent>(*verify_native_skill_copy(src, pi / "pdf", "pdf")));
    fs::copy(src, pi / "pdf", fs::copy_options::recursive);
    auto copied = verify_native_skill_copy(src, pi / "pdf", "pdf");
    ASSERT_TRUE(copied);
    EXPECT_TRUE(std::holds_alternative<NativeCopied>(*copied));

    // Edited after the snapshot: not overwritten.
    test::write_text(pi / "pdf" / "SKILL.md", "mine now");
    EXPECT_EQ(verify_native_skill_copy(src, pi / "pdf", "pdf").error().display(), refusal);
    auto replaced = replace_pi_skill_if_unchanged(src, pi / "pdf", "pdf", *copied);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().display(), "Pi 中的 Skill 已在操作期间发生变化，拒绝覆盖: pdf");
    EXPECT_EQ(test::read_text(pi / "pdf" / "SKILL.md"), "mine now");
    EXPECT_FALSE(remove_native_skill_copy(src, pi / "pdf", "pdf"));
    EXPECT_TRUE(fs::exists(pi / "pdf"));

    fs::remove_all(pi / "pdf");
    fs::create_directory_symlink(src, pi / "pdf");
    EXPECT_TRUE(std::holds_alternative<NativeLinked>(*verify_native_skill_copy(src, pi / "pdf", "pdf")));
    fs::remove(pi / "pdf");
    fs::create_directory_symlink(home() / "missing", pi / "pdf");
    EXPECT_EQ(verify_native_skill_copy(src, pi / "pdf", "pdf").error().display(), refusal);

    EXPECT_TRUE(paths_overlap(home() / "keep" / "not-yet" / "x", home() / "keep"));
    EXPECT_TRUE(paths_overlap(home() / "keep", home() / "keep" / "inner"));
    EXPECT_FALSE(paths_overlap(home() / "keep-other", home() / "keep"));
}

// The fingerprint covers names and link targets as written: a renamed file, or a link whose
// target differs only by its separator, is another tree.
TEST_F(SkillServiceTest, FingerprintsSeeNamesAndLinkTextsAsWritten) {
    const fs::path a = home() / "fa", b = home() / "fb";
    test::write_text(a / "one.md", "same");
    test::write_text(b / "two.md", "same");
    EXPECT_NE(*skill_tree_fingerprint(a), *skill_tree_fingerprint(b));

    const fs::path c = home() / "fc", d = home() / "fd";
    fs::create_directories(c);
    fs::create_directories(d);
    fs::create_symlink("sub/x", c / "l");
    fs::create_symlink("sub\\x", d / "l");
    EXPECT_NE(*skill_tree_fingerprint(c), *skill_tree_fingerprint(d));
}

// A link counts as the service's own only when it resolves to the store copy itself, not to
// another folder with the same files; a linked copy is renewed only while its link is unchanged.
TEST_F(SkillServiceTest, LinkedNativeCopiesAreProvenByTheirTarget) {
    const fs::path src = stored_skill("pdf");
    const fs::path kimi = home() / ".kimi" / "skills";
    fs::create_directories(kimi);
    const fs::path twin = home() / "twin-pdf";
    fs::copy(src, twin, fs::copy_options::recursive);
    fs::create_directory_symlink(twin, kimi / "pdf");
    auto twin_verdict = verify_native_skill_copy(src, kimi / "pdf", "pdf");
    ASSERT_FALSE(twin_verdict);
    EXPECT_EQ(twin_verdict.error().display(), "Pi 中已存在同名但内容不同的 Skill，拒绝覆盖或删除: pdf");
    EXPECT_FALSE(remove_native_skill_copy(src, kimi / "pdf", "pdf"));
    EXPECT_TRUE(fs::is_symlink(kimi / "pdf"));

    fs::remove(kimi / "pdf");
    fs::create_directory_symlink(src, kimi / "pdf");
    auto linked = verify_native_skill_copy(src, kimi / "pdf", "pdf");
    ASSERT_TRUE(linked);
    ASSERT_TRUE(std::holds_alternative<NativeLinked>(*linked));
    ASSERT_TRUE(replace_pi_skill_if_unchanged(src, kimi / "pdf", "pdf", *linked));
    EXPECT_TRUE(fs::is_symlink(kimi / "pdf"));
    EXPECT_TRUE(fs::equivalent(kimi / "pdf", src));

    // Pointed elsewhere after the snapshot: left as the user made it.
    fs::remove(kimi / "pdf");
    fs::create_directory_symlink(twin, kimi / "pdf");
    auto replaced = replace_pi_skill_if_unchanged(src, kimi / "pdf", "pdf", *linked);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().display(), "Pi 中的 Skill 已在操作期间发生变化，拒绝覆盖: pdf");
    EXPECT_TRUE(fs::equivalent(kimi / "pdf", twin));
}

} // namespace
} // namespace quvix::services::skill
