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

# QuickJS 2021-03-27 polls the interrupt handler only between bytecode instructions, never
# inside the regular expression engine: one backtracking pattern (`/(a+)+$/` against 46
# letters and a "!") ran for ever past a usage script's deadline, holding its thread and
# keeping the program from quitting. The matcher here counts its steps and asks the same
# handler every few thousand of them; an expired deadline ends the match as an uncatchable
# "interrupted" error, like any other script work past its deadline.
# A patched file is rewritten only when its text changes, so a re-configure does not rebuild
# the engine.
function(quvix_qjs_write_if_changed path text)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()

function(quvix_qjs_patch text_var label old new)
  string(FIND "${${text_var}}" "${old}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "QuickJS source differs from the expected 2021-03-27 text (${label}); review cmake/quickjs_patch.cmake")
  endif()
  string(REPLACE "${old}" "${new}" patched "${${text_var}}")
  set(${text_var} "${patched}" PARENT_SCOPE)
endfunction()

quvix_qjs_patch(qjs_text "lre_realloc" "void *lre_realloc(void *opaque, void *ptr, size_t size)
{
    JSContext *ctx = opaque;
    /* No JS exception is raised here */
    return js_realloc_rt(ctx->rt, ptr, size);
}
" "void *lre_realloc(void *opaque, void *ptr, size_t size)
{
    JSContext *ctx = opaque;
    /* No JS exception is raised here */
    return js_realloc_rt(ctx->rt, ptr, size);
}

/* Quvix: asked by the regular expression matcher every few thousand steps. Once the
   runtime's interrupt handler says stop it keeps saying so (a deadline stays passed). */
int lre_check_timeout(void *opaque)
{
    JSContext *ctx = opaque;
    JSRuntime *rt = ctx->rt;
    return rt->interrupt_handler && rt->interrupt_handler(rt, rt->interrupt_opaque);
}

/* Quvix: a match that failed because the deadline passed is an interruption, which no
   script may catch; anything else is the engine's own out-of-memory error. */
static void js_regexp_throw_exec_error(JSContext *ctx)
{
    if (lre_check_timeout(ctx)) {
        JS_ThrowInternalError(ctx, \"interrupted\");
        JS_SetUncatchableError(ctx, ctx->rt->current_exception, TRUE);
    } else {
        JS_ThrowInternalError(ctx, \"out of memory in regexp execution\");
    }
}
")
string(REPLACE "JS_ThrowInternalError(ctx, \"out of memory in regexp execution\");
            goto fail;" "js_regexp_throw_exec_error(ctx);
            goto fail;" qjs_text "${qjs_text}")
string(REPLACE "JS_ThrowInternalError(ctx, \"out of memory in regexp execution\");
                goto fail;" "js_regexp_throw_exec_error(ctx);
                goto fail;" qjs_text "${qjs_text}")
string(REGEX MATCHALL "js_regexp_throw_exec_error\\(ctx\\)" qjs_uses "${qjs_text}")
list(LENGTH qjs_uses qjs_use_count)
if(NOT qjs_use_count EQUAL 2)
  message(FATAL_ERROR "QuickJS regexp exec error sites: expected 2, found ${qjs_use_count}; review cmake/quickjs_patch.cmake")
endif()
quvix_qjs_write_if_changed("${QUICKJS_PATCHED_C}" "${qjs_text}")

file(READ "${QUICKJS_SRC_DIR}/libregexp.c" lre_text)
quvix_qjs_patch(lre_text "context" "    void *opaque; /* used for stack overflow check */

    size_t state_size;" "    void *opaque; /* used for stack overflow check */
    int interrupt_countdown; /* Quvix: steps left before the deadline is asked again */

    size_t state_size;")
quvix_qjs_patch(lre_text "exec init" "    s->opaque = opaque;

    s->state_size = sizeof(REExecState) +" "    s->opaque = opaque;
    s->interrupt_countdown = LRE_INTERRUPT_STEPS;

    s->state_size = sizeof(REExecState) +")
quvix_qjs_patch(lre_text "backtrack loop" "        opcode = *pc++;
        switch(opcode) {
        case REOP_match:" "        if (--s->interrupt_countdown <= 0) {
            s->interrupt_countdown = LRE_INTERRUPT_STEPS;
            if (lre_check_timeout(s->opaque))
                return -1;
        }
        opcode = *pc++;
        switch(opcode) {
        case REOP_match:")
quvix_qjs_patch(lre_text "declaration" "#include \"libregexp.h\"
" "#include \"libregexp.h\"

/* Quvix: defined with the runtime (quickjs.c); true once the interrupt handler says stop. */
int lre_check_timeout(void *opaque);
#define LRE_INTERRUPT_STEPS 10000
")
set(QUICKJS_PATCHED_LRE "${QUVIX_THIRD_PARTY_DIR}/quickjs_patched/libregexp.c")
quvix_qjs_write_if_changed("${QUICKJS_PATCHED_LRE}" "${lre_text}")
