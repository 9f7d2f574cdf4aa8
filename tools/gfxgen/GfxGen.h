// qor_gfxgen: shared parts of the graphics generator (table reading, writing a data set to a file).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../ToolTables.h"

namespace qor {
class CDataSet;
}

namespace gfxgen {

// Table reading, number parsing and messages are the generators' shared ones (tools/ToolTables.h).
using qor::tools::parseDouble;
using qor::tools::parseInt;
using qor::tools::readTable;
using qor::tools::TableLine;
using qor::tools::where;

// Writes the data set's record to the file (through a temporary file, so that a failed run leaves no
// partial output). Returns false with a message on failure.
bool writeDataSet(qor::CDataSet& dataSet, const std::string& path, std::string& message);

// The generators: each reads its table from `sourceDir` and writes its files into `outputDir`.
bool generateBrushes(const std::string& sourceDir, const std::string& outputDir, std::string& message);
bool generatePalettes(const std::string& sourceDir, const std::string& outputDir, std::string& message);
bool generateFonts(const std::string& sourceDir, const std::string& outputDir, const std::string& fontDir,
                   std::string& message);
bool generateImageSets(const std::string& sourceDir, const std::string& outputDir, std::string& message);

} // namespace gfxgen
