/*
 * Checks the JSON text of a pair inspection: null fields for a path that is too short, and the
 * escaping of awkward paths.
 */
#include "engine/PairReport.h"

#include <gtest/gtest.h>

namespace {

using reader::PairStatus;

// The message is pasted in unescaped, so this holds only while it has no character that JSON
// escapes.
TEST(PairReport, JsonOfAPathTooShortHasNullFields) {
    const auto pair = reader::inspectPair("a.b");
    EXPECT_EQ(engine::toJson(pair),
              "{\"path\":\"a.b\",\"header\":null,\"width\":null,\"height\":null,\"expected_bytes\":null,"
              "\"actual_bytes\":null,\"status\":\"path_invalid\",\"message\":\"" +
                  pair.message + "\"}");
}

TEST(PairReport, JsonEscapesEveryPath) {
    reader::PairInspection pair;
    pair.status = PairStatus::headerMissing;
    const struct {
        std::string path, json;
    } cases[] = {
        {"quote\"back\\slash", "quote\\\"back\\\\slash"},
        {"tab\tnew\nline\x01", "tab\\u0009new\\u000aline\\u0001"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},            // valid UTF-8 stays
        {"\x93\xC7.rgb", "\xC2\x93\xC3\x87.rgb"},  // Shift-JIS bytes become code points
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},          // a cut-off sequence too
    };
    // In the Shift-JIS case, byte 93 becomes U+0093, written C2 93 in UTF-8.
    for (const auto& c : cases) {
        pair.path = c.path;
        const std::string json = engine::toJson(pair);
        // A match at position 0 tests the prefix only; later fields are not compared.
        EXPECT_EQ(json.rfind("{\"path\":\"" + c.json + "\",", 0), 0u) << json;
    }
}

}  // namespace
