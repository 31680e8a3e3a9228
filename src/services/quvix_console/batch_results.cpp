/*
 * Fetches the results of a batch image job from the console service and delivers them in three
 * ways: an archive saved to a local file, an archive passed to a browser download, and one image
 * returned as Base64 JSON. Ids are checked before they go into a URL, and the key is resolved from
 * the stored session before a request is built. Both archive paths share one sender and keep their
 * outcome in local variables that the stream callbacks fill, so errors are sorted out after the
 * send returns. The file path writes to a staged file and commits it last; the browser path checks
 * the signed-in account again when it runs.
 */
#include "services/quvix_console/batch_results.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "config/atomic_write.h"
#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/file_url.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "platform/host_platform.h"
#include "services/quvix_console/batch_images.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/console_reply.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_console {

namespace {

namespace fs = std::filesystem;

// 1 MiB. Both archive streams collect a non-2xx body up to this size for the error text. The chunk
// that would cross the limit is left out whole: 900 KiB held plus a 200 KiB chunk stops at 900
// KiB.
constexpr std::size_t kMaxBatchErrorReplyBytes = 1u << 20;

AppError result_failure(std::string text) { return AppError::message(std::move(text)); }

// Passes the service's header on only when it consists of tabs and printable ASCII. A missing
// header, a control character or any byte from 0x7f up gives the generic binary type instead.
std::string result_content_type(const network::HttpResponse& reply) {
    auto value = reply.header("Content-Type");
    if (!value) return "application/octet-stream";
    for (unsigned char c : *value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return "application/octet-stream";
    return std::string(*value);
}

std::string result_error_text(std::string_view body, std::uint16_t status) {
    Json parsed = Json::object();
    // A body that is not JSON, such as a proxy's HTML page, leaves the empty object in place, so
    // the extractor still gets valid JSON along with the text that carries the HTTP status.
    if (auto value = parse_json(body); value) parsed = std::move(*value);
    return extract_console_error_message(parsed, "下载批量生图结果失败: " + network::format_status(status));
}

bool result_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A name the ordinary (non-verbatim) form can hold: no reserved character, no device name, no
// trailing dot or space, not empty, "." or "..".
bool result_ordinary_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') return false;
    // The unsigned type matters: where char is signed, the bytes of a UTF-8 name would be negative
    // and count as control characters below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || std::string_view("<>:\"|?*/").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    // Windows reserves a device name whatever its extension, so only the part before the first dot
    // is compared, in lower case: "NUL.tar.gz" gives "nul" and is refused.
    const std::string stem = core::text::ascii_lower(name.substr(0, name.find('.')));
    static constexpr std::string_view kDevices[] = {"con", "prn", "aux", "nul"};
    for (auto device : kDevices)
        if (stem == device) return false;
    // Exactly four characters ending in 1 to 9: "COM1.txt" is refused, while "com0" and "com10"
    // pass.
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
        return false;
    return true;
}

} // namespace

