// qor_gfxgen: shared parts of the graphics generator (table reading, writing a data set to a file).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qor {
class CDataSet;
}

namespace gfxgen {

// One line of a table, split into words. A word in double quotes may be empty or hold spaces.
struct TableLine {
    int number = 0;
    std::vector<std::string> words;
};

// Reads a table: blank lines and lines whose first visible character is '#' are skipped.
// Returns false (with a message) when the file cannot be read.
bool readTable(const std::string& path, std::vector<TableLine>& lines, std::string& message);

// Writes the data set's record to the file (through a temporary file, so that a failed run leaves no
// partial output). Returns false with a message on failure.
bool writeDataSet(qor::CDataSet& dataSet, const std::string& path, std::string& message);

// Number parsing that refuses trailing text.
bool parseDouble(const std::string& text, double& value);
bool parseInt(const std::string& text, int& value);

// "<file>:<line>: <text>".
std::string where(const std::string& file, int line, const std::string& text);

// The generators: each reads its table from `sourceDir` and writes its files into `outputDir`.
bool generateBrushes(const std::string& sourceDir, const std::string& outputDir, std::string& message);
bool generatePalettes(const std::string& sourceDir, const std::string& outputDir, std::string& message);
bool generateFonts(const std::string& sourceDir, const std::string& outputDir, const std::string& fontDir,
                   std::string& message);
bool generateImageSets(const std::string& sourceDir, const std::string& outputDir, std::string& message);

} // namespace gfxgen
