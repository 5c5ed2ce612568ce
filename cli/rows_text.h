#pragma once
// ombrel-scan's output: the heading and the rows, names escaped, and checked writes.
#include <string>
#include <string_view>
#include <vector>

#include "measure/fs/listing.h"
#include "measure/walk/scan.h"
#include "measure/walk/top_files.h"

namespace ombrel {

// A name as a row prints it: "\\", "\t", "\n", and "\xHH" for other control bytes, 0x7F and
// bytes outside valid UTF-8.
void AppendEscaped(std::string& out, std::string_view name);

// Writes to standard output; a failed write leaves the stream's error flag for FinishOutput.
bool WriteAll(std::string_view text);

// Writes out and empties out once it holds 64 KiB or more; false once a write has failed.
bool WriteWhenFull(std::string& out);

// What a row's line gives: its bytes or its count of entries, and with time its newest
// modification time after them.
struct RowColumns {
    bool counts = false;
    bool time = false;
};

// The rows and total by their allocated bytes (TDSizeRec::dsize, AllDSize), as an export gives
// them: --disk-usage of an export.
void CountAllocated(ScanResult& result);

// "Ombrel TOTAL" and one line per row, in the rows' order; with total, a last line for the
// heading's total (TotalLine). With counts, the heading's total and each row's first two
// fields are the count and the count grouped (GroupedCount).
void PrintRows(const ScanResult& result, bool total = false, RowColumns columns = {});

// The total's line as PrintRows ends with it.
std::string TotalLine(const ScanResult& result, RowColumns columns);

// n in groups of three digits, as the locale of LC_NUMERIC separates thousands, or "," when it
// names no separator (as C and POSIX).
std::string GroupedCount(uint64_t n);

// A time as du --time gives it: "YYYY-MM-DD HH:MM" in local time; "-" for kNoTime.
std::string TimeText(int64_t seconds);

// One line per file in the given order: SIZE<TAB>SIZE TEXT<TAB>PATH, the path escaped as a
// row's name is.
void PrintTop(const std::vector<TopFiles::File>& files);

// "BYTES<TAB>SIZE TEXT<TAB>total": the heading's total exact to the byte, as du -c ends.
std::string TotalLine(int64_t bytes);

// The first few folders that could not be read and how many there were, on standard error:
// 3 when there were any, else 0. A folder an export marks unreadable has no reason to give.
int UnreadableStatus(const ScanResult& result);

// Both sides' folders that could not be read, old first, for UnreadableStatus.
ScanResult UnreadableOfBoth(const ScanResult& before, const ScanResult& now);

// The listing takes a folder it cannot read for an empty one, as the window must; a script
// must not: 0 when DIR can be opened, read and entered, else the errno. A folder listed but
// not entered (read right without search right) has entries that cannot be looked at: as du
// and ncdu, no rows at all. listed: the listing found entries already.
int DirReadError(const char* dir, bool listed);

// A refused DIR as the window's error box words it, and the system's reason after it when
// there is one, so that a log tells a missing folder from a file or a loop of links.
std::string ListingErrorText(const ListingError& e);

// Flushes standard output: 0, or 1 with a message when a write failed on the way or now; a
// closed pipe ends the process by SIGPIPE, without a message.
int FinishOutput();

// Ends the process as a closed pipe ends du or ls: by SIGPIPE, without a message.
int EndByClosedPipe();

}  // namespace ombrel
