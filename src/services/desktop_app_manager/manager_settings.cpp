/*
 * Turns settings.json and command arguments into ManagerSettings and back, and derives from the
 * settings the proxy and addresses used for updates. Two codecs read the same keys: a strict one
 * for arguments, which also gives the written form, and a lenient one filling RawAppSettings,
 * where a missing key stays visible until settings_from_raw picks its default. Loading goes from
 * the primary or backup file through the raw record and the conversion to
 * normalize_manager_settings; saving writes what it is given, without normalising. Settings are
 * not cached between calls. The resolvers near the end check custom addresses at the time of use,
 * as normalising only trims them.
 */
#include "services/desktop_app_manager/manager_settings.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "config/json_value_file.h"
#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/url.h"
#include "services/desktop_app_manager/manager_paths.h"
#include "services/desktop_app_manager/manager_store.h"

namespace quvix::services::desktop_app_manager {
namespace {

constexpr std::string_view kSettingsLog = "codex_manager_core::app::settings_store";
// Rejected addresses are the command layer's warnings, wherever the check runs.
constexpr std::string_view kUrlGuardLog = "codex_manager_core::commands";

// Keeps an earlier warning and joins the new one after a full-width semicolon, so an unknown
// source and a too-new schema version can both be told in one text.
void append_settings_warning(std::optional<std::string>& warning, std::string_view text) {
    if (warning)
        *warning += "；" + std::string(text);
    else
        warning = std::string(text);
}

// Folds ASCII letters only, which is enough because the names compared against are plain ASCII.
std::string matched_name(std::string_view text) { return network::ascii_lower(core::text::trim_white_space(text)); }

} // namespace

// These names are both written to settings.json and matched by parse_update_source, so changing
// one turns values already stored into unknown sources.
std::string_view update_source_name(UpdateSource source) {
    switch (source) {
    case UpdateSource::Auto:
        return "auto";
    case UpdateSource::Mirror:
        return "mirror";
    case UpdateSource::Official:
        return "official";
    case UpdateSource::Custom:
        return "custom";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer; it then
    // passes for the default source.
    return "auto";
}

// The same names serve the JSON writer and parse_proxy_mode; a stored name that no longer matches
// is read as System without a warning.
std::string_view proxy_mode_name(ManagerProxyMode mode) {
    switch (mode) {
    case ManagerProxyMode::System:
        return "system";
    case ManagerProxyMode::Direct:
        return "direct";
    case ManagerProxyMode::Custom:
        return "custom";
    }
    return "system";
}

std::string_view config_load_state_name(ConfigLoadState state) {
    switch (state) {
    case ConfigLoadState::Ok:
        return "ok";
    case ConfigLoadState::Recovered:
        return "recovered";
    case ConfigLoadState::Corrupt:
        return "corrupt";
    }
    return "ok";
}

// " Mirror " gives UpdateSource::Mirror. On failure the error is the text as given, neither
// trimmed nor lowered, so that a warning can quote what the file really holds.
std::expected<UpdateSource, std::string> parse_update_source(std::string_view text) {
    auto name = matched_name(text);
    // A new enumerator has to be added to this list too: left out, it would be written under its
    // name but come back as unknown.
    for (auto s : {UpdateSource::Auto, UpdateSource::Mirror, UpdateSource::Official, UpdateSource::Custom})
        if (name == update_source_name(s)) return s;
    return std::unexpected(std::string(text));
}

std::expected<ManagerProxyMode, std::string> parse_proxy_mode(std::string_view text) {
    auto name = matched_name(text);
    for (auto m : {ManagerProxyMode::System, ManagerProxyMode::Direct, ManagerProxyMode::Custom})
        if (name == proxy_mode_name(m)) return m;
    return std::unexpected(std::string(text));
}

// The install root is worked out on each call, since it depends on the host and on user folders
// that default_install_path looks up afresh; the other fields keep the record's own initial
// values.
ManagerSettings default_manager_settings() {
    ManagerSettings s;
    s.install_root = default_install_path(detect_platform());
    return s;
}

namespace {

// Used for reading only: the settings codec writes through update_source_name. The two spellings
// must stay equal, or a written record could not be read back as an argument.
const core::codec::EnumCodec<UpdateSource>& update_source_codec() {
    static const core::codec::EnumCodec<UpdateSource> c({{UpdateSource::Auto, "auto", {}},
                                                         {UpdateSource::Mirror, "mirror", {}},
                                                         {UpdateSource::Official, "official", {}},
                                                         {UpdateSource::Custom, "custom", {}}});
    return c;
}

// Must agree with proxy_mode_name, which supplies the written form, for the same reason as the
// source names.
const core::codec::EnumCodec<ManagerProxyMode>& proxy_mode_codec() {
    static const core::codec::EnumCodec<ManagerProxyMode> c({{ManagerProxyMode::System, "system", {}},
                                                             {ManagerProxyMode::Direct, "direct", {}},
                                                             {ManagerProxyMode::Custom, "custom", {}}});
    return c;
}

} // namespace

} // namespace quvix::services::desktop_app_manager

namespace quvix::core::codec {
// Has to be declared ahead of the settings codecs below, whose skinGroups field reads and writes a
// vector of this type; a specialisation coming after its first use is ill-formed.
template <> struct Codec<services::desktop_app_manager::SkinGroup> {
    using R = services::desktop_app_manager::SkinGroup;
    static const RecordCodec<R>& codec() {
        static const RecordCodec<R> c = [] {
            RecordCodec<R> r("SkinGroup");
            // A group without an id or a name fails the read, while one without skinIds is
            // accepted.
            r.required("id", &R::id).required("name", &R::name).defaulted("skinIds", &R::skin_ids);
            return r;
        }();
        return c;
    }
    static ReadResult<R> read(const Json& v) { return codec().read(v); }
    static Json write(const R& r) { return codec().write(r); }
};
// All four keys must be present, so a half-filled record is a read error rather than an entry with
// blanks. Inside settings.json that error makes the whole file count as damaged.
template <> struct Codec<services::desktop_app_manager::SkippedCodexUpdate> {
    using R = services::desktop_app_manager::SkippedCodexUpdate;
    static const RecordCodec<R>& codec() {
        static const RecordCodec<R> c = [] {
            RecordCodec<R> r("SkippedCodexUpdate");
            r.required("platform", &R::platform)
                .required("target", &R::target)
                .required("version", &R::version)
                .required("skippedAt", &R::skipped_at);
            return r;
        }();
        return c;
    }
    static ReadResult<R> read(const Json& v) { return codec().read(v); }
    static Json write(const R& r) { return codec().write(r); }
};
} // namespace quvix::core::codec

namespace quvix::services::desktop_app_manager {

namespace {

// The 20 keys in their order, read from a command argument and written for every answer and
// for settings.json (which is read leniently, below).
const core::codec::RecordCodec<ManagerSettings>& manager_settings_codec() {
    using core::codec::Presence;
    // Built once, on first use; the language makes this initialisation of a static local run once
    // even when threads race for it.
    static const core::codec::RecordCodec<ManagerSettings> codec = [] {
        using S = ManagerSettings;
        // Lends its schema version as the fallback for a missing key, so that number is stated
        // only in the record itself.
        const ManagerSettings d;
        core::codec::RecordCodec<S> c("AppSettings");
        c.defaulted("schemaVersion", &S::schema_version, d.schema_version)
            .custom(
                "source", Presence::Defaulted,
                [](S& s, const Json& v) -> std::optional<core::codec::ReadError> {
                    auto read = update_source_codec().read(v);
                    if (!read) return std::move(read).error();
                    // The field is assigned only after the read succeeded; a bad value returns its
                    // error and leaves the record's source as it was.
                    s.source = *read;
                    return std::nullopt;
                },
                [](const S& s) -> std::optional<Json> { return Json(update_source_name(s.source)); },
                [](S& s) { s.source = UpdateSource::Auto; })
            .required("customUrl", &S::custom_url)
            .required("autoCheck", &S::auto_check)
            .defaulted("checkOnStartup", &S::check_on_startup, true)
            .defaulted("periodicCheck", &S::periodic_check, true)
            .defaulted("periodicCheckIntervalSeconds", &S::periodic_check_interval_seconds, std::uint64_t{900})
            .required("askBefore", &S::ask_before)
            .required("signedOnly", &S::signed_only)
            .defaulted("confirmClose", &S::confirm_close, true)
            .defaulted("windowsInstallMode", &S::windows_install_mode, std::string("msix"))
            .custom(
                "installRoot", Presence::Defaulted,
                [](S& s, const Json& v) -> std::optional<core::codec::ReadError> {
                    // The fallback for a missing key, further down, calls default_install_path on
                    // each read. A value passed to defaulted() would instead be fixed when this
                    // static codec is first built, and later changes of the user folders would go
                    // unseen.
                    auto read = core::codec::Codec<std::string>::read(v);
                    if (!read) return std::move(read).error();
                    s.install_root = std::move(*read);
                    return std::nullopt;
                },
                [](const S& s) -> std::optional<Json> { return Json(s.install_root); },
                [](S& s) { s.install_root = default_install_path(detect_platform()); })
            .custom(
                "proxyMode", Presence::Defaulted,
                [](S& s, const Json& v) -> std::optional<core::codec::ReadError> {
                    auto read = proxy_mode_codec().read(v);
                    if (!read) return std::move(read).error();
                    s.proxy_mode = *read;
                    return std::nullopt;
                },
                [](const S& s) -> std::optional<Json> { return Json(proxy_mode_name(s.proxy_mode)); },
                [](S& s) { s.proxy_mode = ManagerProxyMode::System; })
            .defaulted("customProxyUrl", &S::custom_proxy_url, std::string())
            .defaulted("disableCodexSelfUpdates", &S::disable_codex_self_updates, false)
            .optional_defaulted("skippedCodexUpdate", &S::skipped_codex_update)
            .optional_defaulted("codexTheme", &S::codex_theme)
            .optional_defaulted("codexThemeDir", &S::codex_theme_dir)
            .optional_defaulted("codexThemeStoreDir", &S::codex_theme_store_dir)
            .defaulted("skinGroups", &S::skin_groups);
        return c;
    }();
    return codec;
}

} // namespace

// Stricter than the file route: customUrl, autoCheck, askBefore and signedOnly must be present,
// and an unknown source is an error instead of becoming Auto. The result is not normalised, so an
// interval of 5 comes through as 5.
core::codec::ReadResult<ManagerSettings> read_settings_argument(const Json& value) {
    return manager_settings_codec().read(value);
}

// Uses the codec of read_settings_argument, so a record written here has the keys that function
// requires.
Json settings_to_json(const ManagerSettings& s) { return manager_settings_codec().write(s); }

namespace {

// settings.json as the file holds it: every key may be missing (the field is then none); the
// check flags, the interval, the skipped update and the theme keys take null as missing too,
// every other key given must hold its type. The enumerations are read as text, matched later.
struct RawAppSettings {
    // Kept as stored, so that a version above the supported one can still be reported before
    // normalising sets the field to 1.
    std::optional<std::uint32_t> schema_version;
    // Held as text because an unknown name should cost only this one setting: as an enumeration it
    // would fail the read and with it the whole file.
    std::optional<std::string> source;
    std::optional<std::string> custom_url;
    // Stands in for checkOnStartup and periodicCheck where those are missing, which is why "not
    // given" must stay distinct from false.
    std::optional<bool> auto_check;
    std::optional<bool> check_on_startup;
    std::optional<bool> periodic_check;
    std::optional<std::uint64_t> periodic_check_interval_seconds;
    std::optional<bool> ask_before;
    std::optional<bool> signed_only;
    std::optional<bool> confirm_close;
    std::optional<std::string> windows_install_mode;
    std::optional<std::string> install_root;
    std::optional<std::string> proxy_mode;
    std::optional<std::string> custom_proxy_url;
    std::optional<bool> disable_codex_self_updates;
    // Null reads as none, but an object lacking one of its four keys fails the read.
    std::optional<SkippedCodexUpdate> skipped_codex_update;
    std::optional<std::string> codex_theme;
    std::optional<std::string> codex_theme_dir;
    std::optional<std::string> codex_theme_store_dir;
    std::optional<std::vector<SkinGroup>> skin_groups;
};

// A key that may be missing (none), but whose value, null included, is read as T.
template <class T>
void absent_or_value(core::codec::RecordCodec<RawAppSettings>& codec, std::string key,
                     std::optional<T> RawAppSettings::*member) {
    // Differs from optional_defaulted in its treatment of null: the value goes straight to the
    // reader of T, so null for a text or a flag is an error, and only an absent key gives none. No
    // writer is passed, as the raw record is only read.
    codec.custom(
        std::move(key), core::codec::Presence::Defaulted,
        [member](RawAppSettings& r, const Json& v) -> std::optional<core::codec::ReadError> {
            auto read = core::codec::Codec<T>::read(v);
            if (!read) return std::move(read).error();
            r.*member = std::move(*read);
            return std::nullopt;
        },
        nullptr, [member](RawAppSettings& r) { r.*member = std::nullopt; });
}

const core::codec::RecordCodec<RawAppSettings>& raw_settings_codec() {
    static const core::codec::RecordCodec<RawAppSettings> codec = [] {
        using R = RawAppSettings;
        core::codec::RecordCodec<R> c("RawAppSettings");
        absent_or_value(c, "schemaVersion", &R::schema_version);
        absent_or_value(c, "source", &R::source);
        absent_or_value(c, "customUrl", &R::custom_url);
        // These four accept null as well as absence; moving one to absent_or_value would make a
        // file holding null there unreadable.
        c.optional_defaulted("autoCheck", &R::auto_check)
            .optional_defaulted("checkOnStartup", &R::check_on_startup)
            .optional_defaulted("periodicCheck", &R::periodic_check)
            .optional_defaulted("periodicCheckIntervalSeconds", &R::periodic_check_interval_seconds);
        absent_or_value(c, "askBefore", &R::ask_before);
        absent_or_value(c, "signedOnly", &R::signed_only);
        absent_or_value(c, "confirmClose", &R::confirm_close);
        absent_or_value(c, "windowsInstallMode", &R::windows_install_mode);
        absent_or_value(c, "installRoot", &R::install_root);
        absent_or_value(c, "proxyMode", &R::proxy_mode);
        absent_or_value(c, "customProxyUrl", &R::custom_proxy_url);
        absent_or_value(c, "disableCodexSelfUpdates", &R::disable_codex_self_updates);
        c.optional_defaulted("skippedCodexUpdate", &R::skipped_codex_update)
            .optional_defaulted("codexTheme", &R::codex_theme)
            .optional_defaulted("codexThemeDir", &R::codex_theme_dir)
            .optional_defaulted("codexThemeStoreDir", &R::codex_theme_store_dir);
        absent_or_value(c, "skinGroups", &R::skin_groups);
        return c;
    }();
    return codec;
}

// The file form turned into the record: what is missing takes its default; the check flags
// stand in for one another; the enumerations are matched trimmed and in any case.
SettingsReadResult settings_from_raw(RawAppSettings raw) {
    // Starts from the defaults, so the fields assigned below only when given (addresses, install
    // mode, install root, skin groups) keep their default otherwise.
    SettingsReadResult out{default_manager_settings(), std::nullopt};
    ManagerSettings& s = out.settings;
    // A missing key is read as "auto" and so gives no warning; only a name that was given and
    // matches nothing takes the branch below.
    if (auto parsed = parse_update_source(raw.source.value_or("auto"))) {
        s.source = *parsed;
    } else {
        const std::string& unknown = parsed.error();
        s.source = UpdateSource::Auto;
        core::log::log_target(kSettingsLog)->warn("settings contains unknown source unknown_source={}", unknown);
        append_settings_warning(out.warning, fmt::format("未知更新源 {} 已归一为 auto", debug_quoted(unknown)));
    }
    // Unlike the source, an unknown proxy mode falls back to System with neither a log line nor a
    // warning.
    s.proxy_mode = parse_proxy_mode(raw.proxy_mode.value_or("system")).value_or(ManagerProxyMode::System);
    if (raw.custom_url) s.custom_url = std::move(*raw.custom_url);
    // With only autoCheck false in the file, all three flags end false. With autoCheck true and
    // periodicCheck false, the startup check is on and the periodic one off.
    s.periodic_check = raw.periodic_check.value_or(raw.auto_check.value_or(true));
    s.check_on_startup = raw.check_on_startup.value_or(raw.auto_check.value_or(true));
    // Comes after periodic_check is settled, because it borrows that result when autoCheck is
    // missing.
    s.auto_check = raw.auto_check.value_or(s.periodic_check);
    // The range is not checked here; normalize_manager_settings clamps it afterwards.
    s.periodic_check_interval_seconds = raw.periodic_check_interval_seconds.value_or(900);
    s.ask_before = raw.ask_before.value_or(true);
    s.signed_only = raw.signed_only.value_or(true);
    s.confirm_close = raw.confirm_close.value_or(true);
    if (raw.windows_install_mode) s.windows_install_mode = std::move(*raw.windows_install_mode);
    if (raw.install_root) s.install_root = std::move(*raw.install_root);
    if (raw.custom_proxy_url) s.custom_proxy_url = std::move(*raw.custom_proxy_url);
    s.disable_codex_self_updates = raw.disable_codex_self_updates.value_or(false);
    s.skipped_codex_update = std::move(raw.skipped_codex_update);
    s.codex_theme = std::move(raw.codex_theme);
    s.codex_theme_dir = std::move(raw.codex_theme_dir);
    s.codex_theme_store_dir = std::move(raw.codex_theme_store_dir);
    if (raw.skin_groups) s.skin_groups = std::move(*raw.skin_groups);
    // A file with version 3 is still used, with a warning added. The number serves that warning
    // alone on the load path, since normalising then overwrites it with 1.
    s.schema_version = raw.schema_version.value_or(1);
    if (s.schema_version > 1)
        append_settings_warning(
            out.warning, fmt::format("settings.json schema_version={} 高于当前支持版本 {}", s.schema_version, 1));
    return out;
}

} // namespace

namespace {

// Fails on broken JSON, on a known key of the wrong type and on a top level that is no object. An
// unknown source name does not fail here, as the raw record holds it as text.
std::expected<RawAppSettings, std::string> parse_raw_settings(std::string_view text) {
    // The store writes an object; anything else is a damaged file, left for the backup.
    // A key the record does not know is passed over whatever it holds (a number beyond a
    // double, a lone surrogate escape): only the keys read here can make the file unreadable.
    bool object = true;
    auto read = core::codec::read_from_text_skipping_any_value<RawAppSettings>(
        text, [&](const Json& v) -> core::codec::ReadResult<RawAppSettings> {
            // For a value that is no object an empty record is returned, so the read itself
            // succeeds and the flag alone carries the failure. A file holding [1] thus gets the
            // plain message below.
            object = v.is_object();
            return object ? raw_settings_codec().read(v) : RawAppSettings{};
        });
    // Tested before the flag: when the text cannot be parsed, the callback may not have run and
    // the flag still has its initial true.
    if (!read) return std::unexpected(read.error().text());
    if (!object) return std::unexpected(std::string("settings must be a JSON object"));
    return std::move(*read);
}

} // namespace

// Converts one text on its own: no backup is tried and nothing is normalised, so signedOnly false
// or an interval of 5 is returned as stored.
std::expected<SettingsReadResult, std::string> read_raw_settings_text(std::string_view text) {
    auto raw = parse_raw_settings(text);
    if (!raw) return std::unexpected(std::move(raw).error());
    return settings_from_raw(std::move(*raw));
}

// Judges the spelling alone and never looks at the disk. "C:\x" and "c:/x" pass; "C:" and "C:x" do
// not, because without the separator Windows takes them relative to the drive's current folder.
bool is_absolute_windows_path(std::string_view p) {
    if (p.size() >= 3 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' &&
        (p[2] == '\\' || p[2] == '/'))
        return true;
    // Only backslashes make the verbatim prefix; "//?/x" is read as a UNC path below.
    if (p.starts_with("\\\\?\\")) return p.size() > 4;
    // UNC: two separators, a server name, a separator and a share; a second separator right
    // after the server leaves the share empty, and that is no share.
    if (p.size() > 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) {
        // For "\\srv\share" the rest is "srv\share" and the separator is at 3, followed by "s":
        // accepted. "\\srv\" ends at its separator and "\\\x" has it at 0, so both are refused.
        auto rest = p.substr(2);
        auto sep = rest.find_first_of("\\/");
        return sep != std::string_view::npos && sep > 0 && sep + 1 < rest.size() && rest[sep + 1] != '\\' &&
               rest[sep + 1] != '/';
    }
    // A single leading separator, as in "\dir" or "/opt", ends here: on Windows such a path still
    // depends on the current drive.
    return false;
}

// Brings a record into the ranges the rest of the manager works with, in place and without
// reporting what it changed. load_manager_settings runs it on what it read, but
// save_manager_settings does not, so a caller that stores new input has to call it first.
void normalize_manager_settings(ManagerSettings& s) {
    s.schema_version = 1;
    // A stored or submitted false does not survive: after this step the flag is true whatever the
    // input was.
    s.signed_only = true;
    // Once normalised the flag merely mirrors the periodic check; autoCheck true beside
    // periodicCheck false becomes false.
    s.auto_check = s.periodic_check;
    // From one minute to seven days (7 * 86400 = 604800 seconds): 5 becomes 60, and 900 stays.
    s.periodic_check_interval_seconds = std::clamp<std::uint64_t>(s.periodic_check_interval_seconds, 60, 604800);
    // The comparison is exact, with no trimming or lowering, so "Portable" turns into "msix".
    if (s.windows_install_mode != "portable" && s.windows_install_mode != "msix") s.windows_install_mode = "msix";
    auto root = std::string(core::text::trim_white_space(s.install_root));
    // On a host that is not Windows a native absolute path is the same thing (tests, and the
    // fake engine's portable route).
    const bool absolute = is_absolute_windows_path(root) ||
                          (detect_platform().os != platform::HostOs::Windows && !root.empty() && root[0] == '/');
    // A relative path such as "apps/Codex" is dropped for the default, not resolved against a
    // folder. On Linux the default is itself the relative "Codex", which fails the test on the
    // next pass and is replaced by the same text.
    s.install_root = absolute ? root : default_install_path(detect_platform());
    // Trimming has to precede the emptiness tests below, or an address of blanks would keep the
    // Custom choice.
    s.custom_url = std::string(core::text::trim_white_space(s.custom_url));
    s.custom_proxy_url = std::string(core::text::trim_white_space(s.custom_proxy_url));
    // Only a blank address undoes the choice. One that is malformed stays Custom and is refused
    // later, by resolve_update_endpoints.
    if (s.source == UpdateSource::Custom && s.custom_url.empty()) s.source = UpdateSource::Auto;
    // This is why resolve_update_proxy, working from loaded settings, meets Custom only with a
    // non-empty address.
    if (s.custom_proxy_url.empty() && s.proxy_mode == ManagerProxyMode::Custom) s.proxy_mode = ManagerProxyMode::System;
    // "Windows " becomes "windows", whereas target and version are trimmed but keep their case. If
    // the platform is neither of the two known ones, or target or version is blank, the whole
    // record is dropped.
    if (s.skipped_codex_update) {
        // Refers into the optional, so it must not be used once the record has been reset.
        auto& k = *s.skipped_codex_update;
        k.platform = network::ascii_lower(core::text::trim_white_space(k.platform));
        k.target = std::string(core::text::trim_white_space(k.target));
        k.version = std::string(core::text::trim_white_space(k.version));
        if ((k.platform != "windows" && k.platform != "macos") || k.target.empty() || k.version.empty())
            s.skipped_codex_update.reset();
    }
}

// Has no error return: the caller gets usable settings in every case and learns from state,
// message and warning how they came about. A corrupt state always goes with default settings.
SettingsLoad load_manager_settings() {
    auto log = core::log::log_target(kSettingsLog);
    SettingsLoad out{default_manager_settings(), std::nullopt, std::nullopt, false, ConfigLoadState::Ok};
    auto path = manager_settings_path();
    // No folder at all, as after an invalid smoke run, is reported as corrupt, unlike a folder
    // that merely holds no file yet.
    if (!path) {
        log->error("configuration corrupt which=settings detail=missing-data-dir");
        out.message = "无法定位 settings.json 数据目录";
        out.state = ConfigLoadState::Corrupt;
        return out;
    }
    std::error_code ec;
    // Looked up before the read, so the field tells what was there when loading began. The
    // error_code overload answers false on a failed lookup instead of throwing.
    out.backup_exists = std::filesystem::exists(backup_path_of(*path), ec);
    // With neither file present this is a first start: defaults, state Ok and no message. A backup
    // standing alone goes on, so that it can be recovered from.
    if (!out.backup_exists && !std::filesystem::exists(*path, ec)) return out;
    // Which file was read is told before what was found in it.
    auto loaded = load_json_with_backup<RawAppSettings>(*path, [](std::string_view text) {
        // None marks this copy as unusable; the parser's error text is dropped. Conversion waits
        // until a copy has been chosen, so its warning concerns only the one in use.
        auto r = parse_raw_settings(text);
        return r ? std::optional<RawAppSettings>(std::move(*r)) : std::nullopt;
    });
    switch (loaded.source) {
    case LoadSource::Primary:
        break;
    case LoadSource::Backup:
        log->warn("configuration recovered from backup which=settings detail=settings.json");
        out.state = ConfigLoadState::Recovered;
        out.message = "settings.json 已从 .bak 备份恢复";
        break;
    // Neither copy could be used. The defaults set at the top are normalised and returned, with no
    // record to convert.
    case LoadSource::None:
        log->error("configuration corrupt which=settings detail=unrecoverable");
        out.state = ConfigLoadState::Corrupt;
        out.message = "settings.json 损坏且 .bak 备份不可用，已使用默认配置";
        normalize_manager_settings(out.settings);
        return out;
    }
    // Only the Primary and Backup cases get this far, so the record is read without a test; None
    // has already returned.
    auto converted = settings_from_raw(std::move(*loaded.record));
    out.settings = std::move(converted.settings);
    out.warning = std::move(converted.warning);
    // Must follow the conversion: done earlier it would have no stored values to correct, and the
    // version warning depends on the number still being the stored one.
    normalize_manager_settings(out.settings);
    return out;
}

// Drops state, message and warning, so a caller cannot tell stored settings from the defaults used
// for a damaged file; where that matters, call load_manager_settings.
ManagerSettings read_manager_settings() { return load_manager_settings().settings; }

// Writes the record exactly as given. Without a data folder it returns an error, while loading in
// the same situation returns defaults.
ManagerResult<void> save_manager_settings(const ManagerSettings& settings) {
    auto path = manager_settings_path();
    if (!path) return std::unexpected(ManagerError::internal("no data directory"));
    // A text that is not UTF-8 (a folder name read from the system) cannot be written as JSON.
    auto bytes = config::to_pretty_json_unsorted(settings_to_json(settings));
    // The whole text is built before the store is called, so a failure here leaves settings.json
    // and its backup untouched.
    if (!bytes)
        return std::unexpected(ManagerError::internal("serialize settings: " + json_writer_text(bytes.error())));
    auto written = atomic_write_with_backup(*path, *bytes);
    if (!written) return std::unexpected(ManagerError::internal("write settings: " + written.error().display()));
    return {};
}

} // namespace quvix::services::desktop_app_manager

namespace quvix::services::desktop_app_manager {

// Loads the settings on every call, so a saved proxy change applies to the next caller without a
// restart.
ManagerResult<CurlProxy> resolve_update_proxy() {
    const ManagerSettings settings = load_manager_settings().settings;
    switch (settings.proxy_mode) {
    case ManagerProxyMode::System:
        return CurlProxy{};
    case ManagerProxyMode::Direct:
        return CurlProxy{CurlProxy::Kind::Direct, {}};
    case ManagerProxyMode::Custom:
        break;
    }
    // A refused address ends in an error. It does not fall back to the system proxy or a direct
    // connection, which would send traffic by a route the user did not choose.
    auto checked = validate_proxy_setting(settings.custom_proxy_url, "Windows update");
    if (!checked) return std::unexpected(checked.error());
    return CurlProxy{CurlProxy::Kind::Url, std::move(*checked)};
}

// The label appears only in the log line, while the returned error carries the bare reason. On
// success use the returned text, which is the checker's result, and not the address passed in.
ManagerResult<std::string> validate_proxy_setting(std::string_view address, std::string_view label) {
    auto checked = validate_manager_proxy_url(address);
    if (!checked) {
        const std::string reason(proxy_url_error_text(checked.error()));
        core::log::log_target(kUrlGuardLog)->warn("url_guard rejected {} proxy reason={}", label, reason);
        return std::unexpected(ManagerError::engine(reason));
    }
    return std::move(*checked);
}

} // namespace quvix::services::desktop_app_manager

namespace quvix::services::desktop_app_manager {

// The default base serves Auto, Mirror and a blank custom address; a custom address that fails its
// check gives an error and is never swapped for the default.
ManagerResult<WindowsSourceUrls> resolve_update_endpoints(const ManagerSettings& settings, bool windows_host,
                                                          std::string_view default_base) {
    UpdateSource source = settings.source;
    // Works on a local copy, so the stored choice stays Official while a Windows host is served as
    // if it were Auto.
    if (windows_host && source == UpdateSource::Official) source = UpdateSource::Auto;
    switch (source) {
    case UpdateSource::Auto:
    case UpdateSource::Mirror:
        return source_urls_from_base(default_base);
    case UpdateSource::Official:
        // Reached only when windows_host is false, as the step above has already turned the
        // Windows case into Auto.
        return std::unexpected(ManagerError::engine(
            "Windows official update source is not available yet; choose mirror, auto, or a custom source that "
            "serves latest/manifest, latest/checksums, and latest/win."));
    case UpdateSource::Custom:
        break;
    }
    // Trims again because the settings may come straight from a caller without having been
    // normalised; the blank test below covers Custom with no address for the same reason.
    const std::string_view text = core::text::trim_white_space(settings.custom_url);
    if (text.empty()) return source_urls_from_base(default_base);
    auto checked = validate_custom_source(text);
    if (!checked) {
        const std::string reason(custom_source_error_text(checked.error()));
        core::log::log_target(kUrlGuardLog)
            ->warn("url_guard rejected custom Windows source reason={} host={}", reason, host_for_log(text));
        return std::unexpected(ManagerError::engine(reason));
    }
    std::string base = checked->url;
    auto trim_slashes = [&base] {
        while (!base.empty() && base.back() == '/') base.pop_back();
    };
    // Trailing slashes go first, since the suffixes are compared without one: "/codex/latest/win/"
    // would otherwise match none of them.
    trim_slashes();
    // Each once, in this order: a pasted manifest or package address gives its base back.
    for (std::string_view suffix : {"/latest/manifest", "/latest/checksums", "/latest/win-unpacked",
                                    "/latest/win-arm64", "/latest/win-x64", "/latest/win", "/latest"}) {
        // "/codex/latest/win-x64" is cut to "/codex". The loop goes on after a match, so
        // "/a/latest/latest/win" loses both parts and gives "/a", while "/a/latest/win/latest"
        // loses only its end, because "/latest/win" has already been tried.
        if (base.ends_with(suffix)) {
            base.resize(base.size() - suffix.size());
            // A doubled slash before the suffix would leave one at the end and keep the next
            // suffix from matching.
            trim_slashes();
        }
    }
    // If the trimming used up the whole text, the default base is taken rather than building
    // addresses on nothing.
    if (base.empty()) return source_urls_from_base(default_base);
    return source_urls_from_base(base);
}

} // namespace quvix::services::desktop_app_manager
