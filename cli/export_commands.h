#pragma once
// ombrel-scan's commands over the JSON export: --export, --import and --compare. Each returns
// the exit status, having written its own messages. With total, the rows end with a line for
// the total (--total).

namespace ombrel {

int RunExport(const char* file, const char* dir, unsigned jobs, bool total = false);
// With onDisk, the rows by each entry's allocated bytes ("dsize").
int RunImport(const char* file, bool total = false, bool onDisk = false);
int RunCompare(const char* oldSide, const char* newSide, unsigned jobs, bool total = false);

}  // namespace ombrel
