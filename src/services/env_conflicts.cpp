#include "services/env_conflicts.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "clients/registry.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/private_file.h"

namespace quvix::services::env_conflicts {
namespace {

using platform::RegistryAccess;
using platform::RegistryHive;

// Where a record's variable lives, judged by its sourcePath (case-sensitive, user first).
struct Location {
    RegistryHive hive;
    const char* key;
};

std::optional<Location> location_of(const std::string& source_path) {
    if (source_path.find("HKEY_CURRENT_USER") != std::string::npos)
        return Location{RegistryHive::CurrentUser, kUserEnvironmentKey};
    if (source_path.find("HKEY_LOCAL_MACHINE") != std::string::npos)
        return Location{RegistryHive::LocalMachine, kMachineEnvironmentKey};
    return std::nullopt;
}

// The lower-case letters besides a-z whose full Unicode upper-case form holds ASCII letters
// (alone, in pairs, or followed by a combining mark).
struct UpperToAscii {
    char32_t from;
    const char* to;
};
constexpr UpperToAscii kUpperToAscii[] = {
    {0x0131, "I"},       {0x017F, "S"},       {0x00DF, "SS"},      {0xFB00, "FF"},      {0xFB01, "FI"},
    {0xFB02, "FL"},      {0xFB03, "FFI"},     {0xFB04, "FFL"},     {0xFB05, "ST"},      {0xFB06, "ST"},
    {0x0149, "\u02BCN"}, {0x01F0, "J\u030C"}, {0x1E96, "H\u0331"}, {0x1E97, "T\u0308"}, {0x1E98, "W\u030A"},
    {0x1E99, "Y\u030A"}, {0x1E9A, "A\u02BE"},
};

// A variable's name upper-cased as full Unicode case mapping does it, as far as it can meet
// the clients' names, which are all ASCII: any character not above stays as it is, since its
// upper-case form can never equal an ASCII letter.
std::string env_name_upper(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char32_t c : core::text::decode_utf8(name)) {
        if (c >= U'a' && c <= U'z') {
            out += static_cast<char>(c - U'a' + U'A');
            continue;
        }
        const auto* mapped = std::find_if(std::begin(kUpperToAscii), std::end(kUpperToAscii),
                                          [c](const UpperToAscii& m) { return m.from == c; });
        if (mapped != std::end(kUpperToAscii))
            out += mapped->to;
        else
            core::text::encode_utf8(c, out);
    }
    return out;
}

bool name_matches(std::string_view app, const std::string& upper_name) {
    // The page once named Grok Build by its short name.
    if (app == "grok") app = "grokbuild";
    for (const clients::ClientModule* module : clients::all_client_modules())
        if (module->key() == app)
            return clients::provider_live_of(module->app()).reads_environment_variable(upper_name);
    return false;
}

std::uint64_t little_endian(std::string_view bytes) {
    std::uint64_t n = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
    return n;
}

// A value's data as the check shows it: text as stored (REG_MULTI_SZ one part a line), a
// REG_DWORD or REG_QWORD of its proper length in decimal, anything else as hexadecimal bytes,
// so that a variable of an odd type is still listed.
std::string env_value_text(const platform::RegistryValue& value) {
    if (platform::is_string_type(value.type)) return value.data;
    if ((value.type == platform::RegistryValueType::Dword && value.data.size() == 4) ||
        (value.type == platform::RegistryValueType::Qword && value.data.size() == 8))
        return std::to_string(little_endian(value.data));
    std::string hex;
    for (unsigned char c : value.data) hex += fmt::format("{:02x}", c);
    return hex;
}

std::string utc_timestamp() { return fmt::format("{:%Y%m%d_%H%M%S}", fmt::gmtime(std::time(nullptr))); }

// One record of a deletion; the text of its failure.
std::optional<std::string> delete_one(platform::Registry& registry, const EnvConflict& c) {
    if (c.source_type == "system") {
        auto where = location_of(c.source_path);
        if (!where) return std::nullopt;
        const bool user = where->hive == RegistryHive::CurrentUser;
        auto key = registry.open(where->hive, where->key, RegistryAccess::AllAccess, false);
        if (!key)
            return fmt::format(fmt::runtime(user ? "打开注册表失败: {}" : "打开系统注册表失败 (需要管理员权限): {}"),
                               key.error().text());
        if (auto r = (*key)->delete_value(c.var_name); !r)
            return fmt::format(fmt::runtime(user ? "删除注册表项失败: {}" : "删除系统注册表项失败: {}"),
                               r.error().text());
        return std::nullopt;
    }
    if (c.source_type == "file") return std::string("Windows 系统不应该有文件类型的环境变量");
    return fmt::format("未知的环境变量来源类型: {}", c.source_type);
}

std::optional<std::string> restore_one(platform::Registry& registry, const EnvConflict& c) {
    if (c.source_type != "system") return fmt::format("无法恢复类型为 {} 的环境变量", c.source_type);
    auto where = location_of(c.source_path);
    if (!where) return std::nullopt;
    const bool user = where->hive == RegistryHive::CurrentUser;
    auto key = registry.open(where->hive, where->key, RegistryAccess::AllAccess, true);
    if (!key)
        return fmt::format(fmt::runtime(user ? "打开注册表失败: {}" : "打开系统注册表失败 (需要管理员权限): {}"),
                           key.error().text());
    // The backup keeps no registry type: every value goes back as REG_SZ.
    if (auto r = (*key)->set_value(c.var_name, platform::RegistryValue::string(c.var_value)); !r)
        return fmt::format(fmt::runtime(user ? "恢复注册表项失败: {}" : "恢复系统注册表项失败: {}"), r.error().text());
    return std::nullopt;
}

} // namespace

