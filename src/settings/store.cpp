#include "settings/store.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <shared_mutex>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/credential_store.h"
#include "platform/file_read.h"

namespace quvix::settings {

namespace fs = std::filesystem;

std::atomic<bool>& detail::settings_backup_pending_flag() {
    static std::atomic<bool> pending{false};
    return pending;
}

namespace {

constexpr int kReadAttempts = 5;
constexpr auto kReadRetryPause = std::chrono::milliseconds(200);
constexpr const char* kPoisonText = "poisoned lock: another task failed inside";

std::shared_ptr<spdlog::logger> logger() { return core::log::log_target("quvix_lib::settings"); }

// Set when a sync secret could not be read from the credential store at load: the record
// then holds an empty secret that is not the user's, and a save must not take that empty
// value as a request to delete the stored credential.
std::atomic<bool> g_webdav_secret_unknown{false};
std::atomic<bool> g_s3_secret_unknown{false};

// A list of keys as `["a", "b"]`, with quotes, backslashes and control characters escaped.
std::string format_key_list(const std::vector<std::string>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quoted(keys[i]);
    }
    out += "]";
    return out;
}

// The first JSON value of a text; what follows it is not examined. This goes through the
// application's own reader, whose nesting limit keeps a hostile file from building a value
// so deep that copying or freeing it would overflow the stack.
std::optional<Json> parse_first_value(std::string_view text) {
    auto located = core::codec::detail::parse_located(text);
    if (!located) return std::nullopt;
    return std::move(*located->value);
}

struct LoadOutcome {
    AppSettings settings;
    bool complete = true;
};

LoadOutcome read_settings_text(const std::string& bytes) {
    LoadOutcome outcome;
    std::string text = core::text::to_valid_utf8(bytes);
    if (text != bytes) outcome.complete = false;
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);

    auto strict = deserialize_app_settings_from_text(text);
    if (strict) {
        outcome.settings = std::move(*strict);
        return outcome;
    }
    outcome.complete = false;
    const std::string strict_error = strict.error().text();

    auto first = parse_first_value(text);
    if (!first || !first->is_object()) {
        logger()->warn("设置文件不是合法的 JSON 对象，本次使用默认设置: {}", strict_error);
        outcome.settings = default_app_settings();
        return outcome;
    }
    // Keep every member that reads on its own; drop the others. The reader has already
    // merged repeated keys, so kept members are appended without a lookup by key.
    std::vector<std::string> dropped;
    Json kept = Json::object();
    auto& kept_slots = static_cast<Json::object_t::Container&>(*kept.get_ptr<Json::object_t*>());
    for (auto it = first->begin(); it != first->end(); ++it) {
        Json single = Json::object();
        single[it.key()] = it.value();
        if (deserialize_app_settings(std::move(single)))
            kept_slots.emplace_back(it.key(), std::move(it.value()));
        else
            dropped.push_back(it.key());
    }
    logger()->warn("设置文件有无效字段，已丢弃 {}，其余设置照常读取: {}", format_key_list(dropped), strict_error);
    auto rebuilt = deserialize_app_settings(std::move(kept));
    outcome.settings = rebuilt ? std::move(*rebuilt) : default_app_settings();
    return outcome;
}

LoadOutcome read_settings_file(const fs::path& path) {
    std::string bytes;
    for (int attempt = 1;; ++attempt) {
        auto read = platform::read_regular_file(path, config::kMaxClientFileBytes);
        if (read) {
            bytes = std::move(*read);
            break;
        }
        using Kind = platform::FileReadError::Kind;
        if (read.error().kind == Kind::missing) return {default_app_settings(), true};
        std::string error_text = read.error().io.text();
        // Every failure but a missing file is tried again: a file another process holds open
        // is readable a moment later. (A folder, a FIFO or an oversized file is refused
        // before a byte of it is read, so the attempts cost only their pauses.)
        if (attempt == kReadAttempts) {
            logger()->error("读取设置文件失败，本次使用默认设置。路径: {}, 错误: {}", config::path_to_text(path),
                            error_text);
            return {default_app_settings(), false};
        }
        logger()->warn("读取设置文件失败（第 {} 次），稍后重试: {}: {}", attempt, config::path_to_text(path),
                       error_text);
        std::this_thread::sleep_for(kReadRetryPause);
    }
    try {
        return read_settings_text(bytes);
    } catch (const std::exception& e) {
        // Memory running out on a huge file, or a reader that throws: the file is still just
        // damaged, and the start goes on with the defaults.
        logger()->warn("设置文件不是合法的 JSON 对象，本次使用默认设置: {}", e.what());
        return {default_app_settings(), false};
    }
}

