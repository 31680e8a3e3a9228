// The sync snapshot on a throwaway home: built with a fixed, repeatable Skills archive and a
// manifest whose id follows the artifacts; downloaded manifests and artifacts checked in the
// documented order; and hostile snapshots refused with the database, the Skills folder and
// every file outside left as they were, while a good one replaces both and keeps this
// device's own tables.

#include "services/cloud_sync/snapshot.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "core/text/unicode.h"
#include "database/sql_dump.h"
#include "format/zip/zip_archive.h"
#include "services/cloud_sync/apply_snapshot.h"
#include "services/cloud_sync/skills_archive.h"
#include "services/skill/store.h"
#include "settings/store.h"
#include "support/bounded_run.h"
#include "support/deep_json.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/zip_builder.h"

namespace quvix::services::cloud_sync {
namespace {

namespace fs = std::filesystem;

class SyncSnapshot_ : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home.env().set("QUVIX_DEVICE_NAME", "  my\tbox \n");
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_db = *opened;
        auto root = skill::skills_store_root();
        ASSERT_TRUE(root);
        m_skills = *root;
    }

    void put_setting(const std::string& key, const std::string& value) {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
    }
    std::optional<std::string> setting(const std::string& key) {
        auto lock = m_db->lock();
        auto st = lock->conn().prepare("SELECT value FROM settings WHERE key = ?1");
        EXPECT_TRUE(st && st->bind(1, key));
        auto row = st->step();
        if (!row || !*row) return std::nullopt;
        return st->text_or_empty(0);
    }
    std::string zip_bytes(const test::ZipBuilder& zip) {
        const fs::path p = m_home.path() / "built.zip";
        zip.write(p);
        return test::read_text(p);
    }
    // Every file below the Skills folder with its content.
    std::map<std::string, std::string> skills_tree() {
        std::map<std::string, std::string> out;
        std::error_code ec;
        if (!fs::exists(m_skills, ec)) return out;
        for (auto it = fs::recursive_directory_iterator(m_skills); it != fs::recursive_directory_iterator(); ++it)
            out[it->path().lexically_relative(m_skills).generic_string()] =
                it->is_regular_file() ? test::read_text(it->path()) : "<dir>";
        return out;
    }

    test::TempHome m_home;
    database::SharedDatabase m_db;
    fs::path m_skills;
};

TEST_F(SyncSnapshot_, ABuildIsRepeatableAndItsManifestDescribesItsArtifacts) {
    test::write_text(m_skills / "b" / "SKILL.md", "b skill");
    test::write_text(m_skills / "a.md", "a");
    test::write_text(m_skills / ".git" / "HEAD", "ref");
    auto first = build_sync_snapshot(*m_db);
    ASSERT_TRUE(first) << first.error().display();
    auto second = build_sync_snapshot(*m_db);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->skills_zip, second->skills_zip) << "fixed entry times and order";

    // Entry order: a.md, b/, b/SKILL.md; nothing of .git.
    const fs::path zip_path = m_home.path() / "check.zip";
    test::write_text(zip_path, first->skills_zip);
    auto archive = quvix::format::zip::ZipArchive::open(zip_path);
    ASSERT_TRUE(archive);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) names.push_back(archive->entry(i)->name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.md", "b/", "b/SKILL.md"}));

    auto parsed = parse_manifest_json(first->manifest_json);
    ASSERT_TRUE(parsed) << parsed.error().display();
    EXPECT_EQ(*parsed, first->manifest);
    EXPECT_EQ(parsed->deviceName, "my box");
    EXPECT_TRUE(parsed->createdAt.ends_with("+00:00")) << parsed->createdAt;
    EXPECT_TRUE(first->manifest_json.starts_with("{\n  \"format\": \"quvix-webdav-sync\",\n  \"version\": 2,\n  "
                                                 "\"dbCompatVersion\": 6,\n  \"deviceName\""))
        << first->manifest_json;
    EXPECT_EQ(first->manifest_hash, sha256_hex(first->manifest_json));
    const auto& db = parsed->artifacts.at("db.sql");
    const auto& skills = parsed->artifacts.at("skills.zip");
    EXPECT_EQ(parsed->snapshotId, sha256_hex("db.sql:" + db.sha256 + "|skills.zip:" + skills.sha256));
    EXPECT_TRUE(verify_sync_artifact(first->db_sql, "db.sql", db));
    EXPECT_TRUE(verify_sync_artifact(first->skills_zip, "skills.zip", skills));
    EXPECT_TRUE(check_remote_manifest(*parsed, false));
}

TEST_F(SyncSnapshot_, WithoutASkillsFolderTheArchiveIsEmptyButValid) {
    fs::remove_all(m_skills);
    auto snap = build_sync_snapshot(*m_db);
    ASSERT_TRUE(snap) << snap.error().display();
    EXPECT_EQ(snap->skills_zip.size(), 22u);
    EXPECT_TRUE(extract_skills_zip_into(snap->skills_zip, m_skills));
    EXPECT_TRUE(fs::is_directory(m_skills));
    EXPECT_TRUE(skills_tree().empty());
}