std::string shorten_verbatim_drive_path(std::string text) {
    // Seven characters is the shortest match, the four of the prefix plus "C:\". A network form
    // such as "\\?\UNC\server\share" fails at the colon test and comes back unchanged.
    if (text.size() < 7 || !text.starts_with("\\\\?\\") || !result_drive_letter(text[4]) || text[5] != ':' ||
        text[6] != '\\')
        return text;
    std::string_view rest = std::string_view(text).substr(7);
    // Checks one name per round. "\\?\C:\a\b.zip" tests "a", then "b.zip", and becomes
    // "C:\a\b.zip". A single trailing backslash leaves nothing to test and is accepted, but a
    // doubled one yields an empty name, which keeps the verbatim form.
    while (!rest.empty()) {
        const auto cut = rest.find('\\');
        if (!result_ordinary_name(rest.substr(0, cut))) return text;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return text.substr(4);
}

namespace {

// What stands at the chosen path, checked again just before the new file replaces it.
std::optional<std::string> result_target_refusal(const fs::path& path) {
    // An empty result means no objection, which includes a path where nothing exists yet. Links
    // get their own message before the general test, which turns away directories and other
    // special entries.
    std::error_code ec;
    const auto status = platform::entry_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
    if (status.type() == fs::file_type::symlink) return "所选位置是符号链接，不会写入它指向的文件";
    if (status.type() != fs::file_type::regular) return "所选位置不是普通文件";
    return std::nullopt;
}

Result<std::string> result_session_key(std::string_view key_id) {
    const auto session = TRY(load_required_quvix_session());
    return resolve_batch_image_key(session, key_id);
}

// The archive streamed into a new file beside `target`, which replaces it when complete.
// The archive's GET, bounded by the archive's limit; an archive past it sets `too_large`, as
// the handler's own count does.
network::HttpResult<network::HttpResponse> send_archive_request(const std::string& key, const std::string& url,
                                                                const network::StreamHandler& handler,
                                                                bool& too_large) {
    auto req = batch_service_request("GET", url, key);
    // The limit is also given to the transport, so it can end an oversized reply itself; the
    // callbacks of both callers count the bytes they receive as well.
    req.max_body_bytes = kMaxBatchArchiveBytes;
    auto sent = quvix_console_hooks().http().send_streaming(req, handler);
    // Turns the transport's size error into a plain return with `too_large` set, so the callers
    // can name the limit instead of reporting a broken transfer. The empty response carries no
    // information: both callers judge by the status that their own on_head stored.
    if (sent || sent.error().kind != network::TransportErrorKind::BodyTooLarge) return sent;
    too_large = true;
    return network::HttpResponse{};
}

// Runs in a fixed order: stage a file on a 2xx head, append the chunks, close, check the target
// again, commit. The callbacks hold references to these locals, so they are valid only during this
// call. Nothing touches `target` itself before the commit.
Result<void> stream_batch_archive(const std::string& key, const std::string& url, const fs::path& target) {
    bool head_seen = false;
    std::uint16_t status = 0;
    std::string error_body;
    std::uint64_t written = 0;
    bool too_large = false;
    std::optional<std::string> write_error;
    std::optional<config::StagedFile> staged;
    std::ofstream out;

    network::StreamHandler handler;
    handler.on_head = [&](const network::HttpResponse& head) {
        head_seen = true;
        status = head.status;
        // Returning true keeps the transfer going so that on_data can collect the service's error
        // body. No file is created for a refused request.
        if (status < 200 || status > 299) return true;
        std::error_code ec;
        const fs::path parent = target.parent_path();
        if (!fs::is_directory(parent, ec)) {
            // The atomic writer would create it; a folder the user did not make stays unmade.
            write_error = std::make_error_code(std::errc::no_such_file_or_directory).message();
            return false;
        }
        auto temp = config::create_temp_file_with_content(target, "", false, config::FileAccess::keep, "download");
        if (!temp) {
            write_error = temp.error().display();
            return false;
        }
        // Stored before the reopen, so that `discard` can remove the staged file even when opening
        // it fails.
        staged = *temp;
        out.open(staged->temp_path, std::ios::binary | std::ios::trunc);
        if (!out) {
            write_error = std::make_error_code(std::errc::io_error).message();
            return false;
        }
        return true;
    };
    handler.on_data = [&](std::string_view chunk) {
        if (status < 200 || status > 299) {
            if (error_body.size() + chunk.size() > kMaxBatchErrorReplyBytes) return false;
            error_body.append(chunk);
            return true;
        }
        // Counted before the write, so an archive of exactly 8,589,934,592 bytes is accepted and
        // one byte more stops the transfer without that chunk reaching the file.
        written += chunk.size();
        if (written > kMaxBatchArchiveBytes) {
            too_large = true;
            return false;
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) {
            write_error = std::make_error_code(std::errc::io_error).message();
            return false;
        }
        return true;
    };
    // Closes before deleting, since Windows normally refuses to delete a file that is open. When
    // no file was staged, this does nothing.
    const auto discard = [&] {
        if (out.is_open()) out.close();
        if (staged) config::discard_temp_file(*staged);
    };

    auto sent = send_archive_request(key, url, handler, too_large);
    if (!sent) {
        discard();
        if (!head_seen) return std::unexpected(result_failure("下载批量生图结果失败: " + sent.error().message));
        return std::unexpected(result_failure("读取批量生图结果失败"));
    }
    if (status < 200 || status > 299) {
        discard();
        return std::unexpected(result_failure(result_error_text(error_body, status)));
    }
    if (too_large) {
        discard();
        return std::unexpected(
            result_failure(fmt::format("下载批量生图结果失败: 压缩包超过 {} 字节的上限", kMaxBatchArchiveBytes)));
    }
    // The stream buffers its output, so a full disk may show up only when close flushes the rest.
    // This must come before the commit, or a truncated archive could replace the user's file.
    if (!write_error && out.is_open()) {
        out.close();
        if (out.fail()) write_error = std::make_error_code(std::errc::io_error).message();
    }
    // The download can take long, and a link or directory may have appeared at the path since it
    // was first checked.
    if (!write_error)
        if (auto refusal = result_target_refusal(target)) write_error = *refusal;
    if (write_error) {
        discard();
        return std::unexpected(result_failure("保存批量生图结果失败: " + *write_error));
    }
    // The chosen path itself, never a link's target (invariant 1).
    staged->target_path = target;
    // `staged` is set whenever this point is reached: the status is 2xx, so on_head ran, and each
    // of its early exits after that leaves a `write_error`, which has already returned above.
    if (auto committed = config::commit_temp_file(*staged); !committed)
        return std::unexpected(result_failure("保存批量生图结果失败: " + committed.error().display()));
    return {};
}

// The archive streamed into the browser's download. Nothing reaches `sink` before the service
// has answered with success, so a refusal is an error answer, not a file.
Result<void> stream_batch_archive_to(const std::string& key, const std::string& url, app::DownloadSink& sink) {
    std::uint16_t status = 0;
    bool head_seen = false, gone = false, too_large = false;
    std::string error_body;
    std::uint64_t sent_bytes = 0;
    network::StreamHandler handler;
    handler.on_head = [&](const network::HttpResponse& head) {
        head_seen = true;
        status = head.status;
        if (status < 200 || status > 299) return true;
        // `gone` records that the sink stopped accepting data, here or in a later write; returning
        // false then ends the transfer from the service too.
        gone = !sink.begin();
        return !gone;
    };
    handler.on_data = [&](std::string_view chunk) {
        if (status < 200 || status > 299) {
            if (error_body.size() + chunk.size() > kMaxBatchErrorReplyBytes) return false;
            error_body.append(chunk);
            return true;
        }
        sent_bytes += chunk.size();
        // Earlier chunks may already have reached the browser by now, so the returned failure is
        // what marks this download as incomplete.
        if (sent_bytes > kMaxBatchArchiveBytes) {
            too_large = true;
            return false;
        }
        gone = !sink.write(chunk);
        return !gone;
    };
    auto sent = send_archive_request(key, url, handler, too_large);
    // Tested before the send's own result, so a stop that the sink caused is reported as a
    // cancellation however the transport describes it.
    if (gone) return std::unexpected(result_failure("下载批量生图结果已取消"));
    if (too_large)
        return std::unexpected(
            result_failure(fmt::format("下载批量生图结果失败: 压缩包超过 {} 字节的上限", kMaxBatchArchiveBytes)));
    if (!sent) {
        if (!head_seen) return std::unexpected(result_failure("下载批量生图结果失败: " + sent.error().message));
        return std::unexpected(result_failure("读取批量生图结果失败"));
    }
    if (status < 200 || status > 299) return std::unexpected(result_failure(result_error_text(error_body, status)));
    return {};
}

} // namespace

Result<app::PreparedDownload> prepare_quvix_batch_archive_download(std::string_view key_id, std::string_view batch_id,
                                                                   std::string_view default_name) {
    // The id becomes part of the URL path; the check rules out "/", "?" and "%", which could point
    // the request at another endpoint.
    if (!is_safe_batch_id(batch_id)) return std::unexpected(result_failure("批量生图任务编号无效"));
    const auto session = TRY(load_required_quvix_session());
    // The key is resolved now, so a wrong key is told to the page rather than to a download.
    std::string key = TRY(resolve_batch_image_key(session, key_id));
    std::string url = TRY(quvix_console_url(fmt::format("/v1/images/batches/{}/download", batch_id)));
    app::PreparedDownload download;
    download.file_name = batch_archive_file_name(default_name, batch_id);
    download.content_type = "application/zip";
    // Runs later, when this function's arguments and session may be gone, so the email, key and
    // URL are captured by value. The key is not looked up again at that time.
    download.run = [email = session.email, key = std::move(key), url = std::move(url)](app::DownloadSink& sink) {
        // Only for the account that asked: after a sign-out or a change of account the
        // ticket is worth nothing.
        auto now = read_stored_quvix_session();
        // Three cases end here: the session could not be read, nobody is signed in, or the email
        // differs from the one captured.
        if (!now || !*now || (*now)->email != email)
            return Result<void>(std::unexpected(result_failure("Quvix 账号已变更，请重新下载")));
        return stream_batch_archive_to(key, url, sink);
    };
    return download;
}

std::string batch_archive_file_name(std::string_view default_name, std::string_view batch_id) {
    std::string name;
    // Works on code points, not bytes, so each character outside the kept set becomes one
    // underscore: "批次 7.zip" gives "___7.zip". Path separators are replaced as well, so the result
    // is always a single name.
    for (char32_t c : core::text::decode_utf8(core::text::trim_white_space(default_name))) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        name += kept ? static_cast<char>(c) : '_';
    }
    // A blank name falls back to the batch id, which both callers have checked beforehand. The
    // suffix test ignores case: "A.ZIP" stays as it is, and "a.tar" becomes "a.tar.zip".
    if (name.empty()) return fmt::format("quvix-batch-{}.zip", batch_id);
    if (core::text::ascii_lower(name).ends_with(".zip")) return name;
    return name + ".zip";
}

