/*
 * Reads and edits the provider entries of Pi's `models.json`, reads its `settings.json`, and
 * resolves the address and key of a provider. Each edit takes the models lock, opens the file into
 * a `PiModelsFile`, changes a copy of `providers` and hands it to `pi_models_save`, which compares
 * the disk with the text first read before it writes. Entries are compared as values before they
 * are replaced or removed, so a caller learns of a change made elsewhere. An exception that
 * unwinds through a held lock sets a flag that makes later models-file operations fail.
 */
#include "clients/pi/pi_models.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "clients/pi/paths.h"
#include "clients/predicates.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "format/jsonc_document.h"
#include "live/mode/mode_controller.h"
#include "platform/file_read.h"
#include "platform/known_folders.h"

namespace quvix::clients::pi {

namespace fs = std::filesystem;

std::function<void(std::string_view)>& detail::pi_models_step_hook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}

// Set when an operation ended abnormally (an exception unwound through it) while it held the
// lock: what it left behind is unknown, so no later operation of this process trusts the file.
std::atomic<bool>& detail::pi_models_lock_poisoned() {
    static std::atomic<bool> poisoned{false};
    return poisoned;
}

namespace {

// Not recursive: a function holding it must go through the unlocked helpers such as
// `pi_models_open` and `pi_models_save`. Calling `read_pi_live_entries` or another locking
// operation from inside would lock it twice.
std::mutex g_pi_models_file_lock;

// The models-file lock, held from before the read until after the write.
class PiModelsLock {
  public:
    // Remembers how many exceptions are in flight at the start, so a lock taken during some
    // earlier unwinding is not mistaken for a failed one: starting at 1, only 2 or more counts as
    // a failure.
    PiModelsLock() : m_lock(g_pi_models_file_lock), m_unwinding(std::uncaught_exceptions()) {}
    PiModelsLock(PiModelsLock&& other) noexcept = default;
    PiModelsLock& operator=(PiModelsLock&&) = delete;
    ~PiModelsLock() {
        // The body runs before `m_lock` is destroyed, so the flag is set while the mutex is still
        // held and the next task to get it sees the flag. A moved-from lock owns nothing and sets
        // nothing. An error returned as a `Result` does not unwind and leaves the flag alone.
        if (m_lock.owns_lock() && std::uncaught_exceptions() > m_unwinding) detail::pi_models_lock_poisoned() = true;
    }

