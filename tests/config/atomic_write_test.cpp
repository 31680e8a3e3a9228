#include "config/atomic_write.h"
#include "support/pattern.h"

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

#include "format/parse_budget.h"
#include "format/parse_budget_testing.h"
#include "platform/available_space_testing.h"
#include "platform/current_process.h"
#include "platform/fake/recording_fs.h"
#include "support/temp_home.h"

namespace quvix::config {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class AtomicWrite : public ::testing::Test {
  protected:
    void TearDown() override { testing::set_write_faults({}); }

    // Every entry of a directory, so a test can see that no temporary file was left.
    static std::set<std::string> entries(const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }
    fs::path dir() const { return m_home.path(); }

    test::TempHome m_home;
};

TEST_F(AtomicWrite, CreatesNewFileWithParentsAndLeavesNothingElse) {
    fs::path target = dir() / "a" / "b" / "settings.json";
    ASSERT_TRUE(write_file_atomic(target, "{\"x\":1}").has_value());
    EXPECT_EQ(read_text(target), "{\"x\":1}");
    EXPECT_EQ(entries(dir() / "a" / "b"), std::set<std::string>{"settings.json"});

    ASSERT_TRUE(write_file_atomic(target, "").has_value());
    EXPECT_EQ(read_text(target), "");
    EXPECT_EQ(entries(dir() / "a" / "b"), std::set<std::string>{"settings.json"});
}

TEST_F(AtomicWrite, ParentsOfTheGivenPathAreCreatedBeforeLinksAreFollowed) {
    // The link's own directory is created even though the write lands elsewhere.
    fs::path real = dir() / "real.json";
    write_text(real, "old");
    fs::create_directories(dir() / "links");
    fs::create_symlink(real, dir() / "links" / "l.json");
    ASSERT_TRUE(write_file_with_parent_dirs(dir() / "links" / "l.json", "new").has_value());
    EXPECT_EQ(read_text(real), "new");
    ASSERT_TRUE(write_file_with_parent_dirs(dir() / "x" / "y" / "z.json", "z").has_value());
    EXPECT_EQ(read_text(dir() / "x" / "y" / "z.json"), "z");
}

TEST_F(AtomicWrite, ReplacingKeepsPermissionBits) {
    fs::path target = dir() / "auth.json";
    write_text(target, "old secret");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    ASSERT_TRUE(write_file_atomic(target, "new secret").has_value());
    EXPECT_EQ(read_text(target), "new secret");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read, fs::perm_options::replace);
    ASSERT_TRUE(write_file_atomic(target, "again").has_value());
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all | fs::perms::group_read);
}

TEST_F(AtomicWrite, NewFilesAreTheOwnersAloneWhateverTheUmask) {
    // Client files and the application's own hold keys; the usual umask would leave a new
    // one readable by every user of the machine.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(write_file_atomic(dir() / "opencode.json", "{\"apiKey\": \"k\"}").has_value());
    ASSERT_TRUE(write_file_durably(dir() / "d" / "config.yaml", "api_key: k\n").has_value());
    ::umask(old_mask);
    for (const auto& p : {dir() / "opencode.json", dir() / "d" / "config.yaml"})
        EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write) << p;
}

TEST_F(AtomicWrite, OwnerOnlyWritesAreNeverReadableByOthers) {
    constexpr auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
    // The staged file is already private before it is committed: a new secret never sits
    // on the disk with the default permissions.
    fs::path fresh = dir() / "codex" / "auth.json";
    auto staged = create_temp_file_with_content(fresh, "{\"k\":1}", true, FileAccess::owner_only);
    ASSERT_TRUE(staged.has_value());
    EXPECT_EQ(fs::status(staged->temp_path).permissions(), owner_rw);
    EXPECT_EQ(read_text(staged->temp_path), "{\"k\":1}");
    ASSERT_TRUE(commit_temp_file(*staged).has_value());
    EXPECT_EQ(fs::status(fresh).permissions(), owner_rw);
    EXPECT_EQ(entries(dir() / "codex"), std::set<std::string>{"auth.json"});

    // An existing world-readable target is narrowed, through a link too.
    fs::path wide = dir() / "wide.json";
    write_text(wide, "old");
    fs::permissions(wide, owner_rw | fs::perms::group_read | fs::perms::others_read, fs::perm_options::replace);
    fs::create_symlink(wide, dir() / "link.json");
    ASSERT_TRUE(write_file_atomic(dir() / "link.json", "new", FileAccess::owner_only).has_value());
    EXPECT_TRUE(fs::is_symlink(dir() / "link.json"));
    EXPECT_EQ(read_text(wide), "new");
    EXPECT_EQ(fs::status(wide).permissions(), owner_rw);

    // A failure midway (the disk filled up) leaves the old file and no temporary file, and says
    // that the disk is full.
    testing::set_write_faults({.fail_write = true});
    auto full = write_file_atomic(wide, std::string(4096, 'n'), FileAccess::owner_only);
    ASSERT_FALSE(full.has_value());
    EXPECT_NE(full.error().display().find(kDiskFullKey), std::string::npos) << full.error().display();
    EXPECT_EQ(read_text(wide), "new");
    EXPECT_EQ(entries(dir()), (std::set<std::string>{"codex", "link.json", "wide.json"}));
}

