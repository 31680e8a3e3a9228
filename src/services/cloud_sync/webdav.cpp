#include "services/cloud_sync/webdav.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <mutex>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/percent.h"
#include "core/text/unicode.h"
#include "format/xml/xml_reader.h"
#include "network/http_client.h"
#include "network/redact.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "services/cloud_sync/sync_backend.h"
#include "services/cloud_sync/transfer_seams.h"
#include "settings/accessors.h"

namespace quvix::services::cloud_sync {

namespace {

constexpr std::string_view kWebDavLogTarget = "quvix_lib::services::webdav_sync";
// The connection probe, the folder requests and the ETag read carry no body worth waiting for.
constexpr std::chrono::seconds kWebDavShortRequestLimit{30};
// The lines of the requests that make the remote folders.
constexpr std::string_view kWebDavRequestLogTarget = "quvix_lib::services::webdav";
constexpr BackendNames kWebDavNames{"WebDAV", "webdav"};

// A publication holds the manifest's lock for a few requests; a device that dies holding it
// keeps the other devices out for no longer than this.
constexpr int kManifestLockSeconds = 30;
constexpr std::string_view kLockRequestBody =
    R"(<?xml version="1.0" encoding="utf-8"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope>)"
    R"(<D:locktype><D:write/></D:locktype><D:owner>QuvixHub</D:owner></D:lockinfo>)";

// The manifest locks this process took and has not given back, by URL. Transfers run one at a
// time, so a lock kept here is never one a running publication still uses.
std::mutex& held_locks_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::string>& held_locks() {
    static std::map<std::string, std::string> locks;
    return locks;
}
void keep_held_manifest_lock(const std::string& url, const std::string& token) {
    std::lock_guard lock(held_locks_mutex());
    held_locks()[url] = token;
}
std::optional<std::string> take_held_manifest_lock(const std::string& url) {
    std::lock_guard lock(held_locks_mutex());
    auto it = held_locks().find(url);
    if (it == held_locks().end()) return std::nullopt;
    std::string token = std::move(it->second);
    held_locks().erase(it);
    return token;
}

const StatusBook kWebDavStatusBook{
    [] { return settings::get_webdav_sync_settings().transform([](const auto& s) { return s.status; }); },
    settings::update_webdav_sync_status};

// The bytes the URL Standard percent-encodes in an http(s) path: controls, space, the
// delimiters '"', '#', '<', '>', '?', '`', '{', '}' and everything past '~'. "[", "]", "^" and
// "|" stay as written, as every browser and URL library sends them.
bool path_byte_encoded(unsigned char c) {
    static constexpr std::string_view kEncoded = " \"#<>?`{}";
    return c < 0x20 || c > 0x7E || kEncoded.find(static_cast<char>(c)) != std::string_view::npos;
}

void append_encoded(std::string& out, unsigned char c) { out += fmt::format("%{:02X}", c); }

// One segment set into the path: besides the path's own set, "/", "\" and "%" are encoded, so
// the text stays one segment whatever it holds.
std::string encode_segment(std::string_view seg) {
    std::string out;
    for (unsigned char c : seg) {
        if (path_byte_encoded(c) || c == '/' || c == '\\' || c == '%')
            append_encoded(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// The path of the base address as the URL Standard serialises an http(s) path: "/" and "\"
// both separate segments, each segment is percent-encoded, "." and ".." segments are resolved.
// A path typed with a space or a Chinese folder name is sent encoded, as a browser would.
std::string serialize_base_path(std::string_view raw) {
    if (!raw.empty() && (raw.front() == '/' || raw.front() == '\\')) raw.remove_prefix(1);
    std::vector<std::string> segments;
    std::string buffer;
    for (std::size_t i = 0; i <= raw.size(); ++i) {
        const bool end = i == raw.size();
        if (!end && raw[i] != '/' && raw[i] != '\\') {
            const auto c = static_cast<unsigned char>(raw[i]);
            if (path_byte_encoded(c))
                append_encoded(buffer, c);
            else
                buffer += static_cast<char>(c);
            continue;
        }
        if (core::text::is_url_double_dot_segment(buffer)) {
            if (!segments.empty()) segments.pop_back();
            if (end) segments.emplace_back();
        } else if (core::text::is_url_single_dot_segment(buffer)) {
            if (end) segments.emplace_back();
        } else {
            segments.push_back(std::move(buffer));
        }
        buffer.clear();
    }
    return "/" + fmt::format("{}", fmt::join(segments, "/"));
}

// A query or fragment as the URL Standard serialises it: controls, space and the listed
// delimiters encoded, everything else as written.
std::string serialize_url_part(std::string_view raw, std::string_view encoded) {
    std::string out;
    for (unsigned char c : raw) {
        if (c < 0x20 || c > 0x7E || encoded.find(static_cast<char>(c)) != std::string_view::npos)
            append_encoded(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::vector<std::string> split_path_text(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/') continue;
        if (i > start) out.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

std::string url_origin(const network::Url& u) {
    std::string out = u.scheme + "://" + u.host;
    if (u.port) out += ":" + std::to_string(*u.port);
    return out;
}

bool is_jianguoyun(std::string_view url) {
    auto u = network::parse_url(url);
    if (!u || !u->has_host()) return false;
    const std::string host = core::text::ascii_lower(u->host);
    return host.find("jianguoyun.com") != std::string::npos || host.find("nutstore") != std::string::npos;
}

AppError webdav_status_error(std::string_view method, std::uint16_t status, std::string_view url) {
    std::string_view zh, en;
    const bool jgy = is_jianguoyun(url);
    if (status == 401 || status == 403) {
        if (jgy) {
            zh = "。坚果云请使用「第三方应用密码」，并确认地址指向 /dav/ 下的目录。";
            en = ". For Jianguoyun, use an app-specific password and ensure the URL points under /dav/.";
        } else {
            zh = "。请检查 WebDAV 用户名、密码及目录读写权限。";
            en = ". Please check WebDAV username/password and directory permissions.";
        }
    } else if (jgy && ((status >= 300 && status <= 399) || status == 404)) {
        zh = "。坚果云常见原因：地址不在 /dav/ 可写目录下。";
        en = ". Common Jianguoyun cause: URL is outside a writable /dav/ directory.";
    } else if (method == "MKCOL" && status == 409) {
        if (jgy) {
            zh = "。坚果云不允许自动创建顶层文件夹，请先在网页端手动创建后重试。";
            en = ". Jianguoyun does not allow creating top-level folders automatically; create it manually first.";
        } else {
            zh = "。请确认上级目录存在。";
            en = ". Please ensure the parent directory exists.";
        }
    }
    return http_status_error(kWebDavNames, method, status, webdav_display_url(url), zh, en);
}

AppError webdav_transport_error(std::string_view key, std::string_view zh_op, std::string_view en_op,
                                std::string_view url, const network::TransportError& e) {
    return transport_error(kWebDavNames, key, zh_op, en_op, e, webdav_display_url(url));
}

// Both labels name the wait that ran out: the response head, or the next chunk of the body.
AppError webdav_stall_timeout_error(std::string_view key, std::string_view zh_op, std::string_view en_op,
                                    std::string_view url) {
    return stall_timeout_error(kWebDavNames, key, zh_op, en_op, webdav_display_url(url));
}

AppError too_large_error(std::string_view url, std::uint64_t limit) {
    return response_too_large_error(kWebDavNames, webdav_display_url(url), limit);
}

network::HttpRequest webdav_request(std::string method, std::string url,
                                    const std::optional<WebDavCredentials>& creds) {
    network::HttpRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    // A redirect would carry the credentials to wherever it points: nothing follows one.
    req.redirects = network::RedirectPolicy::Never;
    req.connect_to = webdav_address_pins();
    if (creds)
        req.headers.emplace_back("Authorization",
                                 "Basic " + core::text::encode_base64(creds->username + ":" + creds->password));
    return req;
}

Result<void> webdav_put_bytes(const std::string& url, const std::optional<WebDavCredentials>& creds,
                              const std::string& bytes, std::string_view content_type,
                              const network::HeaderList& extra = {}) {
    auto req = webdav_request("PUT", url, creds);
    req.headers.emplace_back("Content-Type", std::string(content_type));
    for (const auto& h : extra) req.headers.push_back(h);
    req.body = bytes;
    req.timeout = sync_transfer_deadline(bytes.size());
    auto r = network::get_shared_http_client().send(req);
    if (!r) return webdav_transport_error("webdav.put_failed", "PUT 请求", "PUT request", url, r.error());
    if (r->status < 200 || r->status > 299) return webdav_status_error("PUT", r->status, url);
    return {};
}

std::optional<std::string> head_webdav_etag(const std::string& url, const std::optional<WebDavCredentials>& creds) {
    auto req = webdav_request("HEAD", url, creds);
    req.body_mode = network::BodyMode::HeadersOnly;
    req.timeout = kWebDavShortRequestLimit;
    auto r = network::get_shared_http_client().send(req);
    // A server that answers no HEAD still took the upload: the status then has no ETag.
    std::optional<AppError> failed;
    if (!r)
        failed = webdav_transport_error("webdav.head_failed", "HEAD 请求", "HEAD request", url, r.error());
    else if (r->status != 404 && (r->status < 200 || r->status > 299))
        failed = webdav_status_error("HEAD", r->status, url);
    if (failed) {
        core::log::log_target(kWebDavLogTarget)
            ->debug("[WebDAV] Failed to fetch ETag after upload: {}", failed->display());
        return std::nullopt;
    }
    if (r->status == 404) return std::nullopt;
    return response_etag(*r);
}

// Servers answer a MKCOL of a folder that is there already in several ways (405, 409, a
// redirect, and 423 while another device's upload holds its lock there): such an answer counts
// as made only when a PROPFIND of the folder then finds it. A failure names the MKCOL's own status.
Result<void> webdav_make_folder(const std::string& url, const std::optional<WebDavCredentials>& creds) {
    auto req = webdav_request("MKCOL", url, creds);
    req.timeout = kWebDavShortRequestLimit;
    auto r = network::get_shared_http_client().send(req);
    if (!r) return webdav_transport_error("webdav.mkcol_failed", "MKCOL 请求", "MKCOL request", url, r.error());
    const auto log = core::log::log_target(kWebDavRequestLogTarget);
    if (r->status >= 200 && r->status <= 299) {
        log->info("[WebDAV] MKCOL ok: {}", network::redact_url_for_log(url, {}));
        return {};
    }
    if (!((r->status >= 300 && r->status <= 399) || r->status == 405 || r->status == 409 || r->status == 423))
        return webdav_status_error("MKCOL", r->status, url);
    auto check = webdav_request("PROPFIND", url, creds);
    check.headers.emplace_back("Depth", "0");
    check.timeout = kWebDavShortRequestLimit;
    auto found = network::get_shared_http_client().send(check);
    if (!found)
        log->warn("[WebDAV] PROPFIND check failed for {}: {}", network::redact_url_for_log(url, {}),
                  found.error().message);
    else if (found->status >= 200 && found->status <= 299)
        return {};
    return webdav_status_error("MKCOL", r->status, url);
}

// A file or folder that is already gone counts as removed.
Result<void> webdav_delete(const std::string& url, const std::optional<WebDavCredentials>& creds,
                           const network::HeaderList& extra = {}) {
    auto req = webdav_request("DELETE", url, creds);
    for (const auto& h : extra) req.headers.push_back(h);
    req.timeout = std::chrono::seconds(60);
    // Sent once: a removal repeated after a lost answer may take what was put there meanwhile.
    req.reuse = network::ConnectionReuse::FreshOnly;
    auto r = network::get_shared_http_client().send(req);
    if (!r) return webdav_transport_error("webdav.delete_failed", "DELETE 请求", "DELETE request", url, r.error());
    if (r->status == 404 || (r->status >= 200 && r->status <= 299)) return {};
    return webdav_status_error("DELETE", r->status, url);
}

// The decoded path of a URL or of an absolute path as a multistatus gives it, without a
// trailing "/" (so the server's root is "").
std::string href_path(std::string_view href) {
    std::string path(href);
    if (auto u = network::parse_url(href); u && u->has_host()) path = u->path;
    path = core::text::percent_decode(path);
    while (path.ends_with('/')) path.pop_back();
    return path;
}

AppError webdav_listing_error(std::string_view url, std::string_view why) {
    const std::string shown = webdav_display_url(url);
    return app_error_localized("webdav.sync.listing_unreadable",
                               fmt::format("WebDAV 目录列表无法读取（{}）: {}", why, shown),
                               fmt::format("WebDAV folder listing cannot be read ({}): {}", why, shown));
}

// The names directly in the folder at `url` (which ends in "/"), read from one PROPFIND of
// depth 1; a folder's name has a "/" after it.
Result<std::vector<std::string>> webdav_list(const std::string& url, const std::optional<WebDavCredentials>& creds) {
    auto req = webdav_request("PROPFIND", url, creds);
    req.headers.emplace_back("Depth", "1");
    req.headers.emplace_back("Content-Type", "application/xml; charset=utf-8");
    req.body = R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/>)"
               R"(</d:prop></d:propfind>)";
    req.timeout = std::chrono::seconds(60);
    req.max_body_bytes = format::xml::kMaxXmlBytes;
    auto r = network::get_shared_http_client().send(req);
    if (!r)
        return webdav_transport_error("webdav.propfind_failed", "PROPFIND 请求", "PROPFIND request", url, r.error());
    if (r->status != 207) return webdav_status_error("PROPFIND", r->status, url);

    struct Entry {
        std::string href;
        bool folder = false;
    };
    std::vector<Entry> entries;
    bool too_many = false;
    auto read = format::xml::visit_xml_elements(
        r->body,
        [&](const format::xml::XmlElementView& e) {
            if (e.depth == 1 && e.local_name == "response") {
                if (entries.size() > kMaxListedEntries)
                    too_many = true;
                else
                    entries.emplace_back();
            } else if (!entries.empty() && e.local_name == "collection") {
                entries.back().folder = true;
            }
        },
        [&](const format::xml::XmlEndView& e) {
            if (e.depth == 2 && e.local_name == "href" && !entries.empty())
                entries.back().href = std::string(core::text::trim_ascii(e.text));
        });
    if (!read) return webdav_listing_error(url, read.error());
    if (too_many) return webdav_listing_error(url, "too many entries");
    const std::string self = href_path(url);
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        const std::string path = href_path(entry.href);
        // Only what lies directly in the folder; the folder itself comes first in the answer.
        if (path.size() <= self.size() + 1 || !path.starts_with(self) || path[self.size()] != '/') continue;
        const std::string name = path.substr(self.size() + 1);
        if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
        names.push_back(entry.folder ? name + "/" : name);
    }
    return names;
}

// The snapshot folder of one layout on the server.
class WebDavStore final : public RemoteStore {
  public:
    WebDavStore(const settings::WebDavSyncSettings& s, std::optional<WebDavCredentials> creds, bool legacy)
        : m_settings(s), m_creds(std::move(creds)), m_segments(build_remote_path_segments(s, legacy)) {}

    Result<std::optional<RemoteObject>> get(std::string_view name, std::uint64_t limit,
                                            std::optional<std::uint64_t> expected) override {
        return webdav_get(TRY(url_of(name)), limit, m_creds, sync_transfer_deadline(expected.value_or(limit)));
    }
    Result<void> put(std::string_view name, const std::string& body, std::string_view content_type) override {
        return webdav_put_bytes(TRY(url_of(name)), m_creds, body, content_type);
    }
    Result<void> remove(std::string_view name) override { return webdav_delete(TRY(url_of(name)), m_creds); }
    Result<void> make_folder(std::string_view folder) override {
        return webdav_make_folder(TRY(url_of(folder)) + "/", m_creds);
    }
    Result<void> remove_folder(std::string_view folder) override {
        return webdav_delete(TRY(url_of(folder)) + "/", m_creds);
    }
    Result<void> publish(std::string_view name, std::string_view staged,
                         const std::optional<RemoteObject>& expected) override {
        const std::string from = TRY(url_of(staged));
        const std::string to = TRY(url_of(name));
        // Over an empty remote: a MOVE that the server refuses when a manifest is there by then.
        if (!expected) return move_manifest(from, to, false, {});
        // Over a manifest: while this device holds the server's write lock on it, no other
        // publication can take its place; under the lock it is read once more, and moved over
        // only when it is still the one this upload was made over.
        auto lock = TRY(lock_manifest(to));
        if (!lock) {
            // A server without locks cannot be asked: whoever publishes last wins, and the
            // upload reads the remote back to find out.
            return move_manifest(from, to, true, {});
        }
        bool condition_unmatched = false;
        Result<void> out = [&]() -> Result<void> {
            auto now = TRY(webdav_get(to, kManifestMaxBytes, m_creds, sync_transfer_deadline(kManifestMaxBytes)));
            if (!now || now->body != expected->body) {
                // A LOCK of a place without a resource makes an empty one: the manifest was
                // removed meanwhile, and the empty file this lock made goes again.
                if (lock->created && now && now->body.empty())
                    (void)webdav_delete(to, m_creds, {{"If", lock_condition(to, lock->token)}});
                return publish_refused_error();
            }
            auto moved = move_manifest(from, to, true, {{"If", lock_condition(to, lock->token)}});
            condition_unmatched = !moved && is_publish_refused(moved.error()) && m_last_move_status == 412;
            return moved;
        }();
        unlock_manifest(to, lock->token);
        if (!condition_unmatched) return out;
        // The manifest was the one expected under this device's own lock, yet the server found
        // the lock's condition unmet (a proxy in front of it that rewrites the address, say):
        // it cannot be asked, and the publication goes without the condition, as on a server
        // without locks; the upload reads the remote back.
        core::log::log_target(kWebDavLogTarget)
            ->warn("[WebDAV] The server refused the lock condition of its own lock; publishing without it");
        return move_manifest(from, to, true, {});
    }
    Result<void> copy_to(std::string_view name, std::string_view source) override {
        const std::string from = TRY(url_of(source));
        const std::string to = TRY(url_of(name));
        auto req = webdav_request("COPY", from, m_creds);
        req.headers.emplace_back("Destination", to);
        req.headers.emplace_back("Overwrite", "T");
        req.headers.emplace_back("Depth", "0");
        req.timeout = std::chrono::seconds(300);
        req.reuse = network::ConnectionReuse::FreshOnly;
        auto r = network::get_shared_http_client().send(req);
        if (!r) return webdav_transport_error("webdav.copy_failed", "COPY 请求", "COPY request", from, r.error());
        if (r->status < 200 || r->status > 299) return webdav_status_error("COPY", r->status, from);
        return {};
    }
    Result<std::vector<std::string>> list(std::string_view folder) override {
        return webdav_list(TRY(url_of(folder)) + "/", m_creds);
    }
    std::optional<std::string> etag_of(std::string_view name) override {
        auto url = url_of(name);
        if (!url) return std::nullopt;
        return head_webdav_etag(*url, m_creds);
    }
    std::string_view error_key_prefix() const override { return "webdav.sync"; }
    std::string_view log_target() const override { return kWebDavLogTarget; }
    std::string_view manifest_content_type() const override { return "application/octet-stream"; }

  private:
    struct ManifestLock {
        std::string token;
        bool created = false; // the server made an empty resource to lock
    };

    // The tagged condition that names the lock this device holds on `url`.
    static std::string lock_condition(const std::string& url, const std::string& token) {
        return "<" + url + "> (<" + token + ">)";
    }

    // The server's exclusive write lock on the manifest, for as long as a publication takes.
    // None when the server has no locks (it refuses the request, or answers without a token);
    // a lock another device holds is a publication under way, refused as such.
    Result<std::optional<ManifestLock>> lock_manifest(const std::string& url) {
        for (int attempt = 0;; ++attempt) {
            auto req = webdav_request("LOCK", url, m_creds);
            req.headers.emplace_back("Depth", "0");
            req.headers.emplace_back("Timeout", fmt::format("Second-{}", kManifestLockSeconds));
            req.headers.emplace_back("Content-Type", "application/xml; charset=\"utf-8\"");
            req.body = std::string(kLockRequestBody);
            req.timeout = kWebDavShortRequestLimit;
            // Sent once: a LOCK sent again after its answer was lost finds the first one's lock.
            req.reuse = network::ConnectionReuse::FreshOnly;
            auto r = network::get_shared_http_client().send(req);
            if (!r) return webdav_transport_error("webdav.lock_failed", "LOCK 请求", "LOCK request", url, r.error());
            if (r->status == 423) {
                // A lock this process took and could not give back (its UNLOCK was cut) is
                // given back now rather than waited out as another device's publication.
                if (attempt == 0)
                    if (auto held = take_held_manifest_lock(url)) {
                        if (send_unlock(url, *held)) continue;
                        keep_held_manifest_lock(url, *held);
                    }
                return publish_refused_error();
            }
            // Any other refusal: the server has no locks to give, or none for this client. The
            // step goes without one, and a server that refuses the MOVE too says why there.
            if (r->status < 200 || r->status > 299) return std::optional<ManifestLock>();
            std::string token(core::text::trim_ascii(r->header("lock-token").value_or("")));
            if (token.starts_with('<') && token.ends_with('>')) token = token.substr(1, token.size() - 2);
            if (token.empty()) return std::optional<ManifestLock>();
            keep_held_manifest_lock(url, token);
            return std::optional<ManifestLock>(ManifestLock{token, r->status == 201});
        }
    }

    // Best effort: a lock that stays runs out on the server, and this process gives it back
    // before its next publication.
    void unlock_manifest(const std::string& url, const std::string& token) {
        if (send_unlock(url, token)) (void)take_held_manifest_lock(url);
    }

    bool send_unlock(const std::string& url, const std::string& token) {
        auto req = webdav_request("UNLOCK", url, m_creds);
        req.headers.emplace_back("Lock-Token", "<" + token + ">");
        req.timeout = kWebDavShortRequestLimit;
        auto r = network::get_shared_http_client().send(req);
        // A lock the server no longer knows (run out, or gone with its resource) is given back.
        if (r && ((r->status >= 200 && r->status <= 299) || r->status == 404 || r->status == 409 || r->status == 412))
            return true;
        core::log::log_target(kWebDavLogTarget)
            ->warn("[WebDAV] Failed to release the manifest lock: {}",
                   r ? webdav_status_error("UNLOCK", r->status, url).display()
                     : webdav_transport_error("webdav.unlock_failed", "UNLOCK 请求", "UNLOCK request", url, r.error())
                           .display());
        return false;
    }

    // Puts the staged manifest in place. `overwrite` false: only where none is; `extra`: the
    // lock's condition. The server's refusal on either is the publication's refusal.
    Result<void> move_manifest(const std::string& from, const std::string& to, bool overwrite,
                               const network::HeaderList& extra) {
        auto req = webdav_request("MOVE", from, m_creds);
        req.headers.emplace_back("Destination", to);
        req.headers.emplace_back("Overwrite", overwrite ? "T" : "F");
        for (const auto& h : extra) req.headers.push_back(h);
        req.timeout = std::chrono::seconds(60);
        // Sent once, on a connection of its own: libcurl sends a request again when a kept-alive
        // connection dies before its answer, and a MOVE sent again finds its source gone after
        // the server has removed its destination (the manifest just put in place). A lost
        // answer is judged by what the remote holds instead.
        req.reuse = network::ConnectionReuse::FreshOnly;
        auto r = network::get_shared_http_client().send(req);
        m_last_move_status = r ? r->status : 0;
        if (!r) return webdav_transport_error("webdav.move_failed", "MOVE 请求", "MOVE request", from, r.error());
        const bool conditional = !overwrite || !extra.empty();
        if (r->status == 423 || (conditional && r->status == 412)) return publish_refused_error();
        if (r->status < 200 || r->status > 299) return webdav_status_error("MOVE", r->status, from);
        return {};
    }

    Result<std::string> url_of(std::string_view name) const {
        auto segments = m_segments;
        for (auto& piece : split_path_text(name)) segments.push_back(std::move(piece));
        return build_webdav_url(m_settings.base_url, segments);
    }

    const settings::WebDavSyncSettings& m_settings;
    std::optional<WebDavCredentials> m_creds;
    std::vector<std::string> m_segments;
    std::uint16_t m_last_move_status = 0;
};

} // namespace

Result<void> validate_webdav_base_url(std::string_view base_url) {
    const std::string_view trimmed = core::text::trim_white_space(base_url);
    if (trimmed.empty())
        return app_error_localized("webdav.base_url.required", "WebDAV 地址不能为空", "WebDAV URL is required.");
    auto parsed = network::parse_url(trimmed);
    if (!parsed)
        return app_error_localized("webdav.base_url.invalid", fmt::format("WebDAV 地址无效: {}", parsed.error()),
                                   fmt::format("Invalid WebDAV URL: {}", parsed.error()));
    if (parsed->scheme != "http" && parsed->scheme != "https")
        return app_error_localized("webdav.base_url.scheme_invalid", "WebDAV 仅支持 http/https 地址",
                                   "WebDAV URL must use http or https.");
    return {};
}

Result<std::string> build_webdav_url(std::string_view base_url, const std::vector<std::string>& segments) {
    TRY_VOID(validate_webdav_base_url(base_url));
    auto u = *network::parse_url(core::text::trim_white_space(base_url));
    if (!u.has_host())
        return app_error_localized("webdav.base_url.unusable", "WebDAV 地址格式不支持追加路径",
                                   "WebDAV URL format does not support appending path segments.");
    std::string path = serialize_base_path(u.path);
    if (path.ends_with('/')) path.pop_back();
    for (const auto& seg : segments) {
        if (seg == "." || seg == "..") continue;
        path += "/" + encode_segment(seg);
    }
    if (path.empty()) path = "/";
    // Credentials written into the URL are never sent along: the saved ones are.
    std::string out = url_origin(u) + path;
    if (u.query) out += "?" + serialize_url_part(*u.query, " \"#<>'");
    if (u.fragment) out += "#" + serialize_url_part(*u.fragment, " \"<>`");
    return out;
}

std::optional<WebDavCredentials> make_webdav_credentials(std::string_view username, const std::string& password) {
    const std::string_view user = core::text::trim_white_space(username);
    if (user.empty()) return std::nullopt;
    return WebDavCredentials{std::string(user), password};
}

std::string webdav_display_url(std::string_view url) {
    auto u = network::parse_url(url);
    if (!u || !u->has_host()) return "<invalid url>";
    return url_origin(*u) + (u->path.empty() ? "/" : u->path);
}

std::vector<std::string> build_remote_path_segments(const settings::WebDavSyncSettings& s, bool legacy) {
    std::vector<std::string> out = split_path_text(s.remote_root);
    out.push_back(fmt::format("v{}", kSyncProtocolVersion));
    if (!legacy) out.push_back(fmt::format("db-v{}", kDbCompatVersion));
    for (auto& p : split_path_text(s.profile)) out.push_back(std::move(p));
    return out;
}

std::string webdav_remote_dir_display(const settings::WebDavSyncSettings& s, bool legacy) {
    return "/" + fmt::format("{}", fmt::join(build_remote_path_segments(s, legacy), "/"));
}

Result<std::optional<RemoteObject>> webdav_get(const std::string& url, std::uint64_t limit,
                                               const std::optional<WebDavCredentials>& creds,
                                               std::optional<std::chrono::milliseconds> deadline) {
    auto req = webdav_request("GET", url, creds);
    req.timeout = sync_transfer_deadline(limit);
    req.deadline = deadline;
    req.max_body_bytes = limit;
    // Only a download has a stall limit: an upload receives nothing while its body goes out,
    // so a large snapshot on a slow link would be cut off after two minutes.
    req.idle_timeout = kSyncStallLimit;
    req.idle_clock = sync_stall_clock();
    req.low_speed = sync_low_speed();
    // Only the body is bounded here: a declared length over the limit ends the read at once.
    std::optional<AppError> early;
    std::string body;
    network::HttpResponse head;
    network::StreamHandler handler;
    handler.on_head = [&](const network::HttpResponse& h) {
        head = h;
        if (h.status >= 200 && h.status <= 299)
            if (auto n = declared_content_length(h); n && *n > limit) {
                early = too_large_error(url, limit);
                return false;
            }
        return h.status >= 200 && h.status <= 299;
    };
    handler.on_data = [&](std::string_view chunk) {
        if (chunk.size() > limit - body.size()) {
            early = too_large_error(url, limit);
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto r = network::get_shared_http_client().send_streaming(req, handler);
    if (early) return *early;
    if (!r) {
        if (r.error().kind == network::TransportErrorKind::BodyTooLarge) return too_large_error(url, limit);
        if (r.error().past_deadline)
            return deadline_error(kWebDavNames, "webdav.get_failed", "GET 请求", "GET request", *deadline,
                                  webdav_display_url(url));
        if (r.error().idle == network::IdlePhase::Head)
            return webdav_stall_timeout_error("webdav.get_failed", "GET 请求", "GET request", url);
        if (r.error().idle == network::IdlePhase::Body)
            return webdav_stall_timeout_error("webdav.response_read_failed", "读取响应", "response read", url);
        // The head came: what failed is the reading of the body, its time limit included.
        if (r.error().head_status && *r.error().head_status >= 200 && *r.error().head_status <= 299)
            return response_read_error(kWebDavNames, r.error());
        return webdav_transport_error("webdav.get_failed", "GET 请求", "GET request", url, r.error());
    }
    if (r->status == 404) return std::optional<RemoteObject>();
    if (r->status < 200 || r->status > 299) return webdav_status_error("GET", r->status, url);
    return std::optional<RemoteObject>(RemoteObject{std::move(body), response_etag(*r)});
}

Result<std::optional<RemoteManifest>> fetch_webdav_remote_manifest(const settings::WebDavSyncSettings& s,
                                                                   const std::optional<WebDavCredentials>& creds,
                                                                   bool legacy) {
    WebDavStore store(s, creds, legacy);
    return read_remote_manifest(store);
}

Result<std::optional<RemoteSnapshotView>> find_webdav_remote_manifest(const settings::WebDavSyncSettings& s,
                                                                      const std::optional<WebDavCredentials>& creds) {
    for (bool legacy : {false, true})
        if (auto found = TRY(fetch_webdav_remote_manifest(s, creds, legacy)))
            return std::optional<RemoteSnapshotView>(
                RemoteSnapshotView{std::move(*found), legacy, webdav_remote_dir_display(s, legacy)});
    return std::optional<RemoteSnapshotView>();
}

Result<std::optional<RemoteSnapshotView>> describe_webdav_remote(const settings::WebDavSyncSettings& s) {
    return find_webdav_remote_manifest(s, make_webdav_credentials(s.username, s.password));
}

Result<void> probe_webdav_connection(const settings::WebDavSyncSettings& s,
                                     const std::optional<WebDavCredentials>& creds) {
    const std::string url = TRY(build_webdav_url(s.base_url, {}));
    auto req = webdav_request("PROPFIND", url, creds);
    req.headers.emplace_back("Depth", "0");
    req.timeout = kWebDavShortRequestLimit;
    auto r = network::get_shared_http_client().send(req);
    if (!r) return webdav_transport_error("webdav.connection_failed", "连接", "connection", url, r.error());
    if (r->status != 207 && (r->status < 200 || r->status > 299))
        return webdav_status_error("PROPFIND", r->status, url);
    return {};
}

Result<void> ensure_webdav_remote_dirs(const settings::WebDavSyncSettings& s,
                                       const std::optional<WebDavCredentials>& creds,
                                       const std::vector<std::string>& segments) {
    std::vector<std::string> prefix;
    for (const auto& seg : segments) {
        prefix.push_back(seg);
        TRY_VOID(webdav_make_folder(TRY(build_webdav_url(s.base_url, prefix)) + "/", creds));
    }
    return {};
}

bool same_webdav_endpoint(const settings::WebDavSyncSettings& a, const settings::WebDavSyncSettings& b) {
    auto ua = network::parse_url(core::text::trim_white_space(a.base_url));
    auto ub = network::parse_url(core::text::trim_white_space(b.base_url));
    if (!ua || !ub) return false;
    return ua->scheme == ub->scheme && ua->host == ub->host &&
           ua->port_or_known_default() == ub->port_or_known_default() &&
           core::text::trim_white_space(a.username) == core::text::trim_white_space(b.username);
}

settings::WebDavSyncSettings keep_saved_webdav_password(settings::WebDavSyncSettings submitted,
                                                        const std::optional<settings::WebDavSyncSettings>& stored,
                                                        bool preserve) {
    // A stored password goes only where it was saved for: a changed host, port, scheme or
    // user would otherwise receive it in the Basic header.
    if (stored && preserve && submitted.password.empty() && same_webdav_endpoint(submitted, *stored))
        submitted.password = stored->password;
    return submitted;
}

Result<void> test_webdav_connection(const settings::WebDavSyncSettings& s) {
    const auto creds = make_webdav_credentials(s.username, s.password);
    TRY_VOID(probe_webdav_connection(s, creds));
    return ensure_webdav_remote_dirs(s, creds, build_remote_path_segments(s, false));
}

Result<UploadOutcome> upload_webdav_snapshot(database::DatabaseHandle& db, const settings::WebDavSyncSettings& s,
                                             const std::optional<std::string>& confirmed) {
    TRY_VOID(settings::validate_webdav_sync_settings(s));
    const auto creds = make_webdav_credentials(s.username, s.password);
    TRY_VOID(ensure_webdav_remote_dirs(s, creds, build_remote_path_segments(s, false)));
    WebDavStore store(s, creds, false);
    return upload_over_store(store, db, s.status, confirmed, kWebDavStatusBook);
}

Result<SyncDownloadResult> download_webdav_snapshot(database::DatabaseHandle& db, const settings::WebDavSyncSettings& s,
                                                    const DownloadSteps& steps) {
    TRY_VOID(settings::validate_webdav_sync_settings(s));
    const auto creds = make_webdav_credentials(s.username, s.password);
    auto found = TRY(find_webdav_remote_manifest(s, creds));
    const bool legacy = found && found->legacy;
    WebDavStore store(s, creds, legacy);
    std::optional<RemoteManifest> remote;
    if (found) remote = std::move(found->remote);
    TRY_VOID(download_from_store(store, db, std::move(remote), legacy, s.status, database::AutoSyncBackend::WebDav,
                                 kWebDavStatusBook, steps));
    return SyncDownloadResult{legacy, webdav_remote_dir_display(s, legacy)};
}

Result<settings::WebDavSyncSettings> require_webdav_sync_settings() {
    return require_enabled(settings::get_webdav_sync_settings(), kWebDavNames);
}

void record_webdav_sync_failure(const AppError& error, std::string_view source) {
    record_sync_failure(kWebDavStatusBook, error, source);
}

} // namespace quvix::services::cloud_sync
