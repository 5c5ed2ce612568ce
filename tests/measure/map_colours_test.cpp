// The map's colours: the first rows' told apart by anyone, later rows' never a neighbour's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "measure/map/layout.h"
#include "measure/map/palette.h"

namespace ombrel {
namespace {

using Vec = std::array<double, 3>;

// Undoes the sRGB curve, giving 0 to 1. The straight part near black holds up to c = 10 (0.0392);
// from 11 (0.0431) the power applies.
double Linear(uint8_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The matrices and luminance weights below hold for linear light, so colours pass through here
// before any of them.
Vec LinearRgb(MapColour c) { return {Linear(c.r), Linear(c.g), Linear(c.b)}; }

// CIELAB under D65 from linear sRGB.
Vec Lab(const Vec& rgb) {
    // Each row adds up to the white point divided out below, so white (1, 1, 1) gives fx = fy = fz
    // = 1 and comes out as L 100, a 0, b 0.
    const double x = 0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2];
    const double y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
    const double z = 0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2];
    // A straight line replaces the cube root near black, where the root is too steep. Both give
    // 6/29 at the joint, and t = 0 gives 16/116, so black has L 0.
    const auto f = [](double t) {
        return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    };
    const double fx = f(x / 0.95047), fy = f(y), fz = f(z / 1.08883);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double Radians(double degrees) { return degrees * std::numbers::pi / 180; }

// CIEDE2000 (Sharma, Wu and Dalal 2005).
double DeltaE2000(const Vec& one, const Vec& two) {
    const auto [l1, a1, b1] = one;
    const auto [l2, a2, b2] = two;
    // Stretches a for dull colours: g is 0.5 for two greys and nears 0 as chroma grows. The 25^7
    // in the divisor also keeps greys from dividing by zero.
    const double c7 = std::pow((std::hypot(a1, b1) + std::hypot(a2, b2)) / 2, 7);
    const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + std::pow(25.0, 7))));
    const double a1p = (1 + g) * a1, a2p = (1 + g) * a2;
    const double c1 = std::hypot(a1p, b1), c2 = std::hypot(a2p, b2);
    const auto hue = [](double b, double a) {
        const double h = std::atan2(b, a) * 180 / std::numbers::pi;
        return h < 0 ? h + 360 : h;
    };
    // A grey has no hue; it counts as 0 here, and the hue difference below is then 0 as well.
    const double h1 = c1 == 0 ? 0 : hue(b1, a1p), h2 = c2 == 0 ? 0 : hue(b2, a2p);
    double dh = c1 * c2 == 0 ? 0 : h2 - h1;
    // Takes the short way round the circle: from 350 to 10 degrees is -340, which becomes 20.
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
    const double dL = l2 - l1, dC = c2 - c1;
    const double dH = 2 * std::sqrt(c1 * c2) * std::sin(Radians(dh / 2));
    const double lm = (l1 + l2) / 2, cm = (c1 + c2) / 2;
    // The mean hue also goes the short way: 350 and 20 add up to 370, lie more than 180 apart and
    // give 5, not 185. With a grey in the pair the sum stays undivided, being the other colour's
    // hue.
    double hm = h1 + h2;
    if (c1 * c2 != 0)
        hm = std::fabs(h1 - h2) <= 180 ? hm / 2 : hm < 360 ? (hm + 360) / 2 : (hm - 360) / 2;
    const double t = 1 - 0.17 * std::cos(Radians(hm - 30)) + 0.24 * std::cos(Radians(2 * hm)) +
                     0.32 * std::cos(Radians(3 * hm + 6)) - 0.20 * std::cos(Radians(4 * hm - 63));
    // Turns the last term on for blues: theta is 30 at hue 275 and practically 0 a hundred degrees
    // away.
    const double theta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    const double cm7 = std::pow(cm, 7);
    const double rc = 2 * std::sqrt(cm7 / (cm7 + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
    const double sc = 1 + 0.045 * cm, sh = 1 + 0.015 * cm * t;
    const double rt = -std::sin(Radians(2 * theta)) * rc;
    return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) +
                     rt * (dC / sc) * (dH / sh));
}