Result<fs::path> batch_archive_save_path(std::string_view location) {
    std::string text(location);
    // Checked first, because system calls read a path only up to the first NUL and would act on a
    // different location than the one checked here.
    if (text.find('\0') != std::string::npos) return std::unexpected(result_failure("路径中含有 NUL 字符"));
    const auto scheme_end = text.find("://");
    // The second test catches the short form "file:/x", which has no "://". Text with any other
    // scheme takes this branch too, so it is never treated as a plain path.
    if (scheme_end != std::string::npos || core::text::ascii_lower(text.substr(0, 5)) == "file:") {
        auto local = core::text::file_url_path(text);
        if (!local) return std::unexpected(result_failure(std::string(local.error())));
        text = platform::local_path_of_file_url(std::move(*local));
    }
    // Comes after the URL conversion, so a path from either kind of answer is shortened before the
    // checks below look at its parts.
    text = shorten_verbatim_drive_path(std::move(text));
    if (text.empty()) return std::unexpected(result_failure("路径为空"));
    const fs::path path = core::text::path_from_text(text);
    if (!path.is_absolute()) return std::unexpected(result_failure("保存位置必须是绝对路径"));
    for (const auto& part : path.relative_path())
        if (part == "." || part == "..") return std::unexpected(result_failure("保存位置不能含有 . 或 .."));
    // Catches a bare root such as "/" and a path that ends in a separator, such as "/tmp/", whose
    // filename is empty.
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..")
        return std::unexpected(result_failure("保存位置没有文件名"));
    if (auto refusal = result_target_refusal(path)) return std::unexpected(result_failure(std::move(*refusal)));
    return path;
}

