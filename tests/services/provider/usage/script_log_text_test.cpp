// Error texts shortened for the log: parser excerpt lines go, message lines stay.

#include <gtest/gtest.h>

#include "services/provider/usage/script_log_text.h"

namespace quvix::services::usage {
namespace {

TEST(ErrorTextCompaction, ExcerptLinesAreDropped) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             Case{"TOML parse error at line 3\n  |\n3 | key = = 1\n  |       ^\nexpected a value",
                  "TOML parse error at line 3\nexpected a value"},
             Case{"one\r\ntwo\r\n", "one\ntwo"},
             Case{"a\rb\n", "a\rb"},
             Case{"first\n\n  12  \nlast", "first\n\n  12  \nlast"},
             Case{"12 no bar here\nsee | later", "12 no bar here\nsee | later"},
             Case{"\u3000 7\u3000| excerpt\nkept", "kept"},
             Case{"", ""},
         })
        EXPECT_EQ(provider::usage::compact_error_text_for_log(c.in), c.out) << c.in;
}

} // namespace
} // namespace quvix::services::usage
