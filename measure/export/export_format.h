#pragma once
// The common JSON export's shared pieces: [1, 2, {metadata}, [root info, children...]], a folder
// an array of its info object and its entries, anything else an info object.
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace ombrel {

inline constexpr int kExportMajor = 1;
inline constexpr int kExportMinor = 2;

// Our key on an entry that the folder listing shows as a folder although the export does not
// enter it: a link that leads to a folder. Other readers ignore it.
inline constexpr std::string_view kFolderKey = "ombrel_folder";

// The bytes a name cannot hold as they are in a JSON string: '"', '\', bytes below 0x20, and
// 0x7F (ncdu refuses a file holding a raw one). Every other byte, UTF-8 or not, goes as it is.
inline constexpr auto kJsonEscaped = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = t[0x7F] = true;
    return t;
}();

// The most text a name of n bytes takes as a JSON string, quotes included.
inline constexpr size_t JsonStringRoom(size_t n) { return 6 * n + 2; }

// name's bytes as they go between a JSON string's quotes; gives the end. Room: 6 a byte.
inline char* PutJsonChars(char* p, std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (!kJsonEscaped[u]) [[likely]] {
            *p++ = c;
            continue;
        }
        *p++ = '\\';
        switch (u) {
            case '"':
            case '\\':
                *p++ = c;
                break;
            case '\n':
                *p++ = 'n';
                break;
            case '\t':
                *p++ = 't';
                break;
            case '\r':
                *p++ = 'r';
                break;
            case '\b':
                *p++ = 'b';
                break;
            case '\f':
                *p++ = 'f';
                break;
            default:
                std::memcpy(p, "u00", 3);
                p[3] = kHex[u >> 4];
                p[4] = kHex[u & 0xF];
                p += 5;
        }
    }
    return p;
}

// name as a JSON string at p, quotes included; gives the end. Room: JsonStringRoom.
inline char* PutJsonString(char* p, std::string_view name) {
    *p++ = '"';
    p = PutJsonChars(p, name);
    *p++ = '"';
    return p;
}

inline void AppendJsonString(std::string& out, std::string_view name) {
    const size_t at = out.size();
    out.resize(at + JsonStringRoom(name.size()));
    out.resize(static_cast<size_t>(PutJsonString(out.data() + at, name) - out.data()));
}

}  // namespace ombrel