// Returns the body in memory. `max_bytes` applies to error replies as well, and an error reply
// over it gets the general read failure, because the advice to use the archive is given only for a
// 2xx status.
Result<BatchImageResource> fetch_batch_image_resource(const std::string& key, std::string_view path,
                                                      std::uint64_t max_bytes) {
    auto req = batch_service_request("GET", TRY(quvix_console_url(path)), key);
    req.max_body_bytes = max_bytes;
    // The send ends at the reply's head: a body that breaks off after it is a reply that could
    // not be read, not a request that failed.
    std::optional<std::uint16_t> status;
    network::StreamHandler handler;
    handler.on_head = [&](const network::HttpResponse& head) {
        status = head.status;
        return true;
    };
    auto sent = quvix_console_hooks().http().send_streaming(req, handler);
    if (!sent) {
        // No status means that no head arrived, so the transport's own text is the useful one;
        // after a head, the failure concerns reading the body.
        if (!status) return std::unexpected(result_failure("下载批量生图结果失败: " + sent.error().message));
        if (sent.error().kind == network::TransportErrorKind::BodyTooLarge && *status >= 200 && *status <= 299)
            return std::unexpected(result_failure("单张批量生图结果过大，请下载任务压缩包查看"));
        return std::unexpected(result_failure("读取批量生图结果失败"));
    }
    if (sent->status < 200 || sent->status > 299)
        return std::unexpected(result_failure(result_error_text(sent->body, sent->status)));
    return BatchImageResource{result_content_type(*sent), std::move(sent->body)};
}

