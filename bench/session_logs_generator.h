/*
 * Builds log text line by line from one random generator that every helper takes by reference, so
 * each draw shifts all later output. The small helpers make ids, filler text and timestamps, and
 * the two session writers paste these into hand-written JSON with no escaping step, so whatever
 * they insert must already be valid inside a JSON string. Each writer adds whole turns until its
 * byte target is reached, so a file ends on a complete turn and may run past the target by part of
 * one. The home writer at the end seeds the generator and spreads both kinds of log over a folder
 * tree.
 */
#pragma once
// Realistic session logs for the usage benchmarks: Claude Code project logs (user prompts,
// tool results, assistant replies streamed over several lines with their usage) and Codex
// rollouts (session_meta, turn contexts, response items, token counts), of a given size.
// Most bytes are conversation text, as in real logs; usage lines are a small share.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace quvix::bench_logs {

namespace fs = std::filesystem;

inline std::string bl_uuid(std::mt19937_64& rng) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Counts hex digits, not characters: a dash goes in before digits 8, 12, 16 and 20, which
    // gives the 8-4-4-4-12 grouping in 36 characters. All 32 digits are random, so no version or
    // variant digit is set.
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        out.push_back(hex[rng() & 15]);
    }
    return out;
}

// Printable filler of about `bytes` characters that needs JSON escaping now and then.
inline std::string bl_text(std::mt19937_64& rng, std::size_t bytes) {
    // The escapes here are already in JSON form: the newline entry is a backslash followed by the
    // letter n, not a line break. A raw line break or bare quote would split the log line or end
    // its string early.
    static const char* words[] = {"the",  "function", "returns", "a",     "value", "when",      "file",
                                  "path", "error",    "\\n",     "const", "int",   "\\\"x\\\"", "build"};
    std::string out;
    // Stops at the first word that reaches the target, so the text can be up to 8 bytes longer
    // than asked ("function" and its space added at one byte short). Zero bytes gives an empty
    // string.
    while (out.size() < bytes) {
        out += words[rng() % std::size(words)];
        out.push_back(' ');
    }
    return out;
}

// Takes seconds counted from the start of the month. Example: 90061 is one day plus 3661 seconds,
// so it prints day 02 and 01:01:01. The day wraps to 01 after 28 days, and `ms` is printed as
// given, without carrying into the seconds.
inline std::string bl_time(std::int64_t secs, int ms) {
    const std::int64_t day = secs % 86400;
    char text[40];
    std::snprintf(text, sizeof text, "2026-11-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(1 + (secs / 86400) % 28),
                  static_cast<int>(day / 3600), static_cast<int>(day / 60 % 60), static_cast<int>(day % 60), ms);
    return text;
}