TEST(SyncManifestChecks, TheFirstFailingRuleDecides) {
    auto make = [](std::string format, std::uint32_t version, std::optional<std::uint32_t> compat) {
        SyncManifest m;
        m.format = std::move(format);
        m.version = version;
        m.dbCompatVersion = compat;
        return m;
    };
    struct Case {
        SyncManifest manifest;
        bool legacy;
        std::string error; // empty: accepted
    };
    const std::vector<Case> cases = {
        {make("quvix-webdav-sync", 2, 6), false, ""},
        {make("quvix-webdav-sync-2", 2, 6), false, "远端 manifest 格式不兼容: quvix-webdav-sync-2"},
        {make("quvix-webdav-sync", 3, std::nullopt), false, "远端 manifest 协议版本不兼容: v3 (本地 v2)"},
        {make("quvix-webdav-sync", 2, std::nullopt), false, "远端 manifest 缺少数据库兼容版本"},
        {make("quvix-webdav-sync", 2, std::nullopt), true, ""},
        {make("quvix-webdav-sync", 2, 5), false, "远端数据库快照版本不兼容: db-v5 (本地 db-v6)"},
        {make("quvix-webdav-sync", 2, 7), true, "远端数据库快照版本不兼容: db-v7 (本地最高支持 db-v6)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest.format + " v" + std::to_string(c.manifest.version));
        auto r = check_remote_manifest(c.manifest, c.legacy);
        if (c.error.empty()) {
            EXPECT_TRUE(r);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
        }
    }
}

TEST(SyncManifestChecks, ArtifactsAreCheckedBySizeThenByExactDigest) {
    EXPECT_TRUE(check_artifact_download_size("db.sql", 536'870'912));
    EXPECT_FALSE(check_artifact_download_size("db.sql", 536'870'913));
    const std::string bytes = "hello";
    const ArtifactMeta good{sha256_hex(bytes), 5};
    EXPECT_TRUE(verify_sync_artifact(bytes, "db.sql", good));
    auto short_one = verify_sync_artifact("hell", "db.sql", good);
    ASSERT_FALSE(short_one);
    EXPECT_NE(short_one.error().display().find("expected: 5, got: 4"), std::string::npos);
    std::string upper = good.sha256;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto cased = verify_sync_artifact(bytes, "db.sql", ArtifactMeta{upper, 5});
    ASSERT_FALSE(cased);
    EXPECT_NE(cased.error().display().find("SHA256"), std::string::npos);
}

TEST(SyncManifestChecks, ManifestsWithMissingOrRepeatedKeysDoNotParse) {
    const std::string good = R"({"format":"quvix-webdav-sync","version":2,"deviceName":"d","createdAt":"t",)"
                             R"("artifacts":{"db.sql":{"sha256":"x","size":1}},"snapshotId":"s","extra":1})";
    EXPECT_TRUE(parse_manifest_json(good)) << "unknown keys are ignored, dbCompatVersion may be missing";
    EXPECT_FALSE(parse_manifest_json(R"({"format":"quvix-webdav-sync","version":2,"deviceName":"d",)"
                                     R"("createdAt":"t","artifacts":{},"snapshotId":"s","version":2})"));
    EXPECT_FALSE(parse_manifest_json(R"({"format":"quvix-webdav-sync","version":2,"deviceName":"d","artifacts":{},)"
                                     R"("snapshotId":"s"})"));
    EXPECT_FALSE(parse_manifest_json("[1]"));
    // Each object has keys of its own: the same key in two artifacts is no repeat, the same
    // key twice in one artifact is.
    const std::string two = R"({"format":"quvix-webdav-sync","version":2,"deviceName":"d","createdAt":"t",)"
                            R"("artifacts":{"db.sql":{"sha256":"x","size":1},"skills.zip":{"sha256":"y","size":2}},)"
                            R"("snapshotId":"s"})";
    EXPECT_TRUE(parse_manifest_json(two));
    std::string repeated = two;
    repeated.replace(repeated.find(R"("size":2)"), 8, R"("size":2,"size":3)");
    EXPECT_FALSE(parse_manifest_json(repeated));
}

// A megabyte of nesting, open or closed, inside a manifest that reads fine around it or alone,
// is refused by its depth before it is parsed; a string full of brackets is only a string.
TEST(SyncManifestChecks, DeepNestingIsRefusedBeforeItIsParsed) {
    auto documents = test::deep_json_documents();
    const std::string good = R"({"format":"quvix-webdav-sync","version":2,"deviceName":"d","createdAt":"t",)"
                             R"("artifacts":{"db.sql":{"sha256":"x","size":1}},"snapshotId":"s")";
    documents.emplace_back("member", good + R"(,"extra":)" + documents[3].second + "}");
    test::finishes_within(std::chrono::seconds(60), "parsing deep manifests", [&] {
        for (const auto& [name, text] : documents) {
            auto parsed = parse_manifest_json(text);
            ASSERT_FALSE(parsed) << name;
            EXPECT_NE(parsed.error().display().find("nested deeper than 16 levels"), std::string::npos)
                << name << ": " << parsed.error().display();
        }
    });
    auto bracketed = parse_manifest_json(good + R"(,"extra":")" + std::string(1000, '[') + R"(\"{"})");
    EXPECT_TRUE(bracketed) << bracketed.error().display();
}

