// The descriptor reader on good and hostile bytes: every value type, every
// truncation, counts the bytes cannot hold, nesting past the limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "DescriptorBuilder.h"
#include "style/Descriptor.h"

using namespace psdtest;
using namespace psdtest::desc;
using stratafile::ReadDescriptor;
using stratafile::ReadVersionedDescriptor;

namespace {

// One item of every type the reader knows, nested a few levels.
Bytes EveryType() {
    const Bytes reference = Concat({FromString("obj "), Writer().U32(7).bytes,                      //
                                    FromString("prop"), UnicodeText("p"), Id("Lyr "), Id("Bckg"),  //
                                    FromString("Clss"), UnicodeText(""), Id("Lyr "),               //
                                    FromString("Enmr"), UnicodeText(""), Id("Lyr "), Id("Ordn"), Id("Trgt"),
                                    FromString("rele"), UnicodeText(""), Id("Lyr "), Writer().U32(2).bytes,
                                    FromString("Idnt"), Writer().U32(5).bytes,  //
                                    FromString("indx"), Writer().U32(1).bytes,  //
                                    FromString("name"), UnicodeText(""), Id("Lyr "), UnicodeText("n")});
    const Bytes floats = Concat({FromString("UnFl"), FromString("#Pxl"), Writer().U32(2).U64(0).U64(0).bytes});
    const Bytes objectArray =
        Concat({FromString("ObAr"), Writer().U32(2).bytes, Body("null", {Item("Hrzn", floats)})});
    return Body("null",
                {Item("Dthr", Bool(true)), Item("Angl", UntF("#Ang", 30)), Item("Type", Enum("GrdT", "Rflc")),
                 Item("Intr", Doub(4096)), Item("Lctn", Long(-7)),
                 Item("comp", Concat({FromString("comp"), Writer().U64(uint64_t(-3)).bytes})),
                 Item("Nm  ", Text("Blue, Red")),
                 Item("type", Concat({FromString("type"), UnicodeText(""), Id("Clr ")})),
                 Item("GlbC", Concat({FromString("GlbC"), UnicodeText("c"), Id("RGBC")})),
                 Item("tdta", Concat({FromString("tdta"), Writer().U32(3).Str("abc").bytes})),
                 Item("alis", Concat({FromString("alis"), Writer().U32(1).Str("x").bytes})),
                 Item("Pth ", Concat({FromString("Pth "), Writer().U32(0).bytes})),
                 Item("null", reference), Item("points", objectArray), Item("UnFl", floats),
                 Item("Clrs", List({Object("Clrt", {Item("Clr ", Rgb(1, 2, 3)), Item("Lctn", Long(2048))}),
                                    Object("Clrt", {Item("Lctn", Long(4096))})})),
                 Item("longKeyName", Concat({FromString("GlbO"), Body("Pnt ", {Item("Hrzn", UntF("#Prc", 5))})}))});
}

TEST(Descriptor, ReadsEveryTypeAndFindsValuesByKind) {
    const Bytes bytes = EveryType();
    const auto root = ReadDescriptor(bytes);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->text, "null");
    EXPECT_EQ(root->items.size(), 17u);
    EXPECT_EQ(root->Bool("Dthr"), true);
    EXPECT_EQ(root->Number("Angl"), 30.0);
    EXPECT_EQ(std::string(root->Find("Angl")->unit.data(), 4), "#Ang");
    ASSERT_TRUE(root->Enum("Type"));
    EXPECT_EQ(*root->Enum("Type"), "Rflc");
    EXPECT_EQ(root->Find("Type")->enumType, "GrdT");
    EXPECT_EQ(root->Number("Lctn"), -7.0);
    EXPECT_EQ(root->Number("comp"), -3.0);
    EXPECT_EQ(*root->Text("Nm  "), "Blue, Red");
    EXPECT_EQ(root->Find("GlbC")->text, "RGBC");
    EXPECT_EQ(root->Find("UnFl")->list.size(), 2u);
    // Lookups give nothing for another kind of value.
    EXPECT_FALSE(root->Number("Dthr"));
    EXPECT_FALSE(root->Bool("Angl"));
    EXPECT_FALSE(root->Object("Nm  "));
    const auto* stops = root->List("Clrs");
    ASSERT_TRUE(stops);
    ASSERT_EQ(stops->size(), 2u);
    const auto* color = (*stops)[0].Object("Clr ");
    ASSERT_TRUE(color);
    EXPECT_EQ(color->text, "RGBC");
    EXPECT_EQ(color->Number("Bl  "), 3.0);
    ASSERT_TRUE(root->Object("longKeyName"));
    EXPECT_EQ(root->Object("longKeyName")->Number("Hrzn"), 5.0);

