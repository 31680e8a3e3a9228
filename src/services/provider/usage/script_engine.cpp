/*
 * Runs a usage script in a QuickJS engine under limits on time, memory and stack, and checks what
 * goes in and what comes out. The placeholders are filled first; evaluating the text then yields
 * an object whose `request` is handed out as JSON text, and a second evaluation passes the
 * vendor's reply to that object's `extractor`. The URL checks and the result check stand apart
 * from the engine and are the caller's to run. The deadline is fixed when a runtime is created, so
 * all work on that runtime shares it.
 */
#include "services/provider/usage/script_engine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <quickjs.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::services::provider::usage {

namespace {

// `detail` is appended to both languages alike, which is why the prefixes passed in end with a
// colon and a blank.
AppError engine_error(std::string_view key, std::string_view zh, std::string_view en, std::string_view detail) {
    return AppError::localized(key, fmt::format("{}{}", zh, detail), fmt::format("{}{}", en, detail));
}

// Builds a new text from left to right and never searches what it has just inserted, so a
// replacement that contains `from` cannot loop. `from` must not be empty: an empty one would match
// at the same position forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// Decides who may go without HTTPS: the name "localhost" in any letter case, IPv4 hosts whose
// first number is 127, and the IPv6 loopback. A name such as "api.localhost" does not count.
bool usage_url_host_is_local(const network::Url& url) {
    switch (url.host_kind) {
    case network::HostKind::Domain:
        return core::text::eq_ignore_ascii_case(url.host, "localhost");
    case network::HostKind::Ipv4:
        return url.ipv4[0] == 127;
    case network::HostKind::Ipv6: {
        static constexpr std::array<std::uint16_t, 8> kLoopback{0, 0, 0, 0, 0, 0, 0, 1};
        return url.ipv6 == kLoopback;
    }
    default:
        return false;
    }
}

// Keeps "no host" apart from an empty host, a difference the host comparison relies on.
std::optional<std::string> usage_url_host(const network::Url& url) {
    if (!url.has_host()) return std::nullopt;
    return url.host;
}

// ---- engine values ------------------------------------------------------------------

// Owns one engine value for the length of a scope, so no exit path leaks it.
class ScopedValue {
  public:
    // Takes over the caller's reference, so the caller must not free `v` again. The context has to
    // outlive this object.
    ScopedValue(JSContext* ctx, JSValue v) : m_ctx(ctx), m_v(v) {}
    ~ScopedValue() { JS_FreeValue(m_ctx, m_v); }
    // A copy would free the same reference twice.
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
    // Lent, not given: the result is valid only while this object lives and must not be freed.
    JSValueConst get() const { return m_v; }

