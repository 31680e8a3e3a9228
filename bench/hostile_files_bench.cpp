// Peak memory and time of the readers of the clients' configuration files and of the SQL
// import on files a crashed client, a sync tool or a disk fault can leave: an `opencode.json`
// of 9 MB (three million `{}`), a Codex `config.toml` of 23 MB (200,000 tables), a Hermes
// `config.yaml` of 25 MB, and SQL dumps of 100 MB (one literal value) and 300 MB (1 KB rows).
// Goal: every phase within 320 MB of peak memory, four calls at once included; the files past
// the readers' limits are refused, not parsed.
//
// Peak memory is the VmHWM of a child process (forked) that runs one phase alone, so each
// figure is its phase's own peak and not the highest of the phases before it. A forked child
// starts with the pages the bench process holds (`inherited_mb`, VmRSS when the child begins),
// which are counted in its peak; the files are written by the child itself, a block at a time.
// Run alone for figures comparable to the program's: --benchmark_filter=BM_HostileFiles.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "assembly/startup_imports.h"
#include "bench_home.h"
#include "clients/shared/parse_share.h"
#include "database/sql_dump.h"
#include "format/jsonc_document.h"
#include "format/parse_budget.h"
#include "format/toml/toml_document.h"
#include "format/yaml_document.h"

