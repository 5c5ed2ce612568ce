#pragma once
// A file's entry in the export as the walk keeps it: its name and figures in a few bytes,
// turned into JSON text only when the document is written. A million entries take about
// 17 MB so, against 70 MB as text, and the text is written once, straight to the output.
//
//   flags and size codes (2 bytes), the name's length (1, or 255 and 4), the name,
//   asize, blocks, ino, mtime, [nlink], [dev]
//
// asize, blocks, ino and mtime in as few of 1, 2, 4 or 8 bytes as hold them; nlink (8 bytes)
// only when it is not 1, dev (8 bytes) only where it is not the folder's.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "measure/export/export_format.h"
#include "measure/text_put.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrel::entry {

enum Flags : uint8_t { kNotReg = 1, kFolderLink = 2, kLinks = 4, kDev = 8 };

// The most an entry's bytes take beside its name.
inline constexpr size_t kItemMax = 7 + 6 * 8 + 8;
// What a reader of entries may read past one: names are read 16 bytes at a time.
inline constexpr size_t kSlack = 16;
// The most an entry's text takes beside its name as a JSON string.
inline constexpr size_t kTextMax = 256;

// A number in 1, 2, 4 or 8 bytes, as its size code says; all eight are written and read, so
// that neither takes a loop: room and the reader's slack cover the rest.
inline constexpr uint8_t kWidth[4] = {1, 2, 4, 8};
inline constexpr uint64_t kMask[4] = {0xFF, 0xFFFF, 0xFFFFFFFF, ~uint64_t{0}};

[[gnu::always_inline]] inline unsigned SizeCode(uint64_t v) {
    static constexpr uint8_t kCode[8] = {0, 1, 2, 2, 3, 3, 3, 3};  // by the bytes v needs, less one
    return kCode[(63 - __builtin_clzll(v | 1)) >> 3];
}

[[gnu::always_inline]] inline char* PutFixed(char* p, uint64_t v, unsigned code) {
    std::memcpy(p, &v, 8);
    return p + kWidth[code];
}

[[gnu::always_inline]] inline uint64_t GetFixed(const char*& p, unsigned code) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    p += kWidth[code];
    return v & kMask[code];
}

// Names of up to 16 bytes, nearly all of them, without a call.
[[gnu::always_inline]] inline char* PutBytes(char* p, const char* s, size_t n) {
    if (n > 16) {
        std::memcpy(p, s, n);
    } else if (n >= 8) {
        std::memcpy(p, s, 8);
        std::memcpy(p + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(p, s, 4);
        std::memcpy(p + n - 4, s + n - 4, 4);
    } else {
        for (size_t i = 0; i < n; ++i) p[i] = s[i];
    }
    return p + n;
}

// The entry's first bytes: flags and size codes, then the name's length.
struct Head {
    uint8_t flags, asize, blocks, ino, mtime;
    size_t nameLength;
};

[[gnu::always_inline]] inline Head GetHead(const char*& p) {
    const auto b0 = static_cast<uint8_t>(p[0]);
    Head h{static_cast<uint8_t>(b0 & 0xF),        static_cast<uint8_t>((b0 >> 4) & 3),
           static_cast<uint8_t>(b0 >> 6),         static_cast<uint8_t>(p[1] & 3),
           static_cast<uint8_t>((p[1] >> 2) & 3), static_cast<uint8_t>(p[2])};
    p += 3;
    if (h.nameLength == 255) {
        uint32_t n;
        std::memcpy(&n, p, 4);
        h.nameLength = n;
        p += 4;
    }
    return h;
}

// The entry at p; room: kItemMax and the name. mtime in seconds since 1970, as readers take it:
// none before.
inline char* PutItem(char* p, std::string_view name, uint8_t flags, uint64_t asize, uint64_t blocks,
                     uint64_t ino, uint64_t nlink, uint64_t dev, uint64_t mtime) {
    if (nlink != 1) flags |= kLinks;
    const unsigned a = SizeCode(asize), b = SizeCode(blocks), i = SizeCode(ino),
                   m = SizeCode(mtime);
    p[0] = static_cast<char>(flags | a << 4 | b << 6);
    p[1] = static_cast<char>(i | m << 2);
    if (name.size() < 255) {
        p[2] = static_cast<char>(name.size());
        p += 3;
    } else {
        p[2] = static_cast<char>(255);
        const auto n = static_cast<uint32_t>(name.size());
        std::memcpy(p + 3, &n, 4);
        p += 7;
    }
    p = PutBytes(p, name.data(), name.size());
    p = PutFixed(p, asize, a);
    p = PutFixed(p, blocks, b);
    p = PutFixed(p, ino, i);
    p = PutFixed(p, mtime, m);
    if (flags & kLinks) p = PutFixed(p, nlink, 3);
    if (flags & kDev) p = PutFixed(p, dev, 3);
    return p;
}

// name as a JSON string at p. Reads up to 15 bytes past the name and writes up to 15 past the
// text; room: JsonStringRoom and 16.
inline char* PutName(char* p, const char* name, size_t n) {
#if defined(__SSE2__)
    *p++ = '"';
    const __m128i low = _mm_set1_epi8(0x1F), quote = _mm_set1_epi8('"'),
                  slash = _mm_set1_epi8('\\'), del = _mm_set1_epi8(0x7F);
    size_t i = 0;
    while (i < n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + i));
        const __m128i bad = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), low), _mm_cmpeq_epi8(v, quote)),
            _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, del)));
        const size_t take = n - i < 16 ? n - i : 16;
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad)) & ((1u << take) - 1);
        if (mask) {
            p = PutJsonChars(p, std::string_view(name + i, n - i));
            *p++ = '"';
            return p;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        p += take;
        i += take;
    }
    *p++ = '"';
    return p;
#else
    return PutJsonString(p, std::string_view(name, n));
#endif
}

// The JSON text of the entry at item, whose head is h, after a ",\n"; gives the end, and
// item past the entry. Room: JsonStringRoom(h.nameLength) and kTextMax.
[[gnu::always_inline]] inline char* PutText(char* p, const char*& item, const Head& h) {
    const char* const name = item;
    item += h.nameLength;
    p = PutName(Put(p, ",\n{\"name\":"), name, h.nameLength);
    p = WriteUnsigned(Put(p, ",\"asize\":"), GetFixed(item, h.asize));
    p = WriteUnsigned(Put(p, ",\"dsize\":"), GetFixed(item, h.blocks) * 512);
    const uint64_t ino = GetFixed(item, h.ino);
    const uint64_t mtime = GetFixed(item, h.mtime);
    const uint64_t nlink = h.flags & kLinks ? GetFixed(item, 3) : 1;
    if (h.flags & kDev) p = WriteUnsigned(Put(p, ",\"dev\":"), GetFixed(item, 3));
    p = WriteUnsigned(Put(p, ",\"ino\":"), ino);
    p = WriteUnsigned(Put(p, ",\"mtime\":"), mtime);
    if (nlink == 1) {  // nearly every file
        p = Put(p, ",\"nlink\":1");
    } else {
        p = WriteUnsigned(Put(p, ",\"nlink\":"), nlink);
        if (nlink > 1) p = Put(p, ",\"hlnkc\":true");
    }
    if (h.flags & kNotReg) p = Put(p, ",\"notreg\":true");
    if (h.flags & kFolderLink) p = Put(Put(Put(p, ",\""), kFolderKey), "\":true");
    *p++ = '}';
    return p;
}

}  // namespace ombrel::entry
