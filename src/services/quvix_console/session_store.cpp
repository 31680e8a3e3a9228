#include "services/quvix_console/session_store.h"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/credential_store.h"
#include "services/quvix_console/console_reply.h"

namespace quvix::services::quvix_console {

namespace {

std::mutex& quvix_credential_lock() {
    static std::mutex lock;
    return lock;
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

bool visible_ascii(std::string_view text) {
    for (char c : text)
        if (c < ' ' || c > '~') return false;
    return true;
}

} // namespace

namespace {

// Every key always written, a none as null; the array form may end after `access_token`.
const core::codec::RecordCodec<StoredQuvixSession>& stored_session_codec() {
    static const core::codec::RecordCodec<StoredQuvixSession> c = [] {
        core::codec::RecordCodec<StoredQuvixSession> r("StoredQuvixSession");
        r.required("email", &StoredQuvixSession::email)
            .required("access_token", &StoredQuvixSession::access_token)
            .optional_defaulted("refresh_token", &StoredQuvixSession::refresh_token)
            .optional_defaulted("access_expires_at", &StoredQuvixSession::access_expires_at)
            .optional_defaulted("session_id", &StoredQuvixSession::session_id)
            .optional_defaulted("refresh_cookie", &StoredQuvixSession::refresh_cookie)
            .defaulted("personal_access_token", &StoredQuvixSession::personal_access_token);
        return r;
    }();
    return c;
}

} // namespace

std::string serialize_stored_quvix_session(const StoredQuvixSession& s) {
    return to_json_compact(stored_session_codec().write(s));
}

std::expected<StoredQuvixSession, std::string> parse_stored_quvix_session(std::string_view text) {
    auto session = core::codec::read_record_from_text(text, stored_session_codec());
    if (!session) return std::unexpected(session.error().text());
    return std::move(*session);
}

Json serialize_quvix_account_status(const std::optional<std::string>& email) {
    Json out = Json::object();
    out["connected"] = email.has_value();
    out["email"] = optional_text(email);
    return out;
}

namespace {

// quvix_credential_lock taken; a lock the system cannot take is told, never waited out.
std::expected<std::unique_lock<std::mutex>, AppError> lock_credentials() {
    try {
        return std::unique_lock(quvix_credential_lock());
    } catch (const std::system_error& e) {
        return std::unexpected(AppError::message(fmt::format("系统凭据库锁定失败: {}", e.what())));
    }
}

// open_quvix_credential_entry: the entry "console-session" of the application's service.
Result<platform::CredentialStore*> open_quvix_credential_entry() {
    auto& store = platform::credential_store();
    if (auto opened = store.open(kQuvixCredentialService, kQuvixCredentialAccount); !opened)
        return std::unexpected(AppError::message(fmt::format("无法连接系统凭据库: {}", opened.error().display())));
    return &store;
}

// Every text of the secret as written: a byte that is not UTF-8 would be replaced in the JSON
// and the credential stored would no longer be the one the console gave.
std::optional<std::string> unserialisable_field(const StoredQuvixSession& s) {
    const std::pair<const char*, const std::optional<std::string>*> optional_texts[] = {
        {"refresh_token", &s.refresh_token}, {"session_id", &s.session_id}, {"refresh_cookie", &s.refresh_cookie}};
    if (!core::text::is_valid_utf8(s.email)) return "email";
    if (!core::text::is_valid_utf8(s.access_token)) return "access_token";
    for (const auto& [name, value] : optional_texts)
        if (*value && !core::text::is_valid_utf8(**value)) return name;
    return std::nullopt;
}

} // namespace

Result<std::optional<StoredQuvixSession>> read_stored_quvix_session() {
    auto lock = lock_credentials();
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto* store = TRY(open_quvix_credential_entry());
    auto secret = store->get(kQuvixCredentialService, kQuvixCredentialAccount);
    if (!secret)
        return std::unexpected(AppError::message(fmt::format("读取系统凭据库失败: {}", secret.error().display())));
    if (!*secret) return std::optional<StoredQuvixSession>();
    auto session = parse_stored_quvix_session(**secret);
    if (!session) return std::unexpected(AppError::message("系统凭据库中的 Quvix 会话已损坏，请重新登录"));
    return std::optional<StoredQuvixSession>(std::move(*session));
}

namespace {

// Writes the session into the open entry; the caller holds the credential lock. `secret` is
// the serialised session, checked before the lock was taken.
Result<void> write_session_secret(platform::CredentialStore& store, const std::string& secret) {
    auto saved = store.set(kQuvixCredentialService, kQuvixCredentialAccount, secret);
    if (!saved)
        return std::unexpected(AppError::message(fmt::format("保存到系统凭据库失败: {}", saved.error().display())));
    return {};
}

Result<std::string> session_secret(const StoredQuvixSession& session) {
    if (auto field = unserialisable_field(session))
        return std::unexpected(AppError::message(fmt::format("序列化 Quvix 会话失败: {} is not valid UTF-8", *field)));
    return serialize_stored_quvix_session(session);
}

} // namespace

Result<void> save_stored_quvix_session(const StoredQuvixSession& session) {
    const std::string secret = TRY(session_secret(session));
    auto lock = lock_credentials();
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto* store = TRY(open_quvix_credential_entry());
    return write_session_secret(*store, secret);
}

Result<bool> save_renewed_quvix_session(const StoredQuvixSession& fresh, std::string_view renewed_token) {
    const std::string secret = TRY(session_secret(fresh));
    auto lock = lock_credentials();
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto* store = TRY(open_quvix_credential_entry());
    auto current = store->get(kQuvixCredentialService, kQuvixCredentialAccount);
    if (!current)
        return std::unexpected(AppError::message(fmt::format("读取系统凭据库失败: {}", current.error().display())));
    if (!*current) return false;
    auto now = parse_stored_quvix_session(**current);
    if (!now || now->access_token != renewed_token) return false;
    TRY_VOID(write_session_secret(*store, secret));
    return true;
}

Result<void> delete_stored_quvix_session() {
    auto lock = lock_credentials();
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto* store = TRY(open_quvix_credential_entry());
    auto removed = store->remove(kQuvixCredentialService, kQuvixCredentialAccount);
    if (!removed)
        return std::unexpected(AppError::message(fmt::format("清除系统凭据库失败: {}", removed.error().display())));
    return {};
}

namespace {

template <class Work> auto as_session_task(fmt::format_string<const char*> failure, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& e) {
        return std::unexpected(AppError::message(fmt::format(failure, e.what())));
    }
}

} // namespace

Result<std::optional<StoredQuvixSession>> read_stored_quvix_session_task() {
    return as_session_task("读取 Quvix 会话任务失败: {}", [] { return read_stored_quvix_session(); });
}

Result<void> save_stored_quvix_session_task(const StoredQuvixSession& session) {
    return as_session_task("保存 Quvix 会话任务失败: {}", [&] { return save_stored_quvix_session(session); });
}

Result<bool> save_renewed_quvix_session_task(const StoredQuvixSession& fresh, std::string_view renewed_token) {
    return as_session_task("保存 Quvix 会话任务失败: {}",
                           [&] { return save_renewed_quvix_session(fresh, renewed_token); });
}

Result<void> delete_stored_quvix_session_task() {
    return as_session_task("清除 Quvix 会话任务失败: {}", [] { return delete_stored_quvix_session(); });
}

Result<StoredQuvixSession> load_required_quvix_session() {
    auto stored = TRY(read_stored_quvix_session_task());
    if (!stored) return std::unexpected(AppError::message("请先登录 Quvix 账号"));
    return std::move(*stored);
}

Result<StoredQuvixSession> build_quvix_session_from_reply(std::string_view email, const Json& reply,
                                                          const network::HeaderList& headers,
                                                          const std::optional<StoredQuvixSession>& previous) {
    auto token = find_first_string_by_keys(reply, {"access_token", "accessToken"});
    if (!token) return std::unexpected(AppError::message("Quvix 登录响应缺少访问令牌"));
    StoredQuvixSession s;
    s.access_token = std::move(*token);
    s.email = std::string(core::text::trim_white_space(email));
    s.refresh_token = find_first_string_by_keys(reply, {"refresh_token", "refreshToken"});
    if (!s.refresh_token && previous) s.refresh_token = previous->refresh_token;
    s.access_expires_at = find_first_integer_by_keys(reply, {"access_expires_at", "accessExpiresAt"});
    const Json* sid = nullptr;
    if (reply.is_object())
        if (auto data = reply.find("data"); data != reply.end() && data->is_object())
            if (auto session = data->find("session"); session != data->end() && session->is_object())
                if (auto found = session->find("sid"); found != session->end() && found->is_string()) sid = &*found;
    if (sid)
        s.session_id = sid->get<std::string>();
    else
        s.session_id = find_first_string_by_keys(reply, {"sid"});
    if (!s.session_id && previous) s.session_id = previous->session_id;

    std::string cookie;
    for (const auto& [name, value] : headers) {
        if (!core::text::eq_ignore_ascii_case(name, "set-cookie") || !visible_ascii(value)) continue;
        const std::string_view pair = core::text::trim_ascii(std::string_view(value).substr(0, value.find(';')));
        if (pair.empty()) continue;
        if (!cookie.empty()) cookie += "; ";
        cookie += pair;
    }
    if (!cookie.empty())
        s.refresh_cookie = std::move(cookie);
    else if (previous)
        s.refresh_cookie = previous->refresh_cookie;
    s.personal_access_token = false;
    return s;
}

} // namespace quvix::services::quvix_console
