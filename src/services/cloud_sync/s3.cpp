#include "services/cloud_sync/s3.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/percent.h"
#include "format/xml/xml_reader.h"
#include "network/form_query.h"
#include "network/hmac.h"
#include "network/http_client.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "services/cloud_sync/remote_store.h"
#include "services/cloud_sync/sync_backend.h"
#include "services/cloud_sync/transfer_seams.h"
#include "settings/accessors.h"

namespace quvix::services::cloud_sync {

namespace {

constexpr std::string_view kAwsS3Domain = "amazonaws.com";

std::string s3_display_url(std::string_view url) {
    auto u = network::parse_url(url);
    if (!u || !u->has_host()) return std::string(url.substr(0, url.find('?')));
    std::string out = u->scheme + "://" + u->host;
    if (u->port) out += ":" + std::to_string(*u->port);
    return out + u->path;
}

constexpr BackendNames kS3Names{"S3", "s3"};

const StatusBook kS3StatusBook{
    [] { return settings::get_s3_sync_settings().transform([](const auto& s) { return s.status; }); },
    settings::update_s3_sync_status};

AppError s3_status_error(std::string_view op, std::uint16_t status, std::string_view url) {
    std::string_view zh, en;
    if (status == 401 || status == 403) {
        zh = "。请检查 Access Key ID 和 Secret Access Key。";
        en = ". Please verify your Access Key ID and Secret Access Key.";
    } else if (status == 404 && op == "HEAD bucket") {
        zh = "。请检查存储桶名称和区域是否正确。";
        en = ". Please check the bucket name and region.";
    }
    return http_status_error(kS3Names, op, status, s3_display_url(url), zh, en);
}

AppError s3_transport_error(std::string_view key, std::string_view zh_op, std::string_view en_op,
                            const network::TransportError& e) {
    return transport_error(kS3Names, key, zh_op, en_op, e, std::nullopt);
}

AppError s3_too_large(std::string_view url, std::uint64_t limit) {
    return response_too_large_error(kS3Names, s3_display_url(url), limit);
}

// The request URL as the URL Standard serialises it: the path's controls, space, '"', '#',
// '<', '>', '?', '`', '{', '}' and every byte past '~' percent-encoded ("\" a separator), the
// query's controls, space, '"', '#', '<', '>' and "'". A key with a space or a Chinese folder
// name is then sent, and signed, as it goes over the wire.
std::string s3_serialized_url(const std::string& url) {
    auto u = network::parse_url(url);
    if (!u || !u->has_host()) return url;
    const auto encode = [](std::string_view raw, std::string_view set, bool backslash_is_slash) {
        std::string out;
        for (unsigned char c : raw) {
            if (backslash_is_slash && c == '\\')
                out += '/';
            else if (c <= 0x20 || c > 0x7E || set.find(static_cast<char>(c)) != std::string_view::npos)
                out += fmt::format("%{:02X}", c);
            else
                out += static_cast<char>(c);
        }
        return out;
    };
    std::string out = u->scheme + "://" + u->host;
    if (u->port) out += ":" + std::to_string(*u->port);
    out += encode(u->path.empty() ? std::string_view("/") : std::string_view(u->path), "\"#<>?`{}", true);
    if (u->query) out += "?" + encode(*u->query, "\"#<>'", false);
    return out;
}

network::HttpRequest signed_request(std::string method, const std::string& text_url, S3Headers headers,
                                    std::string_view payload_hash, const S3ClientConfig& cfg) {
    const std::string url = s3_serialized_url(text_url);
    sign_s3_request(method, url, headers, payload_hash, cfg, std::chrono::system_clock::now());
    network::HttpRequest req;
    req.method = std::move(method);
    req.url = url;
    // A redirect would carry the signed request elsewhere: nothing follows one.
    req.redirects = network::RedirectPolicy::Never;
    req.decompress = false;
    for (auto& [k, v] : headers)
        if (k != "host") req.headers.emplace_back(k, v);
    return req;
}

// A request URL the URL rules refuse (a bucket name no host may carry) fails before anything
// is sent.
Result<void> parsed_s3_url(const std::string& url) {
    if (auto u = network::parse_url(url); !u)
        return app_error_localized("s3.url.invalid", fmt::format("S3 URL 无效: {}", u.error()),
                                   fmt::format("Invalid S3 URL: {}", u.error()));
    return {};
}

Result<std::optional<RemoteObject>> s3_get_object(const S3ClientConfig& cfg, std::string_view key, std::uint64_t limit,
                                                  std::optional<std::uint64_t> expected) {
    const std::string url = s3_object_url(cfg, key);
    TRY_VOID(parsed_s3_url(url));
    auto req = signed_request("GET", url, {}, sha256_hex(""), cfg);
    req.timeout = sync_transfer_deadline(limit);
    req.idle_timeout = kSyncStallLimit;
    req.deadline = sync_transfer_deadline(expected.value_or(limit));
    req.idle_clock = sync_stall_clock();
    req.low_speed = sync_low_speed();
    req.max_body_bytes = limit;
    // A length declared over the limit ends the read at the head, before any of the body comes.
    bool declared_too_large = false;
    std::string body;
    network::StreamHandler handler;
    handler.on_head = [&](const network::HttpResponse& h) {
        if (h.status >= 200 && h.status <= 299)
            if (auto n = declared_content_length(h); n && *n > limit) {
                declared_too_large = true;
                return false;
            }
        return h.status >= 200 && h.status <= 299;
    };
    handler.on_data = [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    auto r = network::get_shared_http_client().send_streaming(req, handler);
    if (declared_too_large) return s3_too_large(url, limit);
    if (!r) {
        if (r.error().kind == network::TransportErrorKind::BodyTooLarge) return s3_too_large(url, limit);
        if (r.error().past_deadline)
            return deadline_error(kS3Names, "s3.get_failed", "GET 请求", "GET request", *req.deadline, std::nullopt);
        if (r.error().idle == network::IdlePhase::Head)
            return stall_timeout_error(kS3Names, "s3.get_failed", "GET 请求", "GET request", std::nullopt);
        if (r.error().idle == network::IdlePhase::Body)
            return stall_timeout_error(kS3Names, "s3.response_read_failed", "读取响应", "response read", std::nullopt);
        // The head came: what failed is the reading of the body, its time limit included.
        if (r.error().head_status && *r.error().head_status >= 200 && *r.error().head_status <= 299)
            return response_read_error(kS3Names, r.error());
        return s3_transport_error("s3.get_failed", "GET 请求", "GET request", r.error());
    }
    if (r->status == 404) return std::optional<RemoteObject>();
    if (r->status < 200 || r->status > 299) return s3_status_error("GET", r->status, url);
    if (body.size() > limit) return s3_too_large(url, limit);
    return std::optional<RemoteObject>(RemoteObject{std::move(body), response_etag(*r)});
}

Result<void> s3_put_object(const S3ClientConfig& cfg, std::string_view key, const std::string& body,
                           std::string_view content_type, const S3Headers& extra = {}) {
    const std::string url = s3_object_url(cfg, key);
    TRY_VOID(parsed_s3_url(url));
    S3Headers headers = extra;
    headers["content-type"] = std::string(content_type);
    auto req = signed_request("PUT", url, headers, sha256_hex(body), cfg);
    req.body = body;
    req.timeout = sync_transfer_deadline(body.size());
    auto r = network::get_shared_http_client().send(req);
    if (!r) return s3_transport_error("s3.put_failed", "PUT 请求", "PUT request", r.error());
    if (r->status < 200 || r->status > 299) return s3_status_error("PUT", r->status, url);
    return {};
}

// An object that is already gone counts as removed (S3 answers 204 either way).
Result<void> s3_delete_object(const S3ClientConfig& cfg, std::string_view key) {
    const std::string url = s3_object_url(cfg, key);
    auto req = signed_request("DELETE", url, {}, sha256_hex(""), cfg);
    req.timeout = std::chrono::seconds(60);
    // Sent once: a removal repeated after a lost answer may take what was put there meanwhile.
    req.reuse = network::ConnectionReuse::FreshOnly;
    auto r = network::get_shared_http_client().send(req);
    if (!r) return s3_transport_error("s3.delete_failed", "DELETE 请求", "DELETE request", r.error());
    if (r->status == 404 || (r->status >= 200 && r->status <= 299)) return {};
    return s3_status_error("DELETE", r->status, url);
}

std::optional<std::string> head_s3_etag(const S3ClientConfig& cfg, std::string_view key) {
    const std::string url = s3_object_url(cfg, key);
    auto req = signed_request("HEAD", url, {}, sha256_hex(""), cfg);
    req.body_mode = network::BodyMode::HeadersOnly;
    req.timeout = std::chrono::seconds(30);
    auto r = network::get_shared_http_client().send(req);
    // A store that answers no HEAD still took the upload: the status then has no ETag.
    std::optional<AppError> failed;
    if (!r)
        failed = s3_transport_error("s3.head_failed", "HEAD 请求", "HEAD request", r.error());
    else if (r->status != 404 && (r->status < 200 || r->status > 299))
        failed = s3_status_error("HEAD", r->status, url);
    if (failed) {
        core::log::log_target("quvix_lib::services::s3_sync")
            ->debug("[S3] Failed to fetch ETag after upload: {}", failed->display());
        return std::nullopt;
    }
    if (r->status == 404) return std::nullopt;
    return response_etag(*r);
}

// A server-side copy (CopyObject): no body travels, so no cut leaves the object half written.
// `conditions` are sent with it (If-Match, If-None-Match on the destination); `refused` is set
// to the status of a refusal that changed nothing on the server.
Result<void> s3_copy_object(const S3ClientConfig& cfg, std::string_view key, std::string_view source_key,
                            const S3Headers& conditions = {}, std::optional<std::uint16_t>* refused = nullptr) {
    const std::string url = s3_object_url(cfg, key);
    S3Headers headers = conditions;
    std::string_view source = source_key;
    while (source.starts_with('/')) source.remove_prefix(1);
    headers["x-amz-copy-source"] = aws_uri_encode("/" + cfg.bucket + "/" + std::string(source), false);
    auto req = signed_request("PUT", url, headers, sha256_hex(""), cfg);
    req.timeout = std::chrono::seconds(300);
    // Sent once: the copy that publishes a manifest is judged by what the bucket holds after
    // a lost answer, never repeated behind the caller's back.
    req.reuse = network::ConnectionReuse::FreshOnly;
    auto r = network::get_shared_http_client().send(req);
    if (!r) return s3_transport_error("s3.put_failed", "PUT 请求", "PUT request", r.error());
    if (refused && !conditions.empty() &&
        (r->status == 412 || r->status == 409 || r->status == 501 || r->status == 400)) {
        *refused = r->status;
        return s3_status_error("PUT", r->status, url);
    }
    if (r->status < 200 || r->status > 299) return s3_status_error("PUT", r->status, url);
    // A copy can fail after its 200 head: the error is then the body.
    if (r->body.find("<Error>") != std::string::npos) return s3_status_error("PUT", 500, url);
    return {};
}

AppError s3_listing_error(std::string_view why) {
    return app_error_localized("s3.sync.listing_unreadable", fmt::format("S3 对象列表无法读取: {}", why),
                               fmt::format("S3 object listing cannot be read: {}", why));
}

// The names directly under `prefix` (which ends in "/"), from ListObjectsV2 with "/" as the
// delimiter: objects by their name, deeper keys as their first folder with a "/" after it.
Result<std::vector<std::string>> s3_list_folder(const S3ClientConfig& cfg, const std::string& prefix) {
    std::vector<std::string> names;
    std::optional<std::string> token;
    do {
        std::string url = s3_bucket_url(cfg) + "?list-type=2&delimiter=%2F&prefix=" + aws_uri_encode(prefix, true);
        if (token) url += "&continuation-token=" + aws_uri_encode(*token, true);
        auto req = signed_request("GET", url, {}, sha256_hex(""), cfg);
        req.timeout = std::chrono::seconds(60);
        req.max_body_bytes = format::xml::kMaxXmlBytes;
        auto r = network::get_shared_http_client().send(req);
        if (!r) {
            if (r.error().kind == network::TransportErrorKind::BodyTooLarge)
                return s3_too_large(url, format::xml::kMaxXmlBytes);
            return s3_transport_error("s3.get_failed", "GET 请求", "GET request", r.error());
        }
        if (r->status < 200 || r->status > 299) return s3_status_error("GET", r->status, url);
        bool truncated = false;
        std::optional<std::string> next;
        auto read = format::xml::visit_xml_elements(
            r->body, [](const format::xml::XmlElementView&) {},
            [&](const format::xml::XmlEndView& e) {
                const std::string text(e.text);
                if (e.depth == 2 && (e.local_name == "Key" || e.local_name == "Prefix")) {
                    if (!text.starts_with(prefix) || text.size() == prefix.size()) return;
                    names.push_back(text.substr(prefix.size()));
                } else if (e.depth == 1 && e.local_name == "IsTruncated") {
                    truncated = core::text::trim_ascii(text) == "true";
                } else if (e.depth == 1 && e.local_name == "NextContinuationToken") {
                    next = text;
                }
            });
        if (!read) return s3_listing_error(read.error());
        if (names.size() > kMaxListedEntries) return s3_listing_error("too many entries");
        if (truncated && (!next || next->empty() || next == token)) return s3_listing_error("no continuation token");
        token = truncated ? next : std::nullopt;
    } while (token);
    // A name with a "/" inside it is not directly in the folder (a delimiter the store ignored).
    std::erase_if(names, [](const std::string& n) {
        const auto slash = n.find('/');
        return slash != std::string::npos && slash + 1 != n.size();
    });
    return names;
}

// The objects of one profile's snapshot: names are keys under its prefix, and a folder is
// only a part of a key, so there is nothing to make or remove for one.
class S3Store final : public RemoteStore {
  public:
    explicit S3Store(const settings::S3SyncSettings& s) : m_settings(s), m_cfg(build_s3_client_config(s)) {}

    Result<std::optional<RemoteObject>> get(std::string_view name, std::uint64_t limit,
                                            std::optional<std::uint64_t> expected) override {
        return s3_get_object(m_cfg, s3_object_key(m_settings, name), limit, expected);
    }
    Result<void> put(std::string_view name, const std::string& body, std::string_view content_type) override {
        return s3_put_object(m_cfg, s3_object_key(m_settings, name), body, content_type);
    }
    Result<void> remove(std::string_view name) override {
        return s3_delete_object(m_cfg, s3_object_key(m_settings, name));
    }
    Result<void> make_folder(std::string_view) override { return {}; }
    Result<void> remove_folder(std::string_view) override { return {}; }
    Result<void> publish(std::string_view name, std::string_view staged,
                         const std::optional<RemoteObject>& expected) override {
        // The copy is made on the condition that the manifest is still the one read (its ETag),
        // or that there is none: a store that keeps to conditional writes refuses it otherwise.
        // One that ignores the headers copies anyway, and the upload reads the remote back.
        S3Headers conditions;
        if (!expected)
            conditions["if-none-match"] = "*";
        else if (expected->etag)
            conditions["if-match"] = *expected->etag;
        const std::string key = s3_object_key(m_settings, name);
        const std::string source = s3_object_key(m_settings, staged);
        std::optional<std::uint16_t> refused;
        auto r = s3_copy_object(m_cfg, key, source, conditions, &refused);
        if (r || !refused) return r;
        // A store that has no conditional copy says so (or takes the header for a bad request):
        // the copy goes without the condition.
        if (*refused == 501 || *refused == 400) return s3_copy_object(m_cfg, key, source);
        // 409: another conditional write was under way.
        if (*refused == 412 && expected) {
            // 412: the manifest is another by now, unless the store judges the ETag in a way of
            // its own and the manifest is the one read after all: then it cannot be asked, and
            // the copy goes without the condition; the upload reads the bucket back.
            auto now = s3_get_object(m_cfg, key, kManifestMaxBytes, std::nullopt);
            if (now && *now && (*now)->body == expected->body) return s3_copy_object(m_cfg, key, source);
        }
        return publish_refused_error();
    }
    Result<void> copy_to(std::string_view name, std::string_view source) override {
        return s3_copy_object(m_cfg, s3_object_key(m_settings, name), s3_object_key(m_settings, source));
    }
    Result<std::vector<std::string>> list(std::string_view folder) override {
        std::string prefix = s3_object_key(m_settings, folder);
        while (prefix.starts_with('/')) prefix.erase(0, 1);
        if (!prefix.ends_with('/')) prefix += '/';
        return s3_list_folder(m_cfg, prefix);
    }
    std::optional<std::string> etag_of(std::string_view name) override {
        return head_s3_etag(m_cfg, s3_object_key(m_settings, name));
    }
    std::string_view error_key_prefix() const override { return "s3.sync"; }
    std::string_view log_target() const override { return "quvix_lib::services::s3_sync"; }
    std::string_view manifest_content_type() const override { return "application/json"; }

  private:
    const settings::S3SyncSettings& m_settings;
    S3ClientConfig m_cfg;
};

std::string endpoint_host(const settings::S3SyncSettings& s) {
    const std::string text = s.endpoint.empty()
                                 ? "https://" + s.bucket + ".s3." + s.region + ".amazonaws.com"
                                 : (s.endpoint.find("://") == std::string::npos ? "https://" + s.endpoint : s.endpoint);
    auto u = network::parse_url(core::text::trim_ascii(text));
    if (!u) return {};
    return u->scheme + "://" + u->host + ":" + std::to_string(u->port_or_known_default().value_or(0));
}

} // namespace

std::string aws_uri_encode(std::string_view bytes, bool encode_slash) {
    return encode_slash ? network::percent_encode_component(bytes) : network::percent_encode_path(bytes);
}

std::string s3_canonical_query(std::string_view query) {
    // Signature Version 4 sorts the pairs as they are sent, encoded: sorting the decoded texts
    // puts "a0" before "a:" while the server, comparing "a%3A" with "a0", expects the reverse.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view part = query.substr(start, amp - start);
        if (!part.empty()) {
            auto eq = part.find('=');
            pairs.emplace_back(
                aws_uri_encode(core::text::percent_decode(part.substr(0, eq), core::text::PlusSign::Space), true),
                eq == std::string_view::npos
                    ? ""
                    : aws_uri_encode(core::text::percent_decode(part.substr(eq + 1), core::text::PlusSign::Space),
                                     true));
        }
        start = amp + 1;
    }
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        out += k + "=" + v;
    }
    return out;
}

