#pragma once
// ombrel-scan's commands over the JSON export: --export, --import and --compare. Each returns
// the exit status, having written its own messages.

namespace ombrel {

int RunExport(const char* file, const char* dir, unsigned jobs);
int RunImport(const char* file);
int RunCompare(const char* oldSide, const char* newSide, unsigned jobs);

}  // namespace ombrel
