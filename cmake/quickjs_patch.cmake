# QuickJS 2021-03-27 builds the stack trace of an exception it does not own (the callers
# pass rt->current_exception). When memory runs out while the trace is built, the new
# out-of-memory exception replaces the old one and frees it under the builder: a
# use-after-free that crashed the program when a usage script exhausted its memory limit.
# The copy compiled here holds a reference for the duration. The patched file is only
# rewritten when its text changes, so a re-configure does not rebuild the engine.

set(qjs_unheld_backtrace "static void build_backtrace(JSContext *ctx, JSValueConst error_obj,
                            const char *filename, int line_num,
                            int backtrace_flags)
{")
set(qjs_held_backtrace "static void build_backtrace_unheld(JSContext *ctx, JSValueConst error_obj,
                                   const char *filename, int line_num,
                                   int backtrace_flags);
/* Quvix: the callers pass rt->current_exception without owning it; when memory runs out
   while the trace is built, the new out-of-memory exception replaces and frees it. Hold
   a reference for the duration. */
static void build_backtrace(JSContext *ctx, JSValueConst error_obj,
                            const char *filename, int line_num,
                            int backtrace_flags)
{
    JSValue held = JS_DupValue(ctx, error_obj);
    build_backtrace_unheld(ctx, held, filename, line_num, backtrace_flags);
    JS_FreeValue(ctx, held);
}
static void build_backtrace_unheld(JSContext *ctx, JSValueConst error_obj,
                                   const char *filename, int line_num,
                                   int backtrace_flags)
{")
file(READ "${QUICKJS_SRC_DIR}/quickjs.c" qjs_text)
string(FIND "${qjs_text}" "${qjs_unheld_backtrace}" qjs_at)
if(qjs_at EQUAL -1)
  message(FATAL_ERROR "QuickJS source differs from the expected 2021-03-27 text; review cmake/quickjs_patch.cmake")
endif()
string(REPLACE "${qjs_unheld_backtrace}" "${qjs_held_backtrace}" qjs_text "${qjs_text}")
set(QUICKJS_PATCHED_C "${QUVIX_THIRD_PARTY_DIR}/quickjs_patched/quickjs.c")
set(qjs_old "")
if(EXISTS "${QUICKJS_PATCHED_C}")
  file(READ "${QUICKJS_PATCHED_C}" qjs_old)
endif()
if(NOT qjs_old STREQUAL qjs_text)
  file(WRITE "${QUICKJS_PATCHED_C}" "${qjs_text}")
endif()