  private:
    JSContext* m_ctx;
    JSValue m_v;
};

// The engine's memory goes through these functions so that the run knows when its limit
// refused an allocation: at the limit the engine may be unable to build even its own error
// object and throws null, which is then reported for what it is. Each block carries its
// size in a header (portable, unlike asking the C library for a block's usable size).
struct UsageScriptHeap {
    bool refused = false;
};

constexpr std::size_t kUsageBlockHeader = 16; // keeps the 16-byte alignment of malloc

// `ptr` must be a non-null address that usage_block_init returned, because the size is read from
// the bytes in front of it.
std::size_t usage_block_size(const void* ptr) {
    std::size_t size = 0;
    std::memcpy(&size, static_cast<const unsigned char*>(ptr) - kUsageBlockHeader, sizeof size);
    return size;
}

// Stores the size without the header and returns the address behind it, the only one the engine
// gets to see.
void* usage_block_init(unsigned char* raw, std::size_t size) {
    std::memcpy(raw, &size, sizeof size);
    return raw + kUsageBlockHeader;
}

void* usage_js_malloc(JSMallocState* s, std::size_t size) {
    auto* heap = static_cast<UsageScriptHeap*>(s->opaque);
    // Subtracting from the limit avoids a sum that could wrap. With a limit of 100 and 60 in use,
    // the header takes 16 and 24 are left: a request for 24 passes and one for 25 is refused. Once
    // the header alone no longer fits, the room left is 0.
    if (size > s->malloc_limit - std::min(s->malloc_limit, s->malloc_size + kUsageBlockHeader)) {
        heap->refused = true;
        return nullptr;
    }
    auto* raw = static_cast<unsigned char*>(std::malloc(size + kUsageBlockHeader));
    if (!raw) {
        heap->refused = true;
        return nullptr;
    }
    s->malloc_count++;
    // Headers are counted as well, so the limit covers what is really requested from malloc.
    s->malloc_size += size + kUsageBlockHeader;
    return usage_block_init(raw, size);
}

void usage_js_free(JSMallocState* s, void* ptr) {
    if (!ptr) return;
    s->malloc_count--;
    // The size stands in the block itself, so it has to be read before the block is freed.
    s->malloc_size -= usage_block_size(ptr) + kUsageBlockHeader;
    std::free(static_cast<unsigned char*>(ptr) - kUsageBlockHeader);
}

void* usage_js_realloc(JSMallocState* s, void* ptr, std::size_t size) {
    // Follows the C convention: a null block is a plain allocation, and a size of zero below frees
    // the block.
    if (!ptr) return size == 0 ? nullptr : usage_js_malloc(s, size);
    if (size == 0) {
        usage_js_free(s, ptr);
        return nullptr;
    }
    auto* heap = static_cast<UsageScriptHeap*>(s->opaque);
    const std::size_t old = usage_block_size(ptr);
    // Takes out only the block's old payload and leaves its header counted. With 200 in use and a
    // block growing from 40 to 60, the others are 160 and the new total is 220.
    const std::size_t others = s->malloc_size - old;
    if (size > s->malloc_limit - std::min(s->malloc_limit, others)) {
        heap->refused = true;
        return nullptr;
    }
    auto* raw = static_cast<unsigned char*>(
        std::realloc(static_cast<unsigned char*>(ptr) - kUsageBlockHeader, size + kUsageBlockHeader));
    // A failed realloc leaves the old block as it was, so the counters must stay untouched too.
    if (!raw) {
        heap->refused = true;
        return nullptr;
    }
    s->malloc_size = others + size;
    // The header moved along with the old size in it, so the new size has to be written.
    return usage_block_init(raw, size);
}

// Reports the payload alone, since the engine must not count the header as room it may write to.
std::size_t usage_js_usable_size(const void* ptr) { return ptr ? usage_block_size(ptr) : 0; }

// Filled by position: allocate, free, resize, usable size, in the order of the engine's struct.
const JSMallocFunctions kUsageScriptMalloc = {usage_js_malloc, usage_js_free, usage_js_realloc, usage_js_usable_size};

// The pending exception, taken off the context. Its description is the engine's fixed
// text, never the script's own message: a script could throw the key it was given, and
// this text is shown, cached and announced.
std::string take_exception_text(JSContext* ctx) {
    // JS_GetException clears the pending exception and passes its reference on; without the free
    // the thrown object would leak.
    JS_FreeValue(ctx, JS_GetException(ctx));
    return "Exception generated by QuickJS";
}

std::string_view engine_type_name(JSContext* ctx, JSValueConst v) {
    if (JS_IsUndefined(v)) return "undefined";
    if (JS_IsNull(v)) return "null";
    if (JS_IsBool(v)) return "bool";
    if (JS_IsNumber(v)) return "number";
    if (JS_IsString(v)) return "string";
    if (JS_IsSymbol(v)) return "symbol";
    // Functions and arrays are objects too, so both have to be asked about before the plain object
    // test. JS_IsArray can also answer with a negative number for a failure, hence the comparison
    // with 0.
    if (JS_IsFunction(ctx, v)) return "function";
    if (JS_IsArray(ctx, v) > 0) return "array";
    if (JS_IsObject(v)) return "object";
    return "value";
}

std::string conversion_message(JSContext* ctx, JSValueConst v, std::string_view wanted) {
    return fmt::format("Error converting from js '{}' into type '{}'", engine_type_name(ctx, v), wanted);
}

// The engine calls this now and then while a script runs, and a nonzero answer aborts the script.
// `opaque` is the address of the deadline registered at creation, so it must stay valid as long as
// the runtime.
int usage_script_interrupt(JSRuntime*, void* opaque) {
    const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(opaque);
    return std::chrono::steady_clock::now() > *deadline ? 1 : 0;
}

// The error key and the two prefixes for a failed serialisation, so that request and result can
// share one function and still report differently.
struct SerializeKeys {
    std::string_view serialize_key, serialize_zh, serialize_en;
};

// JSON text of `v` by the engine's own serialiser.
Result<std::string> stringify_engine_value(JSContext* ctx, JSValueConst v, const SerializeKeys& keys) {
    // Serialising can run script code, such as a toJSON method or a getter, so it can throw or hit
    // the deadline like any other call.
    ScopedValue json(ctx, JS_JSONStringify(ctx, v, JS_UNDEFINED, JS_UNDEFINED));
    if (JS_IsException(json.get()))
        return engine_error(keys.serialize_key, keys.serialize_zh, keys.serialize_en, take_exception_text(ctx));
    // JSON has no form for undefined or a function; the engine then returns undefined without
    // throwing, and that needs its own error.
    if (JS_IsUndefined(json.get()))
        return AppError::localized("usage_script.serialize_none", "序列化返回 None", "Serialization returned None");
    std::size_t len = 0;
    const char* c = JS_ToCStringLen(ctx, &len, json.get());
    if (!c)
        return engine_error("usage_script.get_string_failed",
                            "获取字符串失败: ", "Failed to get string: ", take_exception_text(ctx));
    // Copied before the engine's buffer is released on the next line. JavaScript strings can hold
    // half of a surrogate pair, which has no valid UTF-8 form, hence the conversion.
    std::string s = core::text::to_valid_utf8(std::string_view(c, len));
    JS_FreeCString(ctx, c);
    return s;
}

} // namespace

