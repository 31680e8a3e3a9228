#include "database/card_sign_ins.h"

#include <map>
#include <optional>
#include <utility>

#include "database/database.h"
#include "database/schema.h"

namespace quvix::database {

namespace {

using Pointer = Json::json_pointer;

// The pointer, or none for a text that is not one (a client's list is ours, but a bad entry
// must not stop a sync).
std::optional<Pointer> pointer_of(const std::string& text) {
    if (text.empty()) return std::nullopt;
    try {
        return Pointer(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The object that holds the member `at` names, or null.
template <class Value> Value* holder_of(Value& value, const Pointer& at) {
    try {
        const Pointer parent = at.parent_pointer();
        if (!value.contains(parent)) return nullptr;
        Value& holder = value.at(parent);
        return holder.is_object() ? &holder : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

const Json* member_at(const Json& value, const Pointer& at) {
    try {
        if (!value.contains(at)) return nullptr;
        return &value.at(at);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Sets `key` in `holder`: in its place where `holder` has it, else after the nearest member
// that comes before it in `model` (this device's object holding it), so that a card that
// comes back unchanged reads exactly as this device's own.
void put_in_place(Json& holder, const std::string& key, const Json& value, const Json* model) {
    if (holder.contains(key) || !model) {
        holder[key] = value;
        return;
    }
    std::optional<std::string> after;
    for (auto it = model->begin(); it != model->end() && it.key() != key; ++it)
        if (holder.contains(it.key())) after = it.key();
    Json rebuilt = Json::object();
    if (!after) rebuilt[key] = value;
    for (auto it = holder.begin(); it != holder.end(); ++it) {
        rebuilt[it.key()] = std::move(it.value());
        if (after && it.key() == *after) rebuilt[key] = value;
    }
    holder = std::move(rebuilt);
}

struct CardKey {
    std::string id;
    std::string app_type;
    auto operator<=>(const CardKey&) const = default;
};

struct CardRow {
    CardKey key;
    std::string settings_text;
};

Result<std::vector<CardRow>> read_cards(Connection& conn) {
    std::vector<CardRow> rows;
    if (!TRY(table_exists(conn, "providers"))) return rows;
    auto stmt = conn.prepare("SELECT id, app_type, settings_config FROM providers");
    if (!stmt) return db_error("读取供应商登录信息失败: ", stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error("读取供应商登录信息失败: ", row.error());
        if (!*row) break;
        rows.push_back(CardRow{{stmt->text_or_empty(0), stmt->text_or_empty(1)}, stmt->text_or_empty(2)});
    }
    return rows;
}

// Writes each changed card in one transaction of `conn`.
Result<void> write_cards(Connection& conn, const std::vector<std::pair<CardKey, Json>>& changed) {
    if (changed.empty()) return {};
    constexpr std::string_view kFailed = "写入供应商登录信息失败: ";
    // Inside a caller's transaction the rows are part of it; otherwise they get their own.
    std::optional<Transaction> tx;
    if (!conn.in_transaction()) {
        tx.emplace(conn);
        TRY_VOID(tx->begin(kFailed));
    }
    auto stmt = conn.prepare("UPDATE providers SET settings_config = ?1 WHERE id = ?2 AND app_type = ?3");
    if (!stmt) return db_error(kFailed, stmt.error());
    for (const auto& [key, settings] : changed) {
        stmt->reset();
        auto r = stmt->bind_all(to_json_compact(settings), key.id, key.app_type);
        if (r) r = stmt->run();
        if (!r) return db_error(kFailed, r.error());
    }
    if (tx) return tx->commit(kFailed);
    return {};
}

} // namespace

Json without_card_sign_ins(Json settings, const std::vector<std::string>& members) {
    for (const std::string& text : members) {
        auto at = pointer_of(text);
        if (!at) continue;
        if (Json* holder = holder_of(settings, *at)) holder->erase(at->back());
    }
    return settings;
}

Json with_own_card_sign_ins(Json incoming, const Json& own, const std::vector<std::string>& members) {
    for (const std::string& text : members) {
        auto at = pointer_of(text);
        if (!at) continue;
        const Json* kept = member_at(own, *at);
        if (!kept) {
            if (Json* holder = holder_of(incoming, *at)) holder->erase(at->back());
            continue;
        }
        if (Json* holder = holder_of(incoming, *at)) {
            put_in_place(*holder, at->back(), *kept, holder_of(own, *at));
            continue;
        }
        try {
            if (incoming.is_object()) incoming[*at] = *kept;
        } catch (const std::exception&) {
            // The incoming card holds something else on the way there: it gets no sign-in.
        }
    }
    return incoming;
}

Result<void> leave_out_card_sign_ins(Connection& conn, const CardSignInMembers& members) {
    if (!members) return {};
    std::vector<std::pair<CardKey, Json>> changed;
    for (CardRow& row : TRY(read_cards(conn))) {
        const auto names = members(row.key.app_type);
        if (names.empty()) continue;
        auto settings = parse_json(row.settings_text);
        if (!settings) continue;
        Json left = without_card_sign_ins(*settings, names);
        if (left != *settings) changed.emplace_back(std::move(row.key), std::move(left));
    }
    return write_cards(conn, changed);
}

Result<void> keep_own_card_sign_ins(Connection& current, Connection& incoming, const CardSignInMembers& members) {
    if (!members) return {};
    std::map<CardKey, Json> own;
    for (CardRow& row : TRY(read_cards(current)))
        if (auto settings = parse_json(row.settings_text)) own.emplace(std::move(row.key), std::move(*settings));
    static const Json kNone = Json::object();
    std::vector<std::pair<CardKey, Json>> changed;
    for (CardRow& row : TRY(read_cards(incoming))) {
        const auto names = members(row.key.app_type);
        if (names.empty()) continue;
        auto settings = parse_json(row.settings_text);
        if (!settings) continue;
        auto found = own.find(row.key);
        Json kept = with_own_card_sign_ins(*settings, found != own.end() ? found->second : kNone, names);
        if (kept != *settings) changed.emplace_back(std::move(row.key), std::move(kept));
    }
    return write_cards(incoming, changed);
}

} // namespace quvix::database