// A durable commit reaches the disk in the one order that survives a power loss at any step:
// the content written and synced, then the rename, then the folder synced so that the rename
// itself is kept. A plain commit stops after the rename. A folder the durable write creates is
// synced into its parent before anything is written into it.
TEST_F(AtomicWrite, ADurableCommitSyncsTheFileThenRenamesThenSyncsTheFolder) {
    using Kind = platform::testing::FsEvent::Kind;
    struct Case {
        const char* name;
        bool durable;
        bool new_folder;
    };
    for (const Case& c :
         {Case{"durable", true, false}, Case{"durable into a new folder", true, true}, Case{"plain", false, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir() / c.name;
        if (!c.new_folder) fs::create_directories(folder);
        const fs::path target = folder / "store.json";
        platform::testing::FsRecorder recorder;
        auto staged = create_temp_file_with_content(target, "{}", c.durable);
        ASSERT_TRUE(staged.has_value()) << staged.error().display();
        ASSERT_TRUE(commit_temp_file(*staged).has_value());
        EXPECT_EQ(read_text(target), "{}");

        std::vector<std::pair<Kind, fs::path>> expected;
        if (c.new_folder) expected.emplace_back(Kind::sync_dir, dir());
        expected.emplace_back(Kind::write, staged->temp_path);
        expected.emplace_back(Kind::sync_file, staged->temp_path);
        expected.emplace_back(Kind::rename, staged->temp_path);
        if (c.durable) expected.emplace_back(Kind::sync_dir, folder);
        std::vector<std::pair<Kind, fs::path>> seen;
        std::string log;
        for (const auto& e : recorder.events()) {
            seen.emplace_back(e.kind, e.path);
            log += e.text() + "\n";
            if (e.kind == Kind::rename) {
                EXPECT_EQ(e.to, target);
            }
        }
        EXPECT_EQ(seen, expected) << log;
    }
}

// A copy (a backup taken, a backup restored) is put in place only once its content is on the
// disk: its temporary file is synced before the rename over the destination, or a power loss
// right after the rename could leave an empty or torn destination where the old file was.
TEST_F(AtomicWrite, ACopyIsSyncedBeforeItIsRenamedIntoPlace) {
    using Kind = platform::testing::FsEvent::Kind;
    write_text(dir() / "src.txt", "copied");
    write_text(dir() / "dst.txt", "old");
    platform::testing::FsRecorder recorder;
    ASSERT_TRUE(copy_file_with_context(dir() / "src.txt", dir() / "dst.txt").has_value());
    EXPECT_EQ(read_text(dir() / "dst.txt"), "copied");

    const auto events = recorder.events();
    std::string log;
    for (const auto& e : events) log += e.text() + "\n";
    auto rename = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.kind == Kind::rename; });
    ASSERT_NE(rename, events.end()) << log;
    EXPECT_EQ(rename->to, dir() / "dst.txt") << log;
    auto synced = std::find_if(events.begin(), events.end(),
                               [&](const auto& e) { return e.kind == Kind::sync_file && e.path == rename->path; });
    EXPECT_LT(synced, rename) << "the copy was renamed before it was synced:\n" << log;
}

TEST_F(AtomicWrite, StagedTempFileIsNamedAfterTargetBesideIt) {
    fs::path target = dir() / "settings.json";
    auto staged = create_temp_file_with_content(target, "abc", true);
    ASSERT_TRUE(staged.has_value());
    EXPECT_EQ(staged->temp_path.parent_path(), dir());
    EXPECT_EQ(staged->target_path, target);
    const quvix::test::Pattern pattern("settings\\.json\\.tmp\\." + std::to_string(platform::current_process_id()) +
                                       "\\.[0-9]+\\.[0-9]+");
    EXPECT_TRUE(pattern.matches(staged->temp_path.filename().string())) << staged->temp_path;
    EXPECT_EQ(read_text(staged->temp_path), "abc");
    EXPECT_FALSE(fs::exists(target));

    auto second = create_temp_file_with_content(target, "def", false);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->temp_path, staged->temp_path);
    discard_temp_file(*second);
    EXPECT_FALSE(fs::exists(second->temp_path));

    ASSERT_TRUE(commit_temp_file(*staged).has_value());
    EXPECT_EQ(read_text(target), "abc");
    EXPECT_EQ(entries(dir()), std::set<std::string>{"settings.json"});
}

