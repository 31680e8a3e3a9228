/*
 * Builds the snapshot a device uploads, checks what comes back from a remote, and judges from
 * recorded digests whether the two sides have moved apart. build_sync_snapshot derives the
 * manifest from the bytes of the two artifacts, then hashes the manifest's own text, so a later
 * change to the manifest must renew both text and hash, as place_in_fresh_folder does. For a
 * remote snapshot, parse_manifest_json settles the shape, check_remote_manifest the format and
 * versions, check_artifact_download_size the declared size and verify_sync_artifact the received
 * bytes. The codecs at the end fix the manifest's keys for both reading and writing.
 */
#include "services/cloud_sync/snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "clients/registry.h"
#include "core/codec/json.h"
#include "core/text/random.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "database/sql_dump.h"
#include "database/sync_notify.h"
#include "network/hmac.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/cloud_sync/skills_archive.h"
#include "services/skill/store.h"

namespace quvix::services::cloud_sync {

namespace fs = std::filesystem;

namespace {

// These are the code points with Unicode's White_Space property. The zero-width space U+200B is
// not among them, so it stays inside a device name.
bool is_unicode_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes one UTF-8 scalar at `i` (the input is valid UTF-8).
char32_t next_scalar(std::string_view s, std::size_t& i) {
    // The lead byte alone gives the length and no bound is checked, so text must pass
    // is_valid_utf8 before it gets here. For "é", bytes C3 A9: C3 is below E0, so the length is 2;
    // C3 & 1F is 3, and 3 shifted by six bits with 29 from the second byte gives E9.
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

// The time is written with a numeric offset: a text ending in "05Z" comes out ending in
// "05+00:00".
std::string manifest_time_now() {
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    std::string text = core::text::format_rfc3339_utc(now);
    if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
    return text;
}

AppError manifest_parse_error(std::string_view what) {
    return AppError::message(fmt::format("manifest.json: {}", what));
}

// The first 8 bytes of a digest for the message; the whole text when shorter or when the
// cut would split a character.
std::string digest_prefix(std::string_view d) {
    if (d.size() <= 8) return std::string(d);
    // d[8] exists because shorter texts have already returned. Top bits 10 mark a UTF-8
    // continuation byte, so a cut in front of it would leave half a character in the message.
    const auto next = static_cast<unsigned char>(d[8]);
    if ((next & 0xC0) == 0x80) return std::string(d);
    return std::string(d.substr(0, 8));
}

} // namespace

std::string sha256_hex(std::string_view bytes) { return network::sha256_hex(bytes); }

// Splits the text at white space and joins the words with single spaces, so "  My\tPC\n" becomes
// "My PC". Gives nothing for invalid UTF-8 or when no word is left, which lets detect_device_name
// move on to its next source.
std::optional<std::string> normalize_device_name(std::string_view raw) {
    if (!core::text::is_valid_utf8(raw)) return std::nullopt;
    std::vector<std::string> pieces;
    std::string current;
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t start = i;
        const char32_t c = next_scalar(raw, i);
        // White space must be tested before control characters, because tab and newline are both.
        // The other way round, "My\tPC" would become "MyPC".
        if (is_unicode_space(c)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
            continue;
        }
        // A control character is dropped without ending the word: "a", U+0001, "b" gives "ab".
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        current.append(raw.substr(start, i - start));
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    if (pieces.empty()) return std::nullopt;
    std::string joined = fmt::format("{}", fmt::join(pieces, " "));
    // At most 64 characters, counted as scalars.
    std::size_t pos = 0, count = 0;
    // Stepping by whole scalars keeps the cut off the middle of a character. The limit is 64
    // characters, not bytes, so the result can be up to 256 bytes long.
    while (pos < joined.size() && count < 64) {
        next_scalar(joined, pos);
        ++count;
    }
    joined.resize(pos);
    return joined;
}

std::string detect_device_name() {
    // The first variable that still holds a name after normalizing wins; one that is unset or only
    // white space passes on to the next.
    for (const char* var : {"QUVIX_DEVICE_NAME", "COMPUTERNAME", "HOSTNAME"}) {
        auto value = platform::env_var_strict(var);
        if (!value) continue;
        if (auto name = normalize_device_name(*value)) return *name;
    }
    // The timeout matters because build_sync_snapshot calls this while it holds the skills read
    // lock, so a hanging program would also hold up whoever waits to write. The newline after the
    // host name is removed by normalize_device_name.
    platform::SpawnOptions opts;
    opts.program = "hostname";
    opts.timeout = std::chrono::seconds(5);
    opts.max_output_bytes = 4096;
    if (auto out = platform::run_process(opts); out && out->success() && core::text::is_valid_utf8(out->stdout_data))
        if (auto name = normalize_device_name(out->stdout_data)) return *name;
    return "Unknown Device";
}

// The map iterates in key order, so the id does not depend on the order of insertion. Artifacts a
// and b with digests x and y are hashed as "a:x|b:y"; sizes do not enter. A change to this text
// form changes the ids, and those already recorded would no longer match.
std::string snapshot_id_of(const std::map<std::string, ArtifactMeta>& artifacts) {
    std::string text;
    for (const auto& [name, meta] : artifacts) {
        if (!text.empty()) text += '|';
        text += name + ":" + meta.sha256;
    }
    return sha256_hex(text);
}

// Without a slash, backslash or colon in the allowed set, the name stays a single path level. "."
// and ".." consist of allowed characters and so need their own test.
bool is_valid_artifact_folder(std::string_view folder) {
    if (folder.empty() || folder.size() > 100 || folder == "." || folder == "..") return false;
    return std::ranges::all_of(folder, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

// A manifest without a folder has its artifacts directly beside it. With the folder "f", artifact
// "a" is found at "f/a".
std::string artifact_location(const SyncManifest& m, std::string_view artifact) {
    if (!m.artifactFolder) return std::string(artifact);
    return *m.artifactFolder + "/" + std::string(artifact);
}

// Accepts just the form that place_in_fresh_folder makes: the prefix and 24 lowercase hex digits,
// 33 characters in all. It is narrower than is_valid_artifact_folder, which also takes other plain
// names. Change the generated form and this test together.
bool is_snapshot_folder_name(std::string_view folder) {
    constexpr std::string_view kPrefix = "snapshot-";
    if (folder.size() != kPrefix.size() + 24 || !folder.starts_with(kPrefix)) return false;
    return std::ranges::all_of(folder.substr(kPrefix.size()),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_snapshot_folder_file(std::string_view name) {
    return name == kDbArtifact || name == kSkillsArtifact || name == "manifest.json";
}

// Call this once createdAt, snapshotId and the other manifest fields are set, since a field
// changed afterwards would be missing from the text and the hash. The snapshotId stays as it was:
// equal content keeps its id while the manifest hash differs per upload.
void place_in_fresh_folder(SyncSnapshot& snap) {
    // Unique per upload, even for the same content uploaded twice: the folder a published
    // manifest names is never written again.
    const std::string salt = core::text::unique_random_hex(8);
    const std::string tag = sha256_hex(snap.manifest.createdAt + "|" + snap.manifest.snapshotId + "|" + salt);
    // The tag is cut to the 24 digits that is_snapshot_folder_name expects.
    snap.manifest.artifactFolder = "snapshot-" + tag.substr(0, 24);
    // The order counts: the text must already contain the folder, and the hash covers the finished
    // text.
    snap.manifest_json = write_manifest_json(snap.manifest);
    snap.manifest_hash = sha256_hex(snap.manifest_json);
}

// Newest first: the hash of the replaced manifest, then the ones it listed itself. Publishing over
// B, which lists A, gives B, A. At the limit the oldest fall off, and a device that last synced
// one of those is no longer recognized by manifest_descends_from.
std::vector<std::string> previous_manifests_over(const std::optional<std::pair<std::string, SyncManifest>>& replaced) {
    std::vector<std::string> out;
    if (!replaced) return out;
    out.push_back(replaced->first);
    if (const auto& before = replaced->second.previousManifests)
        for (const auto& hash : *before) {
            if (out.size() >= kMaxPreviousManifests) break;
            out.push_back(hash);
        }
    return out;
}

// A manifest counts as descending from itself. Without a list of previous manifests the answer is
// no, so a caller that wants to treat such older manifests differently must test for them first,
// as judge_device_sync does.
bool manifest_descends_from(std::string_view remote_hash, const SyncManifest& remote, std::string_view manifest_hash) {
    if (remote_hash == manifest_hash) return true;
    if (!remote.previousManifests) return false;
    return std::ranges::find(*remote.previousManifests, manifest_hash) != remote.previousManifests->end();
}

// The manifest hash is taken over exactly this text, so even a different indentation gives a
// different hash for the same manifest.
std::string write_manifest_json(const SyncManifest& m) { return core::codec::Codec<SyncManifest>::write(m).dump(2); }

namespace {

// A manifest is three levels deep (the record, its artifacts, one artifact); room is left for
// fields a later version adds, not for a text built to make the reader work.
constexpr std::size_t kMaxManifestNesting = 16;

// The deepest nesting of arrays and objects, in one pass over the text; strings are skipped.
// It stops counting once past `limit`.
std::size_t nesting_of(std::string_view text, std::size_t limit) {
    // For {"a":[1]} the result is 2. Malformed text is not refused here; that is left to the
    // parser.
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so an escaped quote does not end the string. In a
            // string holding an escaped backslash, the second backslash is skipped and the quote
            // after it does end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) return deepest;
        } else if ((c == '}' || c == ']') && depth > 0) {
            // The depth is unsigned; the test above keeps a surplus closing bracket from wrapping
            // it round to a huge value.
            --depth;
        }
    }
    return deepest;
}

// Finds a key given twice in one object, in one pass: the keys of each open object, innermost
// last, so that each key costs one lookup. (The library's parse with a callback would do the
// same but takes time quadratic in the number of values of a large array.)
class RepeatedKeyFinder final : public nlohmann::json_sax<Json> {
  public:
    // Set by key() and read by parse_manifest_json once the pass has ended.
    bool found = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        m_open.emplace_back();
        return true;
    }
    // A failed insert means this object already has the key; returning false then stops the
    // parser. Each open object has its own set, so {"a":{"a":1}} passes and {"a":1,"a":2} does
    // not.
    bool key(string_t& k) override {
        if (!m_open.empty() && !m_open.back().insert(k).second) found = true;
        return !found;
    }
    bool end_object() override {
        if (!m_open.empty()) m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Ends the pass without throwing and leaves `found` as it is, so that Json::parse reports the
    // syntax error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  private:
    // Grows and shrinks with the open objects only; arrays have no keys and add no level.
    std::vector<std::set<std::string>> m_open;
};

} // namespace

// The nesting scan comes first, so neither parser pass meets text deeper than the limit. Success
// means a well-formed manifest, not a compatible one: format and versions are left to
// check_remote_manifest.
Result<SyncManifest> parse_manifest_json(std::string_view text) {
    if (nesting_of(text, kMaxManifestNesting) > kMaxManifestNesting)
        return manifest_parse_error(fmt::format("nested deeper than {} levels", kMaxManifestNesting));
    // A key given twice is refused: the reader would otherwise keep one of them silently.
    bool duplicate = false;
    Json root;
    try {
        RepeatedKeyFinder finder;
        // The return value is not needed: false stands for a repeated key, which `found` records,
        // or for bad syntax, on which Json::parse below throws with the text for the message.
        Json::sax_parse(text, &finder);
        duplicate = finder.found;
        if (!duplicate) root = Json::parse(text);
    } catch (const std::exception& e) {
        return manifest_parse_error(e.what());
    }
    if (duplicate) return manifest_parse_error("duplicate key");
    // The record form: its array form too, only dbCompatVersion optional, the integers in range.
    auto manifest = core::codec::Codec<SyncManifest>::read(root);
    if (!manifest) return manifest_parse_error(manifest.error().message);
    // artifact_location puts this name into a path, so a name with separators or ".." must not get
    // past this point.
    if (manifest->artifactFolder && !is_valid_artifact_folder(*manifest->artifactFolder))
        return manifest_parse_error("artifactFolder is not a plain folder name");
    // Digests only: the list is compared with what this device recorded, never used as a name.
    if (auto& previous = manifest->previousManifests) {
        // The list is cut in place before the digests are checked, so a bad value beyond the limit
        // is dropped and does not refuse the manifest. An empty list passes.
        if (previous->size() > kMaxPreviousManifests) previous->resize(kMaxPreviousManifests);
        const bool digests = std::ranges::all_of(*previous, [](const std::string& h) {
            return h.size() == 64 &&
                   std::ranges::all_of(h, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        });
        if (!digests) return manifest_parse_error("previousManifests holds a value that is not a manifest digest");
    }
    return std::move(*manifest);
}

// Gives a callback that looks up the sign-in members of one app type. An unknown type, or a client
// without a live provider part, yields an empty list, not an error.
database::CardSignInMembers card_sign_in_members() {
    return [](std::string_view app_type) -> std::vector<std::string> {
        auto app = parse_app_type(app_type);
        if (!app) return {};
        const clients::ProviderLive* live = clients::client_module(*app).provider_live();
        if (!live) return {};
        auto members = live->sign_in_members();
        return {members.begin(), members.end()};
    };
}

// The read lock is taken before the export and held until the return, so no writer of the skills
// state can get in between the database dump and the archive. write_skills_zip requires that lock
// as well. The manifest leaves here without an artifact folder; place_in_fresh_folder adds one and
// renews text and hash.
Result<SyncSnapshot> build_sync_snapshot(database::DatabaseHandle& db) {
    auto skills_lock = skill::lock_skills_state_read();
    SyncSnapshot snap;
    snap.db_sql = TRY(database::export_database_sql_for_sync(db, card_sign_in_members()));
    // Checked before the archive is written, so an oversized dump fails without that work.
    TRY_VOID(check_artifact_download_size(kDbArtifact, snap.db_sql.size()));
    auto work = TRY(SyncWorkDir::create("创建快照临时目录失败", "Failed to create temporary directory for snapshot"));
    const fs::path zip_path = work.path() / "skills.zip";
    TRY_VOID(write_skills_zip(zip_path));
    {
        // An archive no device could download is refused before it is read into memory.
        std::error_code ec;
        const auto zip_size = fs::file_size(zip_path, ec);
        // A failure to read the size is not reported here; opening the file below is what decides.
        if (!ec) TRY_VOID(check_artifact_download_size(kSkillsArtifact, zip_size));
        std::ifstream in(zip_path, std::ios::binary);
        if (!in) return app_error_io(core::text::path_to_utf8(zip_path), IoError::custom("cannot open file"));
        snap.skills_zip.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return app_error_io(core::text::path_to_utf8(zip_path), IoError::custom("read failed"));
    }
    SyncManifest& m = snap.manifest;
    m.format = std::string(kSyncFormat);
    m.version = kSyncProtocolVersion;
    m.dbCompatVersion = kDbCompatVersion;
    // Digest and size come from the same bytes in memory that the snapshot carries, so
    // verify_sync_artifact can compare both after a download.
    m.artifacts[std::string(kDbArtifact)] = ArtifactMeta{sha256_hex(snap.db_sql), snap.db_sql.size()};
    m.artifacts[std::string(kSkillsArtifact)] = ArtifactMeta{sha256_hex(snap.skills_zip), snap.skills_zip.size()};
    // Needs both artifacts in the map, since the id is made from their digests.
    m.snapshotId = snapshot_id_of(m.artifacts);
    m.deviceName = detect_device_name();
    m.createdAt = manifest_time_now();
    // Comes after the last field is set, because the hash must cover the whole manifest.
    snap.manifest_json = write_manifest_json(m);
    snap.manifest_hash = sha256_hex(snap.manifest_json);
    return snap;
}

// Identifies the local content by hashing what sql_dump_body returns instead of the whole dump. It
// is therefore not interchangeable with the manifest's snapshotId, which covers the full SQL text.
std::string local_state_id(const SyncSnapshot& snap) {
    const std::string_view body = database::sql_dump_body(snap.db_sql);
    std::map<std::string, ArtifactMeta> content;
    content[std::string(kDbArtifact)] = ArtifactMeta{sha256_hex(body), body.size()};
    content[std::string(kSkillsArtifact)] = ArtifactMeta{sha256_hex(snap.skills_zip), snap.skills_zip.size()};
    return snapshot_id_of(content);
}

// Say this device last synced A and the remote is now C, listing B and A. The remote is not seen
// yet, but it contains A, so local changes are found by comparing the current id with the one
// recorded at that sync. If C listed only B, the last sync would count as left out, and that alone
// sets local_changes.
DeviceSyncView judge_device_sync(std::string_view remote_manifest_hash, const SyncManifest& remote,
                                 const settings::WebDavSyncStatus& status, std::string_view local_snapshot_id) {
    DeviceSyncView view;
    // A pending hash belongs to a publication whose answer was not received. Finding it on the
    // remote shows that the upload did arrive.
    const bool own_pending = status.pending_manifest_hash && *status.pending_manifest_hash == remote_manifest_hash;
    view.remote_seen =
        own_pending || (status.last_remote_manifest_hash && *status.last_remote_manifest_hash == remote_manifest_hash);
    // The sync of this device's that the remote snapshot holds: the one it is, or one it was
    // published over. The publication whose answer was lost is the later of the two.
    auto holds = [&](const std::optional<std::string>& hash) {
        if (!hash) return false;
        // An older version names no previous manifests: its snapshot counts as made from
        // whatever this device last synced, as before.
        if (!remote.previousManifests) return true;
        return manifest_descends_from(remote_manifest_hash, remote, *hash);
    };
    // Two kinds of absence are kept apart: a null pointer means the remote holds no sync of this
    // device, while a pointer to an empty optional means it does but no local id was recorded. The
    // second case reports no local changes.
    const std::optional<std::string>* synced_id = nullptr;
    // The pending publication is tried first because it is the later one. The explicit test for
    // previousManifests is needed since holds() says yes to any hash when the list is absent,
    // which would count an unconfirmed upload as arrived without evidence.
    if (own_pending ||
        (status.pending_manifest_hash && remote.previousManifests && holds(status.pending_manifest_hash)))
        synced_id = &status.pending_local_snapshot_id;
    else if (holds(status.last_remote_manifest_hash))
        synced_id = &status.last_local_snapshot_id;
    if (synced_id) {
        view.local_changes = *synced_id && **synced_id != local_snapshot_id;
        return view;
    }
    // Made without this device's last sync: what this device then held may be missing from it.
    view.last_sync_left_out = status.last_local_snapshot_id.has_value();
    // A device with no recorded sync has nothing that could be left out, so both flags stay false.
    view.local_changes = view.last_sync_left_out;
    return view;
}

// True means that this device has not changed since its last sync. It asks only that a remote hash
// was recorded and does not look at the remote's present state.
bool local_state_already_synced(const settings::WebDavSyncStatus& status, std::string_view local_snapshot_id) {
    // An unconfirmed publish may have left the remote on another state than the one synced.
    if (status.pending_manifest_hash) return false;
    return status.last_remote_manifest_hash && status.last_local_snapshot_id &&
           *status.last_local_snapshot_id == local_snapshot_id;
}

// In the current layout the database version must be present and equal to the local one. In the
// legacy layout older versions pass too: with local version N, N and below are accepted and N+1 is
// refused.
Result<void> check_remote_manifest(const SyncManifest& m, bool legacy_layout) {
    if (m.format != kSyncFormat)
        return app_error_localized("sync.manifest_format_incompatible",
                                   fmt::format("远端 manifest 格式不兼容: {}", m.format),
                                   fmt::format("Remote manifest format is incompatible: {}", m.format));
    if (m.version != kSyncProtocolVersion)
        return app_error_localized(
            "sync.manifest_version_incompatible",
            fmt::format("远端 manifest 协议版本不兼容: v{} (本地 v{})", m.version, kSyncProtocolVersion),
            fmt::format("Remote manifest protocol version is incompatible: v{} (local v{})", m.version,
                        kSyncProtocolVersion));
    if (!legacy_layout) {
        if (!m.dbCompatVersion)
            return app_error_localized("sync.manifest_db_version_missing", "远端 manifest 缺少数据库兼容版本",
                                       "Remote manifest is missing the database compatibility version.");
        if (*m.dbCompatVersion != kDbCompatVersion)
            return app_error_localized(
                "sync.manifest_db_version_incompatible",
                fmt::format("远端数据库快照版本不兼容: db-v{} (本地 db-v{})", *m.dbCompatVersion, kDbCompatVersion),
                fmt::format("Remote database snapshot version is incompatible: db-v{} (local db-v{})",
                            *m.dbCompatVersion, kDbCompatVersion));
        return {};
    }
    // A legacy manifest may lack the version and is then taken as kLegacyDbCompatVersion.
    const std::uint32_t remote = m.dbCompatVersion.value_or(kLegacyDbCompatVersion);
    if (remote > kDbCompatVersion)
        return app_error_localized(
            "sync.manifest_db_version_incompatible",
            fmt::format("远端数据库快照版本不兼容: db-v{} (本地最高支持 db-v{})", remote, kDbCompatVersion),
            fmt::format("Remote database snapshot version is incompatible: db-v{} (local supports up to db-v{})",
                        remote, kDbCompatVersion));
    return {};
}

// A size of exactly kMaxArtifactBytes still passes. build_sync_snapshot applies the same limit
// before an upload, so a device does not publish what others would refuse. The 512 in the messages
// is a literal and has to follow the constant.
Result<void> check_artifact_download_size(std::string_view name, std::uint64_t declared) {
    if (declared > kMaxArtifactBytes)
        return app_error_localized("sync.artifact_too_large",
                                   fmt::format("artifact {} 超过下载上限（{} MB）", name, 512),
                                   fmt::format("Artifact {} exceeds download limit ({} MB)", name, 512));
    return {};
}

// The size is compared first because it costs nothing, and a cut-off download then gets the
// clearer message before any hashing. The digests are compared as exact text.
Result<void> verify_sync_artifact(std::string_view bytes, std::string_view name, const ArtifactMeta& meta) {
    if (bytes.size() != meta.size)
        return app_error_localized(
            "sync.artifact_size_mismatch",
            fmt::format("artifact {} 大小不匹配 (expected: {}, got: {})", name, meta.size, bytes.size()),
            fmt::format("Artifact {} size mismatch (expected: {}, got: {})", name, meta.size, bytes.size()));
    const std::string actual = sha256_hex(bytes);
    if (actual != meta.sha256)
        return app_error_localized("sync.artifact_hash_mismatch",
                                   fmt::format("artifact {} SHA256 校验失败 (expected: {}..., got: {}...)", name,
                                               digest_prefix(meta.sha256), digest_prefix(actual)),
                                   fmt::format("Artifact {} SHA256 verification failed (expected: {}..., got: {}...)",
                                               name, digest_prefix(meta.sha256), digest_prefix(actual)));
    return {};
}

} // namespace quvix::services::cloud_sync

namespace quvix::core::codec {

// Built on the first call and kept for the life of the program, so the reference stays valid; C++
// makes this first initialization safe across threads.
const RecordCodec<services::cloud_sync::ArtifactMeta>& artifact_meta_codec() {
    static const RecordCodec<services::cloud_sync::ArtifactMeta> codec = [] {
        using R = services::cloud_sync::ArtifactMeta;
        RecordCodec<R> c("ArtifactMeta");
        c.required("sha256", &R::sha256).required("size", &R::size);
        return c;
    }();
    return codec;
}

// The strings are the keys in manifest.json, so renaming one breaks the exchange with devices that
// use the old key. The three defaulted fields may be missing when read and, when empty, are left
// out when written; a missing required field fails the read, which parse_manifest_json turns into
// its own error.
const RecordCodec<services::cloud_sync::SyncManifest>& sync_manifest_codec() {
    static const RecordCodec<services::cloud_sync::SyncManifest> codec = [] {
        using R = services::cloud_sync::SyncManifest;
        RecordCodec<R> c("SyncManifest");
        c.required("format", &R::format)
            .required("version", &R::version)
            .defaulted("dbCompatVersion", &R::dbCompatVersion, std::optional<std::uint32_t>{}, Omit::IfNone)
            .required("deviceName", &R::deviceName)
            .required("createdAt", &R::createdAt)
            .required("artifacts", &R::artifacts)
            .required("snapshotId", &R::snapshotId)
            .defaulted("artifactFolder", &R::artifactFolder, std::optional<std::string>{}, Omit::IfNone)
            .defaulted("previousManifests", &R::previousManifests, std::optional<std::vector<std::string>>{},
                       Omit::IfNone);
        return c;
    }();
    return codec;
}

} // namespace quvix::core::codec
