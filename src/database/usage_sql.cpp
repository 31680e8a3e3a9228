#include "database/usage_sql.h"

#include <fmt/format.h>

namespace quvix::database {

std::string effective_input_tokens_sql(std::string_view a) {
    return fmt::format(
        "(CASE WHEN {0}.input_token_semantics = 2 THEN {0}.input_tokens "
        "WHEN {0}.app_type IN ('codex', 'gemini', 'grokbuild') AND {0}.input_token_semantics = 1 "
        "AND {0}.input_tokens >= ({0}.cache_read_tokens + {0}.cache_creation_tokens) "
        "THEN {0}.input_tokens - {0}.cache_read_tokens - {0}.cache_creation_tokens "
        "WHEN {0}.app_type IN ('codex', 'gemini', 'grokbuild') AND {0}.input_token_semantics = 0 "
        "AND {0}.input_tokens >= {0}.cache_read_tokens THEN {0}.input_tokens - {0}.cache_read_tokens "
        "ELSE {0}.input_tokens END)",
        a);
}

std::string build_dedup_key_sql(std::string_view a) {
    return fmt::format(
        "(COALESCE({0}.data_source, 'proxy') NOT IN ('session_log', 'codex_session', 'gemini_session') "
        "OR NOT EXISTS (SELECT 1 FROM proxy_request_logs proxy_dedup "
        "WHERE COALESCE(proxy_dedup.data_source, 'proxy') = 'proxy' "
        "AND proxy_dedup.status_code >= 200 AND proxy_dedup.status_code <= 299 "
        "AND (proxy_dedup.app_type = {0}.app_type OR ({0}.app_type = 'claude' AND proxy_dedup.app_type = "
        "'claude-desktop')) "
        "AND proxy_dedup.input_tokens = {0}.input_tokens AND proxy_dedup.output_tokens = {0}.output_tokens "
        "AND proxy_dedup.cache_read_tokens = {0}.cache_read_tokens "
        "AND (proxy_dedup.cache_creation_tokens = {0}.cache_creation_tokens "
        "OR ({0}.cache_creation_tokens = 0 AND {0}.data_source IN ('codex_session', 'gemini_session')) "
        "OR (proxy_dedup.cache_creation_tokens = 0 AND proxy_dedup.input_token_semantics = 0 "
        "AND {0}.data_source = 'codex_session')) "
        "AND proxy_dedup.created_at BETWEEN {0}.created_at - 600 AND {0}.created_at + 600 "
        "AND (LOWER(proxy_dedup.model) = LOWER({0}.model) OR LOWER(proxy_dedup.model) = 'unknown' "
        "OR LOWER({0}.model) = 'unknown' "
        "OR ({0}.app_type = 'codex' AND {0}.data_source = 'codex_session' "
        "AND TRIM(COALESCE(proxy_dedup.request_model, '')) <> '' "
        "AND LOWER(TRIM(proxy_dedup.request_model)) <> 'unknown' "
        "AND LOWER(TRIM(proxy_dedup.request_model)) = LOWER(TRIM({0}.model))))))",
        a);
}

} // namespace quvix::database