TEST_F(AtomicWrite, WritesThroughSymlinks) {
    // Absolute link: the file it points to changes, the link stays.
    fs::path real = dir() / "real" / "config.toml";
    write_text(real, "old");
    fs::path link = dir() / "link.toml";
    fs::create_symlink(real, link);
    ASSERT_TRUE(write_file_atomic(link, "new").has_value());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_text(real), "new");

    // Relative link with `..`, living in a directory reached through another link: `..`
    // climbs from the link's real directory, not from the spelling of the path.
    fs::path real_dir = dir() / "deep" / "inner";
    fs::create_directories(real_dir);
    write_text(dir() / "deep" / "target.json", "old");
    fs::create_symlink("../target.json", real_dir / "rel.json");
    fs::create_directory_symlink(real_dir, dir() / "shortcut");
    ASSERT_TRUE(write_file_atomic(dir() / "shortcut" / "rel.json", "via relative").has_value());
    EXPECT_EQ(read_text(dir() / "deep" / "target.json"), "via relative");
    EXPECT_TRUE(fs::is_symlink(real_dir / "rel.json"));
    EXPECT_FALSE(fs::exists(dir() / "target.json"));

    // Relative link without `..`: joined to the link's directory.
    fs::create_symlink("real/config.toml", dir() / "plain.toml");
    EXPECT_EQ(resolve_symlink_target(dir() / "plain.toml"), dir() / "real/config.toml");
}

TEST_F(AtomicWrite, OverlongLinkChainsAreWrittenAtTheStartingPath) {
    write_text(dir() / "end", "end");
    auto chain = [&](int links) {
        fs::path next = dir() / "end";
        for (int i = 0; i < links; ++i) {
            fs::path link = dir() / ("l" + std::to_string(links) + "_" + std::to_string(i));
            fs::create_symlink(next, link);
            next = link;
        }
        return next;
    };
    fs::path short_chain = chain(39);
    EXPECT_EQ(resolve_symlink_target(short_chain), dir() / "end");
    fs::path long_chain = chain(40);
    EXPECT_EQ(resolve_symlink_target(long_chain), long_chain);

    // A loop: the loop's first link is replaced by a regular file, nothing else changes.
    fs::create_symlink(dir() / "loop_b", dir() / "loop_a");
    fs::create_symlink(dir() / "loop_a", dir() / "loop_b");
    ASSERT_TRUE(write_file_atomic(dir() / "loop_a", "broken loop").has_value());
    EXPECT_FALSE(fs::is_symlink(dir() / "loop_a"));
    EXPECT_EQ(read_text(dir() / "loop_a"), "broken loop");
    EXPECT_TRUE(fs::is_symlink(dir() / "loop_b"));
}

TEST_F(AtomicWrite, BareFileNameGoesToCurrentDirectory) {
    fs::path before = fs::current_path();
    fs::current_path(dir());
    auto result = write_file_atomic("bare.txt", "here");
    fs::current_path(before);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(read_text(dir() / "bare.txt"), "here");
    EXPECT_EQ(entries(dir()), std::set<std::string>{"bare.txt"});
}

TEST_F(AtomicWrite, InvalidTargets) {
    auto root = write_file_atomic("/", "x");
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().display(), "配置错误: 无效的路径");
    EXPECT_EQ(write_file_atomic("", "x").error().display(), "配置错误: 无效的路径");

    auto dotdot = write_file_atomic(dir() / "made" / "here" / "..", "x");
    ASSERT_FALSE(dotdot.has_value());
    EXPECT_EQ(dotdot.error().display(), "配置错误: 无效的文件名");
    EXPECT_TRUE(fs::is_directory(dir() / "made" / "here")); // parents were created first
}

