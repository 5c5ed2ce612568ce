#pragma once
// ombrel-scan's output: the heading and the rows, names escaped, and checked writes.
#include <string>
#include <string_view>

#include "measure/walk/scan.h"

namespace ombrel {

// A name as a row prints it: "\\", "\t", "\n", and "\xHH" for other control bytes, 0x7F and
// bytes outside valid UTF-8.
void AppendEscaped(std::string& out, std::string_view name);

// Writes to standard output; a failed write leaves the stream's error flag for FinishOutput.
bool WriteAll(const std::string& text);

// Writes out and empties out once it holds 64 KiB or more; false once a write has failed.
bool WriteWhenFull(std::string& out);

// "Ombrel TOTAL" and one line per row, in the rows' order.
void PrintRows(const ScanResult& result);

// The first few folders that could not be read and how many there were, on standard error:
// 3 when there were any, else 0. A folder an export marks unreadable has no reason to give.
int UnreadableStatus(const ScanResult& result);

// Both sides' folders that could not be read, old first, for UnreadableStatus.
ScanResult UnreadableOfBoth(const ScanResult& before, const ScanResult& now);

// 0 when dir can be opened and read, else the errno. The listing takes a folder it cannot read
// for an empty one, as the window must; a script must not.
int DirReadError(const char* dir);

// Flushes standard output: 0, or 1 with a message when a write failed on the way or now; a
// closed pipe ends the process by SIGPIPE, without a message.
int FinishOutput();

// Ends the process as a closed pipe ends du or ls: by SIGPIPE, without a message.
int EndByClosedPipe();

}  // namespace ombrel
