/*
 * Reads the attributes of an audio parameter definition into its parameter info. It checks the
 * element size and the data type, derives the behaviour flags, and collects one converter name per
 * component. It then has the info parse the converters, the min and max values and the default
 * values. Each step returns its error at once, with the definition's full name as context, so a
 * failing init can leave the info partly filled.
 */
#include "Audio/CAudioParamDef.h"

#include "Core/CError.h"

namespace qor {

CAudioParamDef::~CAudioParamDef() = default;

CError* CAudioParamDef::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);

    // Example: an element-size of 0 or below fails here. The error quotes the attribute's text
    // rather than the parsed number.
    const int32_t esize = getAttrInt("element-size");
    if (esize < 1)
        return raiseError(fullName,
                          "@qorstr_CAudioParamDef_init_InvalidElementSize Invalid element size %1 specified.",
                          getAttrString("element-size"));

    const CString& dataType = getAttrString("data-type");
    int32_t dtype = CAudioParamFormat::kNumbers;
    // The data type is chosen by text matching; any text that matches none of these keeps numbers.
    if (dataType.equalsText("string") || dataType.equalsText("str") || dataType.equalsText("1"))
        dtype = CAudioParamFormat::kStrings;
    else if (dataType.equalsText("raw"))
        dtype = CAudioParamFormat::kRaw;
    // String and raw values are single item indexes, so they allow only element size 1, the same
    // rule CAudioParamFormat::isValidShape applies.
    if (dtype != CAudioParamFormat::kNumbers && esize > 1)
        return raiseError(
            fullName,
            "@qorstr_CAudioParamDef_init_ElementSizeStr Invalid element size %1 for non-float data "
            "specified.",
            CString::fromInt(esize));

    m_info.format.esize = esize;
    m_info.format.dtype = dtype;
    m_info.format.isSingleGroup = getAttrBool("is-single-group");
    m_info.format.isSingleElement = getAttrBool("is-single-element");
    m_info.format.infoSerial = 0;
    m_info.isPersistent = getAttrBool("is-persistent");
    // Persistent takes precedence over storable, and either one forces global. So is-persistent
    // always yields a global, non-storable info, whatever the other two flags say.
    m_info.isStorable = m_info.isPersistent ? false : getAttrBool("is-storable");
    m_info.isGlobal = (m_info.isPersistent || m_info.isStorable) ? true : getAttrBool("is-global");
    m_info.isDiscrete = getAttrBool("is-discrete");
    m_info.isUndoDisabled = getAttrBool("is-undo-disabled");

    m_info.visualName = getAttrString("visual-name");
    m_info.name = getAttrString("name");
    m_info.registryName = getAttrString("param-registry");

    // The names are rebuilt from scratch, one per component: "converter", then "converter2" up to
    // "converter<esize>". Example: esize 3 reads converter, converter2 and converter3.
    m_info.converterNames.clearOwned();
    m_info.converterNames.append(getAttrString("converter"));
    for (int32_t k = 2; k <= esize; ++k) {
        CString attribute("converter");
        attribute.append(CString::fromInt(k));
        m_info.converterNames.append(getAttrString(attribute));
    }
    // The parsed converters are emptied, so that the call below builds them from the names just
    // collected.
    m_info.converters.setCount(0);

    if (CError* error = m_info.parseConverterNames()) return passError(error, fullName);
    if (CError* error = m_info.convertMinMaxValues(getAttrString("min-values"), getAttrString("max-values")))
        return passError(error, fullName);
    if (CError* error = m_info.parseDefValues(getAttrString("def-values"))) return passError(error, fullName);
    return nullptr;
}

} // namespace qor
