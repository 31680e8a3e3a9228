// The portable install of a 300 MB, 20,000-entry MSIX-like package into a throwaway root:
// extraction, the copy of the application folder, the moves. Goals: under 3 s and under
// 64 MB of peak memory. Each install runs in a forked child, so its peak (max RSS) is its
// own; the package is written once, streamed to disk, before any figure is taken.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "services/desktop_app_manager/win_engine/portable_msix_install.h"

namespace {

namespace fs = std::filesystem;
namespace engine = quvix::services::desktop_app_manager::win_engine;

// Writes a ZIP by hand, installs it in a forked child and reports that child's time and peak
// memory. The archive is built on first use and kept until the process ends: entries first, then
// the directory that locates them. The time comes back through a pipe and the memory through
// wait4, while the process, health, shortcut and uninstall-entry steps are callbacks that do
// nothing. Installs land in an apps folder beside the archive, removed after each one.
constexpr int kPortableEntries = 20'000;
constexpr std::size_t kPortableEntryBytes = 15'000; // 20,000 x 15,000 = 300 MB

std::uint32_t crc32_of(const std::string& bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Reflected CRC-32, one bit per step: for i = 128, seven plain shifts leave 1 and the
            // eighth gives 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Low byte first, as ZIP requires; bits above 16 are dropped, so name lengths and entry counts
// must stay below 65,536.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A ZIP of stored entries written entry by entry, so building it takes no memory to speak of.
class StreamedZip {
  public:
    explicit StreamedZip(const fs::path& path) : m_out(path, std::ios::binary) {}
    void add(const std::string& name, const std::string& data) {
        const std::uint32_t crc = crc32_of(data);
        std::string header;
        put32(header, 0x04034b50);
        put16(header, 20);
        put16(header, 0);
        put16(header, 0); // stored
        put16(header, 0);
        put16(header, 0);
        put32(header, crc);
        put32(header, static_cast<std::uint32_t>(data.size()));
        put32(header, static_cast<std::uint32_t>(data.size()));
        put16(header, static_cast<std::uint32_t>(name.size()));
        put16(header, 0);
        header += name;
        std::string central;
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(data.size()));
        put32(central, static_cast<std::uint32_t>(data.size()));
        put16(central, static_cast<std::uint32_t>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        // The entry's own start, so it is stored before m_offset advances. The second entry starts
        // at 30 header bytes + 16 name bytes + the manifest's size.
        put32(central, m_offset);
        central += name;
        // Held back until finish(), because the directory follows the last entry: about 80 bytes
        // each, some 1.6 MB for 20,000.
        m_central += central;
        m_out << header << data;
        m_offset += static_cast<std::uint32_t>(header.size() + data.size());
        ++m_count;
    }
    // Call once, after the last add(): readers find the entries through this directory. By then
    // m_offset is the end of the entry data, which is where the directory starts.
    void finish() {
        std::string end;
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, m_count);
        put16(end, m_count);
        put32(end, static_cast<std::uint32_t>(m_central.size()));
        put32(end, m_offset);
        put16(end, 0);
        m_out << m_central << end;
        m_out.close();
    }

  private:
    std::ofstream m_out;
    std::string m_central;
    // 32 bits, like the ZIP fields it fills, so the archive must stay under 4 GiB.
    std::uint32_t m_offset = 0;
    std::uint32_t m_count = 0;
};

struct PortablePackage {
    fs::path dir;
    fs::path msix;
    PortablePackage() = default;
    // The destructor deletes the directory, so a destroyed copy would take the package from the
    // original.
    PortablePackage(const PortablePackage&) = delete;
    ~PortablePackage() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

void make_portable_package(PortablePackage& p) {
    p.dir = fs::temp_directory_path() / ("quvix-portable-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(p.dir);
    p.msix = p.dir / "Codex.msix";
    StreamedZip zip(p.msix);
    zip.add("AppxManifest.xml",
            "<?xml version=\"1.0\"?><Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/"
            "windows10\"><Identity Name=\"OpenAI.Codex\" Publisher=\"CN=P\" Version=\"2.0.0.0\" "
            "ProcessorArchitecture=\"x64\"/><Applications><Application Id=\"App\" Executable=\"app\\Codex.exe\"/>"
            "</Applications></Package>");
    zip.add("app/Codex.exe", "MZ codex");
    std::string block(kPortableEntryBytes, '\0');
    std::mt19937 random(7);
    // The manifest and the executable are the other two entries. The 19,998 files fill part0 to
    // part99, the last holding 198.
    for (int i = 0; i < kPortableEntries - 2; ++i) {
        // Changes 235 of the 15,000 bytes, so files differ from one another, while the fixed seed
        // repeats the same contents on every run.
        for (std::size_t k = 0; k < block.size(); k += 64) block[k] = static_cast<char>(random());
        zip.add("app/resources/part" + std::to_string(i / 200) + "/file" + std::to_string(i) + ".bin", block);
    }
    zip.finish();
}

const PortablePackage& portable_package() {
    static PortablePackage package;
    // A static's initialiser runs once, so later calls reuse the finished package.
    static const bool made = (make_portable_package(package), true);
    (void)made;
    return package;
}

engine::PortableInstallSeams bench_seams() {
    engine::PortableInstallSeams seams;
    seams.close_processes = [](int, const fs::path&) -> engine::EngineResult<void> { return {}; };
    seams.check_health = [](const fs::path&, bool, bool) -> engine::EngineResult<bool> { return false; };
    seams.create_shortcut = [](const fs::path&) -> engine::EngineResult<bool> { return false; };
    seams.create_uninstall_entry = [](const fs::path&, const std::string&,
                                      std::uint64_t) -> engine::EngineResult<bool> { return false; };
    seams.read_installed_version = [](const fs::path&) { return std::optional<std::string>(); };
    seams.new_install_id = engine::random_install_id;
    return seams;
}

// The install's wall time in seconds and its peak memory in MB, from a forked child; both
// negative when the install failed.
std::pair<double, double> install_in_child(const fs::path& msix, const fs::path& root) {
    int report[2];
    if (::pipe(report) != 0) return {-1, -1};
    const pid_t child = ::fork();
    // The child never leaves this block: _exit skips static destructors, which would otherwise
    // delete the shared package after the first install.
    if (child == 0) {
        ::close(report[0]);
        const auto start = std::chrono::steady_clock::now();
        auto installed = engine::install_portable_codex_from_msix(
            msix, root, false, false, [](const auto&) -> engine::EngineResult<void> { return {}; }, bench_seams());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (void)!::write(report[1], &seconds, sizeof seconds);
        ::_exit(installed ? 0 : 1);
    }
    ::close(report[1]);
    double seconds = -1;
    // The parent has closed its write end, so a child that dies before reporting gives end of file
    // here, not an endless wait.
    if (child > 0 && ::read(report[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
    ::close(report[0]);
    int status = 0;
    rusage usage{};
    // Checked left to right: a failed fork stops before wait4, which reaps the child and fills
    // usage. A child that sent a time but exited with 1 still counts as failed.
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1, -1};
    // Linux gives ru_maxrss in KiB, so 65,536 becomes 64.
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

void BM_WinEnginePortableInstall300MB(benchmark::State& state) {
    const auto& package = portable_package();
    const fs::path root = package.dir / "apps" / "Codex";
    std::pair<double, double> figures;
    for (auto _ : state) {
        figures = install_in_child(package.msix, root);
        state.PauseTiming();
        std::error_code ec;
        // Untimed, and done even after a failed install, so the next one starts without an apps
        // folder.
        fs::remove_all(package.dir / "apps", ec);
        state.ResumeTiming();
        if (figures.first < 0) {
            state.SkipWithError("the portable install failed");
            return;
        }
    }
    // These are the last iteration's figures, not an average.
    state.counters["install_s"] = figures.first;
    state.counters["peak_rss_mb"] = figures.second;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kPortableEntries * kPortableEntryBytes));
}
// Real time, because the work happens in the child while the parent mostly waits.
BENCHMARK(BM_WinEnginePortableInstall300MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