namespace {

namespace fs = std::filesystem;

constexpr quvix::format::yaml::YamlDocumentLabel kHostileYamlLabel{"quvix_lib::bench", "Bench config"};
using namespace quvix;

// A line of /proc/self/status in kB ("VmHWM", "VmRSS").
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

struct PhaseFigures {
    double estimate_mb = 0;
    double text_mb = 0;
    double peak_mb = 0;
    double inherited_mb = 0;
    double seconds = 0;
    bool ok = false;
};

// What a phase tells beside its figures (set in the child).
double g_child_estimate_mb = 0;
double g_child_text_mb = 0;

// Runs `phase` in a forked child; the child answers its figures through a pipe. `phase`
// answers whether it did what it should (a refusal where one is due).
PhaseFigures run_in_child(const std::function<bool(std::chrono::duration<double>&)>& phase) {
    int fds[2];
    PhaseFigures figures;
    if (::pipe(fds) != 0) return figures;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        PhaseFigures mine;
        mine.inherited_mb = static_cast<double>(status_kb("VmRSS")) / 1024.0;
        std::chrono::duration<double> took{};
        mine.ok = phase(took);
        mine.seconds = took.count();
        mine.peak_mb = static_cast<double>(status_kb("VmHWM")) / 1024.0;
        mine.estimate_mb = g_child_estimate_mb;
        mine.text_mb = g_child_text_mb;
        (void)!::write(fds[1], &mine, sizeof mine);
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid > 0) {
        if (::read(fds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures = {};
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(fds[0]);
    return figures;
}

void write_blocks(const fs::path& path, const std::string& head, const std::function<bool(std::string&)>& next,
                  const std::string& tail) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << head;
    std::string block;
    while (next(block)) {
        out << block;
        block.clear();
    }
    out << tail;
}

// Three million `{}` in a list: 9 MB.
void write_opencode_json(const fs::path& home) {
    int left = 3'000;
    write_blocks(
        home / ".config" / "opencode" / "opencode.json", R"({"$schema":"https://opencode.ai/config.json","x":[{})",
        [&](std::string& b) {
            if (left-- == 0) return false;
            for (int i = 0; i < 1'000; ++i) b += ",{}";
            return true;
        },
        "]}\n");
}

// 200,000 tables of an MCP server each: 23 MB.
void write_codex_toml(const fs::path& home) {
    int n = 0;
    write_blocks(
        home / ".codex" / "config.toml", "model = \"gpt-5\"\n\n",
        [&](std::string& b) {
            if (n >= 200'000) return false;
            for (int i = 0; i < 1'000; ++i, ++n)
                b += "[mcp_servers.s" + std::to_string(n) + "]\ncommand = \"npx\"\nargs = [\"-y\", \"server-" +
                     std::to_string(n) + "\"]\nenv = { A = \"1\", B = \"2\", C = \"3\" }\nx = 1\n\n";
            return true;
        },
        "");
}

// 25 MB of MCP servers in flow style.
void write_hermes_yaml(const fs::path& home) {
    std::size_t written = 0;
    int n = 0;
    write_blocks(
        home / ".hermes" / "config.yaml", "model:\n  default: x\nmcp_servers:\n",
        [&](std::string& b) {
            if (written >= (25u << 20)) return false;
            for (int i = 0; i < 1'000; ++i, ++n) b += "  s" + std::to_string(n) + ": {command: a, args: [b, c]}\n";
            written += b.size();
            return true;
        },
        "");
}

void write_all(const fs::path& home) {
    write_opencode_json(home);
    write_codex_toml(home);
    write_hermes_yaml(home);
}

// The peak from here on: the files were written by the child, a block at a time, but what
// that left resident should not count as the phase's.
void reset_peak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

template <class F> bool timed(std::chrono::duration<double>& took, F&& f) {
    reset_peak();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = f();
    took = std::chrono::steady_clock::now() - start;
    return ok;
}

void report(benchmark::State& state, const PhaseFigures& f) {
    state.counters["peak_mb"] = f.peak_mb;
    state.counters["inherited_mb"] = f.inherited_mb;
    state.counters["phase_s"] = f.seconds;
    state.counters["as_expected"] = f.ok ? 1 : 0;
    if (f.peak_mb > 320) state.SkipWithError("past the 320 MB budget");
}

// The start-up imports that read the clients' files, on a home holding `write`'s files.
void BM_HostileFilesStartup(benchmark::State& state, void (*write)(const fs::path&)) {
    for (auto _ : state) {
        report(state, run_in_child([&](std::chrono::duration<double>& took) {
                   bench::BenchHome home("hostile-files");
                   clients::shared::install_parse_budget_shares();
                   write(home.home());
                   app::AppState view;
                   auto db = database::open_main_database(home.home() / ".quvix");
                   if (!db) return false;
                   view.db = *db;
                   return timed(took, [&] {
                       assembly::import_default_providers_at_startup(view);
                       assembly::sync_additive_providers_at_startup(view);
                       assembly::import_omo_configs_at_startup(view);
                       assembly::import_prompts_at_startup(view);
                       assembly::import_mcp_servers_at_startup(view);
                       return true;
                   });
               }));
    }
}
BENCHMARK_CAPTURE(BM_HostileFilesStartup, opencode_json, &write_opencode_json)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_HostileFilesStartup, codex_toml, &write_codex_toml)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_HostileFilesStartup, hermes_yaml, &write_hermes_yaml)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_HostileFilesStartup, all_three, &write_all)->Iterations(1)->UseRealTime();

Json server_for_all(const std::string& id) {
    return Json{{"server",
                 {{"id", id},
                  {"name", id},
                  {"server", {{"type", "stdio"}, {"command", "run-" + id}}},
                  {"apps", {{"claude", true}, {"codex", true}, {"opencode", true}, {"hermes", true}}}}}};
}

// upsert_mcp_server for a server every one of the three clients takes, once or four at once.
// Each call is refused (the files are past the limits): as_expected counts only refusals.
void BM_HostileFilesUpsertMcp(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(0));
    for (auto _ : state) {
        report(state, run_in_child([&](std::chrono::duration<double>& took) {
                   bench::BenchHome home("hostile-upsert");
                   clients::shared::install_parse_budget_shares();
                   write_all(home.home());
                   return timed(took, [&] {
                       std::vector<std::thread> threads;
                       std::vector<int> refused(static_cast<std::size_t>(calls), 0);
                       for (int i = 0; i < calls; ++i)
                           threads.emplace_back([&, i] {
                               refused[static_cast<std::size_t>(i)] =
                                   home.call("upsert_mcp_server", server_for_all("s" + std::to_string(i))) ? 0 : 1;
                           });
                       for (auto& t : threads) t.join();
                       for (int r : refused)
                           if (!r) return false;
                       return true;
                   });
               }));
    }
}
BENCHMARK(BM_HostileFilesUpsertMcp)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime();

// The largest count of `unit`s between `head` and `tail` that every reader of the format
// still admits (the readers that keep the most copies of a parse included).
std::string largest_admitted(const std::string& head, const std::string& unit, const std::string& tail,
                             format::ParsedFormat fmt) {
    auto text_of = [&](std::size_t n) {
        std::string t = head;
        for (std::size_t i = 0; i < n; ++i) t += unit;
        return t + tail;
    };
    std::size_t low = 1, high = 1u << 17;
    while (low + 1 < high) {
        const std::size_t mid = (low + high) / 2;
        (format::admit_parse(text_of(mid), fmt, 4) ? low : high) = mid;
    }
    return text_of(low);
}

// Files just within the parse limits, in each client's own shape: what a parse admitted
// at its largest builds, four saves at once.
void write_within_limits(const fs::path& home) {
    auto put = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    put(home / ".config" / "opencode" / "opencode.json",
        largest_admitted(R"({"mcp":{},"provider":{"p":{"models":{)", R"("m":{"name":"a model","limit":{"context":1}},)",
                         R"("last":{}}}}})", format::ParsedFormat::Json));
    put(home / ".codex" / "config.toml",
        largest_admitted("model = \"gpt-5\"\n", "[profiles.p]\nmodel = \"m\"\nargs = [\"a\", \"b\"]\n", "",
                         format::ParsedFormat::Toml));
    put(home / ".hermes" / "config.yaml",
        largest_admitted("model:\n  default: x\nmcp_servers: {}\nproviders:\n", "  - {name: a, models: [b, c]}\n", "",
                         format::ParsedFormat::Yaml));
}

void BM_HostileFilesUpsertMcpWithinLimits(benchmark::State& state) {
    for (auto _ : state) {
        report(state, run_in_child([&](std::chrono::duration<double>& took) {
                   bench::BenchHome home("hostile-within");
                   clients::shared::install_parse_budget_shares();
                   write_within_limits(home.home());
                   return timed(took, [&] {
                       std::vector<std::thread> threads;
                       for (int i = 0; i < 4; ++i)
                           threads.emplace_back([&, i] {
                               (void)home.call("upsert_mcp_server", server_for_all("s" + std::to_string(i)));
                           });
                       for (auto& t : threads) t.join();
                       return true;
                   });
               }));
    }
}
BENCHMARK(BM_HostileFilesUpsertMcpWithinLimits)->Iterations(1)->UseRealTime();

// One parse at the largest a reader admits, of a text of a few megabytes: its peak against the
// estimate it was admitted on (estimate_mb), text included.
std::string padded_units(const std::string& head, const std::function<std::string(std::size_t)>& unit,
                         const std::string& tail, format::ParsedFormat fmt, std::size_t copies) {
    auto text_of = [&](std::size_t n) {
        std::string t = head;
        for (std::size_t i = 0; i < n; ++i) t += unit(i);
        return t + tail;
    };
    std::size_t low = 1, high = 1u << 20;
    while (low + 1 < high) {
        const std::size_t mid = (low + high) / 2;
        (format::admit_parse(text_of(mid), fmt, copies) ? low : high) = mid;
    }
    return text_of(low);
}

void BM_HostileFilesLargestAdmittedParse(benchmark::State& state) {
    const auto which = state.range(0);
    for (auto _ : state) {
        auto figures = run_in_child([&](std::chrono::duration<double>& took) {
            std::string text;
            std::function<bool()> parse;
            if (which == 0) {
                text = padded_units(
                    R"({"a":[)", [](std::size_t) { return R"({"k":")" + std::string(100, 'v') + R"(","n":[1,2]},)"; },
                    "0]}", format::ParsedFormat::Json, 3);
                parse = [&] { return format::jsonc::parse_jsonc_document(text).has_value(); };
            } else if (which == 1) {
                text = padded_units(
                    "",
                    [](std::size_t i) {
                        return "[t" + std::to_string(i) + "]\nkey = \"" + std::string(100, 'v') + "\"\nn = [1, 2]\n";
                    },
                    "", format::ParsedFormat::Toml, 1);
                parse = [&] {
                    auto doc = format::toml::Document::parse(text, nullptr);
                    return doc && !doc->root().empty();
                };
            } else {
                text = padded_units(
                    "x:\n", [](std::size_t) { return std::string("  - {k: a value of some length, n: [1, 2]}\n"); }, "",
                    format::ParsedFormat::Yaml, 1);
                parse = [&] { return format::yaml::parse_yaml_document(text, kHostileYamlLabel).has_value(); };
            }
            const format::ParsedFormat fmt = which == 0   ? format::ParsedFormat::Json
                                             : which == 1 ? format::ParsedFormat::Toml
                                                          : format::ParsedFormat::Yaml;
            {
                auto admitted = format::admit_parse(text, fmt, which == 0 ? 3 : 1);
                g_child_estimate_mb = admitted ? static_cast<double>(admitted->estimated_bytes) / (1 << 20) : 0;
            }
            g_child_text_mb = static_cast<double>(text.size()) / (1 << 20);
            return timed(took, parse);
        });
        report(state, figures);
        state.counters["estimate_mb"] = figures.estimate_mb;
        state.counters["text_mb"] = figures.text_mb;
    }
}
BENCHMARK(BM_HostileFilesLargestAdmittedParse)->DenseRange(0, 2)->Iterations(1)->UseRealTime();

// A dump of `bytes`: one literal value, or rows of 1 KB.
void write_dump(const fs::path& path, std::size_t bytes, bool one_value) {
    std::size_t written = 0;
    int row = 0;
    const std::string kilobyte(1000, 'v');
    write_blocks(
        path,
        std::string(database::kDumpHeader) + "\nBEGIN TRANSACTION;\n" +
            (one_value ? "INSERT INTO settings VALUES('big','" : ""),
        [&](std::string& b) {
            if (written >= bytes) return false;
            if (one_value) {
                b.assign(1u << 20, 'v');
            } else {
                for (int i = 0; i < 1'000; ++i, ++row)
                    b += "INSERT INTO settings VALUES('k" + std::to_string(row) + "','" + kilobyte + "');\n";
            }
            written += b.size();
            return true;
        },
        std::string(one_value ? "');\n" : "") + std::string(database::kDumpClosing));
}

// import_config_from_file on the dumps; both are refused by their size, before they are read.
void BM_HostileFilesSqlImport(benchmark::State& state) {
    const std::size_t mb = static_cast<std::size_t>(state.range(0));
    const bool one_value = state.range(1) != 0;
    for (auto _ : state) {
        report(state, run_in_child([&](std::chrono::duration<double>& took) {
                   bench::BenchHome home("hostile-sql");
                   const fs::path dump = home.home() / "dump.sql";
                   write_dump(dump, mb << 20, one_value);
                   return timed(took, [&] {
                       return !home.call("import_config_from_file", Json{{"filePath", dump.string()}});
                   });
               }));
    }
}
BENCHMARK(BM_HostileFilesSqlImport)->Args({100, 1})->Args({300, 0})->Iterations(1)->UseRealTime();

// A dump of our own shape (an export without its digest line, as older versions wrote them)
// with `bytes` more of 1 KB rows, or of one value, before its closing lines.
bool write_own_dump(database::DatabaseHandle& db, const fs::path& path, std::size_t bytes, bool one_value) {
    auto exported = database::export_database_sql_text(db);
    if (!exported) return false;
    std::string text = std::move(*exported);
    const auto digest = text.find(database::kDumpDigestPrefix);
    if (digest != std::string::npos) text.erase(digest, text.find('\n', digest) - digest + 1);
    const auto closing = text.find(database::kDumpClosing);
    if (closing == std::string::npos) return false;
    std::size_t written = 0;
    int row = 0;
    const std::string kilobyte(1000, 'v');
    write_blocks(
        path, text.substr(0, closing) + (one_value ? "INSERT INTO settings VALUES('big','" : ""),
        [&](std::string& b) {
            if (written >= bytes) return false;
            if (one_value) {
                b.assign(1u << 20, 'v');
            } else {
                for (int i = 0; i < 1'000; ++i, ++row)
                    b += "INSERT INTO settings VALUES('k" + std::to_string(row) + "','" + kilobyte + "');\n";
            }
            written += b.size();
            return true;
        },
        std::string(one_value ? "');\n" : "") + text.substr(closing));
    return true;
}

// Dumps of our own shape just under the import's bound: of 1 KB rows, imported; of one value
// longer than the program stores, refused. Both within the budget.
void BM_HostileFilesSqlImportAtBound(benchmark::State& state) {
    const bool one_value = state.range(0) != 0;
    for (auto _ : state) {
        report(state, run_in_child([&](std::chrono::duration<double>& took) {
                   bench::BenchHome home("hostile-sql-bound");
                   const fs::path dump = home.home() / "dump.sql";
                   if (!write_own_dump(home.db(), dump, database::kMaxSqlDumpBytes - (1u << 20), one_value))
                       return false;
                   return timed(took, [&] {
                       const bool imported = home.call("import_config_from_file", Json{{"filePath", dump.string()}});
                       return imported != one_value;
                   });
               }));
    }
}
BENCHMARK(BM_HostileFilesSqlImportAtBound)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();

} // namespace