TEST(SyncDeviceName, WhiteSpaceCollapsesControlsGoAndLengthIsInCharacters) {
    EXPECT_EQ(normalize_device_name("  my\tbox \n"), "my box");
    EXPECT_EQ(normalize_device_name(" \x01\x02 "), std::nullopt);
    EXPECT_EQ(normalize_device_name("a\u3000b\u00a0c"), "a b c");
    std::string cjk;
    for (int i = 0; i < 100; ++i) cjk += "名";
    auto cut = normalize_device_name(cjk);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 64u * 3u);
}

// Each name in turn, QUVIX_DEVICE_NAME, COMPUTERNAME, then HOSTNAME: one that normalizes to
// nothing is passed over, and the first that gives a name is the device's name as it stands.
TEST(SyncDeviceName, TheFirstVariableThatGivesANameIsTheDevicesName) {
    test::TempHome home;
    home.env().set("QUVIX_DEVICE_NAME", " \x01\t ");
    home.env().set("COMPUTERNAME", " desk ");
    home.env().set("HOSTNAME", "host");
    EXPECT_EQ(detect_device_name(), "desk");
    home.env().set("COMPUTERNAME", "\x02");
    EXPECT_EQ(detect_device_name(), "host");
    home.env().set("QUVIX_DEVICE_NAME", "laptop");
    EXPECT_EQ(detect_device_name(), "laptop");
    // A name at the length limit is not made longer.
    std::string cjk;
    for (int i = 0; i < 70; ++i) cjk += "名";
    home.env().set("QUVIX_DEVICE_NAME", cjk);
    EXPECT_EQ(detect_device_name(), normalize_device_name(cjk));
    EXPECT_EQ(core::text::decode_utf8(detect_device_name()).size(), 64u);
}

// The artifact folder a remote manifest names becomes part of a URL or an object key: only
// one plain segment is accepted, and a manifest without one keeps the artifacts beside it.
TEST(SyncManifestChecks, TheArtifactFolderIsOnePlainSegment) {
    auto manifest_with = [](const std::string& folder_json) {
        return R"({"format":"quvix-webdav-sync","version":2,"deviceName":"d","createdAt":"t",)"
               R"("artifacts":{"db.sql":{"sha256":"x","size":1}},"snapshotId":"s","artifactFolder":)" +
               folder_json + "}";
    };
    const std::pair<const char*, bool> cases[] = {
        {R"("snapshot-0123abcd")", true},
        {R"("a.b_c-D")", true},
        {R"("")", false},
        {R"("..")", false},
        {R"(".")", false},
        {R"("a/b")", false},
        {R"("..\x")", false},
        {R"("a%2Fb")", false},
        {R"("a b")", false},
        {"7", false},
    };
    for (const auto& [folder, accepted] : cases) {
        SCOPED_TRACE(folder);
        auto parsed = parse_manifest_json(manifest_with(folder));
        EXPECT_EQ(parsed.has_value(), accepted);
        if (parsed) {
            EXPECT_EQ(artifact_location(*parsed, "db.sql"), *parsed->artifactFolder + "/db.sql");
            auto again = parse_manifest_json(write_manifest_json(*parsed));
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, *parsed);
        }
    }
    SyncManifest older;
    EXPECT_EQ(artifact_location(older, "db.sql"), "db.sql");
    EXPECT_EQ(write_manifest_json(older).find("artifactFolder"), std::string::npos);
}

// Uploads sweep the folders of exactly this form and nothing else a user may keep there.
TEST(SyncManifestChecks, OnlyTheSnapshotFolderFormCountsAsThisProgramsOwn) {
    const std::pair<std::string, bool> cases[] = {
        {"snapshot-0123456789abcdef01234567", true},
        {"snapshot-0123456789ABCDEF01234567", false},
        {"snapshot-0123456789abcdef0123456", false},
        {"snapshot-0123456789abcdef012345678", false},
        {"snapshot-0123456789abcdef0123456g", false},
        {"Snapshot-0123456789abcdef01234567", false},
        {"snapshot-0123456789abcdef01234567.bak", false},
        {"my-snapshot-0123456789abcdef01234567", false},
        {"snapshot-", false},
        {"", false},
    };
    for (const auto& [name, own] : cases) EXPECT_EQ(is_snapshot_folder_name(name), own) << name;
    for (int i = 0; i < 20; ++i) {
        SyncSnapshot snap;
        place_in_fresh_folder(snap);
        EXPECT_TRUE(is_snapshot_folder_name(*snap.manifest.artifactFolder)) << *snap.manifest.artifactFolder;
    }
}

