#include "Core/CDataSet.h"

#include "Core/CError.h"
#include "Core/CResourceReader.h"

namespace qor {

namespace {
const char kPath[] = "Core/CDataSet";
}

CDataSet::~CDataSet() = default;

CError* CDataSet::load(const CString& name) {
    auto* reader = new CResourceReader;
    CError* error = reader->open(name);
    if (!error) error = read(*reader);
    delete reader;
    if (error) return addError(error, kPath, __LINE__);
    return nullptr;
}

} // namespace qor
