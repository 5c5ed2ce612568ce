#pragma once
// The common JSON export's shared pieces: [1, 2, {metadata}, [root info, children...]], a folder
// an array of its info object and its entries, anything else an info object.
#include <string>
#include <string_view>

namespace ombrel {

inline constexpr int kExportMajor = 1;
inline constexpr int kExportMinor = 2;

// Our key on an entry that the folder listing shows as a folder although the export does not
// enter it: a link that leads to a folder. Other readers ignore it.
inline constexpr std::string_view kFolderKey = "ombrel_folder";

// name as a JSON string, quotes included: '"', '\', bytes below 0x20 and 0x7F are escaped (ncdu
// refuses a file holding a raw 0x7F); every other byte, UTF-8 or not, is written as it is.
inline void AppendJsonString(std::string& out, std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F) continue;
        out.append(name.data() + plain, i - plain);
        plain = i + 1;
        out += '\\';
        switch (c) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '\n':
                out += 'n';
                break;
            case '\t':
                out += 't';
                break;
            case '\r':
                out += 'r';
                break;
            case '\b':
                out += 'b';
                break;
            case '\f':
                out += 'f';
                break;
            default:
                out += "u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(name.data() + plain, name.size() - plain);
    out += '"';
}

}  // namespace ombrel