  private:
    std::unique_lock<std::mutex> m_lock;
    int m_unwinding;
};

Result<PiModelsLock> lock_pi_models_file() {
    PiModelsLock lock;
    // Tested after the mutex is taken, so a task that was waiting behind the failing one is
    // refused too.
    if (detail::pi_models_lock_poisoned())
        return AppError::config("Pi models file lock is poisoned: poisoned lock: another task failed inside");
    // The hook runs with the mutex held, so it must not start another models-file operation on
    // this thread.
    if (const auto& hook = detail::pi_models_step_hook()) hook("locked");
    return lock;
}

// The file as read: its text (none when missing) and the editable document.
struct PiModelsFile {
    fs::path path;
    // The untouched text from the first read. `pi_models_save` compares the disk with it, and none
    // there marks a file that did not exist yet.
    std::optional<std::string> source;
    format::jsonc::JsoncDocument document;
};

// Pi's own files are small: one of more than 1 MiB is refused before it is parsed.
constexpr std::uint64_t kPiMaxFileBytes = 1024 * 1024;

// The file's text, none when it does not exist. `label` names the file in the messages.
Result<std::optional<std::string>> pi_models_read_text(const fs::path& path, std::string_view label) {
    auto bytes = platform::read_regular_file(path, kPiMaxFileBytes);
    if (!bytes) {
        switch (bytes.error().kind) {
        case platform::FileReadError::Kind::missing:
            // Missing is a normal result here, while other read failures are errors; callers would
            // otherwise take an unreadable file for an absent one and start from empty.
            return std::optional<std::string>();
        case platform::FileReadError::Kind::too_large:
            return AppError::invalid_input(
                fmt::format("{} file exceeds the 1 MiB limit: {}", label, config::path_to_text(path)));
        default:
            return app_error_io(config::path_to_text(path), std::move(bytes.error().io));
        }
    }
    return std::optional<std::string>(std::move(*bytes));
}

// UTF-8 first, then the JSON5 reader. A blank file is no JSON: it is refused like any other
// unreadable text, not taken for an empty object that a later write would fill.
Result<Json> pi_config_parse(const fs::path& path, std::string_view label, const std::string& bytes) {
    if (!utf8_is_valid(bytes))
        return AppError::config(
            fmt::format("{} file must be UTF-8 ({}): invalid UTF-8 sequence", label, config::path_to_text(path)));
    auto value = format::jsonc::read_json5_value(bytes);
    if (!value)
        return AppError::config(
            fmt::format("{} file is not valid JSON/JSONC ({}): {}", label, config::path_to_text(path), value.error()));
    return std::move(*value);
}

// Expects the models lock to be held by the caller, and for an edit to stay held until the save is
// done.
Result<PiModelsFile> pi_models_open() {
    PiModelsFile file;
    file.path = TRY(pi::pi_models_json_path());
    file.source = TRY(pi_models_read_text(file.path, "Pi models"));
    // A missing file is edited as an empty object, while `source` stays none so that the save
    // still knows the file is new.
    const std::string text = file.source ? *file.source : std::string("{}");
    auto value = pi_config_parse(file.path, "Pi models", text);
    if (!value) return value.error();
    if (!value->is_object())
        return AppError::config("Pi models root must be an object: " + config::path_to_text(file.path));
    // An absent `providers` is fine and is created on save; one that is present but null or an
    // array is refused, so it is not overwritten.
    if (auto providers = value->find("providers"); providers != value->end() && !providers->is_object())
        return AppError::config("Pi models 'providers' must be an object: " + config::path_to_text(file.path));
    // The text is parsed a second time, now into the editable form; the first pass supplies the
    // checks and the messages that name the file.
    file.document = TRY(format::jsonc::parse_jsonc_document(text));
    return file;
}

// Returns a copy, so changes to it reach the document only through `pi_models_save`.
Json pi_models_providers(const PiModelsFile& file) {
    auto it = file.document.current.find("providers");
    return it == file.document.current.end() ? Json::object() : *it;
}

// Writes the document with `providers` replaced, when the disk still holds what was read.
Result<void> pi_models_save(PiModelsFile& file, const Json& providers) {
    // Starts from the whole current root, so members other than `providers` are carried over.
    Json root = file.document.current;
    root["providers"] = providers;
    // When the edit reports no change, the save succeeds here without comparing or writing
    // anything.
    if (!TRY(format::jsonc::edit_jsonc_document_root(file.document, root))) return ok();
    std::string text = TRY(format::jsonc::serialize_jsonc_checked(file.document));
    if (!file.path.has_parent_path())
        return AppError::config("Pi models path has no parent directory: " + config::path_to_text(file.path));
    // The process lock does not hold back Pi or an editor, so the file is read again just before
    // writing. The comparison covers existence too: a file created or deleted since the first read
    // is a conflict, as is any difference in its text, even in spacing.
    auto on_disk = TRY(pi_models_read_text(file.path, "Pi models"));
    if (on_disk != file.source)
        return AppError::conflict("Pi models.json changed outside Tandro: " + config::path_to_text(file.path));
    if (!text.ends_with('\n')) text += '\n';
    // Entries may hold API keys: a new file is the owner's alone; an existing one keeps its mode.
    return config::write_file_durably(file.path, text,
                                      file.source ? config::FileAccess::keep : config::FileAccess::owner_only);
}

std::optional<Json> pi_models_find(const Json& providers, std::string_view key) {
    auto it = providers.find(std::string(key));
    if (it == providers.end()) return std::nullopt;
    return *it;
}

// Pi and editors may rewrite the file with members in another order: entries are compared as
// values, objects as maps, so a reordered entry is still the one the caller saw.
bool pi_entries_equal(const Json& a, const Json& b) { return format::jsonc::jsonc_values_equal(a, b); }

bool pi_key_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool pi_key_name_char(char c) { return pi_key_name_start(c) || (c >= '0' && c <= '9'); }

} // namespace

// Hands out a copy taken under the lock, which is released on return. The answer can be out of
// date by the time it is used, so the edits below read the file again instead of building on it.
Result<Json> read_pi_live_entries() {
    auto lock = TRY(lock_pi_models_file());
    auto file = TRY(pi_models_open());
    return pi_models_providers(file);
}

Result<bool> pi_models_has_key(std::string_view key) {
    auto entries = TRY(read_pi_live_entries());
    return entries.contains(std::string(key));
}

Result<std::optional<Json>> get_pi_models_entry(std::string_view key) {
    auto entries = TRY(read_pi_live_entries());
    return pi_models_find(entries, key);
}

Result<bool> add_pi_models_entry(std::string_view key, const Json& entry) {
    // Checked before the lock is taken, so invalid settings are refused without reading the file.
    TRY_VOID(validate_pi_provider_settings(key, entry));
    auto lock = TRY(lock_pi_models_file());
    auto file = TRY(pi_models_open());
    Json providers = pi_models_providers(file);
    if (auto stored = pi_models_find(providers, key)) {
        if (pi_entries_equal(*stored, entry)) return false;
        return AppError::invalid_input(fmt::format("Pi provider key '{}' already exists in models.json", key));
    }
    providers[std::string(key)] = entry;
    TRY_VOID(pi_models_save(file, providers));
    return true;
}