Result<std::optional<std::string>> download_quvix_batch_image(std::string_view key_id, std::string_view batch_id,
                                                              std::string_view default_name,
                                                              const BatchSaveDialog& dialog,
                                                              const BatchBlockingRunner& blocking) {
    if (!is_safe_batch_id(batch_id)) return std::unexpected(result_failure("批量生图任务编号无效"));
    const std::string proposed = batch_archive_file_name(default_name, batch_id);
    // The dialog comes before the session and key lookups, so a cancelled save ends without either
    // and without a request.
    auto chosen = dialog({platform::FileFilter{"ZIP", {"zip"}}}, proposed);
    if (!chosen) return std::unexpected(result_failure("打开保存对话框失败: " + chosen.error().display()));
    // An empty optional is a success value that means the user cancelled; it must stay distinct
    // from an error.
    if (!*chosen) return std::optional<std::string>();
    auto target = batch_archive_save_path(**chosen);
    if (!target) return std::unexpected(result_failure("解析保存路径失败: " + target.error().display()));
    const std::string key = TRY(result_session_key(key_id));
    const std::string url = TRY(quvix_console_url(fmt::format("/v1/images/batches/{}/download", batch_id)));
    // Starts as a failure, so a runner that returns without running the task cannot be taken for a
    // finished save.
    Result<void> saved = std::unexpected(result_failure("保存批量生图结果任务失败: 任务未运行"));
    // The task writes to locals by reference and `saved` is read on the next line, so the runner
    // must not return before the task has ended.
    blocking([&] { saved = stream_batch_archive(key, url, *target); });
    if (!saved) return std::unexpected(saved.error());
    return std::optional<std::string>(core::text::path_to_text(*target));
}

Result<Json> get_quvix_batch_image_item_content(std::string_view key_id, std::string_view batch_id,
                                                std::string_view item_id, std::uint8_t image_index) {
    // Both ids go into the URL path and follow the same rule. The index is unsigned, so this one
    // comparison limits it to 0 through 3.
    if (!is_safe_batch_id(batch_id) || !is_safe_batch_id(item_id) || image_index > 3)
        return std::unexpected(result_failure("批量生图结果编号无效"));
    const std::string key = TRY(result_session_key(key_id));
    auto resource = TRY(fetch_batch_image_resource(
        key, fmt::format("/v1/images/batches/{}/items/{}/content?image_index={}", batch_id, item_id, image_index),
        kMaxBatchImageContentBytes));
    Json out = Json::object();
    out["mimeType"] = std::move(resource.content_type);
    // Base64 makes four characters of every three bytes, so an image at the limit of 25,165,824
    // bytes becomes 33,554,432 characters in the reply.
    out["data"] = core::text::encode_base64(resource.body);
    return out;
}

} // namespace quvix::services::quvix_console