// ---- template and URL checks -------------------------------------------------------------

std::string render_usage_script_template(std::string_view code, std::string_view api_key, std::string_view base_url,
                                         const std::optional<std::string>& access_token,
                                         const std::optional<std::string>& user_id) {
    std::string out(code);
    replace_all(out, "{{apiKey}}", api_key);
    replace_all(out, "{{baseUrl}}", base_url);
    // Without a value the placeholder stays in the script as written, while an empty key or base
    // URL above replaces its placeholder with nothing.
    if (access_token) replace_all(out, "{{accessToken}}", *access_token);
    if (user_id) replace_all(out, "{{userId}}", *user_id);
    return out;
}

Result<void> validate_usage_script_base_url(std::string_view base_url) {
    if (base_url.empty())
        return AppError::localized("usage_script.base_url_empty", "base_url 不能为空", "base_url cannot be empty");
    auto url = network::parse_url(base_url);
    if (!url)
        return engine_error("usage_script.base_url_invalid", "无效的 base_url: ", "Invalid base_url: ", url.error());
    if (url->scheme != "https" && !usage_url_host_is_local(*url))
        return AppError::localized("usage_script.base_url_https_required",
                                   "base_url 必须使用 HTTPS 协议（localhost 除外）",
                                   "base_url must use HTTPS (localhost allowed)");
    if (!url->has_host())
        return AppError::localized("usage_script.base_url_hostname_missing", "base_url 必须包含有效的主机名",
                                   "base_url must include a valid hostname");
    if (url->host.empty())
        return AppError::localized("usage_script.base_url_hostname_empty", "base_url 主机名不能为空",
                                   "base_url hostname cannot be empty");
    return ok();
}

Result<void> validate_usage_script_request_url(std::string_view request_url, std::string_view base_url,
                                               bool custom_template) {
    // A custom template has to pass only the parse and the test for characters that parsers read
    // differently. The rules on user info, HTTPS, host and port apply to the other templates.
    auto request = network::parse_url(request_url);
    if (!request)
        return engine_error("usage_script.request_url_invalid",
                            "无效的请求 URL: ", "Invalid request URL: ", request.error());
    // The HTTP client reads the URL by its own rules, and where two parsers disagree the key
    // goes where the check did not look: a backslash before "@" reads as a path separator
    // here but turns the checked host into user info there. What they could read apart is
    // refused, so the request goes to exactly the host that was checked.
    const bool ambiguous = std::any_of(request_url.begin(), request_url.end(), [](char c) {
        // Without the cast, bytes of UTF-8 text from 0x80 up could be negative and pass for
        // control characters.
        const auto byte = static_cast<unsigned char>(c);
        return c == '\\' || byte < 0x20 || byte == 0x7f;
    });
    if (ambiguous || (!custom_template && (!request->username.empty() || !request->password.empty())))
        return engine_error("usage_script.request_url_invalid",
                            "无效的请求 URL: ", "Invalid request URL: ", "backslash, control character or user info");
    if (custom_template) return ok();
    if (request->scheme != "https" && !usage_url_host_is_local(*request))
        return AppError::localized("usage_script.request_https_required",
                                   "请求 URL 必须使用 HTTPS 协议（localhost 除外）",
                                   "Request URL must use HTTPS (localhost allowed)");
    // With no base URL there is no origin to compare with, so the checks end here.
    if (base_url.empty()) return ok();
    auto base = network::parse_url(base_url);
    if (!base)
        return engine_error("usage_script.base_url_invalid", "无效的 base_url: ", "Invalid base_url: ", base.error());
    const auto request_host = usage_url_host(*request);
    const auto base_host = usage_url_host(*base);
    // The hosts must be equal, not merely related: "api.example.com" does not match "example.com".
    // A URL without a host differs from one with a host and is shown as "unknown".
    if (request_host != base_host) {
        const std::string shown_request = request_host.value_or("unknown");
        const std::string shown_base = base_host.value_or("unknown");
        return AppError::localized(
            "usage_script.request_host_mismatch",
            fmt::format("请求域名 {} 与 base_url 域名 {} 不匹配（必须是同源请求）", shown_request, shown_base),
            fmt::format("Request host {} must match base_url host {} (same-origin required)", shown_request,
                        shown_base));
    }
    const auto request_port = request->port_or_known_default();
    const auto base_port = base->port_or_known_default();
    if (!request_port || !base_port)
        return AppError::localized("usage_script.request_port_unknown", "无法确定端口号",
                                   "Unable to determine port number");
    if (*request_port != *base_port)
        return AppError::localized(
            "usage_script.request_port_mismatch",
            fmt::format("请求端口 {} 必须与 base_url 端口 {} 匹配", *request_port, *base_port),
            fmt::format("Request port {} must match base_url port {}", *request_port, *base_port));
    return ok();
}

