/*
 * Runs an HTTP server on its own thread while the test thread changes what it answers. Setters and
 * request handlers share the fields under one mutex, and a request takes the values it finds on
 * arrival, so a later change affects later requests. For a held package the order is: set it,
 * start the client, wait for the request, check what is of interest, then release.
 */
#pragma once
// A stand-in for the update host on 127.0.0.1: serves the manifest at /latest.json and a
// package at /pkg.bin, counting requests; the package can come with a length, chunked
// without one, slowly, or held back until the test lets it go.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "core/codec/json.h"

namespace quvix::test {

class UpdateStubServer {
  public:
    // All but WithLength go through the same chunked provider. Held sends nothing of the body
    // until release(), and Slow pauses between pieces.
    enum class Delivery { WithLength, Chunked, Slow, Held };

    UpdateStubServer() {
        m_server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            ++m_hits["/latest.json"];
            res.status = m_manifest_status;
            res.set_content(to_json_compact(m_manifest), "application/json");
        });
        m_server.Get("/pkg.bin", [this](const httplib::Request& req, httplib::Response& res) {
            // Held only until the handler returns. The chunk provider below runs afterwards, as
            // the response is written, so it can lock the same mutex again.
            std::unique_lock lock(m_mutex);
            ++m_hits["/pkg.bin"];
            m_last_accept = req.get_header_value("Accept");
            // Says that the request has arrived, not that any byte of the package has been sent.
            m_package_started = true;
            m_cv.notify_all();
            res.status = m_package_status;
            // Copied under the lock, as is the mode below, so a set_package() during a download
            // leaves that download unchanged.
            const std::string body = m_package;
            switch (m_delivery) {
            case Delivery::WithLength:
                res.set_content(body, "application/octet-stream");
                break;
            case Delivery::Chunked:
            case Delivery::Slow:
            case Delivery::Held: {
                const Delivery mode = m_delivery;
                res.set_chunked_content_provider(
                    "application/octet-stream", [this, body, mode](std::size_t, httplib::DataSink& sink) {
                        if (mode == Delivery::Held) {
                            std::unique_lock l(m_mutex);
                            // Waiting gives up the mutex, so release() and hits() still get
                            // through. The flag is checked first, so a release that came before
                            // the request is not missed.
                            m_cv.wait(l, [this] { return m_released; });
                        }
                        const std::size_t parts = mode == Delivery::Slow ? 3 : 1;
                        // Rounded up so that no byte is left over: 10 bytes in 3 parts give a step
                        // of 4 and pieces of 4, 4 and 2. An empty body gives a step of 0, but then
                        // the loop does not run.
                        const std::size_t step = (body.size() + parts - 1) / parts;
                        for (std::size_t off = 0; off < body.size(); off += step) {
                            sink.write(body.data() + off, std::min(step, body.size() - off));
                            if (mode == Delivery::Slow) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        }
                        // Marks the end of the chunked body, which has no length to tell the
                        // client where it stops.
                        sink.done();
                        return true;
                    });
                break;
            }
            }
        });
        // Binding before the thread starts makes the port known to url() at once; the constructor
        // then returns only when the server is running.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UpdateStubServer() {
        // Comes first because a held download would otherwise keep its worker waiting and the join
        // would not return. The join must finish before the members used by the thread are
        // destroyed.
        release();
        m_server.stop();
        m_thread.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    int port() const { return m_port; }

    // The manifest offering `version` for `target`, with the package's signature.
    void offer(const std::string& version, const std::string& target, const std::string& signature) {
        // url() can be called under this lock because it takes none itself: the port does not
        // change after construction.
        std::lock_guard lock(m_mutex);
        m_manifest = Json{{"version", version},
                          {"notes", "notes"},
                          {"pub_date", "2026-12-01T00:00:00Z"},
                          {"platforms", {{target, {{"url", url("/pkg.bin")}, {"signature", signature}}}}}};
    }
    // A manifest of the test's own, with "url" standing for the package's address.
    void set_manifest(Json manifest) {
        std::lock_guard lock(m_mutex);
        m_manifest = std::move(manifest);
    }
    void set_manifest_status(int status) {
        std::lock_guard lock(m_mutex);
        m_manifest_status = status;
    }
    // Arguments left out go back to their defaults, so a plain call after a failing or held
    // package restores status 200 and a known length.
    void set_package(std::string bytes, Delivery delivery = Delivery::WithLength, int status = 200) {
        std::lock_guard lock(m_mutex);
        m_package = std::move(bytes);
        m_delivery = delivery;
        m_package_status = status;
    }
    int hits(const std::string& path) {
        std::lock_guard lock(m_mutex);
        // A path not requested yet is added with a count of 0, which is why this method is not
        // const.
        return m_hits[path];
    }
    std::string last_accept() {
        std::lock_guard lock(m_mutex);
        return m_last_accept;
    }
    // Has no time limit, so a client must be on its way to the package. The flag stays set, so
    // after a first request later calls return at once.
    void wait_for_package_request() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_package_started; });
    }
    // Lasts for the life of the server: held packages requested afterwards are sent without
    // waiting.
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

  private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Json m_manifest = Json::object();
    int m_manifest_status = 200;
    std::string m_package;
    Delivery m_delivery = Delivery::WithLength;
    int m_package_status = 200;
    std::map<std::string, int> m_hits;
    std::string m_last_accept;
    bool m_package_started = false;
    bool m_released = false;
};

} // namespace quvix::test
