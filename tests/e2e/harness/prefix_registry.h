// Values of the Wine prefix's HKEY_LOCAL_MACHINE (64-bit view) set for one end-to-end case and
// put back when the case ends, whatever happens: a host child process reads the real
// registry of the prefix, not a sandbox of the test's own.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norvel_test/saved_registry_key.h"

namespace E2E {

// One registry step of a case, below HKEY_LOCAL_MACHINE. Texts may carry the case's
// placeholders ("{stand-in}" and the like, see host_case.h).
struct RegValue {
  enum class Kind { Text, Dword, Absent, Key, ProtectedText, ProtectedDword, AbsentKey, BinaryDword, ExpandText };
  Kind kind = Kind::Text;
  std::wstring key;
  std::wstring name;
  std::wstring textValue;
  DWORD numberValue = 0;

  static RegValue text(std::wstring key, std::wstring name, std::wstring value) {
    return {Kind::Text, std::move(key), std::move(name), std::move(value)};
  }
  // A REG_EXPAND_SZ (the text as it is, nothing expanded).
  static RegValue expandText(std::wstring key, std::wstring name, std::wstring value) {
    return {Kind::ExpandText, std::move(key), std::move(name), std::move(value)};
  }
  static RegValue number(std::wstring key, std::wstring name, DWORD value) {
    return {Kind::Dword, std::move(key), std::move(name), L"", value};
  }
  // A 32-bit number stored as 4 bytes of REG_BINARY (how the suite's counters are kept).
  static RegValue binaryNumber(std::wstring key, std::wstring name, DWORD value) {
    return {Kind::BinaryDword, std::move(key), std::move(name), L"", value};
  }
  static RegValue absent(std::wstring key, std::wstring name) { return {Kind::Absent, std::move(key), std::move(name)}; }
  static RegValue keyOnly(std::wstring key) { return {Kind::Key, std::move(key)}; }
  // The key with everything below it removed for the case (and put back afterwards).
  static RegValue absentKey(std::wstring key) { return {Kind::AbsentKey, std::move(key)}; }
  // Written as the suite stores its credentials: a protected string (the framework's writer).
  static RegValue protectedText(std::wstring key, std::wstring name, std::wstring value) {
    return {Kind::ProtectedText, std::move(key), std::move(name), std::move(value)};
  }
  // A protected DWORD (the machine's logging mechanism, for example).
  static RegValue protectedNumber(std::wstring key, std::wstring name, DWORD value) {
    return {Kind::ProtectedDword, std::move(key), std::move(name), L"", value};
  }
};

class PrefixRegistry {
 public:
  PrefixRegistry() = default;
  // Every value it changed gets its old type and bytes back (or goes again), the last change
  // first; then, the last one first, every key it made goes with what is below it and every
  // key it removed comes back as it was.
  ~PrefixRegistry();
  PrefixRegistry(const PrefixRegistry&) = delete;
  PrefixRegistry& operator=(const PrefixRegistry&) = delete;

  // False with the reason in *error.
  bool apply(const RegValue& value, std::wstring* error);

  static std::optional<std::wstring> readText(const std::wstring& key, const std::wstring& name);
  static std::optional<DWORD> readNumber(const std::wstring& key, const std::wstring& name);
  // A REG_MULTI_SZ value's entries, in order (empty when missing or of another type).
  static std::vector<std::wstring> readList(const std::wstring& key, const std::wstring& name);
  static std::optional<DWORD> readProtectedNumber(const std::wstring& key, const std::wstring& name);
  static std::optional<std::wstring> readProtectedText(const std::wstring& key, const std::wstring& name);

 private:
  struct Saved {
    std::wstring key;
    std::wstring name;
    bool existed = false;
    DWORD type = 0;
    std::vector<BYTE> data;
  };
  void remember(const std::wstring& key, const std::wstring& name);
  bool makeKey(const std::wstring& key, std::wstring* error);
  bool removeKey(const std::wstring& key, std::wstring* error);

  // Keys made (removed again at the end) and keys removed (put back), in the order of the
  // steps; unwound the last one first, after the values are put back.
  std::vector<std::unique_ptr<NorvelTest::SavedRegistryKey>> keys_;
  std::vector<Saved> saved_;
};

}  // namespace E2E