Result<std::optional<Json>> remove_pi_models_entry(std::string_view key, const std::optional<Json>& expected) {
    auto lock = TRY(lock_pi_models_file());
    auto file = TRY(pi_models_open());
    Json providers = pi_models_providers(file);
    auto stored = pi_models_find(providers, key);
    // A key already gone is what the caller asked for, whatever entry it last saw there: an
    // undo after someone else removed the provider has nothing left to do.
    if (!stored) return std::optional<Json>();
    // Without `expected` the entry is removed whatever it holds.
    if (expected && !pi_entries_equal(*stored, *expected))
        return AppError::conflict(fmt::format("Pi provider '{}' changed outside Tandro", key));
    providers.erase(std::string(key));
    TRY_VOID(pi_models_save(file, providers));
    return stored;
}

Result<void> remove_pi_models_entry_if_unchanged(std::string_view key, const Json& written) {
    TRY(remove_pi_models_entry(key, written));
    return ok();
}

// Unlike adding or updating, this runs no settings check: the entry goes back as given. Repeating
// it is harmless, since an equal entry already there counts as restored.
Result<void> restore_pi_models_entry(std::string_view key, const Json& entry) {
    auto lock = TRY(lock_pi_models_file());
    auto file = TRY(pi_models_open());
    Json providers = pi_models_providers(file);
    if (auto stored = pi_models_find(providers, key)) {
        if (pi_entries_equal(*stored, entry)) return ok();
        return AppError::conflict(
            fmt::format("cannot restore Pi provider '{}' because another value now owns the key", key));
    }
    providers[std::string(key)] = entry;
    return pi_models_save(file, providers);
}

Result<std::optional<Json>> update_pi_models_entry(std::string_view key, const Json& entry) {
    TRY_VOID(validate_pi_provider_settings(key, entry));
    auto lock = TRY(lock_pi_models_file());
    auto file = TRY(pi_models_open());
    Json providers = pi_models_providers(file);
    auto stored = pi_models_find(providers, key);
    if (!stored) return std::optional<Json>();
    // An equal entry is not written again, but the caller still gets the stored one, so none means
    // only that the key is absent.
    if (!pi_entries_equal(*stored, entry)) {
        providers[std::string(key)] = entry;
        TRY_VOID(pi_models_save(file, providers));
    }
    return stored;
}

Result<void> write_pi_models_provider(std::string_view key, const Json& expected, const Json& entry) {
    TRY_VOID(validate_pi_provider_settings(key, entry));
    auto lock = TRY(lock_pi_models_file());
    auto file = TRY(pi_models_open());
    Json providers = pi_models_providers(file);
    const auto stored = pi_models_find(providers, key);
    // A vanished key and a changed entry are told apart: the user needs to know whether Pi
    // still has the provider at all.
    if (!stored) return AppError::conflict(fmt::format("Pi provider '{}' is no longer present in models.json", key));
    // `expected` is tested before `entry`. With A expected, B to be written and B already stored,
    // the result is a conflict, not a quiet success.
    if (!pi_entries_equal(*stored, expected))
        return AppError::conflict(fmt::format("Pi provider '{}' changed outside Tandro", key));
    if (pi_entries_equal(*stored, entry)) return ok();
    providers[std::string(key)] = entry;
    return pi_models_save(file, providers);
}

Result<PiSettings> read_pi_settings() {
    fs::path path = TRY(pi::pi_settings_json_path());
    auto text = TRY(pi_models_read_text(path, "Pi settings"));
    PiSettings settings;
    // Only a missing file leaves the settings unset; an existing blank file goes on to the parser
    // and is an error.
    if (!text) return settings;
    auto value = pi_config_parse(path, "Pi settings", *text);
    if (!value) return value.error();
    if (!value->is_object())
        return AppError::config("Pi settings root must be an object: " + config::path_to_text(path));
    auto field = [&](const char* name, std::optional<std::string>& out) -> Result<void> {
        auto it = value->find(name);
        // Null is treated like an absent member, while another type such as a number is an error
        // that ends the read.
        if (it == value->end() || it->is_null()) return ok();
        if (!it->is_string())
            return AppError::config(
                fmt::format("Pi settings '{}' must be a string: {}", name, config::path_to_text(path)));
        out = it->get<std::string>();
        return ok();
    };
    TRY_VOID(field("defaultProvider", settings.defaultProvider));
    TRY_VOID(field("defaultModel", settings.defaultModel));
    TRY_VOID(field("sessionDir", settings.sessionDir));
    return settings;
}

