// Base of the resources that read themselves from a named resource (image sets, fonts, brush sets,
// palettes). It holds no data of its own; each format begins with its own version field.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace qor {

class CError;
class CString;
class CInputStream;
class COutputStream;

class CDataSet : public CCheckedObject {
public:
    virtual ~CDataSet();
    // The four-character type tag: 'imgs', 'font', 'brsh' or 'plte'.
    virtual uint32_t getType() const = 0;
    virtual CError* read(CInputStream& stream) = 0;
    virtual CError* write(COutputStream& stream) = 0;

    // Reads the data set from the named resource (CResourceReader). The reader is destroyed in every case.
    CError* load(const CString& name);

protected:
    CDataSet() = default;
};

} // namespace qor