// What the page's confirmations say: over a remote snapshot this device has not seen, and
// over data this device holds that the remote snapshot lacks: changes made since the last
// sync, or the last sync itself when the remote snapshot was published without it (another
// device publishing over it unseen, or at the same moment on a remote that cannot refuse one
// of the two). A remote manifest of an older version names no previous manifests and is taken
// as made from this device's last sync.
TEST(SyncDeviceView, SeenAndChangedFollowTheRecordedSyncAndTheRemotesPredecessors) {
    settings::WebDavSyncStatus synced;
    synced.last_remote_manifest_hash = "m1";
    synced.last_local_snapshot_id = "id1";
    settings::WebDavSyncStatus older_version; // synced before local ids were recorded
    older_version.last_remote_manifest_hash = "m1";
    const settings::WebDavSyncStatus never;
    // An upload whose answer to the publishing step was lost: "m2" may be its own.
    settings::WebDavSyncStatus publishing = synced;
    publishing.pending_manifest_hash = "m2";
    publishing.pending_local_snapshot_id = "id2";
    using Previous = std::optional<std::vector<std::string>>;
    const Previous unnamed; // an older version's manifest
    const Previous over_m1 = std::vector<std::string>{"m1"};
    const Previous over_m2 = std::vector<std::string>{"m2", "m1"};
    const Previous over_m0 = std::vector<std::string>{"m0"}; // made from what was there before m1
    const Previous over_nothing = std::vector<std::string>{};
    struct Case {
        const char* what;
        const settings::WebDavSyncStatus& status;
        const char* remote;
        const Previous& previous;
        const char* local;
        DeviceSyncView view;
    };
    const Case cases[] = {
        {"nothing changed anywhere", synced, "m1", over_m0, "id1", {true, false}},
        {"another device uploaded, an older version", synced, "m2", unnamed, "id1", {false, false}},
        {"another device uploaded over this sync", synced, "m2", over_m1, "id1", {false, false}},
        {"two uploads of another device since", synced, "m3", over_m2, "id1", {false, false}},
        {"another device published over what was there before", synced, "m2", over_m0, "id1", {false, true, true}},
        {"another device published over nothing", synced, "m2", over_nothing, "id1", {false, true, true}},
        {"changed here since", synced, "m1", over_m0, "id2", {true, true}},
        {"both", synced, "m2", over_m1, "id2", {false, true}},
        {"both, an older version", synced, "m2", unnamed, "id2", {false, true}},
        {"never synced", never, "m1", over_m0, "id1", {false, false}},
        {"never synced, another's over nothing", never, "m1", over_nothing, "id1", {false, false}},
        {"no local id recorded", older_version, "m1", unnamed, "id2", {true, false}},
        {"its own lost publication", publishing, "m2", over_m1, "id2", {true, false}},
        {"changed since its lost publication", publishing, "m2", over_m1, "id3", {true, true}},
        {"the publication did not happen", publishing, "m1", over_m0, "id1", {true, false}},
        {"another device's over it, an older version", publishing, "m3", unnamed, "id2", {false, true}},
        {"another device's over the lost publication", publishing, "m3", over_m2, "id2", {false, false}},
        {"another device's over the sync before it",
         publishing,
         "m3",
         Previous(std::vector<std::string>{"m1"}),
         "id1",
         {false, false}},
    };
    for (const auto& c : cases) {
        SyncManifest remote;
        remote.previousManifests = c.previous;
        EXPECT_EQ(judge_device_sync(c.remote, remote, c.status, c.local), c.view) << c.what;
    }
}

// The predecessors a snapshot names: the manifest it replaced, then those that one named,
// newest first and bounded; none over an empty remote. They read back as written; a value that
// is no digest refuses the manifest.
TEST(SyncManifestPredecessors, AreTheReplacedManifestThenItsOwnBoundedAndRead) {
    EXPECT_EQ(previous_manifests_over(std::nullopt), std::vector<std::string>{});
    SyncManifest older;
    EXPECT_EQ(previous_manifests_over(std::pair(std::string("m1"), older)), std::vector<std::string>{"m1"});
    SyncManifest long_line;
    long_line.previousManifests.emplace();
    for (std::size_t i = 0; i < kMaxPreviousManifests; ++i)
        long_line.previousManifests->push_back(sha256_hex(std::to_string(i)));
    const auto line = previous_manifests_over(std::pair(std::string("newest"), long_line));
    ASSERT_EQ(line.size(), kMaxPreviousManifests);
    EXPECT_EQ(line.front(), "newest");
    EXPECT_EQ(line[1], sha256_hex("0"));
    EXPECT_TRUE(manifest_descends_from("r", long_line, sha256_hex("7")));
    EXPECT_TRUE(manifest_descends_from("r", older, "r"));
    EXPECT_FALSE(manifest_descends_from("r", older, "m1"));

    SyncSnapshot snap;
    snap.manifest.format = "quvix-webdav-sync";
    snap.manifest.version = 2;
    snap.manifest.dbCompatVersion = 6;
    snap.manifest.previousManifests = std::vector<std::string>{sha256_hex("a")};
    place_in_fresh_folder(snap);
    auto read = parse_manifest_json(snap.manifest_json);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->previousManifests, snap.manifest.previousManifests);
    // Over an empty remote the list is there, and empty: unlike an older version's manifest.
    snap.manifest.previousManifests = std::vector<std::string>{};
    place_in_fresh_folder(snap);
    EXPECT_NE(snap.manifest_json.find("\"previousManifests\": []"), std::string::npos) << snap.manifest_json;
    for (const char* bad : {"M1", "../x", ""}) {
        snap.manifest.previousManifests = std::vector<std::string>{bad};
        place_in_fresh_folder(snap);
        EXPECT_FALSE(parse_manifest_json(snap.manifest_json)) << bad;
    }
}

