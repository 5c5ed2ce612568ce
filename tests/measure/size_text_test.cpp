/*
 * Pins down how a byte count becomes the short text a user reads, and which decimal separator goes
 * into it. The first tests pass the separator to FormatSize as an argument, so they depend on no
 * shared state. The later ones leave it out, and FormatSize then uses the process-wide separator
 * stored by SetDecimalSeparator, which the fixture resets after each test.
 */
#include "measure/size_text.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <thread>

namespace ombrel {
namespace {

struct Case {
    int64_t count;
    const char* text;
};

TEST(FormatSize, EveryUnitBoundaryAndRoundingCase) {
    // The unit follows from the unrounded value: 1023488 is 999.5 KB, below 1000, so it stays in
    // KB, while 1048575 is 1023.999 KB and moves on to MB. Nothing follows TB, so exactly 1000 *
    // 1024^4 gives ERROR.
    const Case cases[] = {
        {0, "0 Bytes"},
        {1, "1 Bytes"},
        {999, "999 Bytes"},
        {1000, "0.98 KB"},  // the threshold is 1000, the divisor 1024
        {1023, "1.00 KB"},
        {1024, "1.00 KB"},
        {1152, "1.13 KB"},  // 1.125: halfway goes up, not to even
        {1536, "1.50 KB"},
        {10239, "10.00 KB"},  // decimals fixed before rounding carries
        {10240, "10.0 KB"},
        {12544, "12.3 KB"},  // 12.25
        {102400, "100 KB"},
        {102912, "101 KB"},  // 100.5
        {1000000, "977 KB"},
        {1023487, "999 KB"},
        {1023488, "1000 KB"},  // 999.5 stays in KB
        {1048575, "1.00 MB"},
        {1048576, "1.00 MB"},
        {999999999, "954 MB"},
        {1073741824, "1.00 GB"},
        {1099511627776, "1.00 TB"},
        {1099511627775999, "1000 TB"},
        {1099511627776000, "ERROR"},
        {INT64_MAX, "ERROR"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSize(c.count, "."), c.text) << c.count;
}

TEST(FormatSize, SeparatorOnlyWhereThereAreDecimals) {
    EXPECT_EQ(FormatSize(1536, ","), "1,50 KB");
    EXPECT_EQ(FormatSize(1000, ","), "0,98 KB");
    EXPECT_EQ(FormatSize(10240, "٫"), "10٫0 KB");
    EXPECT_EQ(FormatSize(999, ","), "999 Bytes");
    EXPECT_EQ(FormatSize(1000000, ","), "977 KB");
    EXPECT_EQ(FormatSize(1099511627775999, ","), "1000 TB");
    // A caller's separator is written as given, however long.
    EXPECT_EQ(FormatSize(1099511627775, " point "), "1 point 00 TB");
}

// Each v = n / 1024^k is exact, so rounding can be checked against exact halves.
TEST(FormatSize, HalfwayUpInEveryUnit) {
    const char* units[] = {"", " KB", " MB", " GB", " TB"};
    for (int step = 1; step <= 4; ++step) {
        const int64_t unit = int64_t{1} << (10 * step);
        // With step 1 the three counts are 1152, 102912 and 102911 bytes: 1.125 and 100.5 round
        // up, and one byte under the half rounds down.
        EXPECT_EQ(FormatSize(unit + unit / 8, "."), std::string("1.13") + units[step]);
        EXPECT_EQ(FormatSize(unit * 100 + unit / 2, "."), std::string("101") + units[step]);
        EXPECT_EQ(FormatSize(unit * 100 + unit / 2 - 1, "."), std::string("100") + units[step]);
    }
}

class SeparatorTest : public ::testing::Test {
protected:
    // Both settings outlive a test, so a leftover comma would change what later one-argument
    // FormatSize calls return.
    void TearDown() override {
        SetDecimalSeparator(".");
        setlocale(LC_NUMERIC, "C");
    }
};

TEST_F(SeparatorTest, AcceptsExactlyOneCharacter) {
    const struct {
        const char* set;
        // A rejected value resets the separator to "." and does not keep the previous one: ""
        // comes straight after "٫". A lone lead byte is rejected as an incomplete character.
        const char* got;
    } cases[] = {{",", ","}, {"٫", "٫"}, {"", "."}, {",,", "."}, {"\xC3", "."}, {"\xC3\xA9x", "."}};
    for (const auto& c : cases) {
        SetDecimalSeparator(c.set);
        EXPECT_EQ(DecimalSeparator(), c.got) << c.set;
        EXPECT_EQ(FormatSize(1536), std::string("1") + c.got + "50 KB");
    }
}

TEST_F(SeparatorTest, FollowsTheNumericLocale) {
    // scripts/setup.sh generates de_DE.UTF-8; without it this test has nothing to read.
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing";
    EXPECT_EQ(DecimalSeparatorFromLocale(), ",");
    setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(DecimalSeparatorFromLocale(), ".");
}

TEST_F(SeparatorTest, ReadableWhileAnotherThreadChangesIt) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) SetDecimalSeparator(i % 2 ? "٫" : ",");
        done = true;
    });
    while (!done) {
        const std::string text = FormatSize(1536);
        // The point is accepted because the reader may run before the writer's first store.
        ASSERT_TRUE(text == "1,50 KB" || text == "1٫50 KB" || text == "1.50 KB") << text;
    }
    writer.join();
}

}  // namespace
}  // namespace ombrel