TEST(MapColours, DeltaE2000MatchesSharmasTable) {
    // The third and fourth pairs differ by 0.0002 in one b, yet their hues fall on either side of
    // 180 degrees apart, so the mean hue jumps from about 270 to about 90. The second pair has a
    // grey.
    const struct {
        Vec one, two;
        double want;
    } pairs[] = {{{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
                 {{50, 0, 0}, {50, -1, 2}, 2.3669},
                 {{50, 2.49, -0.001}, {50, -2.49, 0.0009}, 7.1792},
                 {{50, 2.49, -0.001}, {50, -2.49, 0.0011}, 7.2195},
                 {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
                 {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644}};
    for (const auto& p : pairs) {
        EXPECT_NEAR(DeltaE2000(p.one, p.two), p.want, 1e-4);
        // The distance must not depend on the order, and swapping sends the hue difference through
        // the opposite sign.
        EXPECT_NEAR(DeltaE2000(p.two, p.one), p.want, 1e-4);
    }
}

// Dichromats' sight of linear sRGB (Machado, Oliveira and Fernandes 2009, severity 1).
struct Sight {
    const char* name;
    // Rows give the red, green and blue seen. Each adds up to 1 within rounding, so greys keep
    // their look in all the sights.
    std::array<Vec, 3> m;
};
constexpr Sight kSights[] = {
    {"normal", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
    {"protan",
     {{{0.152286, 1.052583, -0.204868},
       {0.114503, 0.786281, 0.099216},
       {-0.003882, -0.048116, 1.051998}}}},
    {"deutan",
     {{{0.367322, 0.860646, -0.227968},
       {0.280085, 0.672501, 0.047413},
       {-0.011820, 0.042940, 0.968881}}}},
    {"tritan",
     {{{1.255528, -0.076749, -0.178779},
       {-0.078411, 0.930809, 0.147602},
       {0.004733, 0.691367, 0.303900}}}},
};

// Clamped because negative factors lead out of range: pure blue has a red of -0.204868 for protan,
// which becomes 0.
Vec Seen(const Sight& s, MapColour c) {
    const Vec rgb = LinearRgb(c);
    Vec out;
    for (int i = 0; i < 3; ++i)
        out[i] = std::clamp(s.m[i][0] * rgb[0] + s.m[i][1] * rgb[1] + s.m[i][2] * rgb[2], 0.0, 1.0);
    return Lab(out);
}

double Luminance(MapColour c) {
    const Vec l = LinearRgb(c);
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}

// The least distance between two of the palette's colours, in each sight, is reported; the
// floors hold what the palette reaches, so that a colour changed later cannot quietly lose it.
TEST(MapColours, TwelveRowsToldApartInEverySight) {
    ASSERT_EQ(kMapPaletteSize, 12u);
    // One floor for each entry of kSights, by index, so the two lists must keep the same order and
    // length.
    const double floors[] = {15, 9, 9, 9};
    for (size_t s = 0; s < std::size(kSights); ++s) {
        double least = INFINITY;
        size_t which[2] = {};
        for (size_t i = 0; i < kMapPaletteSize; ++i)
            for (size_t j = i + 1; j < kMapPaletteSize; ++j) {
                const double d =
                    DeltaE2000(Seen(kSights[s], kMapPalette[i]), Seen(kSights[s], kMapPalette[j]));
                // Remembers the closest pair, so that a broken floor names the two colours to look
                // at.
                if (d < least) {
                    least = d;
                    which[0] = i;
                    which[1] = j;
                }
            }
        std::printf("[ colours  ] %s: least CIEDE2000 %.2f (colours %zu and %zu)\n",
                    kSights[s].name, least, which[0], which[1]);
        EXPECT_GE(least, floors[s]) << kSights[s].name;
    }
    // Bright against the dark background where no tile lies: WCAG's contrast of 4.5 at least.
    const double background = Luminance(kMapBackground);
    // The 0.05 on both sides is part of WCAG's formula; against pure black a colour would need a
    // luminance of 0.175.
    for (const MapColour& c : kMapPalette)
        EXPECT_GE((Luminance(c) + 0.05) / (background + 0.05), 4.5)
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

// True when two tiles share more than half a pixel of an edge; meeting at a corner does not count.
// across is the shared height of tiles side by side, down the shared width of tiles one above the
// other, and kSlack absorbs float rounding.
bool Border(const MapRect& a, const MapRect& b) {
    constexpr float kSlack = 0.05f;
    const auto meet = [&](float p, float q) { return std::fabs(p - q) <= kSlack; };
    const float across = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    const float down = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    return (across > 0.5f && (meet(a.x + a.w, b.x) || meet(b.x + b.w, a.x))) ||
           (down > 0.5f && (meet(a.y + a.h, b.y) || meet(b.y + b.h, a.y)));
}

// Rows of every size, up to a few thousand, in pages of every shape: the first twelve rows have
// the palette in order, and no two rows whose tiles share an edge have one colour.
TEST(MapColours, NoRowSharesANeighboursColour) {
    // A fixed seed gives the same sizes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // 12 rows use up the palette, and 13 are the first to need a colour again.
    for (const size_t count : {1, 12, 13, 40, 300, 3000})
        for (const MapRect area :
             {MapRect{0, 0, 1600, 1000}, MapRect{0, 30, 400, 3000}, MapRect{0, 0, 5000, 80}}) {
            SCOPED_TRACE(testing::Message() << count << " rows in " << area.w << "x" << area.h);
            std::vector<MapRow> rows(count);
            // Falling sizes with steps and ties, as sorted rows give them.
            int64_t bytes = 1'000'000'000;
            // With 40 rows the first step down is 0, 25 or 50 million bytes, 0 making a tie. The
            // floor of 1 matters because a row of 0 bytes gets no tile.
            for (MapRow& r : rows) {
                r.bytes = bytes;
                bytes =
                    std::max<int64_t>(1, bytes - int64_t(random() % 3) * (bytes / int64_t(count)));
            }
            // No tree is passed, so no tile is divided; nested tiles would border others of their
            // own row and fail the check below.
            const std::vector<MapTile> tiles = LayOutMap(nullptr, rows, area);
            const std::vector<uint8_t> colours = MapRowColours(tiles);
            ASSERT_EQ(colours.size(), count);
            for (size_t i = 0; i < count; ++i) {
                ASSERT_LT(colours[i], kMapPaletteSize);
                if (i < kMapPaletteSize) {
                    EXPECT_EQ(colours[i], i);
                }
            }
            // Counted so that the test cannot pass by finding no neighbours: tiles that fill the
            // area hang together, and joining 40 of them takes at least 39 shared edges.
            size_t borders = 0;
            for (size_t i = 0; i < tiles.size(); ++i)
                for (size_t j = i + 1; j < tiles.size(); ++j)
                    if (Border(tiles[i].rect, tiles[j].rect)) {
                        ++borders;
                        ASSERT_NE(colours[tiles[i].row], colours[tiles[j].row])
                            << "rows " << tiles[i].row << " and " << tiles[j].row;
                    }
            if (count >= 40) {
                EXPECT_GE(borders + 1, count);
            }
        }
}

}  // namespace
}  // namespace ombrel