// An automatic upload has nothing to send only for the very state this device last synced,
// and only while no publication of its own is unconfirmed: the remote may hold that one.
TEST(SyncDeviceView, OnlyTheStateLastSyncedNeedsNoUpload) {
    settings::WebDavSyncStatus synced;
    synced.last_remote_manifest_hash = "m1";
    synced.last_local_snapshot_id = "id1";
    settings::WebDavSyncStatus older_version;
    older_version.last_remote_manifest_hash = "m1";
    const settings::WebDavSyncStatus never;
    settings::WebDavSyncStatus publishing = synced;
    publishing.pending_manifest_hash = "m2";
    publishing.pending_local_snapshot_id = "id2";
    struct Case {
        const char* what;
        const settings::WebDavSyncStatus& status;
        const char* local;
        bool synced;
    };
    const Case cases[] = {
        {"the state synced", synced, "id1", true},
        {"changed since", synced, "id2", false},
        {"never synced", never, "id1", false},
        {"no local id recorded", older_version, "id1", false},
        {"back to the state synced while a publication is unconfirmed", publishing, "id1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(local_state_already_synced(c.status, c.local), c.synced) << c.what;
}

TEST_F(SyncSnapshot_, AGoodSnapshotReplacesBothAndKeepsThisDevicesOwnRows) {
    put_setting("marker", "remote");
    test::write_text(m_skills / "remote-skill" / "SKILL.md", "remote");
    auto snap = build_sync_snapshot(*m_db);
    ASSERT_TRUE(snap) << snap.error().display();

    put_setting("marker", "local");
    fs::remove_all(m_skills / "remote-skill");
    test::write_text(m_skills / "local-skill" / "SKILL.md", "local");
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, "
                                      "latency_ms, status_code, created_at) VALUES ('r1', 'p', 'claude', 'm', 1, "
                                      "200, 1)"));
    }
    auto applied = apply_downloaded_snapshot(*m_db, snap->db_sql, snap->skills_zip, database::AutoSyncBackend::WebDav);
    ASSERT_TRUE(applied) << applied.error().display();
    EXPECT_EQ(setting("marker"), "remote");
    EXPECT_EQ(skills_tree(),
              (std::map<std::string, std::string>{{"remote-skill", "<dir>"}, {"remote-skill/SKILL.md", "remote"}}));
    auto lock = m_db->lock();
    auto st = lock->conn().prepare("SELECT count(*) FROM proxy_request_logs");
    ASSERT_TRUE(st && st->step());
    EXPECT_EQ(st->integer_or_zero(0), 1) << "the request log is this device's own";
}