// ---- runtime ----------------------------------------------------------------------------

struct UsageScriptRuntime::Impl {
    UsageScriptHeap heap; // outlives the runtime that allocates through it
    JSRuntime* rt = nullptr;
    JSContext* ctx = nullptr;
    // Read by the interrupt handler; lives as long as the runtime.
    std::chrono::steady_clock::time_point deadline;

    // Runs before any member is destroyed, so the heap record and the deadline are still there
    // while the engine frees its memory. The context has to go before its runtime, and either may
    // be null when creation stopped halfway.
    ~Impl() {
        if (ctx) JS_FreeContext(ctx);
        if (rt) {
            // With the context gone nothing of the script may remain; count what does so a
            // leak shows in tests rather than only in the engine's debug assertion.
            JS_RunGC(rt);
            JSMemoryUsage usage{};
            JS_ComputeMemoryUsage(rt, &usage);
            if (usage.obj_count > 0)
                detail::usage_script_leaked_objects.fetch_add(static_cast<std::uint64_t>(usage.obj_count));
            JS_FreeRuntime(rt);
        }
    }

    // The engine measures its stack from a recorded top; record it on the thread and at the
    // depth that is about to run the script, so the 256 KiB budget starts here.
    void enter() { JS_UpdateStackTop(rt); }