void sign_s3_request(std::string_view method, std::string_view url, S3Headers& headers, std::string_view payload_hash,
                     const S3ClientConfig& cfg, std::chrono::system_clock::time_point now) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(now);
    // Broken down in UTC: the formatter of a clock time would use the local zone.
    const std::string amz_date =
        fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(secs)));
    const std::string date = amz_date.substr(0, 8);
    auto u = network::parse_url(url);
    std::string host = u ? u->host : std::string();
    if (u && u->port) host += ":" + std::to_string(*u->port);
    headers["host"] = host;
    headers["x-amz-date"] = amz_date;
    headers["x-amz-content-sha256"] = std::string(payload_hash);

    const std::string path = u && !u->path.empty() ? u->path : "/";
    const std::string query = u && u->query ? s3_canonical_query(*u->query) : std::string();
    std::string canonical_headers, signed_headers;
    for (const auto& [name, raw] : headers) {
        std::string value(core::text::trim_ascii(raw));
        for (unsigned char c : value)
            if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) {
                value.clear();
                break;
            }
        canonical_headers += name + ":" + value + "\n";
        if (!signed_headers.empty()) signed_headers += ';';
        signed_headers += name;
    }
    const std::string canonical_request =
        fmt::format("{}\n{}\n{}\n{}\n{}\n{}", method, path, query, canonical_headers, signed_headers, payload_hash);
    const std::string scope = date + "/" + cfg.region + "/s3/aws4_request";
    const std::string to_sign =
        "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + network::sha256_hex(canonical_request);
    auto k_date = network::compute_hmac_sha256("AWS4" + cfg.secret_access_key, date);
    auto k_region = network::compute_hmac_sha256(network::digest_bytes(k_date), cfg.region);
    auto k_service = network::compute_hmac_sha256(network::digest_bytes(k_region), "s3");
    auto k_signing = network::compute_hmac_sha256(network::digest_bytes(k_service), "aws4_request");
    const std::string signature =
        network::lower_hex(network::compute_hmac_sha256(network::digest_bytes(k_signing), to_sign));
    headers["authorization"] = "AWS4-HMAC-SHA256 Credential=" + cfg.access_key_id + "/" + scope +
                               ", SignedHeaders=" + signed_headers + ", Signature=" + signature;
}

