// Owners of COM resources: one interface pointer holder, BSTR and VARIANT owners, and the
// apartment of one thread for the length of a scope.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <new>
#include <string>
#include <utility>

namespace Norvel {

// An interface pointer that holds one reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference to `p`.
  explicit ComPtr(T* p) noexcept : p_(p) {
    if (p_ != nullptr) {
      p_->AddRef();
    }
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(other.detach()) {}
  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).swap(*this);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // For out parameters: the reference held is released first.
  T** put() noexcept {
    reset();
    return &p_;
  }
  void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

  // Takes over a reference the caller owns.
  void attach(T* p) noexcept {
    reset();
    p_ = p;
  }
  T* detach() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset() noexcept {
    if (p_ != nullptr) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  // QueryInterface for another interface of the same object.
  template <typename U>
  HRESULT as(REFIID iid, ComPtr<U>& out) const noexcept {
    if (p_ == nullptr) {
      out.reset();
      return E_POINTER;
    }
    return p_->QueryInterface(iid, out.putVoid());
  }

 private:
  T* p_ = nullptr;
};

// A BSTR owned by one holder (SysFreeString on reset).
class UniqueBstr {
 public:
  UniqueBstr() noexcept = default;
  explicit UniqueBstr(BSTR value) noexcept : value_(value) {}
  UniqueBstr(UniqueBstr&& other) noexcept : value_(other.release()) {}
  UniqueBstr& operator=(UniqueBstr&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  ~UniqueBstr() { reset(); }

  // A copy of `text` (embedded NULs kept); throws std::bad_alloc when out of memory.
  static UniqueBstr from(const std::wstring& text) {
    BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (value == nullptr) {
      throw std::bad_alloc();
    }
    return UniqueBstr(value);
  }

  BSTR get() const noexcept { return value_; }
  BSTR* put() noexcept {
    reset();
    return &value_;
  }
  BSTR release() noexcept {
    BSTR value = value_;
    value_ = nullptr;
    return value;
  }
  void reset(BSTR value = nullptr) noexcept {
    BSTR old = value_;
    value_ = value;
    if (old != nullptr) {
      SysFreeString(old);
    }
  }
  explicit operator bool() const noexcept { return value_ != nullptr; }
  // The text, empty for a null BSTR.
  std::wstring str() const {
    return value_ == nullptr ? std::wstring() : std::wstring(value_, SysStringLen(value_));
  }

 private:
  BSTR value_ = nullptr;
};

// A VARIANT cleared on reset and at the end of its scope.
class UniqueVariant {
 public:
  UniqueVariant() noexcept { VariantInit(&value_); }
  UniqueVariant(UniqueVariant&& other) noexcept {
    value_ = other.value_;
    VariantInit(&other.value_);
  }
  UniqueVariant& operator=(UniqueVariant&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.value_;
      VariantInit(&other.value_);
    }
    return *this;
  }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;
  ~UniqueVariant() { reset(); }

  const VARIANT& get() const noexcept { return value_; }
  VARIANT* addressOf() noexcept { return &value_; }
  // For out parameters: what was held is cleared first.
  VARIANT* put() noexcept {
    reset();
    return &value_;
  }
  void reset() noexcept {
    VariantClear(&value_);
    VariantInit(&value_);
  }

 private:
  VARIANT value_;
};

// A task-memory array of task-memory strings, as list-returning COM-style calls hand them out:
// every string and the array itself are freed with the owner, unless released to a caller.
class UniqueCoTaskStringArray {
 public:
  UniqueCoTaskStringArray() noexcept = default;
  UniqueCoTaskStringArray(wchar_t** list, size_t count) noexcept : list_(list), count_(count) {}
  ~UniqueCoTaskStringArray() { reset(); }
  UniqueCoTaskStringArray(const UniqueCoTaskStringArray&) = delete;
  UniqueCoTaskStringArray& operator=(const UniqueCoTaskStringArray&) = delete;

  void reset(wchar_t** list = nullptr, size_t count = 0) noexcept {
    if (list_ != nullptr) {
      for (size_t i = 0; i < count_; ++i) CoTaskMemFree(list_[i]);
      CoTaskMemFree(list_);
    }
    list_ = list;
    count_ = count;
  }
  // Hands the array to a caller that frees it the same way.
  wchar_t** release() noexcept {
    wchar_t** list = list_;
    list_ = nullptr;
    count_ = 0;
    return list;
  }
  wchar_t** get() const noexcept { return list_; }
  size_t size() const noexcept { return count_; }
  const wchar_t* operator[](size_t i) const noexcept { return list_[i]; }

 private:
  wchar_t** list_ = nullptr;
  size_t count_ = 0;
};

// COM for the calling thread for the length of a scope; uninitialised only when this scope
// initialised it (S_OK or S_FALSE). A plug-in never sets process-wide COM security.
class ScopedCoInit {
 public:
  explicit ScopedCoInit(DWORD model = COINIT_MULTITHREADED) noexcept
      : hr_(CoInitializeEx(nullptr, model)) {}
  ~ScopedCoInit() {
    if (SUCCEEDED(hr_)) {
      CoUninitialize();
    }
  }
  ScopedCoInit(const ScopedCoInit&) = delete;
  ScopedCoInit& operator=(const ScopedCoInit&) = delete;
  // S_OK, S_FALSE, or the failure (RPC_E_CHANGED_MODE: another model is already in use).
  HRESULT result() const noexcept { return hr_; }
  bool succeeded() const noexcept { return SUCCEEDED(hr_); }

 private:
  HRESULT hr_;
};

}  // namespace Norvel
