#include "services/quvix_groups/device_state.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/ascii.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "network/hmac.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/key_writes.h"
#include "services/quvix_console/keys.h"
#include "services/quvix_groups/group_provider.h"

namespace quvix::services::quvix_groups {

namespace console = quvix_console;

namespace {

constexpr std::size_t kDeviceStateMaxBytes = 4 * 1024 * 1024;

AppError device_read_error(std::string_view why) {
    return AppError::message(fmt::format("读取 Quvix 设备状态失败: {}", why));
}

// Within `accountKeys` every account holds an object of strings; a key given twice at the top
// is refused, the maps keep their later value.
const core::codec::RecordCodec<QuvixDeviceState>& device_state_codec() {
    static const core::codec::RecordCodec<QuvixDeviceState> c = [] {
        core::codec::RecordCodec<QuvixDeviceState> r("QuvixDeviceState");
        r.required("installationId", &QuvixDeviceState::installationId)
            .defaulted("accountKeys", &QuvixDeviceState::accountKeys);
        return r;
    }();
    return c;
}

Result<QuvixDeviceState> parse_device_state(std::string_view text) {
    auto state = core::codec::read_record_from_text(text, device_state_codec());
    if (!state) return std::unexpected(device_read_error(state.error().text()));
    return std::move(*state);
}

Result<void> write_quvix_device_state_file(const std::filesystem::path& path, const QuvixDeviceState& state) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected(
            AppError::io(core::text::path_to_utf8(path.parent_path()), IoError::from_error_code(ec)));
    return config::write_file_atomic(path, serialize_quvix_device_state(state), config::FileAccess::owner_only);
}

bool is_sibling_slot_client(std::string_view client) {
    const auto* module = quvix_group_client_module(client);
    return module && module->quvix_group_target()->takes_quvix_group_records();
}

// The first usable key of the list that names `id`: a disabled copy listed earlier does not
// hide an enabled one.
const Json* enabled_record_of(const std::vector<Json>& cache, std::string_view id) {
    for (const auto& record : cache)
        if (record.is_object() && record.contains("id") && console::console_id_text(record["id"]) == id &&
            console::is_console_key_enabled(record))
            return &record;
    return nullptr;
}

const Json* named_device_record(const std::vector<Json>& cache, std::string_view name, std::string_view alternate) {
    for (const auto& record : cache) {
        if (!record.is_object() || !console::is_console_key_enabled(record)) continue;
        const auto it = record.find("name");
        if (it != record.end() && it->is_string() && (*it == name || *it == alternate)) return &record;
    }
    return nullptr;
}

std::optional<std::string> record_id(const Json& record) {
    if (!record.contains("id")) return std::nullopt;
    return console::console_id_text(record["id"]);
}

} // namespace

std::filesystem::path quvix_device_state_path() { return config::resolve_app_config_dir() / "quvix-device.json"; }

std::string serialize_quvix_device_state(const QuvixDeviceState& state) {
    // The record as its codec writes it, then every object's keys sorted, as the file's form
    // asks (nlohmann's plain json keeps its keys sorted at every depth).
    return nlohmann::json::parse(device_state_codec().write(state).dump()).dump(2);
}

// A version-4 UUID as 32 hex digits without hyphens. Even without a random source it must be
// unique to this installation.
std::string new_quvix_installation_id() {
    std::string out;
    for (char c : core::text::unique_uuid_v4())
        if (c != '-') out.push_back(c);
    return out;
}

Result<void> save_quvix_device_state(const QuvixDeviceState& state) {
    if (auto written = write_quvix_device_state_file(quvix_device_state_path(), state); !written)
        return std::unexpected(
            AppError::message(fmt::format("保存 Quvix 设备状态失败: {}", format_app_error(written.error()))));
    return {};
}