    // Evaluates `code` and hands back its completion value as an object.
    Result<JSValue> eval_config(const std::string& code, std::string_view key, std::string_view zh,
                                std::string_view en) {
        // The engine expects a zero byte behind the source, which c_str() provides. Global code
        // yields the value of its last expression, so a script such as "({request: {}, extractor:
        // f})" hands over its object without a return.
        JSValue v = JS_Eval(ctx, code.c_str(), code.size(), "eval_script", JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
        if (JS_IsException(v)) return engine_error(key, zh, en, take_exception_text(ctx));
        if (!JS_IsObject(v)) {
            // Built before the value is freed, because the message names the value's type.
            std::string message = conversion_message(ctx, v, "object");
            JS_FreeValue(ctx, v);
            return engine_error(key, zh, en, message);
        }
        // The reference passes to the caller, who has to free it; both callers put it into a
        // ScopedValue at once.
        return v;
    }
};

UsageScriptRuntime::UsageScriptRuntime(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted after the definition of Impl, since the unique_ptr needs the complete type to delete
// it.
UsageScriptRuntime::~UsageScriptRuntime() = default;
// Moving passes on the pointer and leaves the Impl where it is, so the addresses the engine holds
// for the heap record and the deadline stay good. A moved-from runtime has no Impl and must not
// evaluate anything.
UsageScriptRuntime::UsageScriptRuntime(UsageScriptRuntime&&) noexcept = default;
UsageScriptRuntime& UsageScriptRuntime::operator=(UsageScriptRuntime&&) noexcept = default;

Result<UsageScriptRuntime> create_usage_script_runtime(std::chrono::milliseconds deadline) {
    // Owned from the start, so each early return below frees whatever had been created by then.
    auto impl = std::make_unique<UsageScriptRuntime::Impl>();
    const auto now = std::chrono::steady_clock::now();
    // The negative test has to come first: subtracting a negative duration from the latest time
    // point would itself overflow. The second test catches a deadline too far ahead to represent.
    if (deadline.count() < 0 || now > std::chrono::steady_clock::time_point::max() - deadline)
        return AppError::localized("usage_script.invalid_timeout", "无法计算脚本执行截止时间",
                                   "Unable to compute script execution deadline");
    impl->deadline = now + deadline;
    impl->rt = JS_NewRuntime2(&kUsageScriptMalloc, &impl->heap);
    if (!impl->rt)
        return engine_error("usage_script.runtime_create_failed",
                            "创建 JS 运行时失败: ", "Failed to create JS runtime: ", "out of memory");
    JS_SetRuntimeOpaque(impl->rt, &impl->heap);
    // The limits are set before the context exists, so the built-in objects created with it
    // already count against the memory limit.
    JS_SetMemoryLimit(impl->rt, kUsageScriptMemoryLimit);
    JS_SetMaxStackSize(impl->rt, kUsageScriptStackLimit);
    // The engine keeps this address, not a copy of the time; it points into the Impl, which does
    // not move.
    JS_SetInterruptHandler(impl->rt, usage_script_interrupt, &impl->deadline);
    impl->ctx = JS_NewContext(impl->rt);
    if (!impl->ctx)
        return engine_error("usage_script.context_create_failed",
                            "创建 JS 上下文失败: ", "Failed to create JS context: ", "out of memory");
    return UsageScriptRuntime(std::move(impl));
}

Result<std::string> UsageScriptRuntime::eval_usage_script_request(const std::string& code) {
    Impl& m = *m_impl;
    m.enter();
    JSValue config_value =
        TRY(m.eval_config(code, "usage_script.config_parse_failed", "解析配置失败: ", "Failed to parse config: "));
    // Takes ownership straight away, so that every exit from here on frees the object.
    ScopedValue config(m.ctx, config_value);
    // Reading a property can run a getter of the script, so an exception is possible here and is
    // told apart from a missing property.
    ScopedValue request(m.ctx, JS_GetPropertyStr(m.ctx, config.get(), "request"));
    if (JS_IsException(request.get()))
        return engine_error("usage_script.request_missing",
                            "缺少 request 配置: ", "Missing request config: ", take_exception_text(m.ctx));
    // A script without a request gives undefined here, reported as "Error converting from js
    // 'undefined' into type 'object'".
    if (!JS_IsObject(request.get()))
        return engine_error("usage_script.request_missing", "缺少 request 配置: ", "Missing request config: ",
                            conversion_message(m.ctx, request.get(), "object"));
    return stringify_engine_value(
        m.ctx, request.get(),
        {"usage_script.request_serialize_failed", "序列化 request 失败: ", "Failed to serialize request: "});
}

Result<Json> UsageScriptRuntime::run_usage_script_extractor(const std::string& code, const std::string& reply_text) {
    Impl& m = *m_impl;
    m.enter();
    // The script is evaluated anew and the object of the request step is not kept, so no engine
    // value has to survive between the two calls.
    JSValue config_value = TRY(
        m.eval_config(code, "usage_script.config_reparse_failed", "重新解析配置失败: ", "Failed to re-parse config: "));
    ScopedValue config(m.ctx, config_value);
    ScopedValue extractor(m.ctx, JS_GetPropertyStr(m.ctx, config.get(), "extractor"));
    if (JS_IsException(extractor.get()))
        return engine_error("usage_script.extractor_missing",
                            "缺少 extractor 函数: ", "Missing extractor function: ", take_exception_text(m.ctx));
    if (!JS_IsFunction(m.ctx, extractor.get()))
        return engine_error("usage_script.extractor_missing", "缺少 extractor 函数: ", "Missing extractor function: ",
                            conversion_message(m.ctx, extractor.get(), "function"));
    // The extractor gets a parsed value and never the raw text, so a reply that is not JSON fails
    // before it is called. As with the source, the parser needs the zero byte that c_str()
    // provides.
    ScopedValue response(m.ctx, JS_ParseJSON(m.ctx, reply_text.c_str(), reply_text.size(), "<input>"));
    if (JS_IsException(response.get()))
        return engine_error("usage_script.response_parse_failed",
                            "解析响应 JSON 失败: ", "Failed to parse response JSON: ", take_exception_text(m.ctx));
    // The call only borrows its arguments; `response` still owns the value and frees it at the end
    // of the scope.
    JSValueConst args[1] = {response.get()};
    ScopedValue returned(m.ctx, JS_Call(m.ctx, extractor.get(), JS_UNDEFINED, 1, args));
    if (JS_IsException(returned.get()))
        return engine_error("usage_script.extractor_exec_failed",
                            "执行 extractor 失败: ", "Failed to execute extractor: ", take_exception_text(m.ctx));
    // Going through JSON text cuts the result loose from the engine. It also settles odd values: a
    // field that is undefined or a function disappears, and NaN or an infinity becomes null, which
    // the result check treats as absent.
    std::string text = TRY(stringify_engine_value(
        m.ctx, returned.get(),
        {"usage_script.result_serialize_failed", "序列化结果失败: ", "Failed to serialize result: "}));
    auto parsed = parse_json(text);
    if (!parsed)
        return engine_error("usage_script.json_parse_failed",
                            "JSON 解析失败: ", "JSON parse failed: ", parsed.error().text());
    return std::move(*parsed);
}

// ---- result check --------------------------------------------------------------------------

Result<void> validate_usage_data_item(const Json& value) {
    if (!value.is_object())
        return AppError::localized("usage_script.must_return_object", "脚本必须返回对象或对象数组",
                                   "Script must return object or array of objects");
    // One row per known field: its name, the type test and the error for a misfit. The lambdas
    // below capture nothing, which lets them convert to the plain function pointer.
    struct FieldRule {
        const char* name;
        bool (*fits)(const Json&);
        const char* key;
        const char* zh;
        const char* en;
    };
    static constexpr auto is_bool = [](const Json& v) { return v.is_boolean(); };
    static constexpr auto is_string = [](const Json& v) { return v.is_string(); };
    static constexpr auto is_number = [](const Json& v) { return v.is_number(); };
    // Tried in this order, and the first misfit is the one reported. Checking a further field
    // takes only another row.
    static const FieldRule rules[] = {
        {"isValid", is_bool, "usage_script.isvalid_type_error", "isValid 必须是布尔值或 null",
         "isValid must be boolean or null"},
        {"invalidMessage", is_string, "usage_script.invalidmessage_type_error", "invalidMessage 必须是字符串或 null",
         "invalidMessage must be string or null"},
        {"remaining", is_number, "usage_script.remaining_type_error", "remaining 必须是数字或 null",
         "remaining must be number or null"},
        {"unit", is_string, "usage_script.unit_type_error", "unit 必须是字符串或 null", "unit must be string or null"},
        {"total", is_number, "usage_script.total_type_error", "total 必须是数字或 null",
         "total must be number or null"},
        {"used", is_number, "usage_script.used_type_error", "used 必须是数字或 null", "used must be number or null"},
        {"planName", is_string, "usage_script.planname_type_error", "planName 必须是字符串或 null",
         "planName must be string or null"},
        {"extra", is_string, "usage_script.extra_type_error", "extra 必须是字符串或 null",
         "extra must be string or null"},
    };
    for (const auto& rule : rules) {
        auto it = value.find(rule.name);
        // Every field is optional and null counts as absent, so an empty object passes. Fields
        // without a row are not looked at. A "remaining" of "12" fails because text is not
        // converted to a number.
        if (it == value.end() || it->is_null()) continue;
        if (!rule.fits(*it)) return AppError::localized(rule.key, rule.zh, rule.en);
    }
    return ok();
}

Result<void> validate_usage_script_result(const Json& value) {
    // A script may return one plan as a bare object or several in an array; both forms go through
    // the same item check.
    if (!value.is_array()) return validate_usage_data_item(value);
    if (value.empty())
        return AppError::localized("usage_script.empty_array", "脚本返回的数组不能为空", "Script returned empty array");
    // Stops at the first bad item and names its index, counted from 0: for [{}, 5] the error is
    // about index 1. The item's own error text is put into both languages' messages, while its key
    // gives way to the array's.
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto checked = validate_usage_data_item(value[i]);
        if (!checked) {
            const std::string shown = checked.error().display();
            return AppError::localized("usage_script.array_validation_failed",
                                       fmt::format("数组索引[{}]验证失败: {}", i, shown),
                                       fmt::format("Validation failed at index [{}]: {}", i, shown));
        }
    }
    return ok();
}

namespace detail {
// Raised by the destructor of a runtime that still held objects after its garbage collection. It
// is atomic because runtimes may end on different threads, and the total covers the whole process.
std::atomic<std::uint64_t> usage_script_leaked_objects{0};
} // namespace detail

} // namespace quvix::services::provider::usage
