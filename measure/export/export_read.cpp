#include "measure/export/export_read.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace ombrel {
namespace {

constexpr size_t kBuffer = 64 << 10;
constexpr size_t kMaxString = 1 << 20;  // the longest name or path a reader takes
constexpr size_t kMaxSkipDepth = 1024;  // nesting inside values of keys we do not know

class Parser {
public:
    Parser(int fd, ExportHandler& handler, const ScanStop* stop)
        : fd_(fd), handler_(handler), stop_(stop), buf_(new char[kBuffer]) {}

    void Document() {
        Expect('[');
        if (Uint() != 1) Fail("not a known export version", mark_);
        Expect(',');
        Uint();  // minor versions only add keys
        Expect(',');
        if (Peek() != '{') Fail("metadata must be an object");
        Metadata();
        Expect(',');
        Expect('[');
        Info(true);
        EnterFolder();
        for (uint64_t depth = 1; depth > 0;) {
            const int c = Next();
            if (c == ']') {
                handler_.Leave();
                --depth;
                continue;
            }
            if (c != ',') Unexpected(c, "expected ',' or ']'");
            const int open = Next();
            if (open == '[') {
                Info(false);
                EnterFolder();
                ++depth;
            } else if (open == '{') {
                Unget();
                Info(false);
                entry_.isFolder = false;
                handler_.Item(entry_);
            } else {
                Unexpected(open, "expected a folder or an entry");
            }
        }
        Expect(']');
        if (Next() != -1) Fail("data after the export", Offset() - 1);
    }

private:
    // gdu cut at a depth writes a folder without its entries, with their totals: what they
    // hold comes as one unnamed file, so that every rule counts it where it would count them.
    void EnterFolder() {
        if (byGdu_) GduTotals();
        handler_.Enter(entry_);
        if (!totals_.any || Peek() != ']') return;
        ExportEntry content;
        content.asize = totals_.asize;
        content.dsize = totals_.dsize;
        handler_.Item(content);
    }

    [[noreturn]] void Fail(const char* what, uint64_t at) { throw ExportError(what, at); }
    [[noreturn]] void Fail(const char* what) { Fail(what, Offset()); }
    // The byte c just read is not what belongs there, or the file ended.
    [[noreturn]] void Unexpected(int c, const char* what) {
        if (c < 0) Fail("unexpected end of file");
        Fail(what, Offset() - 1);
    }

    uint64_t Offset() const { return base_ + pos_; }

    int Raw() {
        if (pos_ == len_) {
            if (stop_ && stop_->Requested()) throw ExportStopped();
            base_ += len_;
            pos_ = len_ = 0;
            ssize_t got;
            do got = read(fd_, buf_.get(), kBuffer);
            while (got < 0 && errno == EINTR);
            if (got < 0) throw ExportError(std::strerror(errno), Offset());
            if (got == 0) return -1;
            len_ = static_cast<size_t>(got);
        }
        return static_cast<unsigned char>(buf_[pos_++]);
    }
    void Unget() { --pos_; }  // only right after a Raw that gave a byte

    // The next byte that is not blank, consumed; -1 at the end.
    int Next() {
        for (;;) {
            const int c = Raw();
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
        }
    }
    int Peek() {
        const int c = Next();
        if (c >= 0) Unget();
        return c;
    }
    void Expect(char want) {
        const int c = Next();
        if (c == want) return;
        if (c < 0) Fail("unexpected end of file");
        Fail(want == '['   ? "expected '['"
             : want == ']' ? "expected ']'"
                           : "expected ','",
             Offset() - 1);
    }
    int Must() {
        const int c = Raw();
        if (c < 0) Fail("unexpected end of file");
        return c;
    }

