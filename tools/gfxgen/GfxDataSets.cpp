// Writing a generated data set to its file (shared by the generators).
#include "GfxGen.h"

#include "Core/CByteBuffer.h"
#include "Core/CDataSet.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"

namespace gfxgen {

bool writeDataSet(qor::CDataSet& dataSet, const std::string& path, std::string& message) {
    qor::CMemoryWriteBuffer buffer(1 << 16);
    // When encoding fails, nothing reaches the file and the error's text goes into the message.
    if (qor::CError* error = dataSet.write(buffer)) {
        qor::CString text;
        qor::CError::takeText(error, text, true);
        message = "cannot encode '" + path + "': " + text.toUtf8();
        return false;
    }
    qor::CByteBuffer bytes;
    // Only after a whole successful encoding are the bytes handed on to be written to the path in
    // one piece.
    buffer.getData(bytes, false);
    return qor::tools::writeWholeFile(path, bytes.data(), size_t(bytes.size()), message);
}

} // namespace gfxgen
