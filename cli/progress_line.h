#pragma once
// ombrel-scan's progress line: while a scan runs and standard error is a terminal, the bytes and
// files counted so far on one line of it, rewritten in place, erased before anything else is
// written. When standard error is anything else, nothing at all is written.
#include <functional>
#include <string>
#include <vector>

#include "measure/walk/progress.h"
#include "measure/walk/scan.h"

namespace ombrel {

// "1.52 GB  12,345": the size text, two blanks, and the file count grouped as LC_NUMERIC says.
std::string ProgressText(ScanProgress::Figures figures);

// MeasureScan, with the progress line on standard error while it runs.
ScanResult MeasureShowingProgress(const std::string& dirname, const std::vector<std::string>& dc,
                                  MeasureOptions options);

// run (a walk given options), with the progress line on standard error while it runs.
ScanResult ShowingProgress(MeasureOptions options,
                           const std::function<ScanResult(const MeasureOptions&)>& run);

}  // namespace ombrel
