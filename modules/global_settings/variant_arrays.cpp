#include "variant_arrays.h"

#include <cstdio>
#include <utility>

namespace GlobeSetCom {
namespace {

std::string describe(HRESULT code) {
  char text[32];
  std::snprintf(text, sizeof text, "COM error 0x%08lX", static_cast<unsigned long>(code));
  return text;
}

}  // namespace

ComError::ComError(HRESULT code) : std::runtime_error(describe(code)), code_(code) {}

void raise(HRESULT code) { throw ComError(code); }

void VariantList::appendBstr(const std::wstring& text) {
  Norvel::UniqueVariant item;
  BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (value == nullptr) raise(E_OUTOFMEMORY);
  V_VT(item.addressOf()) = VT_BSTR;
  V_BSTR(item.addressOf()) = value;
  items_.push_back(std::move(item));
}

void VariantList::appendUi4(ULONG value) {
  Norvel::UniqueVariant item;
  V_VT(item.addressOf()) = VT_UI4;
  V_UI4(item.addressOf()) = value;
  items_.push_back(std::move(item));
}

void VariantList::appendI4(LONG value) {
  Norvel::UniqueVariant item;
  V_VT(item.addressOf()) = VT_I4;
  V_I4(item.addressOf()) = value;
  items_.push_back(std::move(item));
}

void VariantList::appendI2(SHORT value) {
  Norvel::UniqueVariant item;
  V_VT(item.addressOf()) = VT_I2;
  V_I2(item.addressOf()) = value;
  items_.push_back(std::move(item));
}

void VariantList::appendBool(bool value) {
  Norvel::UniqueVariant item;
  V_VT(item.addressOf()) = VT_BOOL;
  V_BOOL(item.addressOf()) = value ? VARIANT_TRUE : VARIANT_FALSE;
  items_.push_back(std::move(item));
}

void VariantList::appendTo(VARIANT* target) {
  if (target == nullptr) raise(E_POINTER);
  std::vector<Norvel::UniqueVariant> all;
  if (V_VT(target) == (VT_ARRAY | VT_VARIANT) && V_ARRAY(target) != nullptr) {
    VariantArray before(*target);
    for (LONG i = before.lower(); i <= before.upper(); ++i) all.push_back(before.element(i, VT_EMPTY));
  }
  for (auto& item : items_) all.push_back(std::move(item));
  items_.clear();
  Norvel::UniqueVariant result;
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(all.size()));
  if (array == nullptr) raise(E_OUTOFMEMORY);
  V_VT(result.addressOf()) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(result.addressOf()) = array;  // owned by `result` from here on
  for (LONG i = 0; i < static_cast<LONG>(all.size()); ++i) check(SafeArrayPutElement(array, &i, all[i].addressOf()));
  // What the target held goes with `previous`; the target takes the new array.
  Norvel::UniqueVariant previous;
  *previous.addressOf() = *target;
  *target = *result.addressOf();
  VariantInit(result.addressOf());
}

VariantArray::VariantArray(const VARIANT& holder) {
  const VARIANT* value = &holder;
  if (V_VT(value) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(value) != nullptr) value = V_VARIANTREF(value);
  VARTYPE type = V_VT(value);
  if ((type & VT_ARRAY) == 0) raise(E_INVALIDARG);
  array_ = (type & VT_BYREF) ? (V_ARRAYREF(value) != nullptr ? *V_ARRAYREF(value) : nullptr) : V_ARRAY(value);
  // Arrays of VARIANT only, one dimension.
  if (static_cast<VARTYPE>(type & VT_TYPEMASK) != VT_VARIANT || array_ == nullptr || SafeArrayGetDim(array_) != 1) {
    raise(E_INVALIDARG);
  }
}

LONG VariantArray::lower() const {
  LONG bound = 0;
  check(SafeArrayGetLBound(array_, 1, &bound));
  return bound;
}

LONG VariantArray::upper() const {
  LONG bound = 0;
  check(SafeArrayGetUBound(array_, 1, &bound));
  return bound;
}

Norvel::UniqueVariant VariantArray::element(LONG index, VARTYPE type) const {
  if (index < lower() || index > upper()) raise(E_INVALIDARG);
  Norvel::UniqueVariant item;
  check(SafeArrayGetElement(array_, &index, item.addressOf()));
  if (type == VT_EMPTY) return item;
  return converted(item.get(), type);
}

Norvel::UniqueVariant converted(const VARIANT& value, VARTYPE type) {
  Norvel::UniqueVariant result;
  check(VariantChangeType(result.addressOf(), const_cast<VARIANT*>(&value), 0, type));
  return result;
}

std::wstring textOf(const VARIANT& value) {
  Norvel::UniqueVariant text = converted(value, VT_BSTR);
  BSTR bstr = V_BSTR(&text.get());
  return bstr != nullptr ? std::wstring(bstr, SysStringLen(bstr)) : std::wstring();
}

}  // namespace GlobeSetCom
