/*
 * Turns a name's bytes into text fit to show, one code point at a time. VisibleText has Utf8At
 * decode at the current byte: a good sequence is added as it is, as a picture or as an escape, by
 * its code point; a bad one costs a single byte, so the loop moves on at each turn.
 */
#include "window/actions/visible_text.h"

#include <cstdint>

namespace ombrel {

namespace {

// The length of the UTF-8 sequence at s[i] and its code point; 0 when it is none.
int Utf8At(std::string_view s, size_t i, char32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t lead = b(i);
    int len;
    char32_t least;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        len = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the bytes is none; this also keeps the reads below inside
    // s.
    if (i + static_cast<size_t>(len) > s.size()) return 0;
    for (int k = 1; k < len; ++k) {
        if ((b(i + static_cast<size_t>(k)) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + static_cast<size_t>(k)) & 0x3F);
    }
    // Overlong forms end here: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    // Surrogates are no characters of their own.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

QString Hex(char32_t value, int digits) {
    return QString::number(static_cast<uint>(value), 16).toUpper().rightJustified(digits, u'0');
}

bool Reorders(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

QString VisibleText(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const int len = Utf8At(bytes, i, cp);
        if (len == 0) {
            text += QStringLiteral("\\x") + Hex(static_cast<uint8_t>(bytes[i]), 2);
            // One byte on, not the length the lead promised, so that what follows is tried afresh:
            // E2 82 41 gives \xE2, \x82 and A.
            ++i;
            continue;
        }
        i += static_cast<size_t>(len);
        if (cp < 0x20) {
            text += QChar(static_cast<char16_t>(0x2400 + cp));  // the control pictures block
        } else if (cp == 0x7F) {
            text += QChar(char16_t{0x2421});
        } else if ((cp >= 0x80 && cp < 0xA0) || Reorders(cp) || cp == 0x2028 || cp == 0x2029) {
            text += QStringLiteral("\\u{") + Hex(cp, 4) + QLatin1Char('}');
        } else {
            text += QString::fromUcs4(&cp, 1);
        }
    }
    return text;
}

}  // namespace ombrel