Result<PiCurrentState> read_pi_current_state() {
    // Held to the end of the function. The models lock is taken and released inside it by the
    // provider read, so the order is configuration lock first, models lock second; code that needs
    // both must keep that order to avoid a deadlock.
    auto guard = live::mode::lock_client_config_blocking(AppType::Pi);
    PiCurrentState state;
    Json providers = TRY(read_pi_models_providers());
    for (auto it = providers.begin(); it != providers.end(); ++it) state.enabledProviderIds.push_back(it.key());
    auto settings = read_pi_settings();
    // The default provider is only advisory, so a failed settings read is logged and leaves it
    // unset, whereas a failed read of the providers fails the whole call.
    if (settings)
        state.defaultProviderId = settings->defaultProvider;
    else
        core::log::live_logger("quvix_lib::services::pi_state")
            ->warn("Failed to read Pi global default provider for advisory UI: {}", settings.error().display());
    return state;
}

// Scans from left to right and copies plain characters. With `KEY` set to `xyz`, `$$a${KEY}`
// becomes `$axyz`: `$$` gives `$`, `a` is copied, and the reference gives `xyz`.
std::string resolve_pi_api_key(std::string_view text) {
    // A leading "!" is a shell command in Pi's own syntax; it is never run from here.
    if (text.starts_with("!")) return {};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        // A `$` as the last character has nothing to refer to and is kept as text; the test also
        // keeps the read of `text[i + 1]` in range.
        if (c != '$' || i + 1 >= text.size()) {
            out += c;
            ++i;
            continue;
        }
        char next = text[i + 1];
        if (next == '$' || next == '!') {
            out += next;
            i += 2;
            continue;
        }
        std::string_view name;
        // `name` and `after` are set together, so an empty `name` below means that no valid
        // reference was found.
        std::size_t after = i;
        if (next == '{') {
            std::size_t close = text.find('}', i + 2);
            if (close != std::string_view::npos) {
                std::string_view inner = text.substr(i + 2, close - i - 2);
                // The emptiness test must come first, since `front()` of an empty view is
                // undefined; `${}` therefore counts as no reference.
                bool valid = !inner.empty() && pi_key_name_start(inner.front());
                for (char ch : inner) valid = valid && pi_key_name_char(ch);
                if (valid) {
                    name = inner;
                    after = close + 1;
                }
            }
        } else if (pi_key_name_start(next)) {
            // Takes the longest run of name characters: `$KEY1` names `KEY1`, while `$KEY-1` names
            // `KEY` and leaves `-1` as text.
            std::size_t end = i + 1;
            while (end < text.size() && pi_key_name_char(text[end])) ++end;
            name = text.substr(i + 1, end - i - 1);
            after = end;
        }
        // A malformed reference is not an error: only its `$` is copied and scanning goes on
        // behind it, so `$5` and `${A-B}` come out unchanged.
        if (name.empty()) {
            out += c;
            ++i;
            continue;
        }
        auto value = platform::env_var_strict(name);
        if (!value || value->empty()) return {};
        // The value is appended as it is and not scanned again, so a `$` inside it stays literal.
        out += *value;
        i = after;
    }
    return out;
}

Result<void> validate_pi_provider_settings(std::string_view id, const Json& settings) {
    // Trimming serves the test only: an id with spaces around it passes and is used as the key
    // unchanged.
    if (core::text::trim_white_space(id).empty()) return AppError::invalid_input("Pi provider key cannot be empty");
    if (!settings.is_object()) return AppError::invalid_input("Pi provider configuration must be an object");
    return ok();
}

std::pair<std::string, std::string> pi_endpoint_and_key(const Json& settings) {
    return {pi_style_base_url(settings), resolve_pi_api_key(settings_string_at(settings, "apiKey"))};
}

// The second argument is ignored. An empty `baseUrl` counts as absent, so settings with an empty
// one and a first model holding `u` give `u`.
Result<std::string> pi_reachability_target(const Json& settings, const Json&) {
    if (!settings.is_object()) return AppError::invalid_input("Pi provider configuration must be an object");
    auto non_empty = [](const Json& o) -> std::optional<std::string> {
        auto it = o.find("baseUrl");
        if (it != o.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
        return std::nullopt;
    };
    if (auto base = non_empty(settings)) return *base;
    // Models are tried in array order; items that are not objects, or that have no usable address,
    // are passed over instead of failing the lookup.
    if (auto models = settings.find("models"); models != settings.end() && models->is_array())
        for (const auto& m : *models)
            if (m.is_object())
                if (auto base = non_empty(m)) return *base;
    return AppError::invalid_input("Pi provider has no request URL");
}

} // namespace quvix::clients::pi