std::string s3_object_url(const S3ClientConfig& cfg, std::string_view key) {
    while (key.starts_with('/')) key.remove_prefix(1);
    if (cfg.endpoint.empty() || cfg.endpoint.find(kAwsS3Domain) != std::string::npos)
        return "https://" + cfg.bucket + ".s3." + cfg.region + "." + std::string(kAwsS3Domain) + "/" + std::string(key);
    std::string scheme = "https";
    std::string_view rest = cfg.endpoint;
    if (rest.starts_with("http://")) {
        scheme = "http";
        rest.remove_prefix(7);
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    }
    while (rest.ends_with('/')) rest.remove_suffix(1);
    return scheme + "://" + std::string(rest) + "/" + cfg.bucket + "/" + std::string(key);
}

std::string s3_bucket_url(const S3ClientConfig& cfg) { return s3_object_url(cfg, ""); }

S3ClientConfig build_s3_client_config(const settings::S3SyncSettings& s) {
    return S3ClientConfig{s.access_key_id, s.secret_access_key, s.region, s.bucket, s.endpoint};
}

std::string s3_object_key(const settings::S3SyncSettings& s, std::string_view file) {
    return fmt::format("{}/v{}/db-v{}/{}/{}", s.remote_root, kSyncProtocolVersion, kDbCompatVersion, s.profile, file);
}

