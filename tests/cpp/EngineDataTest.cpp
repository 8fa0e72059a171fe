// The text engine's data parser on good and hostile bytes: every kind of
// value, escapes, UTF-16 with surrogates, and the bounds on depth, values
// and truncation.

#include <gtest/gtest.h>

#include <string>

#include "text/EngineData.h"

using stratafile::DecodeEngineString;
using stratafile::EngineValue;
using stratafile::kMaxEngineDepth;
using stratafile::kMaxEngineValues;
using stratafile::ParseEngineData;

namespace {

std::optional<EngineValue> Parse(const std::string& text) {
    return ParseEngineData(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string Nested(unsigned levels) {
    std::string text = "<<";
    for (unsigned i = 0; i < levels; ++i) text += " /A <<";
    for (unsigned i = 0; i < levels; ++i) text += " >>";
    return text + " >>";
}

}  // namespace

TEST(EngineData, ReadsEveryKindOfValue) {
    const auto root = Parse("\n\n<< /N -1.5 /I 12 /P .25 /T true /F false /Nm /Name /Z null"
                            " /S (a\\)b\\\\c) /A [ 1 << /K 2 >> [ ] ] /D << >> >>");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Number("N"), -1.5);
    EXPECT_EQ(root->Number("I"), 12);
    EXPECT_EQ(root->Number("P"), 0.25);
    EXPECT_EQ(root->Bool("T"), true);
    EXPECT_EQ(root->Bool("F"), false);
    ASSERT_TRUE(root->Find("Nm"));
    EXPECT_EQ(root->Find("Nm")->text, "Name");
    EXPECT_EQ(root->Find("Z")->kind, EngineValue::Kind::Null);
    ASSERT_TRUE(root->String("S"));
    EXPECT_EQ(*root->String("S"), "a)b\\c");
    const auto* array = root->Array("A");
    ASSERT_TRUE(array);
    ASSERT_EQ(array->size(), 3u);
    EXPECT_EQ((*array)[1].Number("K"), 2);
    EXPECT_EQ((*array)[2].kind, EngineValue::Kind::Array);
    EXPECT_EQ(root->Path({"D"})->kind, EngineValue::Kind::Dict);
    EXPECT_EQ(root->Path({"A", "K"}), nullptr);  // a path only walks dictionaries
}

TEST(EngineData, RefusesDamage) {
    const std::string good = "<< /A [ 1 2 ] /S (x) >>";
    ASSERT_TRUE(Parse(good));
    for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(Parse(good.substr(0, cut))) << cut;
    for (const char* bad : {"[ 1 ]", "<< /A ) >>", "<< /A >> >>", "<< /A [ 1 >> ]", "<< A 1 >>", "<< /A 1x >>",
                            "<< /A (\\", "<< /A ] >>"}) {
        EXPECT_FALSE(Parse(bad)) << bad;
    }
}

TEST(EngineData, BoundsDepthAndValues) {
    EXPECT_TRUE(Parse(Nested(kMaxEngineDepth - 1)));
    EXPECT_FALSE(Parse(Nested(kMaxEngineDepth)));
    EXPECT_FALSE(Parse(Nested(1'000'000)));
    std::string many = "<< /A [";
    for (size_t i = 0; i < kMaxEngineValues; ++i) many += " 0";
    EXPECT_FALSE(Parse(many + " ] >>"));
    many.resize(many.size() - 2);
    EXPECT_TRUE(Parse(many + " ] >>"));
}

TEST(EngineData, DecodesUtf16AndMapsUnits) {
    // FE FF, 'a', U+1F600 as a surrogate pair, a lone high surrogate, 'b'.
    const uint8_t bytes[] = {0xFE, 0xFF, 0x00, 'a', 0xD8, 0x3D, 0xDE, 0x00, 0xD8, 0x00, 0x00, 'b'};
    std::vector<uint32_t> starts;
    EXPECT_EQ(DecodeEngineString(bytes, &starts), "a\xF0\x9F\x98\x80\xEF\xBF\xBD" "b");
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, 1, 3, 4, 5}));
    const uint8_t latin[] = {'h', 0xE9};
    EXPECT_EQ(DecodeEngineString(latin, &starts), "h\xC3\xA9");
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, 1, 2}));
}
