// Which of Hermes' memories the `kind` argument names.

#include <gtest/gtest.h>

#include "clients/hermes/hermes_memory.h"

namespace quvix::clients::hermes {
namespace {

TEST(HermesMemoryKindArgument, AcceptsTheTwoNamesOnly) {
    using core::codec::Codec;
    // A name may come as a bare string or as a map with that name as its one key and null as its
    // value.
    const std::pair<const char*, MemoryKind> accepted[] = {
        {R"("user")", MemoryKind::User},
        {R"("memory")", MemoryKind::Memory},
        {R"({"memory": null})", MemoryKind::Memory},
        {R"({"user": null})", MemoryKind::User},
    };
    for (const auto& [text, kind] : accepted) {
        auto read = Codec<MemoryKind>::read(Json::parse(text));
        ASSERT_TRUE(read) << text << ": " << read.error().message;
        EXPECT_EQ(*read, kind) << text;
        // Whichever form was read, the form written must read back as the same kind.
        EXPECT_EQ(Codec<MemoryKind>::read(Codec<MemoryKind>::write(*read)), read) << text;
    }
    // Names are matched with their case, so User is refused. In the map form the value has to be
    // null, and two keys fail even though each is valid alone.
    const std::pair<const char*, const char*> refused[] = {
        {R"("User")", "unknown variant `User`, expected `memory` or `user`"},
        {R"("profile")", "unknown variant `profile`, expected `memory` or `user`"},
        {R"("")", "unknown variant ``, expected `memory` or `user`"},
        {R"({"memory": 1})", "invalid type: integer `1`, expected unit"},
        {R"({"memory": null, "user": null})", "invalid value: map, expected map with a single key"},
        {"1", "invalid type: integer `1`, expected string or map"},
    };
    for (const auto& [text, message] : refused) {
        auto read = Codec<MemoryKind>::read(Json::parse(text));
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message, message) << text;
    }
}

} // namespace
} // namespace quvix::clients::hermes
