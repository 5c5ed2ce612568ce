#pragma once
// Writing the common JSON export of a folder tree (export_format.h) with the parallel walk.
#include <string>

#include "measure/export/export_spool.h"
#include "measure/walk/scan.h"

namespace ombrel {

// Writes every folder and every file below dirname to the descriptor out, the names as their
// exact bytes; dot folders are entered at every depth, links are recorded and not followed,
// pseudo file systems and automount points are marked excluded and not entered. The rows
// returned are those of MeasureScan for dirname with the listing's rows, in its order: they
// come from the same walk, and so do the unreadable folders (dot folders too, which the export
// enters). What the walk found waits in memory, up to spoolMemory bytes, and past that in an
// unnamed file in spoolDir where one can be written (export_spool.h). Checks no path (call
// GetDirectories first). Throws std::system_error when writing out fails, and as MeasureScan
// does. Call it from one thread at a time: the spool and the output are its own.
ScanResult WriteExport(const std::string& dirname, int out, const std::string& spoolDir,
                       const std::string& progver, const MeasureOptions& options = {},
                       size_t spoolMemory = ExportSpool::kMemory);

}  // namespace ombrel
