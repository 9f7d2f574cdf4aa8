/*
 * Opens a resource reader on the name, lets the subclass's read parse it, and adds a location to
 * any failure.
 */
#include "Core/CDataSet.h"

#include "Core/CError.h"
#include "Core/CResourceReader.h"

namespace qor {

namespace {}

CDataSet::~CDataSet() = default;

CError* CDataSet::load(const CString& name) {
    auto* reader = new CResourceReader;
    CError* error = reader->open(name);
    if (!error) error = read(*reader);
    delete reader;
    if (error) return passError(error);
    return nullptr;
}

} // namespace qor