settings::S3SyncSettings keep_saved_s3_secret(settings::S3SyncSettings submitted,
                                              const std::optional<settings::S3SyncSettings>& stored, bool preserve) {
    // The stored secret signs only for the endpoint and key id it was saved with.
    if (stored && preserve && submitted.secret_access_key.empty() &&
        core::text::trim_ascii(submitted.access_key_id) == core::text::trim_ascii(stored->access_key_id) &&
        endpoint_host(submitted) == endpoint_host(*stored) && !endpoint_host(submitted).empty())
        submitted.secret_access_key = stored->secret_access_key;
    return submitted;
}

Result<std::optional<RemoteManifest>> fetch_s3_remote_manifest(const settings::S3SyncSettings& s) {
    S3Store store(s);
    return read_remote_manifest(store);
}

std::string s3_remote_dir_display(const settings::S3SyncSettings& s) {
    return fmt::format("{}/v{}/db-v{}/{}", s.remote_root, kSyncProtocolVersion, kDbCompatVersion, s.profile);
}

Result<std::optional<RemoteSnapshotView>> describe_s3_remote(const settings::S3SyncSettings& s) {
    auto remote = TRY(fetch_s3_remote_manifest(s));
    if (!remote) return std::optional<RemoteSnapshotView>();
    return std::optional<RemoteSnapshotView>(RemoteSnapshotView{std::move(*remote), false, s3_remote_dir_display(s)});
}

