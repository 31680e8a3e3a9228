/*
 * Tests the search for environment variables in the registry that match an app's name rules, their
 * deletion with a JSON backup, and the restore from that file. The fixture seeds an in-memory
 * registry with user and machine values and brings a temporary home for the backups. Some tests
 * call the service functions on that registry directly; others go through the command table, where
 * a scoped override puts it in the system registry's place. A deletion writes its backup before it
 * touches a value, and the path it returns is what a restore is given.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "app/dispatch.h"
#include "commands/env.h"
#include "platform/fake/memory_registry.h"
#include "platform/registry_testing.h"
#include "services/env_conflicts.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::services::env_conflicts {
namespace {

using platform::MemoryRegistry;
using platform::RegistryHive;
using platform::RegistryValue;
using platform::RegistryValueType;

// Builds the record as the search reports it for a value of the user's hive. The source path,
// `HKEY_CURRENT_USER\Environment`, is what tells a deletion or a restore which hive to open.
EnvConflict user_var(std::string name, std::string value) {
    return {std::move(name), std::move(value), "system", kUserEnvironmentPath};
}
// The same record for the machine-wide key; the two helpers differ only in the source path.
EnvConflict machine_var(std::string name, std::string value) {
    return {std::move(name), std::move(value), "system", kMachineEnvironmentPath};
}

class EnvConflictsTest : public ::testing::Test {
  protected:
    // The seed covers the main distinctions: `Path` matches none of the apps asked for and must
    // survive, `openai_base_url` is in lower case and of the expandable type, and `OPENAI_ORG`
    // exists only machine-wide.
    void SetUp() override {
        reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "OPENAI_API_KEY", RegistryValue::string("sk-user"));
        reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "Path", RegistryValue::string("C:\\bin"));
        reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "openai_base_url",
                RegistryValue{RegistryValueType::ExpandString, "%URL%"});
        reg.put(RegistryHive::LocalMachine, kMachineEnvironmentKey, "OPENAI_ORG", RegistryValue::string("org"));
    }
    // Reads the stored value straight from the fake, past the code under test, and gives nothing
    // when the value is gone.
    std::optional<RegistryValue> user(const std::string& name) {
        return reg.peek(RegistryHive::CurrentUser, kUserEnvironmentKey, name);
    }
    test::TempHome home;
    MemoryRegistry reg;
};

TEST_F(EnvConflictsTest, FindsUserThenMachineVariablesByAppRules) {
    // The app's name is given in mixed case on purpose. Of the four seeded values `Path` is left
    // out, and `%URL%` comes back as stored, without being expanded.
    auto found = find_env_conflicts(reg, "Codex");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], user_var("OPENAI_API_KEY", "sk-user"));
    EXPECT_EQ(found[1], user_var("openai_base_url", "%URL%")); // names are compared upper-cased
    EXPECT_EQ(found[2], machine_var("OPENAI_ORG", "org"));
    EXPECT_TRUE(find_env_conflicts(reg, "claude").empty());
    EXPECT_TRUE(find_env_conflicts(reg, "opencode").empty());
    // Has a known name as its beginning. Grok's rule takes whole names, so only the second value,
    // in lower case, is found.
    reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "XAI_API_KEY_2", RegistryValue::string("x"));
    reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "xai_api_key", RegistryValue::string("x"));
    ASSERT_EQ(find_env_conflicts(reg, "grok").size(), 1u); // exact names only
    // The app is lower-cased by full Unicode rules: the Kelvin sign lower-cases to "k".
    EXPECT_EQ(find_env_conflicts(reg, "GRO\u212ABUILD").size(), 1u);
}

// Names are upper-cased by full Unicode rules before they are compared; a name set in both
// scopes is listed for each, the user's first.
TEST_F(EnvConflictsTest, NamesMatchUpperCasedAndEachScopeCounts) {
    reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "GOOGLE_GEMINI_BASE_URL", RegistryValue::string("u"));
    reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "gemini_api_key", RegistryValue::string("k"));
    reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "GOOGLE_API_KEY", RegistryValue::string("g"));
    // The dotless i upper-cases to a plain `I`, which makes this name `ANTHROPIC_BASE_URL` and a
    // match for Claude. Upper-casing limited to ASCII would miss it.
    reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "anthrop\u0131c_base_url", RegistryValue::string("d"));
    // The sharp s upper-cases to `SS`, so the name becomes `ANTHROSSPIC` and does not contain the
    // word the rule looks for.
    reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "ANTHRO\u00DFPIC", RegistryValue::string("no"));
    reg.put(RegistryHive::LocalMachine, kMachineEnvironmentKey, "OPENAI_API_KEY", RegistryValue::string("sk-m"));
    const struct {
        const char* app;
        std::vector<EnvConflict> found;
    } cases[] = {
        {"Gemini", {user_var("GOOGLE_GEMINI_BASE_URL", "u"), user_var("gemini_api_key", "k")}},
        {"claude", {user_var("anthrop\u0131c_base_url", "d")}},
        {"codex",
         {user_var("OPENAI_API_KEY", "sk-user"), user_var("openai_base_url", "%URL%"), machine_var("OPENAI_ORG", "org"),
          machine_var("OPENAI_API_KEY", "sk-m")}},
    };
    // The lists are compared in order: the user's values before the machine's, and within a scope
    // as they were put, so `OPENAI_ORG` from the set-up comes before the machine's
    // `OPENAI_API_KEY`. `GOOGLE_API_KEY` appears in none of them.
    for (const auto& c : cases) EXPECT_EQ(find_env_conflicts(reg, c.app), c.found) << c.app;
}

TEST_F(EnvConflictsTest, ValuesOfEveryTypeAreListedAsText) {
    using platform::RegistryValueType;
    // Number values are stored as little-endian bytes: 2a 01 00 00 is 0x12A, which is 298, and a
    // lone 1 in the fifth byte of a QWORD is 2^32, or 4294967296. The strings are built with an
    // explicit length because the zero bytes would otherwise end them.
    const struct {
        const char* name;
        RegistryValue value;
        const char* text;
    } cases[] = {
        {"ANTHROPIC_A", {RegistryValueType::MultiString, "one\ntwo"}, "one\ntwo"},
        {"ANTHROPIC_B", {RegistryValueType::Dword, std::string("\x2a\x01\x00\x00", 4)}, "298"},
        {"ANTHROPIC_C", {RegistryValueType::Qword, std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8)}, "4294967296"},
        // A DWORD of the wrong length and a binary value are shown as their bytes.
        {"ANTHROPIC_D", {RegistryValueType::Dword, std::string("\x01\x02", 2)}, "0102"},
        {"ANTHROPIC_E", {RegistryValueType::Binary, std::string("\xff\x00", 2)}, "ff00"},
        {"ANTHROPIC_F", {RegistryValueType::ExpandString, "%USERPROFILE%\\k"}, "%USERPROFILE%\\k"},
    };
    for (const auto& c : cases) reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, c.name, c.value);
    auto found = find_env_conflicts(reg, "CLAUDE");
    // Must be asserted before the loop, which reads `found` by the index of the cases and so also
    // relies on the values being listed in the order they were put.
    ASSERT_EQ(found.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(found[i], user_var(cases[i].name, cases[i].text));
}

TEST_F(EnvConflictsTest, DeleteWritesOwnerOnlyBackupThenDeletes) {
    // The second record has an empty source path and is there to show that such a record does not
    // stop the deletion.
    auto list = std::vector{user_var("OPENAI_API_KEY", "sk-user"), EnvConflict{"X", "y", "system", ""}};
    auto info = delete_env_vars_with_backup(reg, list);
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_FALSE(user("OPENAI_API_KEY"));
    EXPECT_TRUE(user("Path"));
    EXPECT_EQ(info->conflicts, list); // the record naming no hive is backed up, otherwise skipped
    // Eight digits of the date, an underscore and six digits of the time make 15, as in
    // `20250102_030405`. The same text is part of the backup's file name.
    ASSERT_EQ(info->timestamp.size(), 15u);
    EXPECT_EQ(info->timestamp[8], '_');
    auto path = home.data_dir() / "backups" / ("env-backup-" + info->timestamp + ".json");
    EXPECT_EQ(info->backup_path, path.string());
    auto text = test::read_text(path);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}'); // no final newline
    // Checks the indented layout, and after it the order of the fields, which a parsed comparison
    // would not show.
    EXPECT_NE(text.find("\n  \"backupPath\": "), std::string::npos);
    EXPECT_LT(text.find("\"backupPath\""), text.find("\"timestamp\""));
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask drops the file type bits. What remains must be read and write for the owner only,
    // since the backup holds the values, keys included, as plain text.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Nothing to delete is not an error: the caller still gets the path of a readable backup with an
// empty list.
TEST_F(EnvConflictsTest, EmptyListStillWritesBackup) {
    auto info = delete_env_vars_with_backup(reg, {});
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->conflicts.empty());
    EXPECT_NE(test::read_text(info->backup_path).find("\"conflicts\": []"), std::string::npos);
}

// Each faulty record is placed between two good ones, so the state of `FIRST` and `LAST` shows
// where the deletion stopped. What was deleted before the fault is not rolled back; the path in
// the message is the way to get it back.
TEST_F(EnvConflictsTest, DeletionFailuresStopWithBackupPath) {
    struct Case {
        EnvConflict bad;
        std::string inner;
    };
    // The source type is compared exactly, so `System` is unknown although `system` is right.
    // `GONE` is well formed but has no value in the registry, and a missing value counts as a
    // failure too.
    const Case cases[] = {
        {EnvConflict{"A", "b", "file", "C:\\x\\.env"}, "Windows 系统不应该有文件类型的环境变量"},
        {EnvConflict{"A", "b", "System", kUserEnvironmentPath}, "未知的环境变量来源类型: System"},
        {user_var("GONE", "v"), "删除注册表项失败: The system cannot find the file specified. (os error 2)"},
    };
    for (const auto& c : cases) {
        // Both values are put again for every case, as the round before has deleted `FIRST`.
        reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "FIRST", RegistryValue::string("1"));
        reg.put(RegistryHive::CurrentUser, kUserEnvironmentKey, "LAST", RegistryValue::string("2"));
        auto r = delete_env_vars_with_backup(reg, {user_var("FIRST", "1"), c.bad, user_var("LAST", "2")});
        ASSERT_FALSE(r);
        // Only the beginning is compared, because the message ends with a path that depends on the
        // time.
        EXPECT_TRUE(r.error().display().starts_with("删除环境变量失败: " + c.inner + ". 备份已保存到: "))
            << r.error().display();
        EXPECT_FALSE(user("FIRST")); // deleted before the failure
        EXPECT_TRUE(user("LAST"));   // untouched after it
        // Backups of one second share a name; the next deletion must not overwrite it.
        std::filesystem::remove_all(home.data_dir() / "backups");
    }
}

// A backup that does not read restores nothing and names what is wrong with it.
TEST_F(EnvConflictsTest, ABackupThatDoesNotReadRestoresNothing) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"timestamp":"20250102_030405","conflicts":[]})", "解析备份文件失败: missing field `backupPath`"},
        {R"({"backupPath":"b","conflicts":[]})", "解析备份文件失败: missing field `timestamp`"},
        {R"({"backupPath":"b","timestamp":"t"})", "解析备份文件失败: missing field `conflicts`"},
        {R"({"backupPath":"b","timestamp":"t","conflicts":null})",
         "解析备份文件失败: invalid type: null, expected a sequence"},
    };
    const auto path = home.data_dir() / "backups" / "env-backup-20250102_030405.json";
    std::filesystem::create_directories(path.parent_path());
    for (const auto& c : cases) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the restore reads it; truncation removes the text of the case before.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        auto restored = restore_env_vars_from_backup(reg, path.string());
        ASSERT_FALSE(restored) << c.text;
        // The position in the text follows the quoted part of the message, so the comparison
        // covers the beginning only.
        EXPECT_TRUE(restored.error().display().starts_with(c.error)) << restored.error().display();
    }
    // The path stored inside names another place than the file that is read. The restore must go
    // by the path it is given and succeed, with nothing to write back.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << R"({"backupPath":"C:\\b\\env-backup-20250102_030405.json","timestamp":"20250102_030405","conflicts":[]})";
    auto restored = restore_env_vars_from_backup(reg, path.string());
    EXPECT_TRUE(restored) << restored.error().display();
}

TEST_F(EnvConflictsTest, MachineHiveWithoutAdminRights) {
    // Refuses opening the machine key for changes, as Windows does for a user without
    // administrator rights.
    reg.deny(RegistryHive::LocalMachine, platform::RegistryAccess::AllAccess);
    // The user's record comes first and is deleted before the machine key is refused, so the call
    // fails with part of its work done.
    auto r =
        delete_env_vars_with_backup(reg, {user_var("OPENAI_API_KEY", "sk-user"), machine_var("OPENAI_ORG", "org")});
    ASSERT_FALSE(r);
    EXPECT_NE(
        r.error().display().find("打开系统注册表失败 (需要管理员权限): Access is denied. (os error 5). 备份已保存到: "),
        std::string::npos);
    EXPECT_FALSE(user("OPENAI_API_KEY"));
    // The failed call returns no record, so the path is cut out of the message. This works only
    // while the path is the last thing in it.
    auto backup =
        r.error().display().substr(r.error().display().find("备份已保存到: ") + std::string("备份已保存到: ").size());
    auto restore = restore_env_vars_from_backup(reg, backup);
    ASSERT_FALSE(restore);
    // The restore hits the same refusal, but its message carries no note of a backup, as it makes
    // none.
    EXPECT_EQ(restore.error().display(), "打开系统注册表失败 (需要管理员权限): Access is denied. (os error 5)");
    EXPECT_EQ(user("OPENAI_API_KEY")->data, "sk-user"); // written back before the machine record
}

// The file name is only as fine as one second, so a second deletion soon after aims at the same
// file. Creating it must fail when it exists; overwriting it would lose the only copy of the first
// value.
TEST_F(EnvConflictsTest, SecondDeletionInTheSameSecondKeepsTheFirstBackup) {
    auto first = delete_env_vars_with_backup(reg, {user_var("OPENAI_API_KEY", "sk-user")});
    ASSERT_TRUE(first);
    auto second = delete_env_vars_with_backup(reg, {user_var("Path", "C:\\bin")});
    // If the clock moved on, the second deletion gets a name of its own and succeeds rightly. The
    // clash cannot be shown then, so the test is skipped and not failed.
    if (second) GTEST_SKIP() << "the clock moved to the next second";
    EXPECT_TRUE(second.error().display().starts_with("写入备份文件失败: ")) << second.error().display();
    EXPECT_TRUE(user("Path")); // nothing deleted without its backup
    EXPECT_NE(test::read_text(first->backup_path).find("sk-user"), std::string::npos);
}

TEST_F(EnvConflictsTest, RestoreWritesBackAsStringCreatingTheKey) {
    MemoryRegistry fresh; // no Environment key at all
    // The second record names no known hive. It is written to the backup and passed over by the
    // restore as well.
    auto info = delete_env_vars_with_backup(
        reg, {user_var("openai_base_url", "%URL%"), EnvConflict{"N", "v", "system", "nowhere"}});
    ASSERT_TRUE(info);
    ASSERT_TRUE(restore_env_vars_from_backup(fresh, info->backup_path));
    auto v = fresh.peek(RegistryHive::CurrentUser, kUserEnvironmentKey, "openai_base_url");
    ASSERT_TRUE(v);
    // The seeded value was of the expandable type and comes back as a plain string: a record holds
    // name, value, source type and source path, but not the registry type.
    EXPECT_EQ(*v, RegistryValue::string("%URL%")); // the type is not kept
    // Restoring again overwrites and still succeeds; the file stays.
    ASSERT_TRUE(restore_env_vars_from_backup(fresh, info->backup_path));
    EXPECT_TRUE(std::filesystem::exists(info->backup_path));
}

TEST_F(EnvConflictsTest, RestoreRefusals) {
    // A folder of the test's own, outside the backups folder: the restore accepts any path it is
    // given.
    auto dir = home.path() / "b";
    struct Case {
        std::string content;
        std::string error;
    };
    // The columns count characters from 1. In the first case the missing field is noticed at the
    // closing brace, character 33; in the second `null` ends at 50; in the third the inner array
    // closes at 56. The byte ff cannot occur in UTF-8, so the last case already fails as a read
    // error before any JSON is parsed.
    const Case cases[] = {
        {R"({"backupPath":"p","conflicts":[]})", "解析备份文件失败: missing field `timestamp` at line 1 column 33"},
        {R"({"backupPath":"p","timestamp":"t","conflicts":null})",
         "解析备份文件失败: invalid type: null, expected a sequence at line 1 column 50"},
        {R"({"backupPath":"p","timestamp":"t","conflicts":[["a","b"]]})",
         "解析备份文件失败: invalid length 2, expected struct EnvConflict with 4 elements at line 1 column 56"},
        {R"({"backupPath":"p","timestamp":"t","conflicts":[{"varName":"A","varValue":"1","sourceType":"file","sourcePath":"x"}]})",
         "无法恢复类型为 file 的环境变量"},
        {"{\"backupPath\":\"\xff\"}", "读取备份文件失败: stream did not contain valid UTF-8"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The running number gives every case a file of its own.
        auto path = dir / ("case" + std::to_string(n++) + ".json");
        test::write_text(path, c.content);
        auto r = restore_env_vars_from_backup(reg, path.string());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.error);
    }
    auto missing = restore_env_vars_from_backup(reg, (dir / "none.json").string());
    EXPECT_EQ(missing.error().display(), "读取备份文件失败: No such file or directory (os error 2)");
}

// The record has two readable forms, an object with named fields and an array of four in field
// order, and one written form, the object. Unknown fields such as `extra` are ignored, and an
// empty value is valid.
TEST(EnvConflictRecord, ReadsAndWritesItsForms) {
    const auto& codec = env_conflict_codec();
    auto r = codec.read(Json::parse(R"({"varName":"A","varValue":"","sourceType":"x","sourcePath":"p","extra":1})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (EnvConflict{"A", "", "x", "p"}));
    EXPECT_EQ(codec.read(Json::array({"A", "b", "c", "d"}))->source_path, "d");
    EXPECT_EQ(codec.read(Json::parse(R"({"varName":"A","varValue":"","sourceType":"x"})")).error().message,
              "missing field `sourcePath`");
    // Three fields are missing here and the first in field order is the one named, although a
    // later field is present.
    EXPECT_EQ(codec.read(Json::parse(R"({"sourcePath":"p"})")).error().message, "missing field `varName`");
    // A field that is present but null is a type error and not a missing field.
    EXPECT_EQ(
        codec.read(Json::parse(R"({"varName":"A","varValue":null,"sourceType":"x","sourcePath":"p"})")).error().message,
        "invalid type: null, expected a string");
    // Fixes the order of the written fields and the escaping of quotes and backslashes, which end
    // up in the backup file as they are here.
    EXPECT_EQ(
        to_json_compact(codec.write(EnvConflict{"K", "a\"b\\c", "system", kUserEnvironmentPath})),
        R"({"varName":"K","varValue":"a\"b\\c","sourceType":"system","sourcePath":"HKEY_CURRENT_USER\\Environment"})");
}

TEST_F(EnvConflictsTest, CommandsRunInPlaceWithTextErrors) {
    // Commands take no registry argument, so this puts the fixture's registry in the system's
    // place for as long as the guard lives. It must stand before the first call.
    platform::testing::ScopedRegistryOverride guard(reg);
    app::CommandTable table;
    commands::register_env_commands(table);
    for (auto name : {"delete_env_vars", "restore_env_backup"}) {
        // Asserted because the next check follows the pointer, which is null for a name that was
        // not registered.
        ASSERT_NE(table.find(name), nullptr);
        EXPECT_EQ(table.find(name)->kind, app::CommandKind::InPlace);
    }
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    // The answer is a pair: whether the command succeeded, and its result or, on failure, the
    // error as a JSON string.
    auto del = test::call_command(
        table, app, "delete_env_vars",
        Json{{"conflicts",
              Json::array({core::codec::Codec<EnvConflict>::write(user_var("OPENAI_API_KEY", "sk-user"))})}});
    ASSERT_TRUE(del.first) << del.second.dump();
    EXPECT_EQ(del.second.begin().key(), "backupPath");
    EXPECT_FALSE(user("OPENAI_API_KEY"));
    // Uses the path from the deletion's answer, just as a caller would, so the two commands are
    // tested as a round trip.
    auto restore = test::call_command(table, app, "restore_env_backup", Json{{"backupPath", del.second["backupPath"]}});
    ASSERT_TRUE(restore.first) << restore.second.dump();
    EXPECT_TRUE(restore.second.is_null());
    EXPECT_EQ(user("OPENAI_API_KEY")->data, "sk-user");

    // An empty object fails while the arguments are read, before any backup or deletion, and the
    // message names the argument and the command. Errors of the service, as in the call after it,
    // come as bare text.
    auto bad = test::call_command(table, app, "delete_env_vars", Json{{"conflicts", Json::array({Json::object()})}});
    EXPECT_FALSE(bad.first);
    EXPECT_EQ(bad.second, Json("invalid args `conflicts` for command `delete_env_vars`: missing field `varName`"));
    auto missing = test::call_command(table, app, "restore_env_backup", Json{{"backupPath", "/nonexistent/x.json"}});
    EXPECT_EQ(missing.second, Json("读取备份文件失败: No such file or directory (os error 2)"));
}

// Without its backup a deleted value could not be put back: a deletion whose backup folder
// cannot be made, or whose backup file cannot be written there (a folder that takes no new
// file, for root too), fails and deletes nothing.
TEST_F(EnvConflictsTest, ADeletionWithoutItsBackupFailsAndDeletesNothing) {
    platform::testing::ScopedRegistryOverride guard(reg);
    app::CommandTable table;
    commands::register_env_commands(table);
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    struct Case {
        const char* name;
        // Prepares the obstacle at the place of the backups folder. It is a plain function
        // pointer, so the lambdas in the table must not capture anything.
        void (*plant)(const std::filesystem::path& backups);
        const char* error;
    };
    // The two obstacles stop different steps. A file in the folder's place makes creating the
    // folder fail. The link to `/proc` passes as an existing folder, so the failure comes only
    // when the backup is opened; taking away write permission would not do, as root is not bound
    // by it.
    const Case cases[] = {
        {"the folder is a file", [](const auto& backups) { test::write_text(backups, "not a folder"); },
         "创建备份目录失败: "},
        {"the folder takes no file",
         [](const auto& backups) { std::filesystem::create_directory_symlink("/proc", backups); },
         "写入备份文件失败: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto backups = home.data_dir() / "backups";
        std::filesystem::create_directories(home.data_dir());
        // Clears the place for the next obstacle. For a symbolic link this removes the link and
        // does not reach into its target.
        std::filesystem::remove_all(backups);
        c.plant(backups);
        // Two records are sent, so a deletion that started despite the missing backup would show
        // in either value.
        const Json conflicts =
            Json::array({core::codec::Codec<EnvConflict>::write(user_var("OPENAI_API_KEY", "sk-user")),
                         core::codec::Codec<EnvConflict>::write(user_var("Path", "C:\\bin"))});
        auto del = test::call_command(table, app, "delete_env_vars", Json{{"conflicts", conflicts}});
        EXPECT_FALSE(del.first) << del.second.dump();
        ASSERT_TRUE(del.second.is_string()) << del.second.dump();
        EXPECT_TRUE(del.second.get<std::string>().starts_with(c.error)) << del.second.dump();
        // Asserted because the next line reads through the optional.
        ASSERT_TRUE(user("OPENAI_API_KEY"));
        EXPECT_EQ(user("OPENAI_API_KEY")->data, "sk-user");
        EXPECT_TRUE(user("Path"));
        std::filesystem::remove(backups);
    }
}

TEST_F(EnvConflictsTest, CheckCommandListsTheMatchingVariables) {
    platform::testing::ScopedRegistryOverride guard(reg);
    app::CommandTable table;
    commands::register_env_commands(table);
    ASSERT_NE(table.find("check_env_conflicts"), nullptr);
    EXPECT_EQ(table.find("check_env_conflicts")->kind, app::CommandKind::InPlace);
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    auto found = test::call_command(table, app, "check_env_conflicts", Json{{"app", "Codex"}});
    ASSERT_TRUE(found.first) << found.second.dump();
    std::vector<std::string> names;
    // The names are collected in the answer's order, which must be that of the search itself: the
    // user's first, the machine's last.
    for (const auto& c : found.second) names.push_back(c["varName"]);
    EXPECT_EQ(names, (std::vector<std::string>{"OPENAI_API_KEY", "openai_base_url", "OPENAI_ORG"}));
    EXPECT_EQ(found.second[2]["sourcePath"], kMachineEnvironmentPath);
    // No match is answered with an empty array and not with null, so a caller can loop over it as
    // it is.
    EXPECT_EQ(test::call_command(table, app, "check_env_conflicts", Json{{"app", "opencode"}}).second, Json::array());
    EXPECT_FALSE(test::call_command(table, app, "check_env_conflicts", Json::object()).first);
}

#ifndef _WIN32
// Without a registry other programs read, the check finds nothing (not even what the stand-in
// holds) and never fails; a deletion or a restore says it is not supported, writes no backup.
TEST_F(EnvConflictsTest, WithoutARegistryTheCheckIsEmptyAndTheChangesAnswerNotSupported) {
    // No override is set up for the whole test, unlike in the tests above. The commands below
    // therefore meet the platform as it is, except inside the one block that makes the backup.
    app::CommandTable table;
    commands::register_env_commands(table);
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    const Json conflicts = Json::array({Json{{"varName", "OPENAI_API_KEY"},
                                             {"varValue", "sk-user"},
                                             {"sourceType", "system"},
                                             {"sourcePath", kUserEnvironmentPath}}});
    // A real backup, made while a registry stood in place, for the restore to be refused.
    std::string backup;
    {
        // Ends with the block. The deletion in it takes `OPENAI_API_KEY` out of `reg`, which the
        // last check of the test builds on.
        platform::testing::ScopedRegistryOverride guard(reg);
        EXPECT_TRUE(platform::system_registry_is_shared());
        auto made = test::call_command(table, app, "delete_env_vars", Json{{"conflicts", conflicts}});
        ASSERT_TRUE(made.first) << made.second.dump();
        backup = made.second["backupPath"].get<std::string>();
    }
    EXPECT_FALSE(platform::system_registry_is_shared());
    // Counts the entries of the backups folder, where the one from the block above already lies,
    // so that a refused call that still wrote a file would be noticed.
    const auto backups_before =
        std::distance(std::filesystem::directory_iterator(get_backups_dir()), std::filesystem::directory_iterator());
    for (const char* app_key : {"codex", "claude", "opencode"}) {
        SCOPED_TRACE(app_key);
        auto [ok, answer] = test::call_command(table, app, "check_env_conflicts", Json{{"app", app_key}});
        EXPECT_TRUE(ok) << answer.dump();
        EXPECT_EQ(answer, Json::array());
    }
    // A missing argument is still refused here: the arguments are read before the platform plays a
    // part.
    EXPECT_FALSE(test::call_command(table, app, "check_env_conflicts", Json::object()).first);
    // Both calls have complete arguments, and the restore gets a real backup file, so the platform
    // is the only reason left to refuse them.
    const std::pair<const char*, Json> calls[] = {
        {"delete_env_vars", Json{{"conflicts", conflicts}}},
        {"restore_env_backup", Json{{"backupPath", backup}}},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        auto [ok, answer] = test::call_command(table, app, name, args);
        EXPECT_FALSE(ok) << answer.dump();
        EXPECT_EQ(answer, Json("当前平台不支持 Windows 环境变量 (Windows environment variables are not supported on "
                               "this platform)"));
    }
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(get_backups_dir()), std::filesystem::directory_iterator()),
        backups_before);
    // The value was deleted while the backup was made. Had the refused restore written to the
    // fixture's registry after all, it would be there again.
    EXPECT_FALSE(user("OPENAI_API_KEY")) << "the restore reached the registry";
}
#endif

} // namespace
} // namespace quvix::services::env_conflicts
