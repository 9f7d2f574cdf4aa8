// The PNG reader of the editor's host tools on arbitrary bytes: it refuses what it cannot read and never
// reads or writes outside its buffers; what it accepts has the size it announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "VstHostEditor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    // Half the inputs get a valid signature, so that the chunks behind it are reached.
    if (size > 0 && (data[0] & 1)) {
        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        file.insert(file.begin(), signature, signature + 8);
    }
    vsthost::Picture picture;
    std::string error;
    if (vsthost::decodePng(file, picture, error)) {
        if (picture.bgrx.size() != size_t(picture.width) * size_t(picture.height) * 4) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
