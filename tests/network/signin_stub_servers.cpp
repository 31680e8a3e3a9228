#include "network/signin_stub_servers.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include "core/text/ascii.h"

namespace quvix::testing {

TestCertificate create_signin_test_certificate(const std::string& dir) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quvix Sign-in Test"),
                               -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    const std::string sans =
        fmt::format("DNS:localhost,DNS:{},DNS:{},DNS:{},IP:127.0.0.1", kGheHost, kGheCopilotHost, kXaiIssuerHost);
    for (auto [nid, value] : {std::pair<int, const char*>{NID_basic_constraints, "critical,CA:TRUE"},
                              {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_subject_alt_name, sans.c_str()}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(x, key, EVP_sha256());
    TestCertificate out{dir + "/signin-cert.pem", dir + "/signin-key.pem"};
    BIO* cert_bio = BIO_new_file(out.cert_path.c_str(), "w");
    PEM_write_bio_X509(cert_bio, x);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_file(out.key_path.c_str(), "w");
    PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(key_bio);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

SigninStub::SigninStub(const std::string& scratch_dir) : m_cert(create_signin_test_certificate(scratch_dir)) {
    m_server = std::make_unique<StubServer>(
        [this](httplib::Server& s) {
            const auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
            s.Get(".*", handler);
            s.Post(".*", handler);
            s.Put(".*", handler);
            s.Delete(".*", handler);
        },
        &m_cert);
}

void SigninStub::on(const std::string& method_and_path, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_routes[method_and_path] = std::move(handler);
}

void SigninStub::reply(const std::string& method_and_path, int status, std::string body) {
    on(method_and_path, [status, body = std::move(body)](const StubRequest&) { return StubReply{status, body}; });
}

std::vector<StubRequest> SigninStub::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t SigninStub::count(const std::string& method_and_path) const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& r : m_requests)
        if (r.method + " " + r.path == method_and_path) ++n;
    return n;
}

network::HttpClient SigninStub::client(std::chrono::milliseconds timeout) const {
    network::ClientOptions options;
    options.proxy_mode = network::ProxyMode::Direct;
    options.total_timeout = timeout;
    for (const char* host : {kGheHost, kGheCopilotHost, kXaiIssuerHost})
        options.connect_to_overrides.push_back(fmt::format("{}:443:127.0.0.1:{}", host, port()));
    return *network::HttpClient::build(std::move(options));
}

void SigninStub::serve(const httplib::Request& req, httplib::Response& res) {
    StubRequest recorded{req.method, req.path, req.get_header_value("Host"), req.body, {}};
    for (const auto& [name, value] : req.headers) recorded.headers[core::text::ascii_lower(name)] = value;
    recorded.target = req.target;
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(recorded);
        if (auto it = m_routes.find(req.method + " " + req.path); it != m_routes.end()) handler = it->second;
    }
    if (!handler) {
        res.status = 404;
        res.set_content("{\"message\":\"Not Found\"}", "application/json");
        return;
    }
    StubReply reply = handler(recorded);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body, reply.content_type);
}

} // namespace quvix::testing