// One Claude Code session file of about `bytes`.
inline void write_claude_session(const fs::path& file, std::size_t bytes, std::mt19937_64& rng) {
    // Opening an output stream does not create missing folders, so they have to exist first.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    const std::string session = bl_uuid(rng);
    // Holds a ready JSON value, not a bare id: null without quotes for the first prompt, a quoted
    // uuid afterwards.
    std::string parent = "null";
    // Starts within the first 20 days, which leaves at least 8 days of turns before the timestamps
    // wrap to day 01.
    std::int64_t secs = static_cast<std::int64_t>(rng() % (20 * 86400));
    std::size_t written = 0;
    int turn = 0;
    while (written < bytes) {
        std::string lines;
        const std::string prompt = bl_uuid(rng);
        lines += "{\"parentUuid\":" + parent +
                 ",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"/home/me/proj\","
                 "\"sessionId\":\"" +
                 session +
                 "\",\"version\":\"2.0.1\",\"type\":\"user\",\"message\":{\"role\":\"user\","
                 "\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"toolu_1\",\"content\":\"" +
                 bl_text(rng, 600 + rng() % 2400) + "\"}]},\"uuid\":\"" + prompt + "\",\"timestamp\":\"" +
                 bl_time(secs, 0) + "\"}\n";
        // Shared by all lines of this reply, while each line gets its own uuid. The turn number
        // keeps ids apart within the file.
        const std::string message = "msg_" + std::to_string(turn++) + "_" + bl_uuid(rng).substr(0, 8);
        std::string before = "\"" + prompt + "\"";
        const int blocks = 1 + static_cast<int>(rng() % 3);
        for (int b = 0; b < blocks; ++b) {
            const std::string uuid = bl_uuid(rng);
            // Only the closing line of a reply carries a stop reason; the earlier ones have null.
            // Usage numbers are drawn anew for each line, so lines with the same message id differ
            // in them.
            const bool last = b + 1 == blocks;
            lines +=
                "{\"parentUuid\":" + before + ",\"isSidechain\":false,\"cwd\":\"/home/me/proj\",\"sessionId\":\"" +
                session + "\",\"version\":\"2.0.1\",\"message\":{\"id\":\"" + message +
                "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-5\",\"content\":[{\"type\":"
                "\"text\",\"text\":\"" +
                bl_text(rng, 300 + rng() % 1500) + "\"}],\"stop_reason\":" + (last ? "\"end_turn\"" : "null") +
                ",\"usage\":{\"input_tokens\":" + std::to_string(5 + rng() % 50) +
                ",\"cache_creation_input_tokens\":" + std::to_string(rng() % 3000) +
                ",\"cache_read_input_tokens\":" + std::to_string(rng() % 90000) +
                ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":0,\"ephemeral_1h_input_tokens\":0},"
                "\"output_tokens\":" +
                std::to_string(1 + rng() % 900) + "}},\"apiBlockIndex\":" + std::to_string(b) +
                ",\"type\":\"assistant\",\"uuid\":\"" + uuid + "\",\"timestamp\":\"" + bl_time(secs + 2 + b, 250) +
                "\"}\n";
            before = "\"" + uuid + "\"";
        }
        // The next prompt hangs off the last reply line, so the whole file is one unbroken parent
        // chain.
        parent = before;
        // Reply lines are stamped 2 to 4 seconds after the prompt, so a step of at least 20 keeps
        // turns from overlapping.
        secs += 20 + static_cast<std::int64_t>(rng() % 60);
        out << lines;
        written += lines.size();
    }
}