TEST_F(AtomicWrite, FailedParentCreationIsAnIoErrorNamingTheParent) {
    write_text(dir() / "blocker", "a file, not a folder");
    auto r = write_file_atomic(dir() / "blocker" / "sub" / "x.json", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(r.error().text(), (dir() / "blocker" / "sub").string());
    EXPECT_EQ(read_text(dir() / "blocker"), "a file, not a folder");
}

TEST_F(AtomicWrite, FailedCommitOntoADirectoryLeavesNothingBehind) {
    fs::path target = dir() / "occupied";
    write_text(target / "inside.txt", "keep");
    auto r = write_file_atomic(target, "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::IoContext);
    EXPECT_TRUE(r.error().text().starts_with("原子替换失败: " + (dir() / "occupied.tmp.").string()));
    EXPECT_TRUE(r.error().text().ends_with(" -> " + target.string()));
    EXPECT_EQ(entries(dir()), std::set<std::string>{"occupied"});
    EXPECT_EQ(read_text(target / "inside.txt"), "keep");
}

TEST_F(AtomicWrite, WriteFailureMidwayKeepsTheOldTarget) {
    fs::path target = dir() / "settings.json";
    write_text(target, "old complete content");
    testing::set_write_faults({.fail_write = true});
    auto r = write_file_atomic(target, std::string(4096, 'n'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(read_text(target), "old complete content");
    EXPECT_EQ(entries(dir()), std::set<std::string>{"settings.json"});
}

// A disk that fills up is said to be full even where the system gives a plain I/O error for
// it; an I/O error with room left stays what it is.
TEST_F(AtomicWrite, AnIoErrorWithNoRoomLeftIsToldAsAFullDisk) {
    const fs::path target = dir() / "settings.json";
    write_text(target, "old");
    const struct {
        const char* name;
        std::uint64_t room;
        bool full;
    } cases[] = {{"no room", 0, true}, {"less room than the content", 100, true}, {"room enough", 1 << 30, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::set_fake_available_space(c.room);
        testing::set_write_faults({.fail_write = true, .write_errno = EIO});
        auto r = write_file_atomic(target, std::string(4096, 'n'));
        platform::testing::set_fake_available_space(std::nullopt);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display().find(kDiskFullKey) != std::string::npos, c.full) << r.error().display();
        EXPECT_EQ(read_text(target), "old");
        EXPECT_EQ(entries(dir()), std::set<std::string>{"settings.json"});
    }
}

TEST_F(AtomicWrite, ReplaceRetriesOnlyTransientRefusals) {
    fs::path target = dir() / "state.json";
    write_text(target, "old");

    // Two refusals, then the third attempt goes through.
    testing::set_write_faults({.replace_failures = 2, .replace_errno = EACCES});
    ASSERT_TRUE(write_file_atomic(target, "after retries").has_value());
    EXPECT_EQ(read_text(target), "after retries");

    // Refused on every attempt: fails, no fourth attempt consumed, target untouched.
    testing::set_write_faults({.replace_failures = 4, .replace_errno = EEXIST});
    auto refused = write_file_atomic(target, "never");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::IoContext);
    EXPECT_EQ(read_text(target), "after retries");
    EXPECT_EQ(entries(dir()), std::set<std::string>{"state.json"});
    EXPECT_EQ(testing::pending_replace_faults(), 1);

    // Any other error fails at once: the second injected fault stays unused.
    testing::set_write_faults({.replace_failures = 2, .replace_errno = EXDEV});
    ASSERT_FALSE(write_file_atomic(target, "x").has_value());
    EXPECT_EQ(testing::pending_replace_faults(), 1);
    testing::set_write_faults({});
    ASSERT_TRUE(write_file_atomic(target, "z").has_value());
    EXPECT_EQ(read_text(target), "z");
}

TEST_F(AtomicWrite, ConcurrentWritersNeverMixContents) {
    fs::path target = dir() / "shared.json";
    std::vector<std::string> contents;
    for (int i = 0; i < 8; ++i) contents.push_back(std::string(20000 + i, static_cast<char>('a' + i)));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round) (void)write_file_atomic(target, contents[i]);
        });
    for (auto& t : threads) t.join();
    std::string final_text = read_text(target);
    EXPECT_NE(std::find(contents.begin(), contents.end(), final_text), contents.end());
    EXPECT_EQ(entries(dir()), std::set<std::string>{"shared.json"});
}

