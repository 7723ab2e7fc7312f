// The COM side of the setting adaptors: one-dimensional arrays of VARIANT (lower bound 0) in a
// VARIANT, built element by element and read back by index, and the COM errors that SAFEARRAY
// and VARIANT failures raise.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "base/logging.h"

namespace GlobeSetCom {

// A failed SAFEARRAY, VARIANT or BSTR call, raised as an exception.
class ComError : public std::runtime_error {
 public:
  explicit ComError(HRESULT code);
  HRESULT code() const { return code_; }

 private:
  HRESULT code_;
};

[[noreturn]] void raise(HRESULT code);
inline void check(HRESULT code) {
  if (FAILED(code)) raise(code);
}

// Elements appended one by one, then stored as a VARIANT holding the array.
class VariantList {
 public:
  void appendBstr(const std::wstring& text);
  void appendUi4(ULONG value);
  void appendI4(LONG value);
  void appendI2(SHORT value);
  void appendBool(bool value);
  size_t size() const { return items_.size(); }
  // `target` then holds VT_ARRAY | VT_VARIANT: the elements of the array it held before (when it
  // held one), followed by these.
  void appendTo(VARIANT* target);

 private:
  std::vector<Norvel::UniqueVariant> items_;
};

// An array of VARIANT held by a VARIANT (directly or by reference); E_INVALIDARG when it holds
// none.
class VariantArray {
 public:
  explicit VariantArray(const VARIANT& holder);
  LONG lower() const;
  LONG upper() const;
  // A copy of element `index`, converted to `type` (VT_EMPTY: as it is).
  Norvel::UniqueVariant element(LONG index, VARTYPE type) const;

 private:
  SAFEARRAY* array_ = nullptr;
};

// Runs `body`; a COM error or any other exception is logged for `function` and gives `failure`.
template <typename Result, typename Body>
Result guarded(const wchar_t* function, Result failure, Body body) {
  try {
    return body();
  } catch (const ComError& error) {
    NV_LOG_ERROR(function, L"COM error 0x%08X", static_cast<unsigned>(error.code()));
  } catch (const std::exception& error) {
    NV_LOG_ERROR(function, L"exception: %hs", error.what());
  } catch (...) {
    NV_LOG_ERROR(function, L"unknown exception");
  }
  return failure;
}

// A copy of the value converted to `type`.
Norvel::UniqueVariant converted(const VARIANT& value, VARTYPE type);
std::wstring textOf(const VARIANT& value);

}  // namespace GlobeSetCom