// A present section with an empty secret takes the stored credential.
void fill_secret(std::string& secret, const char* account, std::atomic<bool>& unknown) {
    if (!secret.empty()) return;
    auto stored = platform::credential_store().get(kSecretService, account);
    if (!stored) {
        unknown = true;
        logger()->warn("读取同步凭据失败: {}", stored.error().display());
        return;
    }
    unknown = false;
    if (*stored) secret = std::move(**stored);
}

void fill_secrets(AppSettings& settings) {
    if (settings.webdav_sync)
        fill_secret(settings.webdav_sync->password, kWebDavPasswordAccount, g_webdav_secret_unknown);
    if (settings.s3_sync) fill_secret(settings.s3_sync->secret_access_key, kS3SecretAccount, g_s3_secret_unknown);
}

// Writes or deletes one section's credential and empties the secret in the record.
Result<void> store_secret(std::string* secret, const char* account, std::atomic<bool>& unknown) {
    auto& store = platform::credential_store();
    if (secret && !secret->empty()) {
        TRY_VOID(store.set(kSecretService, account, *secret));
        unknown = false;
        secret->clear();
        return ok();
    }
    // An empty secret that only stands for "could not be read" keeps the stored one.
    if (secret && unknown) return ok();
    // Every save deletes the secret of a section that is not configured, so a store that
    // cannot be read must not turn a change of, say, the language into a failed save. A
    // secret that is really there stays until a later save removes it.
    if (auto removed = store.remove(kSecretService, account); !removed) {
        logger()->warn("删除同步凭据失败，设置照常保存: {}", removed.error().display());
        return ok();
    }
    unknown = false;
    return ok();
}

std::string local_time_stamp() {
    std::time_t now = std::time(nullptr);
    return fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(now));
}

class SettingsCache {
  public:
    SettingsCache() : m_record(load_settings_from_disk()) {}

    std::shared_mutex& mutex() { return m_mutex; }
    AppSettings& record() { return m_record; }
    void warn_if_poisoned() {
        if (m_poisoned.load()) logger()->warn("设置锁已毒化，使用恢复值: {}", kPoisonText);
    }
    void poison() { m_poisoned = true; }
    bool poisoned() const { return m_poisoned.load(); }

  private:
    std::shared_mutex m_mutex;
    AppSettings m_record;
    std::atomic<bool> m_poisoned{false};
};

SettingsCache& cache() {
    // Filled by the first caller; concurrent first callers wait for the load.
    static SettingsCache instance;
    return instance;
}

} // namespace

fs::path settings_file_path() { return config::resolve_app_config_dir() / kSettingsFileName; }

std::expected<fs::path, IoError> backup_unreadable_settings_file(const fs::path& path) {
    std::string name = path.has_filename() ? config::path_to_text(path.filename()) : std::string(kSettingsFileName);
    fs::path copy =
        path.parent_path() / core::text::path_from_text(fmt::format("{}.broken-{}.bak", name, local_time_stamp()));
    std::error_code ec;
    auto st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) return std::unexpected(IoError::from_errno(ENOENT));
    auto copied = config::copy_file_with_context(path, copy);
    if (!copied) {
        if (const auto* io = std::get_if<IoError>(&copied.error().cause())) return std::unexpected(*io);
        return std::unexpected(IoError::custom(copied.error().display()));
    }
    return copy;
}

AppSettings load_settings_from_disk() {
    fs::path path = settings_file_path();
    LoadOutcome outcome = read_settings_file(path);
    if (!outcome.complete) {
        auto copy = backup_unreadable_settings_file(path);
        if (!copy) {
            logger()->error("设置文件未能完整读取，备份原文件也失败，保存前会再试: {}: {}", config::path_to_text(path),
                            copy.error().text());
            detail::settings_backup_pending_flag() = true;
        } else {
            logger()->warn("设置文件未能完整读取，原文件已备份到 {}", config::path_to_text(*copy));
        }
    }
    fill_secrets(outcome.settings);
    normalize_app_settings(outcome.settings);
    return std::move(outcome.settings);
}