const core::codec::RecordCodec<EnvConflict>& env_conflict_codec() {
    static const auto codec = [] {
        core::codec::RecordCodec<EnvConflict> c("EnvConflict");
        c.required("varName", &EnvConflict::var_name)
            .required("varValue", &EnvConflict::var_value)
            .required("sourceType", &EnvConflict::source_type)
            .required("sourcePath", &EnvConflict::source_path);
        return c;
    }();
    return codec;
}

const core::codec::RecordCodec<BackupInfo>& backup_info_codec() {
    static const auto codec = [] {
        core::codec::RecordCodec<BackupInfo> c("BackupInfo");
        c.required("backupPath", &BackupInfo::backup_path)
            .required("timestamp", &BackupInfo::timestamp)
            .required("conflicts", &BackupInfo::conflicts);
        return c;
    }();
    return codec;
}

std::filesystem::path get_backups_dir() { return config::resolve_app_config_dir() / "backups"; }

std::vector<EnvConflict> find_env_conflicts(platform::Registry& registry, std::string_view app) {
    // Lower-cased by full Unicode rules, as the page's key may come in any case.
    const std::string rules = core::text::to_lower(app);
    std::vector<EnvConflict> out;
    const Location places[] = {{RegistryHive::CurrentUser, kUserEnvironmentKey},
                               {RegistryHive::LocalMachine, kMachineEnvironmentKey}};
    const char* paths[] = {kUserEnvironmentPath, kMachineEnvironmentPath};
    for (std::size_t i = 0; i < 2; ++i) {
        auto key = registry.open(places[i].hive, places[i].key, RegistryAccess::Read, false);
        if (!key) continue;
        auto values = (*key)->values();
        if (!values) continue;
        for (const auto& [name, value] : *values) {
            if (!name_matches(rules, env_name_upper(name))) continue;
            out.push_back(EnvConflict{name, env_value_text(value), "system", paths[i]});
        }
    }
    return out;
}

Result<BackupInfo> delete_env_vars_with_backup(platform::Registry& registry,
                                               const std::vector<EnvConflict>& conflicts) {
    const auto dir = get_backups_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return AppError::message(fmt::format("创建备份目录失败: {}", IoError::from_error_code(ec).text()));

    const auto stamp = utc_timestamp();
    const auto path = dir / core::text::path_from_text(fmt::format("env-backup-{}.json", stamp));
    BackupInfo info{config::path_to_text(path), stamp, conflicts};

    // The backup holds the variables' values, API keys among them: only the user may read
    // it. It is created new, so a second deletion within the same second cannot overwrite
    // the first one's backup; it fails instead and deletes nothing.
    std::string bytes;
    try {
        bytes = to_json_pretty(backup_info_codec().write(info));
    } catch (const std::exception& e) {
        // Only running out of memory gets here: nothing is deleted without its backup.
        return AppError::message(fmt::format("序列化备份数据失败: {}", e.what()));
    }
    if (auto r = platform::write_new_owner_only_file(path, bytes); !r)
        return AppError::message(fmt::format("写入备份文件失败: {}", r.error().text()));

    for (const auto& c : conflicts) {
        if (auto failure = delete_one(registry, c))
            return AppError::message(fmt::format("删除环境变量失败: {}. 备份已保存到: {}", *failure, info.backup_path));
    }
    return info;
}

Result<void> restore_env_vars_from_backup(platform::Registry& registry, std::string_view backup_path) {
    const std::filesystem::path path = core::text::path_from_text(backup_path);
    auto read = platform::read_regular_file(path, config::kMaxClientFileBytes);
    if (!read) return AppError::message(fmt::format("读取备份文件失败: {}", read.error().io.text()));
    const std::string text = std::move(*read);
    if (!utf8_is_valid(text)) return AppError::message("读取备份文件失败: stream did not contain valid UTF-8");

    auto info = core::codec::read_record_from_text(text, backup_info_codec());
    if (!info) return AppError::message(fmt::format("解析备份文件失败: {}", info.error().text()));

    for (const auto& c : info->conflicts) {
        if (auto failure = restore_one(registry, c)) return AppError::message(*failure);
    }
    return {};
}

} // namespace quvix::services::env_conflicts