Result<QuvixDeviceState> load_quvix_device_state() {
    const auto path = quvix_device_state_path();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Only a file that is not there is made afresh: one that cannot be looked at (a link
    // that loops, a folder it may not see into) may hold this installation's keys.
    if (status.type() != std::filesystem::file_type::not_found && ec)
        return std::unexpected(device_read_error(
            format_app_error(AppError::io(core::text::path_to_utf8(path), IoError::from_error_code(ec)))));
    if (!std::filesystem::exists(status)) {
        QuvixDeviceState fresh{new_quvix_installation_id(), {}};
        TRY_VOID(save_quvix_device_state(fresh));
        return fresh;
    }
    auto text = config::read_utf8_file(path, kDeviceStateMaxBytes);
    if (!text) return std::unexpected(device_read_error(format_app_error(text.error())));
    auto read = parse_device_state(*text);
    if (!read) return read;
    QuvixDeviceState state;
    state.installationId = read->installationId;
    for (const auto& [account, slots] : read->accountKeys) {
        auto& merged = state.accountKeys[normalize_quvix_account_key(account)];
        for (const auto& [slot, id] : slots) merged[slot] = id;
    }
    if (core::text::trim_white_space(state.installationId).empty()) state.installationId = new_quvix_installation_id();
    if (state != *read) TRY_VOID(save_quvix_device_state(state));
    return state;
}

std::string normalize_quvix_account_key(std::string_view email) {
    return core::text::ascii_lower(core::text::trim_white_space(email));
}

std::optional<std::string> find_quvix_device_key_id(const QuvixDeviceState& state, std::string_view account,
                                                    std::string_view slot) {
    const auto a = state.accountKeys.find(std::string(account));
    if (a == state.accountKeys.end()) return std::nullopt;
    const auto s = a->second.find(std::string(slot));
    if (s == a->second.end()) return std::nullopt;
    return s->second;
}

void record_quvix_device_key_id(QuvixDeviceState& state, std::string_view account, std::string_view slot,
                                std::string_view key_id) {
    state.accountKeys[std::string(account)][std::string(slot)] = std::string(key_id);
}

std::string quvix_group_slot(std::string_view installation_id, std::string_view client, std::int64_t group_id) {
    const std::string text = fmt::format("{}:{}:{}", installation_id, client, group_id);
    return "qx-" + network::sha256_hex(text).substr(0, 40);
}

std::string quvix_device_key_name(std::string_view installation_id, std::string_view client) {
    return make_quvix_group_provider_name(installation_id, client);
}

void upsert_quvix_key_cache_entry(std::vector<Json>& cache, std::string_view id, std::optional<std::int64_t> group_id,
                                  const std::optional<std::string>& value) {
    // The key was just found enabled or created: an entry that still says otherwise would
    // hide it from the next lookup of this list.
    auto update = [&](Json& record) {
        if (group_id) record["group_id"] = *group_id;
        record["status"] = "active";
        if (value) record["key"] = *value;
    };
    for (auto& record : cache)
        if (record.is_object() && record.contains("id") && console::console_id_text(record["id"]) == id) {
            update(record);
            return;
        }
    Json record{{"id", std::string(id)}};
    update(record);
    cache.push_back(std::move(record));
}

Result<QuvixDeviceKey> ensure_quvix_device_key(const console::StoredQuvixSession& session, std::string_view client,
                                               const console::QuvixGroup& group,
                                               const std::vector<console::QuvixGroup>& client_groups,
                                               QuvixDeviceState& state, std::vector<Json>& key_cache) {
    if (auto app = parse_app_type(client); app && is_hidden_quvix_group_client(*app))
        return std::unexpected(AppError::message(kHiddenClientText));
    const std::string account = normalize_quvix_account_key(session.email);

    // 1. The key this slot recorded, while the console still has it enabled.
    if (const auto recorded = find_quvix_device_key_id(state, account, client)) {
        if (const Json* record = enabled_record_of(key_cache, *recorded))
            return QuvixDeviceKey{*recorded, console::extract_console_key_value(*record), false};
        if (auto reply = console::send_quvix_console_request(session, fmt::format("/api/token/{}", *recorded))) {
            for (const auto& record : console::find_console_key_record(*reply))
                if (record_id(record) == *recorded) {
                    if (!console::is_console_key_enabled(record)) break;
                    const auto group_id = console::extract_console_key_group_id(record).value_or(group.id);
                    const auto value = console::extract_console_key_value(record);
                    upsert_quvix_key_cache_entry(key_cache, *recorded, group_id, value);
                    return QuvixDeviceKey{*recorded, value, false};
                }
        }
    }

    // 2. A group client may reuse the key one of its per-group slots holds.
    if (is_sibling_slot_client(client)) {
        struct Candidate {
            std::string slot, id;
            std::optional<std::string> value;
            bool in_group = false;
        };
        std::vector<Candidate> candidates;
        std::vector<std::string> slots;
        for (const auto& g : client_groups) slots.push_back(quvix_group_slot(state.installationId, client, g.id));
        slots.push_back(fmt::format("{}:auto", client));
        if (const auto a = state.accountKeys.find(account); a != state.accountKeys.end())
            for (const auto& [slot, id] : a->second) {
                if (std::find(slots.begin(), slots.end(), slot) == slots.end()) continue;
                const Json* record = enabled_record_of(key_cache, id);
                if (!record) continue;
                candidates.push_back({slot, id, console::extract_console_key_value(*record),
                                      console::extract_console_key_group_id(*record) == group.id});
            }
        if (!candidates.empty()) {
            std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
                if (a.in_group != b.in_group) return a.in_group;
                return a.slot < b.slot;
            });
            record_quvix_device_key_id(state, account, client, candidates.front().id);
            TRY_VOID(save_quvix_device_state(state));
            return QuvixDeviceKey{candidates.front().id, candidates.front().value, false};
        }
    }

    // 3. A key carrying this device's name for the client.
    const std::string name = quvix_device_key_name(state.installationId, client);
    const std::string alternate = fmt::format("Quvix Device {} {}", state.installationId, client);
    if (const Json* record = named_device_record(key_cache, name, alternate))
        if (const auto id = record_id(*record)) {
            record_quvix_device_key_id(state, account, client, *id);
            return QuvixDeviceKey{*id, console::extract_console_key_value(*record), false};
        }

    // 4. Create it, once; a lost reply is settled by the next listing, never by a second POST.
    auto created = console::create_quvix_console_key_confirmed(session, "/api/token/",
                                                               console::build_quvix_key_create_body(name, group));
    if (created)
        if (const auto id = console::extract_created_console_key_id(*created)) {
            const Json& body = created->is_object() && created->contains("data") ? (*created)["data"] : *created;
            auto value = console::extract_console_key_value(body);
            if (!value && body.is_object() && body.contains("key"))
                value = console::extract_console_key_value(body["key"]);
            record_quvix_device_key_id(state, account, client, *id);
            upsert_quvix_key_cache_entry(key_cache, *id, group.id, value);
            TRY_VOID(save_quvix_device_state(state));
            return QuvixDeviceKey{*id, value, true};
        }
    key_cache = TRY(console::list_quvix_console_keys(session));
    if (const Json* record = named_device_record(key_cache, name, alternate)) {
        const auto id = record_id(*record);
        if (!id) return std::unexpected(AppError::message("Quvix 设备 Key 缺少编号"));
        record_quvix_device_key_id(state, account, client, *id);
        TRY_VOID(save_quvix_device_state(state));
        return QuvixDeviceKey{*id, console::extract_console_key_value(*record), true};
    }
    if (!created) return std::unexpected(created.error());
    return std::unexpected(AppError::message("Quvix 设备 Key 已提交创建，但暂未出现在账号中"));
}

} // namespace quvix::services::quvix_groups