TEST_F(AtomicWrite, RemoveAndCopy) {
    EXPECT_TRUE(remove_file_if_exists(dir() / "missing").has_value());
    write_text(dir() / "gone", "x");
    EXPECT_TRUE(remove_file_if_exists(dir() / "gone").has_value());
    EXPECT_FALSE(fs::exists(dir() / "gone"));
    fs::create_directories(dir() / "folder");
    EXPECT_FALSE(remove_file_if_exists(dir() / "folder").has_value());
    EXPECT_TRUE(fs::exists(dir() / "folder"));

    write_text(dir() / "src.txt", "copied");
    write_text(dir() / "dst.txt", "old");
    ASSERT_TRUE(copy_file_with_context(dir() / "src.txt", dir() / "dst.txt").has_value());
    EXPECT_EQ(read_text(dir() / "dst.txt"), "copied");
    EXPECT_EQ(entries(dir()), (std::set<std::string>{"dst.txt", "folder", "src.txt"}));

    auto missing = copy_file_with_context(dir() / "nope.txt", dir() / "dst.txt");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().display().starts_with("复制文件失败 (" + (dir() / "nope.txt").string() + " -> " +
                                                      (dir() / "dst.txt").string() + "): "));
    EXPECT_EQ(read_text(dir() / "dst.txt"), "copied");
}

TEST_F(AtomicWrite, PrettyJsonSortsKeysAtEveryDepth) {
    Json value = Json::object();
    value["b"] = 1;
    value["A"] = Json::array({Json::parse(R"({"z":1,"y":{}})"), Json::array()});
    value["a"] = "中文";
    value["ab"] = nullptr;
    auto text = to_pretty_json_string(value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "{\n  \"A\": [\n    {\n      \"y\": {},\n      \"z\": 1\n    },\n    []\n  ],\n"
                     "  \"a\": \"中文\",\n  \"ab\": null,\n  \"b\": 1\n}");

    fs::path file = dir() / "out.json";
    ASSERT_TRUE(write_json_file_sorted(file, value).has_value());
    EXPECT_EQ(read_text(file), *text);
    auto loaded = load_json_value_file(file);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, sort_json_object_keys(value));

    // A missing folder on the way is made.
    const fs::path nested = dir() / "new" / "deeper" / "out.json";
    ASSERT_TRUE(write_json_file_sorted(nested, value).has_value());
    EXPECT_EQ(read_text(nested), *text);

    // Text that is not UTF-8 cannot be written as JSON.
    auto bad = to_pretty_json_string(Json("\xff"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), AppError::Kind::JsonSerialize);
}

TEST_F(AtomicWrite, LoadingJsonErrors) {
    fs::path missing = dir() / "missing.json";
    EXPECT_EQ(load_json_value_file(missing).error().display(), "配置错误: 文件不存在: " + missing.string());

    write_text(dir() / "bad.json", "{ not json");
    auto bad = load_json_value_file(dir() / "bad.json");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Json);
    EXPECT_TRUE(bad.error().display().starts_with("JSON 解析错误: " + (dir() / "bad.json").string() + ": "));

    write_text(dir() / "latin1.json", "\"caf\xe9\"");
    auto latin1 = load_json_value_file(dir() / "latin1.json");
    ASSERT_FALSE(latin1.has_value());
    EXPECT_EQ(latin1.error().kind(), AppError::Kind::Io);

    // What cannot be read whole is refused with the path: a folder, and a file over the limit,
    // which the message names.
    fs::create_directories(dir() / "folder.json");
    EXPECT_EQ(load_json_value_file(dir() / "folder.json").error().display(),
              "IO 错误: " + (dir() / "folder.json").string() + ": Is a directory (os error 21)");
    write_text(dir() / "big.json", "[1]   ");
    EXPECT_EQ(read_utf8_file(dir() / "big.json", 5).error().display(),
              "IO 错误: " + (dir() / "big.json").string() + ": 超过大小上限 5 字节");
    EXPECT_EQ(read_utf8_file(dir() / "big.json", 6).value(), "[1]   ");

    // Within its size, a text that would parse into far more than it is: refused, unread,
    // naming the path and what its parse would take; the file stays as it was.
    format::ParseLimits small;
    small.max_parsed_bytes = 1u << 20;
    small.always_allowed_bytes = 256u << 10;
    format::set_parse_limits_for_tests(small);
    std::string dense = "[[]";
    for (int i = 0; i < 50'000; ++i) dense += ",[]";
    dense += "]";
    write_text(dir() / "dense.json", dense);
    auto refused = load_json_value_file(dir() / "dense.json");
    format::set_parse_limits_for_tests(format::ParseLimits{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Json);
    EXPECT_TRUE(refused.error().display().starts_with("JSON 解析错误: " + (dir() / "dense.json").string() +
                                                      ": the text is too large to read"))
        << refused.error().display();
    EXPECT_EQ(read_text(dir() / "dense.json"), dense);
}

} // namespace
} // namespace quvix::config