TEST_F(SyncSnapshot_, HostileSnapshotsAreRefusedBeforeAnythingChanges) {
    put_setting("marker", "local");
    test::write_text(m_skills / "mine" / "SKILL.md", "mine");
    auto good = build_sync_snapshot(*m_db);
    ASSERT_TRUE(good);
    const auto before = skills_tree();
    const std::string header = std::string(database::kDumpHeader) + "\n";

    test::ZipBuilder many;
    for (int i = 0; i < 30'001; ++i) many.file("f" + std::to_string(i), "");
    struct Case {
        const char* name;
        std::string zip;
        std::string sql;
        const char* error_part;
    };
    const std::vector<Case> cases = {
        {"30,001 entries", zip_bytes(many), good->db_sql, "30001"},
        {"not a zip", "garbage", good->db_sql, "skills.zip"},
        {"sql without header", good->skills_zip, "BEGIN;\nCOMMIT;\n", ""},
        {"sql with ATTACH", good->skills_zip, header + "ATTACH DATABASE 'evil.db' AS e;\n", ""},
        {"sql with VACUUM INTO", good->skills_zip, header + "VACUUM INTO 'evil.db';\n", ""},
        {"sql with a trigger", good->skills_zip,
         header + "BEGIN;\nCREATE TRIGGER t AFTER INSERT ON settings BEGIN SELECT 1; END;\nCOMMIT;\n", ""},
        {"sql with writable_schema", good->skills_zip, header + "PRAGMA writable_schema = 1;\n", ""},
        {"sql loading an extension", good->skills_zip, header + "SELECT load_extension('x');\n", ""},
        {"sql after COMMIT", good->skills_zip,
         good->db_sql + "\nINSERT INTO settings (key, value) VALUES ('marker', 'evil');\n", ""},
        {"sql not UTF-8", good->skills_zip, header + "\xff\xfe", "UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = apply_downloaded_snapshot(*m_db, c.sql, c.zip, database::AutoSyncBackend::WebDav);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().display().find(c.error_part), std::string::npos) << r.error().display();
        EXPECT_EQ(setting("marker"), "local");
        EXPECT_EQ(skills_tree(), before);
        EXPECT_FALSE(fs::exists(m_home.path() / "evil.db"));
        EXPECT_FALSE(fs::exists(m_skills.parent_path() / "evil.md"));
        EXPECT_FALSE(fs::exists("/tmp/evil.md"));
    }
}

// Names that would leave the extraction folder are passed over without a word and the rest
// comes; a link entry is a plain file holding its target. Data that break off once copying began
// are a failed write of that file, and the Skills folder stays as it was.
TEST_F(SyncSnapshot_, ExtractionPassesOverNamesThatLeaveItsFolder) {
    test::write_text(m_skills / "mine" / "SKILL.md", "mine");
    const std::string zip = zip_bytes(test::ZipBuilder()
                                          .file("../evil.md", "x")
                                          .file("/tmp/evil.md", "x")
                                          .file("C:/evil.md", "x")
                                          .file(std::string("a\0b", 3), "x")
                                          .file("s/../kept.md", "kept")
                                          .symlink("ln", "/etc")
                                          .file("good.md", "good"));
    {
        test::TargetLogCapture log("quvix_lib::services::webdav_sync::archive");
        auto r = extract_skills_zip_into(zip, m_skills);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(skills_tree(),
              (std::map<std::string, std::string>{{"good.md", "good"}, {"kept.md", "kept"}, {"ln", "/etc"}}));
    EXPECT_FALSE(fs::exists(m_skills.parent_path() / "evil.md"));
    EXPECT_FALSE(fs::exists("/tmp/evil.md"));

    const auto before = skills_tree();
    const std::string broken =
        zip_bytes(test::ZipBuilder().raw("bad.md", 0, "hello", 5, test::ZipBuilder::crc_of("hellO")));
    auto failed = extract_skills_zip_into(broken, m_skills);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().display().starts_with("IO 错误: ")) << failed.error().display();
    EXPECT_NE(failed.error().display().find("bad.md"), std::string::npos) << failed.error().display();
    EXPECT_EQ(skills_tree(), before);
}

// The apply's own copies go: nothing is left in the temporary folder after a good apply, and a
// device that had no Skills folder has none after an import that failed.
TEST_F(SyncSnapshot_, AnApplyLeavesNoCopiesAndNoSkillsFolderItDidNotFind) {
    const fs::path tmp = m_home.path() / "tmp";
    fs::create_directories(tmp);
    m_home.env().set("TMPDIR", tmp.string());
    test::write_text(m_skills / "s" / "SKILL.md", "s");
    auto snap = build_sync_snapshot(*m_db);
    ASSERT_TRUE(snap) << snap.error().display();
    ASSERT_TRUE(apply_downloaded_snapshot(*m_db, snap->db_sql, snap->skills_zip, database::AutoSyncBackend::WebDav));
    EXPECT_TRUE(fs::is_empty(tmp));

    fs::remove_all(m_skills);
    auto failed =
        apply_downloaded_snapshot(*m_db, "BEGIN;\nCOMMIT;\n", snap->skills_zip, database::AutoSyncBackend::WebDav);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(fs::exists(m_skills));
    EXPECT_TRUE(fs::is_empty(tmp));
}

// The Skills folder, or a skill in it, may be a link to the user's own folder: replacing the
// folder removes the links, never what they point at.
TEST_F(SyncSnapshot_, ReplacingTheSkillsFolderLeavesWhatItsLinksPointAt) {
    test::write_text(m_skills / "remote-skill" / "SKILL.md", "remote");
    auto snap = build_sync_snapshot(*m_db);
    ASSERT_TRUE(snap) << snap.error().display();

    const fs::path own = m_home.path() / "my-skills";
    test::write_text(own / "kept" / "SKILL.md", "mine");
    for (const bool whole_folder : {false, true}) {
        SCOPED_TRACE(whole_folder ? "the folder is a link" : "a skill is a link");
        fs::remove_all(m_skills);
        if (whole_folder) {
            fs::create_directory_symlink(own, m_skills);
        } else {
            fs::create_directories(m_skills);
            fs::create_directory_symlink(own, m_skills / "linked");
        }
        auto applied =
            apply_downloaded_snapshot(*m_db, snap->db_sql, snap->skills_zip, database::AutoSyncBackend::WebDav);
        ASSERT_TRUE(applied) << applied.error().display();
        EXPECT_EQ(skills_tree(),
                  (std::map<std::string, std::string>{{"remote-skill", "<dir>"}, {"remote-skill/SKILL.md", "remote"}}));
        EXPECT_EQ(test::read_text(own / "kept" / "SKILL.md"), "mine");
        EXPECT_FALSE(fs::exists(own / "remote-skill"));
    }
}

TEST_F(SyncSnapshot_, ExtractionStopsAtItsByteLimitWithTheFolderUntouched) {
    test::write_text(m_skills / "mine" / "SKILL.md", "mine");
    const auto before = skills_tree();
    const std::string zip = zip_bytes(test::ZipBuilder().deflated("a", std::string(600, 'a')).file("b", "b"));
    auto r = extract_skills_zip_into(zip, m_skills, SkillsZipLimits{10, 500});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("skills.zip extracted size exceeds limit"), std::string::npos);
    EXPECT_EQ(skills_tree(), before);
    EXPECT_TRUE(extract_skills_zip_into(zip, m_skills, SkillsZipLimits{10, 601}));
    EXPECT_EQ(skills_tree(), (std::map<std::string, std::string>{{"a", std::string(600, 'a')}, {"b", "b"}}));
}

// Links in the Skills folder: one to a folder inside is that folder, archived once under its
// own name; one to a file inside is a file of the link's name; one leading out is left out and
// named in a warning. A link to nothing fails the archive.
TEST_F(SyncSnapshot_, TheArchiveFollowsLinksOnlyInsideTheSkillsFolder) {
    test::write_text(m_skills / "real" / "SKILL.md", "real");
    const fs::path own = m_home.path() / "elsewhere";
    test::write_text(own / "SKILL.md", "outside");
    fs::create_directory_symlink(m_skills / "real", m_skills / "alias");
    fs::create_symlink(m_skills / "real" / "SKILL.md", m_skills / "file-link");
    fs::create_directory_symlink(own, m_skills / "out");
    const fs::path zip_path = m_home.path() / "links.zip";
    {
        test::TargetLogCapture log("quvix_lib::services::webdav_sync::archive");
        auto written = write_skills_zip_of(m_skills, zip_path);
        ASSERT_TRUE(written) << written.error().display();
        EXPECT_TRUE(log.has("warning [WebDAV] Skipping symlink outside skills root: " +
                            core::text::path_to_utf8(m_skills / "out")));
    }
    auto archive = quvix::format::zip::ZipArchive::open(zip_path);
    ASSERT_TRUE(archive);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) names.push_back(archive->entry(i)->name);
    EXPECT_EQ(names, (std::vector<std::string>{"real/", "real/SKILL.md", "file-link"}));

    fs::create_symlink(m_skills / "gone", m_skills / "broken");
    auto failed = write_skills_zip_of(m_skills, zip_path);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display().find("broken"), std::string::npos) << failed.error().display();

    // An archive that cannot be made where it is asked for is an I/O error on that place.
    const fs::path taken = m_home.path() / "taken.zip";
    fs::create_directories(taken);
    auto refused = write_skills_zip_of(m_skills, taken);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("IO 错误: " + core::text::path_to_utf8(taken)))
        << refused.error().display();
}