// One Codex rollout of about `bytes`; returns its thread id.
inline std::string write_codex_rollout(const fs::path& folder, std::size_t bytes, std::mt19937_64& rng) {
    const std::string thread = bl_uuid(rng);
    fs::create_directories(folder);
    std::ofstream out(folder / ("rollout-2026-11-01T10-00-00-" + thread + ".jsonl"), std::ios::binary);
    std::int64_t secs = static_cast<std::int64_t>(rng() % (20 * 86400));
    // The opening line is not added to `written`, so even a target of zero leaves a file with this
    // line in it.
    out << "{\"timestamp\":\"" << bl_time(secs, 0) << "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" << thread
        << "\",\"timestamp\":\"" << bl_time(secs, 0)
        << "\",\"cwd\":\"/home/me/proj\",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.50.0\","
           "\"instructions\":\""
        << bl_text(rng, 4000) << "\"}}\n";
    std::uint64_t in_total = 0, cached_total = 0, out_total = 0;
    std::size_t written = 0;
    while (written < bytes) {
        std::string lines;
        // Reads `secs` by reference; it moves only at the end of the turn, so all lines of a turn
        // share one second and differ in milliseconds.
        const auto at = [&](int ms) { return "{\"timestamp\":\"" + bl_time(secs, ms) + "\","; };
        lines += at(0) +
                 "\"type\":\"turn_context\",\"payload\":{\"cwd\":\"/home/me/proj\",\"approval_policy\":\"on-request\","
                 "\"model\":\"gpt-5-codex\",\"summary\":\"auto\"}}\n";
        lines +=
            at(1) + "\"type\":\"event_msg\",\"payload\":{\"type\":\"task_started\",\"model_context_window\":272000}}\n";
        lines +=
            at(2) +
            "\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":"
            "\"input_text\",\"text\":\"" +
            bl_text(rng, 200 + rng() % 800) + "\"}]}}\n";
        const int calls = 1 + static_cast<int>(rng() % 3);
        for (int c = 0; c < calls; ++c) {
            lines += at(300 + c) +
                     "\"type\":\"response_item\",\"payload\":{\"type\":\"reasoning\",\"summary\":[],"
                     "\"encrypted_content\":\"" +
                     bl_text(rng, 400) + "\"}}\n";
            // The arguments are JSON text inside a JSON string, hence the doubled escaping. Call
            // ids restart at call_0 each turn, so an output matches its call only within the same
            // turn.
            lines += at(400 + c) +
                     "\"type\":\"response_item\",\"payload\":{\"type\":\"function_call\",\"name\":\"shell\","
                     "\"arguments\":\"{\\\"command\\\":[\\\"ls\\\"]}\",\"call_id\":\"call_" +
                     std::to_string(c) + "\"}}\n";
            lines += at(600 + c) +
                     "\"type\":\"response_item\",\"payload\":{\"type\":\"function_call_output\",\"call_id\":"
                     "\"call_" +
                     std::to_string(c) + "\",\"output\":\"" + bl_text(rng, 500 + rng() % 3000) + "\"}}\n";
        }
        lines += at(900) +
                 "\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"assistant\",\"content\":[{"
                 "\"type\":\"output_text\",\"text\":\"" +
                 bl_text(rng, 200 + rng() % 1000) + "\"}]}}\n";
        const std::uint64_t in = 2000 + rng() % 30000, cached = in / 2, o = 50 + rng() % 2000;
        // Added before the line is built, so the running totals include this turn. After turns of
        // 3000 in, 100 out and 5000 in, 200 out, the total shows 8000 in, 4000 cached, 300 out and
        // 8300 overall, while the last usage shows 5000, 2500, 200 and 5200. Cached tokens are
        // part of the input and are not added again.
        in_total += in, cached_total += cached, out_total += o;
        const auto usage = [](std::uint64_t i, std::uint64_t c, std::uint64_t o2) {
            return "{\"input_tokens\":" + std::to_string(i) + ",\"cached_input_tokens\":" + std::to_string(c) +
                   ",\"output_tokens\":" + std::to_string(o2) +
                   ",\"reasoning_output_tokens\":0,\"total_tokens\":" + std::to_string(i + o2) + "}";
        };
        lines += at(950) +
                 "\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{\"total_token_usage\":" +
                 usage(in_total, cached_total, out_total) + ",\"last_token_usage\":" + usage(in, cached, o) +
                 ",\"model_context_window\":272000},\"rate_limits\":{\"primary\":{\"used_percent\":4.0}}}}\n";
        secs += 30 + static_cast<std::int64_t>(rng() % 90);
        out << lines;
        written += lines.size();
    }
    return thread;
}

// A home with `claude_bytes` of Claude logs in `claude_files` files and `codex_bytes` of
// Codex rollouts in files of about 1.5 MB.
inline void write_usage_home(const fs::path& home, std::size_t claude_bytes, std::size_t claude_files,
                             std::size_t codex_bytes) {
    // A fixed seed makes repeated runs of the same build with the same sizes write the same logs.
    std::mt19937_64 rng(42);
    // Files go round at most 12 project folders, so files 0 and 12 share one. With zero files the
    // loop body, and its division by the file count, never runs.
    for (std::size_t i = 0; i < claude_files; ++i)
        write_claude_session(home / ".claude" / "projects" / ("-home-me-proj" + std::to_string(i % 12)) /
                                 (bl_uuid(rng) + ".jsonl"),
                             claude_bytes / claude_files, rng);
    const std::size_t per = 1'500'000;
    // Rounds up to whole files: 4,000,000 bytes gives three files of about 1.5 MB, and a single
    // byte still gives one. Even-numbered files go to folder 02, odd ones to 01.
    for (std::size_t done = 0, n = 0; done < codex_bytes; done += per, ++n)
        write_codex_rollout(home / ".codex" / "sessions" / "2026" / "11" / (n % 2 ? "01" : "02"), per, rng);
}

} // namespace quvix::bench_logs