    unsigned Hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = Must();
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) Fail("bad \\u escape", Offset() - 1);
            v = v * 16 + static_cast<unsigned>(d);
        }
        return v;
    }

    static void Utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // A string's bytes after its opening quote: raw bytes as they are, escapes decoded.
    void String(std::string& out) {
        out.clear();
        for (;;) {
            // Plain bytes straight from the buffer, the common case.
            const size_t from = pos_;
            while (pos_ < len_) {
                const auto b = static_cast<unsigned char>(buf_[pos_]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                ++pos_;
            }
            out.append(buf_.get() + from, pos_ - from);
            if (out.size() > kMaxString) Fail("string too long");
            const int c = Must();
            if (c == '"') return;
            if (c < 0x20) Fail("control character in a string", Offset() - 1);
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            Escape(out, Must());
        }
    }

    void Escape(std::string& out, int e) {
        switch (e) {
            case '"':
            case '\\':
            case '/':
                out += static_cast<char>(e);
                return;
            case 'b':
                out += '\b';
                return;
            case 'f':
                out += '\f';
                return;
            case 'n':
                out += '\n';
                return;
            case 'r':
                out += '\r';
                return;
            case 't':
                out += '\t';
                return;
            case 'u':
                break;
            default:
                Fail("bad escape", Offset() - 1);
        }
        const unsigned cp = Hex4();
        if (cp < 0xD800 || cp >= 0xDC00) return Utf8(out, cp);
        // A pair makes one character; a lone half is kept as its own three bytes.
        const int c = Raw();
        if (c != '\\') {
            if (c >= 0) Unget();
            return Utf8(out, cp);
        }
        const int next = Must();
        if (next != 'u') {
            Utf8(out, cp);
            return Escape(out, next);
        }
        const unsigned low = Hex4();
        if (low >= 0xDC00 && low < 0xE000)
            return Utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        Utf8(out, cp);
        Utf8(out, low);
    }

    // A JSON number that must be a whole number from 0 up.
    uint64_t Uint() {
        int c = Next();
        mark_ = Offset() - (c >= 0 ? 1 : 0);
        if (c < '0' || c > '9') Unexpected(c, "expected a number");
        uint64_t v = 0;
        const bool zero = c == '0';
        for (;; c = Raw()) {
            if (c < '0' || c > '9') break;
            if (zero && v == 0 && Offset() - 1 > mark_) Fail("bad number", mark_);
            if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v))
                Fail("number too large", mark_);
        }
        if (c == '.' || c == 'e' || c == 'E') Fail("expected a whole number", mark_);
        if (c >= 0) Unget();
        return v;
    }

    bool Bool() {
        const int c = Next();
        const char* word = c == 't' ? "rue" : c == 'f' ? "alse" : nullptr;
        if (!word) Unexpected(c, "expected true or false");
        for (; *word; ++word)
            if (Must() != *word) Fail("expected true or false", Offset() - 1);
        return c == 't';
    }

    // Any value, checked and dropped; nesting is counted, not recursed.
    void SkipValue() {
        std::string stack;  // '[' or '{' per open level
        for (;;) {
            int c = Next();
            if (c < 0) Fail("unexpected end of file");
            if (c == '[' || c == '{') {
                if (stack.size() >= kMaxSkipDepth) Fail("nested too deep", Offset() - 1);
                stack += static_cast<char>(c);
                c = Next();
                if (c == (stack.back() == '[' ? ']' : '}')) {
                    stack.pop_back();
                } else {
                    if (c >= 0) Unget();
                    if (stack.back() == '{') Key();
                    continue;
                }
            } else if (c == '"') {
                String(scratch_);
            } else if (c == 't' || c == 'f') {
                Unget();
                Bool();
            } else if (c == 'n') {
                if (Must() != 'u' || Must() != 'l' || Must() != 'l')
                    Fail("bad literal", Offset() - 1);
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                SkipNumber(c);
            } else {
                Fail("expected a value", Offset() - 1);
            }
            // After a value: close levels or go on to the next element.
            for (;;) {
                if (stack.empty()) return;
                c = Next();
                const char close = stack.back() == '[' ? ']' : '}';
                if (c == close) {
                    stack.pop_back();
                    continue;
                }
                if (c != ',') Unexpected(c, "expected ',' or a close");
                if (stack.back() == '{') Key();
                break;
            }
        }
    }

    // Any number, checked; its value when it is a whole number from 0 up that fits.
    std::optional<uint64_t> SkipNumber(int c) {
        const uint64_t at = Offset() - 1;
        bool whole = c != '-';
        if (c == '-') c = Must();
        if (c < '0' || c > '9') Fail("bad number", at);
        uint64_t v = static_cast<uint64_t>(c - '0');
        if (c != '0') {
            while ((c = Raw()) >= '0' && c <= '9')
                whole = whole && !__builtin_mul_overflow(v, 10, &v) &&
                        !__builtin_add_overflow(v, c - '0', &v);
        } else {
            c = Raw();
        }
        const auto digits = [&] {
            whole = false;
            while ((c = Raw()) >= '0' && c <= '9') {
            }
        };
        if (c == '.') {
            if ((c = Raw()) < '0' || c > '9')
                c < 0 ? Fail("unexpected end of file") : Fail("bad number", at);
            digits();
        }
        if (c == 'e' || c == 'E') {
            c = Raw();
            if (c == '+' || c == '-') c = Raw();
            if (c < '0' || c > '9') c < 0 ? Fail("unexpected end of file") : Fail("bad number", at);
            digits();
        }
        if (c >= 0) Unget();
        return whole ? std::optional(v) : std::nullopt;
    }

    // The metadata object: a timestamp that is a whole number goes to the handler, the program
    // that wrote it is noted; any other key or value is checked and dropped.
    void Metadata() {
        Next();  // its '{'
        int c = Next();
        if (c == '}') return;
        if (c >= 0) Unget();
        for (;;) {
            Key();
            c = Next();
            if (key_ == "timestamp" && c >= '0' && c <= '9') {
                if (const auto seconds = SkipNumber(c)) handler_.Timestamp(*seconds);
            } else if (key_ == "progname" && c == '"') {
                String(scratch_);
                byGdu_ = scratch_ == "gdu";
            } else {
                if (c >= 0) Unget();
                SkipValue();
            }
            c = Next();
            if (c == '}') return;
            if (c != ',') Unexpected(c, "expected ',' or '}'");
        }
    }

    // A key and its colon.
    void Key() {
        int c = Next();
        if (c != '"') Unexpected(c, "expected a key");
        String(key_);
        if ((c = Next()) != ':') Unexpected(c, "expected ':'");
    }

    static constexpr std::pair<std::string_view, uint64_t ExportEntry::*> kNumbers[] = {
        {"asize", &ExportEntry::asize}, {"dsize", &ExportEntry::dsize},
        {"ino", &ExportEntry::ino},     {"nlink", &ExportEntry::nlink},
        {"dev", &ExportEntry::dev},     {"mtime", &ExportEntry::mtime},
    };
    static constexpr std::pair<std::string_view, bool ExportEntry::*> kFlags[] = {
        {"hlnkc", &ExportEntry::hlnkc},
        {"read_error", &ExportEntry::readError},
        {"notreg", &ExportEntry::notreg},
        {"ombrel_folder", &ExportEntry::folderKey},
    };
    template <class Table>
    static auto Find(const Table& table, std::string_view key) -> decltype(&table[0]) {
        for (const auto& row : table)
            if (row.first == key) return &row;
        return nullptr;
    }

    // An info object, its '{' next; the root's name may be any path.
    void Info(bool root) {
        const uint64_t start = Offset();
        if (const int c = Next(); c != '{') Unexpected(c, "expected an info object");
        entry_ = ExportEntry{};
        entry_.isFolder = true;
        totals_ = {};
        bool named = false, excluded = false;
        int c = Next();
        if (c != '}') {
            if (c >= 0) Unget();
            for (;;) {
                Key();
                if (key_ == "name") {
                    if ((c = Next()) != '"') Unexpected(c, "name must be a string");
                    String(name_);
                    named = true;
                } else if (const auto n = Find(kNumbers, key_)) {
                    entry_.*(n->second) = Uint();
                    entry_.hasDev |= key_ == "dev";
                    entry_.hasMtime |= key_ == "mtime";
                    totals_.sized |= key_ == "asize" || key_ == "dsize";
                } else if (byGdu_ && (key_ == "gdu_asize" || key_ == "gdu_dsize")) {
                    (key_ == "gdu_asize" ? totals_.asize : totals_.dsize) = Uint();
                    totals_.named = totals_.any = true;
                } else if (byGdu_ && key_ == "items") {
                    totals_.items = Uint();
                } else if (const auto f = Find(kFlags, key_)) {
                    entry_.*(f->second) = Bool();
                } else if (key_ == "excluded") {
                    if ((c = Next()) != '"') Unexpected(c, "excluded must be a string");
                    String(excluded_);
                    if (excluded_.empty()) excluded_ = "pattern";
                    excluded = true;
                } else {
                    SkipValue();
                }
                c = Next();
                if (c == '}') break;
                if (c != ',') Unexpected(c, "expected ',' or '}'");
            }
        }
        if (!named) Fail("an entry without a name", start);
        const bool valid = !name_.empty() && name_.find('/') == std::string::npos &&
                           name_.find('\0') == std::string::npos && name_ != "." && name_ != "..";
        if (!root && !valid) Fail("not a file name", start);
        if (root && name_.empty()) Fail("the root has no name", start);
        entry_.name = name_;
        if (excluded) entry_.excluded = excluded_;
    }

    // gdu's totals of a folder: its own "asize" and "dsize" in its earlier exports, which then
    // tell nothing of the folder itself; "gdu_asize" and "gdu_dsize" beside its own "dsize" in
    // later ones. A folder of one item (itself) holds nothing: its sizes are its own.
    void GduTotals() {
        if (totals_.items <= 1) {
            totals_.any = false;
            return;
        }
        if (!totals_.named) {
            totals_.asize = entry_.asize;
            totals_.dsize = entry_.dsize;
            totals_.any = totals_.sized;
            entry_.asize = entry_.dsize = 0;
        }
        totals_.dsize = totals_.dsize > entry_.dsize ? totals_.dsize - entry_.dsize : 0;
    }

    int fd_;
    ExportHandler& handler_;
    const ScanStop* stop_;
    std::unique_ptr<char[]> buf_;
    size_t pos_ = 0, len_ = 0;
    uint64_t base_ = 0;
    uint64_t mark_ = 0;
    ExportEntry entry_;
    std::string name_, key_, excluded_, scratch_;
    bool byGdu_ = false;  // the metadata names gdu
    // The last folder's totals in a gdu export: its content's bytes, and the allocated bytes
    // below its own.
    struct {
        uint64_t asize = 0, dsize = 0;
        uint64_t items = UINT64_MAX;  // as its "items" gives them, itself included
        bool sized = false;           // it has an "asize" or a "dsize"
        bool named = false;           // under gdu's own keys
        bool any = false;
    } totals_;
};

}  // namespace

bool ExportEntry::Listed() const {
    if (isFolder || folderKey) return true;
    // Another or a pseudo file system, or a firmlink: always a folder. Patterns may hide files.
    return excluded == "otherfs" || excluded == "othfs" || excluded == "kernfs" ||
           excluded == "frmlnk";
}

void ReadExport(int fd, ExportHandler& handler, const ScanStop* stop) {
    Parser parser(fd, handler, stop);
    parser.Document();
}

}  // namespace ombrel