// A file whose folder has no entry of its own gets the folder made on the way; the entry limit
// counts every entry and refuses one more before anything is written.
TEST_F(SyncSnapshot_, ExtractionMakesMissingFoldersAndKeepsToItsEntryLimit) {
    test::write_text(m_skills / "mine" / "SKILL.md", "mine");
    const std::string two = zip_bytes(test::ZipBuilder().file("a/b.md", "b").file("c.md", "c"));
    ASSERT_TRUE(extract_skills_zip_into(two, m_skills, SkillsZipLimits{2, 100}));
    EXPECT_EQ(skills_tree(), (std::map<std::string, std::string>{{"a", "<dir>"}, {"a/b.md", "b"}, {"c.md", "c"}}));
    const auto before = skills_tree();
    const std::string three = zip_bytes(test::ZipBuilder().file("x", "").file("y", "").file("z", ""));
    auto refused = extract_skills_zip_into(three, m_skills, SkillsZipLimits{2, 100});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("skills.zip has too many entries (3), limit is 2"), std::string::npos)
        << refused.error().display();
    EXPECT_EQ(skills_tree(), before);
}

// The swap makes a Skills folder that did not exist, removes it when there is no source, and
// refuses a source that is no folder; no restore folder is left beside it.
TEST_F(SyncSnapshot_, TheSwapCreatesRemovesAndRefusesALoneFile) {
    fs::remove_all(m_skills);
    const fs::path source = m_home.path() / "incoming";
    test::write_text(source / "s" / "SKILL.md", "s");
    ASSERT_TRUE(replace_skills_dir_with_rollback(source, m_skills));
    EXPECT_EQ(skills_tree(), (std::map<std::string, std::string>{{"s", "<dir>"}, {"s/SKILL.md", "s"}}));
    EXPECT_EQ(test::read_text(source / "s" / "SKILL.md"), "s");

    const fs::path lone = m_home.path() / "lone.txt";
    test::write_text(lone, "x");
    auto refused = replace_skills_dir_with_rollback(lone, m_skills);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find(core::text::path_to_utf8(lone) + ": Skills source is not a directory"),
              std::string::npos)
        << refused.error().display();
    EXPECT_EQ(skills_tree().size(), 2u);

    ASSERT_TRUE(replace_skills_dir_with_rollback(std::nullopt, m_skills));
    EXPECT_FALSE(fs::exists(m_skills));
    for (const auto& entry : fs::directory_iterator(m_skills.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".skills-restore-")) << entry.path();
}

} // namespace
} // namespace quvix::services::cloud_sync