Result<void> s3_test_bucket(const settings::S3SyncSettings& s) {
    const auto cfg = build_s3_client_config(s);
    const std::string url = s3_bucket_url(cfg);
    TRY_VOID(parsed_s3_url(url));
    auto req = signed_request("HEAD", url, {}, sha256_hex(""), cfg);
    req.body_mode = network::BodyMode::HeadersOnly;
    req.timeout = std::chrono::seconds(30);
    auto r = network::get_shared_http_client().send(req);
    // The bucket check is the connection test: its failure says the connection failed.
    if (!r) return s3_transport_error("s3.connection_failed", "连接", "connection", r.error());
    if (r->status < 200 || r->status > 299) return s3_status_error("HEAD bucket", r->status, url);
    return {};
}

Result<UploadOutcome> upload_s3_snapshot(database::DatabaseHandle& db, const settings::S3SyncSettings& s,
                                         const std::optional<std::string>& confirmed) {
    TRY_VOID(settings::validate_s3_sync_settings(s));
    S3Store store(s);
    return upload_over_store(store, db, s.status, confirmed, kS3StatusBook);
}

Result<SyncDownloadResult> download_s3_snapshot(database::DatabaseHandle& db, const settings::S3SyncSettings& s,
                                                const DownloadSteps& steps) {
    TRY_VOID(settings::validate_s3_sync_settings(s));
    S3Store store(s);
    auto remote = TRY(read_remote_manifest(store));
    TRY_VOID(download_from_store(store, db, std::move(remote), false, s.status, database::AutoSyncBackend::S3,
                                 kS3StatusBook, steps));
    return SyncDownloadResult{false, s3_remote_dir_display(s)};
}

Result<settings::S3SyncSettings> require_s3_sync_settings() {
    return require_enabled(settings::get_s3_sync_settings(), kS3Names);
}

void record_s3_sync_failure(const AppError& error, std::string_view source) {
    record_sync_failure(kS3StatusBook, error, source);
}

} // namespace quvix::services::cloud_sync
