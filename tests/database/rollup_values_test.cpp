/*
 * Checks how a fixed-length row of signed 64-bit figures is packed into a blob, and the SQLite
 * aggregate that adds such blobs up. Rows become bytes through encoded() and come back through
 * add_figures, which adds to the caller's array instead of overwriting it, so a plain decode is an
 * add into zeros. The first test stays in memory with no database; the second registers
 * figures_step and figures_final on a connection and decodes the aggregate's own result with
 * add_figures.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "database/rollup_values.h"

namespace quvix::database::rollup_values {
namespace {

using Figures = std::array<std::int64_t, kFigureValues>;

// The buffer starts at the upper bound because encode_figures_to is told no size; it returns the
// bytes written, and the vector is then cut to that length.
std::vector<unsigned char> encoded(const Figures& v) {
    std::vector<unsigned char> out(kFiguresMaxBytes);
    out.resize(encode_figures_to(out.data(), v.data()));
    return out;
}

// Every value a sum can hold comes back exactly, and a blob of any other shape adds nothing.
TEST(RollupFigures, BlobsKeepEveryValueAndRefuseOtherShapes) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // The pairs sit on both sides of powers of two, where a varint's seven-bit groups fill up: 63
    // and 64, 127 and 128, 16383 and 16384. The last row puts the extremes at both ends.
    const Figures cases[] = {
        {},
        {1, -1, 63, -64, 64, -65, 127, 128, 16383, 16384, 1LL << 35, -(1LL << 35), 4294967295LL, 0, 7},
        {kMax, kMin, kMax - 1, kMin + 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kMax},
    };
    for (const Figures& v : cases) {
        const auto blob = encoded(v);
        EXPECT_LE(blob.size(), kFiguresMaxBytes);
        Figures back{};
        ASSERT_TRUE(add_figures(back.data(), blob.data(), blob.size()));
        EXPECT_EQ(back, v);
    }

    const auto good = encoded(cases[1]);
    std::vector<std::vector<unsigned char>> bad = {
        {},                                                       // empty
        std::vector<unsigned char>(good.begin(), good.end() - 1), // cut short
        [&] {
            auto b = good;
            b.push_back(0);
            return b;
        }(),                                                    // a byte too many
        std::vector<unsigned char>(kFiguresMaxBytes + 1, 0x80), // a varint that never ends
    };
    for (const auto& b : bad) {
        // The 5 is a marker: the first figure of the good blob is 1, so a decoder that added
        // values before finding the blob cut short would leave 6 here.
        Figures into{};
        into[0] = 5;
        EXPECT_FALSE(add_figures(into.data(), b.data(), b.size())) << b.size();
        EXPECT_EQ(into[0], 5) << "nothing added";
    }

    // A sum past 64 bits is refused whole, the other values untouched.
    Figures into{};
    // Slot 0 overflows (max + 1) while slot 1 would fit (10 + 1 = 11); it must still read 10.
    into[0] = kMax;
    into[1] = 10;
    Figures one{};
    one[0] = 1;
    one[1] = 1;
    const auto blob = encoded(one);
    EXPECT_FALSE(add_figures(into.data(), blob.data(), blob.size()));
    EXPECT_EQ(into[1], 10);
}

// The aggregate sums as SUM sums each column: NULL over no blob, not-ours blobs skipped, an
// error on overflow.
TEST(RollupFigures, TheAggregateSumsBlobsAsSumDoes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // A null scalar callback together with a step and a final callback is what makes SQLite
    // register an aggregate.
    ASSERT_EQ(sqlite3_create_function_v2(db, "quvix_rollup_figures", 1, SQLITE_UTF8, nullptr, nullptr, figures_step,
                                         figures_final, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (g INTEGER, f BLOB)", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto put = [&](int group, const std::vector<unsigned char>& blob) {
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2)", -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_int(st, 1, group);
        // SQLITE_TRANSIENT makes SQLite take its own copy, so callers may pass temporaries.
        sqlite3_bind_blob(st, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    };
    Figures a{}, b{}, sum{};
    for (std::size_t i = 0; i < kFigureValues; ++i) {
        // The two rows differ in sign: for i = 2 they hold 2001 and -14, and the sum is 1987.
        a[i] = static_cast<std::int64_t>(i * 1000 + 1);
        b[i] = -static_cast<std::int64_t>(i) * 7;
        sum[i] = a[i] + b[i];
    }
    put(1, encoded(a));
    put(1, encoded(b));
    put(1, {0x01, 0x02}); // not ours
    Figures big{};
    big[3] = std::numeric_limits<std::int64_t>::max();
    put(2, encoded(big));
    put(2, encoded(big));
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES (3, NULL)", nullptr, nullptr, nullptr), SQLITE_OK);

    // Gives figures only for a row whose blob decodes. An error and a NULL both come back as
    // nullopt, so the step's result code goes out through rc to tell them apart. The blob pointer
    // dies with the statement, hence decoding before finalize.
    const auto sum_of = [&](int group, int* rc) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT quvix_rollup_figures(f) FROM t WHERE g = ?1", -1, &st, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int(st, 1, group);
        *rc = sqlite3_step(st);
        std::optional<Figures> out;
        if (*rc == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_BLOB) {
            Figures f{};
            if (add_figures(f.data(), sqlite3_column_blob(st, 0),
                            static_cast<std::size_t>(sqlite3_column_bytes(st, 0))))
                out = f;
        }
        sqlite3_finalize(st);
        return out;
    };
    int rc = 0;
    EXPECT_EQ(sum_of(1, &rc), sum);
    EXPECT_EQ(rc, SQLITE_ROW);
    EXPECT_EQ(sum_of(2, &rc), std::nullopt);
    EXPECT_EQ(rc, SQLITE_ERROR) << "overflow";
    // Finalizing a failed statement keeps its error on the connection, so the text can still be
    // read here, before the next query.
    EXPECT_EQ(std::string(sqlite3_errmsg(db)), "integer overflow");
    EXPECT_EQ(sum_of(3, &rc), std::nullopt);
    EXPECT_EQ(rc, SQLITE_ROW) << "NULL over no blob";
    sqlite3_close(db);
}

} // namespace
} // namespace quvix::database::rollup_values