namespace quvix::services::cloud_sync {
namespace {

// The written form, whole: two-space indent, keys in the manifest's order, artifacts by name,
// an absent database version or folder left out, no line break after the last brace.
TEST(SyncManifestForm, WrittenWithItsKeysInOrder) {
    SyncManifest m;
    m.format = "quvix-webdav-sync";
    m.version = 2;
    m.deviceName = "box";
    m.createdAt = "2026-01-02T03:04:05+00:00";
    m.artifacts = {{"skills.zip", ArtifactMeta{"bb", 2}}, {"db.sql", ArtifactMeta{"aa", 1}}};
    m.snapshotId = "id";
    EXPECT_EQ(write_manifest_json(m),
              "{\n  \"format\": \"quvix-webdav-sync\",\n  \"version\": 2,\n  \"deviceName\": "
              "\"box\",\n  \"createdAt\": \"2026-01-02T03:04:05+00:00\",\n  \"artifacts\": {\n    "
              "\"db.sql\": {\n      \"sha256\": \"aa\",\n      \"size\": 1\n    },\n    "
              "\"skills.zip\": {\n      \"sha256\": \"bb\",\n      \"size\": 2\n    }\n  },\n  "
              "\"snapshotId\": \"id\"\n}");
    m.dbCompatVersion = 6;
    m.artifactFolder = "snapshot-1";
    const std::string with_both = write_manifest_json(m);
    EXPECT_NE(with_both.find("\"version\": 2,\n  \"dbCompatVersion\": 6,\n  \"deviceName\""), std::string::npos);
    EXPECT_TRUE(with_both.ends_with("\"snapshotId\": \"id\",\n  \"artifactFolder\": \"snapshot-1\"\n}")) << with_both;
}

TEST(SyncManifestForm, ReadsTheRecordFormAndItsArrayForm) {
    struct Case {
        const char* text;
        bool reads;
    };
    const Case cases[] = {
        {R"({"format":"f","version":3,"deviceName":"d","createdAt":"t","artifacts":{},"snapshotId":"s"})", true},
        {R"({"format":"f","version":2,"dbCompatVersion":null,"deviceName":"d","createdAt":"t","artifacts":{},"snapshotId":"s"})",
         true},
        {R"({"format":"f","version":-1,"deviceName":"d","createdAt":"t","artifacts":{},"snapshotId":"s"})", false},
        {R"({"format":"f","version":4294967296,"deviceName":"d","createdAt":"t","artifacts":{},"snapshotId":"s"})",
         false},
        {R"({"format":"f","version":2.5,"deviceName":"d","createdAt":"t","artifacts":{},"snapshotId":"s"})", false},
        {R"({"format":"f","version":2,"deviceName":"d","createdAt":"t","artifacts":null,"snapshotId":"s"})", false},
        {R"({"format":"f","version":2,"deviceName":"d","createdAt":"t","artifacts":{"a":{"sha256":"x"}},"snapshotId":"s"})",
         false},
        {R"(["f",2,6,"d","t",{"db.sql":{"sha256":"x","size":1}},"s"])", true},
        {R"(["f",2,6,"d","t",{}])", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_manifest_json(c.text).has_value(), c.reads) << c.text;

    auto from_array = parse_manifest_json(R"(["f",2,6,"d","t",{"db.sql":["x",1]},"s"])");
    ASSERT_TRUE(from_array) << from_array.error().display();
    EXPECT_EQ(from_array->dbCompatVersion, 6u);
    EXPECT_EQ(from_array->artifacts.at("db.sql"), (ArtifactMeta{"x", 1}));
    auto missing_size = parse_manifest_json(
        R"({"format":"f","version":2,"deviceName":"d","createdAt":"t","artifacts":{"a":{"sha256":"x"}},"snapshotId":"s"})");
    ASSERT_FALSE(missing_size);
    EXPECT_NE(missing_size.error().display().find("missing field `size`"), std::string::npos)
        << missing_size.error().display();
    auto short_array = parse_manifest_json(R"(["f",2])");
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().display().find("length 3"), std::string::npos) << short_array.error().display();
}

} // namespace
} // namespace quvix::services::cloud_sync
