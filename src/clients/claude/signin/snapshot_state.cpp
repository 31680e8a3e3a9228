#include "clients/claude/signin/snapshot_state.h"

#include <functional>
#include <memory>
#include <mutex>

#include "clients/claude/accounts/signin_files.h"
#include "clients/shared/signin/store_file.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude::signin {

using clients::shared::signin::SignInStoreFile;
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

const core::codec::EnumCodec<ClaudeSwitchStep>& switch_step_codec() {
    static const core::codec::EnumCodec<ClaudeSwitchStep> c({{ClaudeSwitchStep::Parked, kStepNames[0], {}},
                                                             {ClaudeSwitchStep::Committed, kStepNames[1], {}},
                                                             {ClaudeSwitchStep::Done, kStepNames[2], {}}});
    return c;
}

const core::codec::RecordCodec<Journal>& journal_codec() {
    using core::codec::Omit;
    using core::codec::Presence;
    static const core::codec::RecordCodec<Journal> c = [] {
        core::codec::RecordCodec<Journal> rc("Journal");
        rc.required("target", &Journal::target)
            .custom(
                "targetDir", Presence::Required,
                [](Journal& j, const Json& v) -> std::optional<core::codec::ReadError> {
                    auto text = core::codec::Codec<std::string>::read(v);
                    if (!text) return std::move(text).error();
                    j.target_dir = core::text::path_from_text(*text);
                    return std::nullopt;
                },
                // The path's own bytes: one that is not UTF-8 fails the write (see
                // claude_account_snapshot_text) instead of being written changed.
                [](const Journal& j) -> std::optional<Json> {
                    const auto bytes = j.target_dir.u8string();
                    return Json(std::string(bytes.begin(), bytes.end()));
                })
            // The two fields written only when set also default when an array form ends
            // before them; `beforeAccount`, always written, does not.
            .defaulted("targetOrg", &Journal::target_org, std::optional<std::string>(), Omit::IfNone)
            .required("targetAccount", &Journal::target_account)
            .optional("beforeAccount", &Journal::before_account)
            .defaulted("beforeOwner", &Journal::before_owner, std::optional<std::string>(), Omit::IfNone)
            .custom(
                "step", Presence::Required,
                [](Journal& j, const Json& v) -> std::optional<core::codec::ReadError> {
                    auto step = switch_step_codec().read(v);
                    if (!step) return std::move(step).error();
                    j.step = *step;
                    return std::nullopt;
                },
                [](const Journal& j) -> std::optional<Json> { return switch_step_codec().write(j.step); });
        return rc;
    }();
    return c;
}

const core::codec::RecordCodec<ClaudeAccountSnapshotState>& snapshot_codec() {
    using core::codec::Omit;
    using core::codec::Presence;
    static const core::codec::RecordCodec<ClaudeAccountSnapshotState> c = [] {
        core::codec::RecordCodec<ClaudeAccountSnapshotState> rc("State");
        rc.custom(
              "journal", Presence::Defaulted,
              [](ClaudeAccountSnapshotState& s, const Json& v) -> std::optional<core::codec::ReadError> {
                  if (v.is_null()) {
                      s.journal.reset();
                      return std::nullopt;
                  }
                  auto journal = journal_codec().read(v);
                  if (!journal) return std::move(journal).error();
                  s.journal = std::move(*journal);
                  return std::nullopt;
              },
              [](const ClaudeAccountSnapshotState& s) -> std::optional<Json> {
                  if (!s.journal) return std::nullopt;
                  return journal_codec().write(*s.journal);
              },
              [](ClaudeAccountSnapshotState& s) { s.journal.reset(); })
            .defaulted("loginExpiry", &ClaudeAccountSnapshotState::login_expiry, {}, Omit::IfEmpty);
        return rc;
    }();
    return c;
}

std::pair<ClaudeAccountSnapshotState, std::optional<std::string>> load_snapshot(SignInStoreFile& file) {
    auto loaded = file.read();
    if (!loaded) return {{}, loaded.error().display()};
    if (loaded->kind == SignInStoreFile::Loaded::Kind::Missing) return {{}, std::nullopt};
    auto state = parse_claude_account_snapshot_text(loaded->text);
    if (!state) return {{}, state.error()};
    return {std::move(*state), std::nullopt};
}

// `change` answers whether it changed anything worth writing; when not, the file stays as it is.
Result<ClaudeAccountSnapshotState> update_snapshot_if(const fs::path& data_dir,
                                                      const std::function<bool(ClaudeAccountSnapshotState&)>& change) {
    std::lock_guard lock(snapshot_state_mutex());
    SignInStoreFile& file = snapshot_store_file(data_dir);
    auto [state, fault] = load_snapshot(file);
    if (fault && !file.set_aside(*fault))
        return AppError::message("切换记录文件 " + core::text::path_to_text(file.path()) +
                                 " 已损坏且无法移开，重启应用前不会修改它");
    if (!change(state)) return state;
    TRY_VOID(file.save(TRY(claude_account_snapshot_text(state))));
    // The switch takes its next step only once this one is on disk as written.
    auto [back, back_fault] = load_snapshot(file);
    if (back_fault || back != state)
        return AppError::message("切换记录文件 " + core::text::path_to_text(file.path()) + " 写入后读回不一致");
    return state;
}

Result<ClaudeAccountSnapshotState> update_snapshot(const fs::path& data_dir,
                                                   const std::function<void(ClaudeAccountSnapshotState&)>& change) {
    return update_snapshot_if(data_dir, [&](ClaudeAccountSnapshotState& s) {
        change(s);
        return true;
    });
}

} // namespace

fs::path claude_account_snapshot_path(const fs::path& data_dir) { return data_dir / "claude-account-snapshot.json"; }

std::expected<ClaudeAccountSnapshotState, std::string> parse_claude_account_snapshot_text(std::string_view text) {
    auto state = core::codec::read_record_from_text(text, snapshot_codec());
    if (!state) return std::unexpected(state.error().text());
    return std::move(*state);
}

Json write_claude_account_snapshot_json(const ClaudeAccountSnapshotState& state) {
    return snapshot_codec().write(state);
}

Result<std::string> claude_account_snapshot_text(const ClaudeAccountSnapshotState& state) {
    if (state.journal) {
        bool utf8 = false;
        try {
            const auto bytes = state.journal->target_dir.u8string();
            utf8 =
                core::text::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        } catch (const std::exception&) {
            // a Windows path holding half of a surrogate pair has no UTF-8 form
        }
        if (!utf8) return AppError::json_serialize(JsonError{"path contains invalid UTF-8 characters"});
    }
    return to_json_pretty(write_claude_account_snapshot_json(state));
}

ClaudeAccountSnapshotState read_claude_account_snapshot(const fs::path& data_dir) {
    return load_snapshot(snapshot_store_file(data_dir)).first;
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
    // Nothing finished to clear (no file, one that does not read, no journal, a switch still
    // under way): the file is left exactly as it is, not created and not set aside.
    auto current = read_claude_account_snapshot(data_dir);
    if (!current.journal || current.journal->step != ClaudeSwitchStep::Done) return current;
    return update_snapshot_if(data_dir, [](ClaudeAccountSnapshotState& s) {
        // Read again under the lock: a switch that began a new journal since the read above
        // keeps it, and the file is not written at all.
        if (!s.journal || s.journal->step != ClaudeSwitchStep::Done) return false;
        s.journal.reset();
        return true;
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

} // namespace quvix::clients::claude::signin
