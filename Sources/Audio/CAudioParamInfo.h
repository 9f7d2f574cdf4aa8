// The static description of one audio parameter: the shape of its values, its behaviour flags, its
// names, one value converter per component with that component's range, the default rows and the data
// items that non-numeric defaults name. Definitions fill one from their attributes; parameter value
// objects hold a copy; the user interface side reads the copy sent to it as the info record.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamFormat.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace qor {

class CAudioParamConverter;
class CError;
class CInputStream;
class COutputStream;

// One default row: `count` doubles, element-major. Up to 16 doubles live inside the row; a longer row
// uses one heap block of exactly its size.
class CAudioParamDefaultRow : public CCheckedObject {
public:
    static constexpr int32_t kInlineValues = 16;

    CAudioParamDefaultRow() = default;
    CAudioParamDefaultRow(const CAudioParamDefaultRow& other);
    CAudioParamDefaultRow& operator=(const CAudioParamDefaultRow& other);

    int32_t count() const { return m_values.count(); }
    const double* data() const { return m_values.data(); }
    double* data() { return m_values.data(); }
    double& operator[](int32_t index) { return m_values[index]; }
    double operator[](int32_t index) const { return m_values[index]; }
    // Sizes the row to n doubles, keeping the first ones; new doubles are 0.
    void setCount(int32_t n);

private:
    CArray<double, kInlineValues * sizeof(double)> m_values;
};

class CAudioParamInfo : public CCheckedObject {
public:
    // The range of every component of string and raw parameters: every item index lies in it.
    static constexpr double kItemRangeMax = 8388608.0;

    CAudioParamInfo() = default;
    ~CAudioParamInfo();
    // Copies are made by assign.
    CAudioParamInfo(const CAudioParamInfo& other) : CCheckedObject() { assign(other); }
    CAudioParamInfo& operator=(const CAudioParamInfo& other) { return assign(other); }

    // ---- Fields, in record order.
    bool defined = false;
    CAudioParamFormat format; // esize, dtype, is-single-group, is-single-element, info serial
    bool isGlobal = false;
    bool isStorable = false;
    bool isPersistent = false;
    bool isDiscrete = false;
    bool isUndoDisabled = false;
    CString visualName;
    CString name;
    CString registryName;
    CStringArray converterNames;                  // one object path per component
    CArray<CAudioParamConverter*> converters;     // resolved from converterNames; not owned
    CArray<double> maxValues;                     // per component: the value at normalised 1
    CArray<double> minValues;                     // per component: the value at normalised 0
    CPtrArray<CAudioParamDefaultRow> defaultRows; // row 0 first
    CAudioParamData items;                        // the items non-numeric default values name

    // ---- Component ranges.

    // The component's minimum and maximum; 0 for a component without a range.
    double minValue(int32_t component) const;
    double maxValue(int32_t component) const;
    // The component's converter, or null.
    CAudioParamConverter* converter(int32_t component) const;
    // The value clamped between the component's two range ends (whichever is larger); NaN becomes the
    // minimum. A component without a range leaves the value as it is, NaN giving 0.
    double clampValue(int32_t component, double value) const;

    // ---- Operations.

    // Copies every field: flags, format, texts, converter names (new strings), converter pointers,
    // ranges, default rows (new rows) and the data items (same indexes).
    CAudioParamInfo& assign(const CAudioParamInfo& other);

    // The info record: version 0 for an info that is not defined, else version 1 and the fields; the
    // rows of string and raw parameters follow copies of the items they name, renumbered 1, 2, 3 ...
    CError* save(COutputStream& stream) const;
    // Reads an info record. The defined flag is cleared first; the record is read into scratch and the
    // info takes it only when it was read completely, its converters resolved and its rows checked,
    // so a failed load leaves the other fields as they were and the info not defined. Counts and shapes
    // are checked against the bytes left before anything is allocated.
    CError* load(CInputStream& stream);

    // Resolves every converter name from the shared root object and appends the converters; fails on
    // an empty name or one that does not name a converter.
    CError* parseConverterNames();
    // The component ranges from the definition's texts (blank-separated values, one per component);
    // string and raw parameters take 0 to kItemRangeMax without reading the texts.
    CError* convertMinMaxValues(const CString& minText, const CString& maxText);
    // The default rows from the definition's text: ';' between rows, ',' between elements, a blank
    // between the components of an element when esize > 1.
    CError* parseDefValues(const CString& text);

private:
    // Deletes converter names, converters, ranges, rows and items.
    void clearContents();
};

} // namespace qor
