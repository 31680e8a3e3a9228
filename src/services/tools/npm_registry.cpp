/*
 * Pings the official npm registry and its mirror side by side, turns each answer into a probe, and
 * recommends the address an install should use. The two probes go through the latency rule first;
 * its result stands unless a package is to be verified. Then, if the mirror won while the official
 * registry also answered, the package's newest release is read from both, and a mirror that lacks
 * it or is behind loses the recommendation. Failed requests become unreachable probes or empty
 * documents, so one silent registry does not fail the whole check.
 */
#include "services/tools/npm_registry.h"

#include <chrono>
#include <future>
#include <limits>

#include <fmt/format.h>

#include "network/endpoints.h"
#include "services/tools/latest_versions.h"
#include "services/tools/tool_versions.h"

namespace quvix::services::tools {

namespace {

// The mirror has to win by more than this margin. With the official registry at 500 ms, a mirror
// at 150 ms gives 500 and loses, while one at 149 ms gives 499 and wins.
constexpr std::uint64_t kMirrorMustBeFasterByMs = 350;

} // namespace

// When neither registry answered, the official address is still returned, so the caller has one to
// try.
std::string choose_npm_registry(const RegistryProbe& official, const RegistryProbe& mirror) {
    if (!official.reachable) return mirror.reachable ? mirror.url : official.url;
    if (!mirror.reachable || !mirror.latency_ms) return official.url;
    // A reachable official registry without a measured time counts as the slowest possible, so a
    // mirror with a time can beat it.
    const std::uint64_t official_ms = official.latency_ms.value_or(std::numeric_limits<std::uint64_t>::max());
    const std::uint64_t mirror_ms = *mirror.latency_ms;
    // The sum stops at the largest value instead of wrapping round to a small number, which would
    // make an extremely slow mirror look fast.
    const std::uint64_t padded = mirror_ms > std::numeric_limits<std::uint64_t>::max() - kMirrorMustBeFasterByMs
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : mirror_ms + kMirrorMustBeFasterByMs;
    return padded < official_ms ? mirror.url : official.url;
}

// The values are stored as given; it is the caller that keeps an unreachable probe without a
// latency.
RegistryProbe new_registry_probe(std::string id, std::string url, bool reachable,
                                 std::optional<std::uint64_t> latency_ms) {
    return RegistryProbe{std::move(id), std::move(url), reachable, latency_ms};
}

RegistryProbe probe_npm_registry(const network::HttpClient& client, std::string id, std::string url) {
    network::HttpRequest request;
    // The path is appended as is, so the base address must not end in a slash.
    request.url = url + "/-/ping";
    request.body_mode = network::BodyMode::HeadersOnly;
    // A steady clock keeps a change of the system time during the request out of the measurement.
    const auto started = std::chrono::steady_clock::now();
    auto response = client.send(request);
    // A registry that did not answer has no answer time.
    if (!response || response->status < 200 || response->status > 299)
        return new_registry_probe(std::move(id), std::move(url), false, std::nullopt);
    const auto latency = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return new_registry_probe(std::move(id), std::move(url), true, latency);
}

std::expected<NpmPackageLatest, std::string> read_npm_package_latest(std::string_view body) {
    // Built on the first call and then shared. Initialising a local static is thread-safe, which
    // matters because the two release lookups may get here at the same moment.
    static const core::codec::RecordCodec<NpmPackageLatest> codec = [] {
        core::codec::RecordCodec<NpmPackageLatest> r("NpmPackageLatest");
        r.required("version", &NpmPackageLatest::version)
            .defaulted("os", &NpmPackageLatest::os)
            .defaulted("cpu", &NpmPackageLatest::cpu);
        return r;
    }();
    // A registry's release document carries every field of the package's manifest; one the
    // choice does not read is skipped whatever well-formed value it holds (a number beyond a
    // double, a text with a lone surrogate escape), and only the fields read here can refuse it.
    auto read = core::codec::read_record_skipping_any_value(body, codec);
    if (!read) return std::unexpected(read.error().text());
    return std::move(*read);
}

std::optional<NpmPackageLatest> probe_npm_package_latest(const network::HttpClient& client, std::string_view url,
                                                         std::string_view package) {
    std::string name;
    // A scoped name such as "@scope/name" becomes "@scope%2Fname" and stays a single path segment;
    // every other character passes unchanged.
    for (char c : package) name += c == '/' ? std::string("%2F") : std::string(1, c);
    network::HttpRequest request;
    request.url = fmt::format("{}/{}/latest", url, name);
    // A release document is small; a registry answering with more is not read whole.
    request.max_body_bytes = 4 * 1024 * 1024;
    auto response = client.send(request);
    // Only a client or server error refuses the document; any other answer is read.
    if (!response || (response->status >= 400 && response->status <= 599)) return std::nullopt;
    auto latest = read_npm_package_latest(response->body);
    if (!latest) return std::nullopt;
    return *latest;
}

bool prefer_official_registry_for_grok(const std::optional<NpmPackageLatest>& official,
                                       const std::optional<NpmPackageLatest>& mirror) {
    const auto fits = [](const NpmPackageLatest& doc) { return npm_platforms_fit_install_host(doc.os, doc.cpu); };
    // Without an official release that fits this host there is nothing to gain by switching, so
    // the mirror's recommendation stays.
    if (!official || !fits(*official)) return false;
    if (!mirror || !fits(*mirror)) return true;
    // Mirror 1.2.0 against official 1.3.0 switches to the official registry; an equal or newer
    // mirror version does not.
    return compare_tool_versions(mirror->version, official->version) == std::strong_ordering::less;
}

Result<NpmRegistryChoice> probe_npm_registries(const std::optional<std::string>& verify_package) {
    network::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(3);
    options.total_timeout = std::chrono::seconds(5);
    auto client = network::HttpClient::build(options);
    if (!client)
        return std::unexpected(
            AppError::message(fmt::format("创建 npm 网络探测客户端失败: {}", error_text(client.error()))));
    const auto endpoints = network::vendor_endpoints();
    // The async policy makes both pings run at once; a deferred one would start only at get() and
    // add its wait to the other's. The tasks hold references to locals, which is sound because
    // both results are collected before this function returns.
    auto official =
        std::async(std::launch::async, [&] { return probe_npm_registry(*client, "official", endpoints.npm_registry); });
    auto mirror = std::async(std::launch::async,
                             [&] { return probe_npm_registry(*client, "mirror", endpoints.npm_mirror_registry); });
    NpmRegistryChoice choice;
    // The order is fixed: index 0 is the official probe and index 1 the mirror, as the lines below
    // rely on.
    choice.probes = {official.get(), mirror.get()};
    choice.recommended = choose_npm_registry(choice.probes[0], choice.probes[1]);
    // If the official registry did not answer, switching to it could not help, so the second round
    // of requests is skipped.
    if (verify_package && choice.recommended == endpoints.npm_mirror_registry && choice.probes[0].reachable) {
        auto official_doc = std::async(std::launch::async, [&] {
            return probe_npm_package_latest(*client, endpoints.npm_registry, *verify_package);
        });
        auto mirror_doc = std::async(std::launch::async, [&] {
            return probe_npm_package_latest(*client, endpoints.npm_mirror_registry, *verify_package);
        });
        const auto official_latest = official_doc.get();
        if (prefer_official_registry_for_grok(official_latest, mirror_doc.get()))
            choice.recommended = endpoints.npm_registry;
    }
    return choice;
}

} // namespace quvix::services::tools

namespace quvix::core::codec {

Json Codec<quvix::services::tools::RegistryProbe>::write(const quvix::services::tools::RegistryProbe& probe) {
    using R = quvix::services::tools::RegistryProbe;
    // The strings given here are the JSON keys the reader of a probe sees, so renaming one changes
    // the output format.
    static const RecordCodec<R> codec = [] {
        RecordCodec<R> c("RegistryProbe");
        c.required("id", &R::id)
            .required("url", &R::url)
            .required("reachable", &R::reachable)
            .optional("latency_ms", &R::latency_ms);
        return c;
    }();
    return codec.write(probe);
}

} // namespace quvix::core::codec
