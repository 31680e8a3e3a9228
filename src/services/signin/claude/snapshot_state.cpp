#include "services/signin/claude/snapshot_state.h"

#include <functional>
#include <memory>
#include <mutex>

#include "clients/claude/accounts/signin_files.h"
#include "core/text/unicode.h"
#include "services/signin/store_file.h"

namespace quvix::services::signin::claude {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kStepNames[] = {"parked", "committed", "done"};

std::mutex& snapshot_state_mutex() {
    static std::mutex lock;
    return lock;
}

SignInStoreFile& snapshot_store_file(const fs::path& data_dir) {
    static std::mutex files_lock;
    static std::map<fs::path, std::unique_ptr<SignInStoreFile>> files;
    std::lock_guard lock(files_lock);
    const fs::path path = claude_account_snapshot_path(data_dir);
    auto& slot = files[path];
    if (!slot) slot = std::make_unique<SignInStoreFile>(path, "quvix_lib::services::claude_account", "[ClaudeAccount]");
    return *slot;
}

const std::string* string_member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// Absent or null: none; a string: it; anything else is a malformed journal.
bool optional_string_member(const Json& object, std::string_view key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::optional<Journal> parse_journal(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Journal j;
    const auto* target = string_member(value, "target");
    const auto* target_dir = string_member(value, "targetDir");
    const auto* target_account = string_member(value, "targetAccount");
    const auto* step = string_member(value, "step");
    if (!target || !target_dir || !target_account || !step) return std::nullopt;
    j.target = *target;
    j.target_dir = fs::path(std::u8string(target_dir->begin(), target_dir->end()));
    j.target_account = *target_account;
    if (!optional_string_member(value, "targetOrg", j.target_org) ||
        !optional_string_member(value, "beforeAccount", j.before_account) ||
        !optional_string_member(value, "beforeOwner", j.before_owner))
        return std::nullopt;
    bool known = false;
    for (std::size_t i = 0; i < std::size(kStepNames); ++i)
        if (*step == kStepNames[i]) {
            j.step = static_cast<ClaudeSwitchStep>(i);
            known = true;
        }
    if (!known) return std::nullopt;
    return j;
}

Json journal_json(const Journal& j) {
    Json out = Json::object();
    out["target"] = j.target;
    out["targetDir"] = core::text::path_to_text(j.target_dir);
    if (j.target_org) out["targetOrg"] = *j.target_org;
    out["targetAccount"] = j.target_account;
    out["beforeAccount"] = j.before_account ? Json(*j.before_account) : Json(nullptr);
    if (j.before_owner) out["beforeOwner"] = *j.before_owner;
    out["step"] = std::string(kStepNames[static_cast<std::size_t>(j.step)]);
    return out;
}

std::pair<ClaudeAccountSnapshotState, std::optional<std::string>> load_snapshot(SignInStoreFile& file) {
    auto loaded = file.read();
    if (!loaded) return {{}, loaded.error().display()};
    if (loaded->kind == SignInStoreFile::Loaded::Kind::Missing) return {{}, std::nullopt};
    auto parsed = parse_json(loaded->text);
    if (!parsed) return {{}, std::string("not JSON")};
    auto state = parse_claude_account_snapshot(*parsed);
    if (!state) return {{}, std::string("not a snapshot state")};
    return {std::move(*state), std::nullopt};
}

Result<ClaudeAccountSnapshotState> update_snapshot(const fs::path& data_dir,
                                                   const std::function<void(ClaudeAccountSnapshotState&)>& change) {
    std::lock_guard lock(snapshot_state_mutex());
    SignInStoreFile& file = snapshot_store_file(data_dir);
    auto [state, fault] = load_snapshot(file);
    if (fault && !file.set_aside(*fault))
        return AppError::message("切换记录文件 " + core::text::path_to_text(file.path()) +
                                 " 已损坏且无法移开，重启应用前不会修改它");
    change(state);
    TRY_VOID(file.save(to_json_pretty(write_claude_account_snapshot_json(state))));
    // The switch takes its next step only once this one is on disk as written.
    auto [back, back_fault] = load_snapshot(file);
    if (back_fault || back != state)
        return AppError::message("切换记录文件 " + core::text::path_to_text(file.path()) + " 写入后读回不一致");
    return state;
}

} // namespace

fs::path claude_account_snapshot_path(const fs::path& data_dir) { return data_dir / "claude-account-snapshot.json"; }

std::optional<ClaudeAccountSnapshotState> parse_claude_account_snapshot(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    ClaudeAccountSnapshotState state;
    if (auto it = value.find("journal"); it != value.end() && !it->is_null()) {
        state.journal = parse_journal(*it);
        if (!state.journal) return std::nullopt;
    }
    if (auto it = value.find("loginExpiry"); it != value.end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        for (auto e = it->begin(); e != it->end(); ++e) {
            if (!e.value().is_number_integer()) return std::nullopt;
            state.login_expiry[e.key()] = e.value().get<std::int64_t>();
        }
    }
    return state;
}

Json write_claude_account_snapshot_json(const ClaudeAccountSnapshotState& state) {
    Json out = Json::object();
    if (state.journal) out["journal"] = journal_json(*state.journal);
    if (!state.login_expiry.empty()) {
        Json expiry = Json::object();
        for (const auto& [key, ms] : state.login_expiry) expiry[key] = ms;
        out["loginExpiry"] = std::move(expiry);
    }
    return out;
}

ClaudeAccountSnapshotState read_claude_account_snapshot(const fs::path& data_dir) {
    return load_snapshot(snapshot_store_file(data_dir)).first;
}

Result<void> write_claude_account_snapshot(const fs::path& data_dir, const ClaudeAccountSnapshotState& state) {
    std::lock_guard lock(snapshot_state_mutex());
    return snapshot_store_file(data_dir).save(to_json_pretty(write_claude_account_snapshot_json(state)));
}

Result<BeganJournal> begin_claude_switch_journal(const fs::path& data_dir, const Journal& journal) {
    std::optional<Journal> replaced;
    auto state = TRY(update_snapshot(data_dir, [&](ClaudeAccountSnapshotState& s) {
        if (s.journal && s.journal->step == ClaudeSwitchStep::Done) replaced = s.journal;
        s.journal = journal;
    }));
    return BeganJournal{std::move(state), std::move(replaced)};
}

Result<ClaudeAccountSnapshotState> set_claude_switch_journal(const fs::path& data_dir,
                                                             const std::optional<Journal>& journal) {
    return update_snapshot(data_dir, [&](ClaudeAccountSnapshotState& s) { s.journal = journal; });
}

Result<ClaudeAccountSnapshotState> mark_claude_switch_committed(const fs::path& data_dir) {
    return update_snapshot(data_dir, [](ClaudeAccountSnapshotState& s) {
        if (s.journal) s.journal->step = ClaudeSwitchStep::Committed;
    });
}

Result<ClaudeAccountSnapshotState> finish_claude_switch_journal(const fs::path& data_dir, const Journal& journal) {
    return update_snapshot(data_dir, [&](ClaudeAccountSnapshotState& s) {
        s.journal = journal;
        s.journal->step = ClaudeSwitchStep::Done;
    });
}

Result<ClaudeAccountSnapshotState> clear_claude_switch_journal(const fs::path& data_dir) {
    return update_snapshot(data_dir, [](ClaudeAccountSnapshotState& s) { s.journal.reset(); });
}

Result<ClaudeAccountSnapshotState> drop_done_claude_switch_journal(const fs::path& data_dir) {
    return update_snapshot(data_dir, [](ClaudeAccountSnapshotState& s) {
        if (s.journal && s.journal->step == ClaudeSwitchStep::Done) s.journal.reset();
    });
}

Result<ClaudeAccountSnapshotState> update_claude_login_expiry(const fs::path& data_dir, const std::string& key,
                                                              const Json& signin) {
    const auto expiry = clients::claude::accounts::claude_refresh_token_expiry_ms(signin);
    return update_snapshot(data_dir, [&](ClaudeAccountSnapshotState& s) {
        if (expiry)
            s.login_expiry[key] = *expiry;
        else
            s.login_expiry.erase(key);
    });
}

Result<ClaudeAccountSnapshotState> remove_claude_login_expiry(const fs::path& data_dir, const std::string& key) {
    return update_snapshot(data_dir, [&](ClaudeAccountSnapshotState& s) { s.login_expiry.erase(key); });
}

Result<ClaudeAccountSnapshotState> clear_claude_login_expiries(const fs::path& data_dir) {
    return update_snapshot(data_dir, [](ClaudeAccountSnapshotState& s) { s.login_expiry.clear(); });
}

} // namespace quvix::services::signin::claude