void normalize_app_settings(AppSettings& s) {
    for (auto* dir :
         {&s.claude_config_dir, &s.codex_config_dir, &s.gemini_config_dir, &s.grok_config_dir, &s.opencode_config_dir,
          &s.openclaw_config_dir, &s.hermes_config_dir, &s.pi_config_dir, &s.omp_config_dir, &s.dsh_config_dir}) {
        if (!*dir) continue;
        auto trimmed = core::text::trim_white_space(**dir);
        if (trimmed.empty())
            dir->reset();
        else
            *dir = std::string(trimmed);
    }
    auto keep_if_one_of = [](std::optional<std::string>& field, std::initializer_list<std::string_view> allowed) {
        if (!field) return;
        auto trimmed = core::text::trim_white_space(*field);
        for (auto a : allowed) {
            if (trimmed == a) {
                field = std::string(trimmed);
                return;
            }
        }
        field.reset();
    };
    keep_if_one_of(s.language, {"en", "zh", "ja", "tr", "ko", "ru", "zh-TW"});
    keep_if_one_of(s.quota_display, {"left", "used"});
    if (s.webdav_sync) {
        normalize_webdav_sync_settings(*s.webdav_sync);
        const auto& w = *s.webdav_sync;
        if (w.base_url.empty() && w.username.empty() && w.password.empty()) s.webdav_sync.reset();
    }
    if (s.s3_sync) {
        normalize_s3_sync_settings(*s.s3_sync);
        const auto& c = *s.s3_sync;
        if (c.region.empty() && c.bucket.empty() && c.access_key_id.empty() && c.secret_access_key.empty())
            s.s3_sync.reset();
    }
}

Result<void> save_settings_file(const AppSettings& settings) {
    fs::path path = settings_file_path();
    if (detail::settings_backup_pending_flag().load()) {
        auto copy = backup_unreadable_settings_file(path);
        if (!copy) {
            if (copy.error().code != ENOENT && copy.error().code != ENOTDIR) {
                return AppError::config(fmt::format(
                    "设置文件之前没能读取，备份原文件也失败，为免覆盖已取消保存 (The settings file could not be read "
                    "earlier and backing it up failed; saving was cancelled to avoid overwriting it): {}: {}",
                    config::path_to_text(path), copy.error().text()));
            }
        } else {
            logger()->warn("保存设置前已备份未能读取的原文件到 {}", config::path_to_text(*copy));
        }
        detail::settings_backup_pending_flag() = false;
    }

    AppSettings copy = settings;
    normalize_app_settings(copy);
    TRY_VOID(store_secret(copy.webdav_sync ? &copy.webdav_sync->password : nullptr, kWebDavPasswordAccount,
                          g_webdav_secret_unknown));
    TRY_VOID(
        store_secret(copy.s3_sync ? &copy.s3_sync->secret_access_key : nullptr, kS3SecretAccount, g_s3_secret_unknown));
    std::string text = write_app_settings_pretty(copy);
    return config::write_file_atomic(path, text);
}

AppSettings read_settings_snapshot() {
    auto& c = cache();
    std::shared_lock lock(c.mutex());
    c.warn_if_poisoned();
    return c.record();
}

namespace detail {
void read_cached(const std::function<void(const AppSettings&)>& read) {
    auto& c = cache();
    std::shared_lock lock(c.mutex());
    c.warn_if_poisoned();
    read(c.record());
}

bool read_cached_unless_poisoned(const std::function<void(const AppSettings&)>& read) {
    auto& c = cache();
    std::shared_lock lock(c.mutex());
    if (c.poisoned()) return false;
    read(c.record());
    return true;
}
} // namespace detail

Result<void> modify_settings(const std::function<Result<void>(AppSettings&)>& change) {
    auto& c = cache();
    std::unique_lock lock(c.mutex());
    c.warn_if_poisoned();
    AppSettings copy = c.record();
    try {
        TRY_VOID(change(copy));
        normalize_app_settings(copy);
        TRY_VOID(save_settings_file(copy));
    } catch (const std::exception& e) {
        // An unexpected failure inside the exclusive section: the record may be half
        // changed, so later users are warned. The cached record itself was not touched.
        c.poison();
        return AppError::lock(kPoisonText);
    }
    c.record() = std::move(copy);
    return ok();
}

Result<void> update_settings(AppSettings settings) {
    return modify_settings([&](AppSettings& current) -> Result<void> {
        current = std::move(settings);
        return ok();
    });
}

Result<void> reload_settings_from_disk() {
    auto& c = cache();
    std::unique_lock lock(c.mutex());
    c.warn_if_poisoned();
    c.record() = load_settings_from_disk();
    return ok();
}

bool settings_backup_pending() { return detail::settings_backup_pending_flag().load(); }

} // namespace quvix::settings