    const auto versioned = ReadVersionedDescriptor(Concat({Writer().U32(16).bytes, bytes}));
    ASSERT_TRUE(versioned);
    EXPECT_EQ(versioned->items.size(), 17u);
    EXPECT_FALSE(ReadVersionedDescriptor(Concat({Writer().U32(15).bytes, bytes})));
}

TEST(Descriptor, EveryTruncationGivesNothing) {
    const Bytes bytes = EveryType();
    for (size_t size = 0; size < bytes.size(); ++size) {
        const Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(size));
        EXPECT_FALSE(ReadDescriptor(cut)) << "cut at " << size;
    }
    // Bytes after the end (a block's padding) are left alone.
    EXPECT_TRUE(ReadDescriptor(Concat({bytes, Bytes(3, 0)})));
}

TEST(Descriptor, CountsAndLengthsTheBytesCannotHoldGiveNothing) {
    const Bytes huge = Writer().U32(0xFFFFFFFFu).bytes;
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"item count", Concat({UnicodeText(""), Id("null"), huge})},
        {"name length", Concat({huge, Id("null"), Writer().U32(0).bytes})},
        {"class id length", Concat({UnicodeText(""), huge, Bytes(16, 'a')})},
        {"key length", Body("null", {Concat({huge, Bool(true)})})},
        {"list count", Body("null", {Item("Clrs", Concat({FromString("VlLs"), huge, Bool(true)}))})},
        {"float count", Body("null", {Item("Pts ", Concat({FromString("UnFl#Pxl"), huge, Bytes(16, 0)}))})},
        {"text length", Body("null", {Item("Nm  ", Concat({FromString("TEXT"), huge, Bytes(8, 0)}))})},
        {"raw length", Body("null", {Item("tdta", Concat({FromString("tdta"), huge, Bytes(8, 0)}))})},
        {"reference count", Body("null", {Item("null", Concat({FromString("obj "), huge, Bytes(8, 0)}))})},
        {"reference form", Body("null", {Item("null", Concat({FromString("obj "), Writer().U32(1).bytes,
                                                             FromString("????"), Bytes(8, 0)}))})},
        {"unknown type", Body("null", {Item("Xxxx", Concat({FromString("zzzz"), Bytes(8, 0)}))})},
        {"half a UTF-16 unit", Concat({Writer().U32(1).bytes, Bytes(1, 0)})},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(ReadDescriptor(bytes)) << what;
}

// `depth` objects inside each other, through objects or lists.
Bytes Nested(unsigned depth, bool lists) {
    Bytes inner = Bool(true);
    for (unsigned i = 0; i < depth; ++i) {
        inner = lists ? List({inner}) : Object("null", {Item("in  ", inner)});
    }
    return Body("null", {Item("in  ", inner)});
}

TEST(Descriptor, NestingDeeperThanTheLimitGivesNothing) {
    for (bool lists : {false, true}) {
        EXPECT_TRUE(ReadDescriptor(Nested(stratafile::kMaxDescriptorDepth, lists))) << lists;
        EXPECT_FALSE(ReadDescriptor(Nested(stratafile::kMaxDescriptorDepth + 1, lists))) << lists;
        // Far deeper than any stack could take if the reader recursed blindly.
        EXPECT_FALSE(ReadDescriptor(Nested(3000, lists))) << lists;
    }
}

// A real block: the gradient fill of a file from the shared corpus.
TEST(Descriptor, EveryTruncationOfARealGradientGivesNothing) {
    std::ifstream file(STRATAFILE_SOURCE_DIR "/../shared/corpus/4x4_8bit_rgb.psd", std::ios::binary);
    if (!file) GTEST_SKIP() << "the shared corpus is not beside the project";
    const Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const Bytes key = FromString("8BIMGdFl");
    const auto at = std::search(data.begin(), data.end(), key.begin(), key.end());
    ASSERT_NE(at, data.end());
    const size_t start = size_t(at - data.begin()) + 12;
    const uint32_t length = uint32_t(data[start - 4]) << 24 | uint32_t(data[start - 3]) << 16 |
                            uint32_t(data[start - 2]) << 8 | data[start - 1];
    ASSERT_LE(start + length, data.size());
    const Bytes body(data.begin() + std::ptrdiff_t(start), data.begin() + std::ptrdiff_t(start + length));
    const auto root = ReadVersionedDescriptor(body);
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->Object("Grad"));
    EXPECT_EQ(root->Object("Grad")->List("Clrs")->size(), 3u);
    // The descriptor ends before the block's padding: find where.
    size_t end = body.size();
    while (end > 0 && ReadVersionedDescriptor(std::span(body).first(end - 1))) --end;
    EXPECT_GE(end + 4, body.size());
    for (size_t size = 0; size < end; ++size) {
        EXPECT_FALSE(ReadVersionedDescriptor(std::span(body).first(size))) << "cut at " << size;
    }
}

}  // namespace
