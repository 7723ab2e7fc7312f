// The protection providers that the suite's components registered, with their protection types
// and the problems each type reports: the information the category model rests on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

struct ProtProblem {
  int32_t problemId = 0;
  uint32_t severity = 0;  // 1 or 2 as the provider reports it
};

struct ProtProviderTypeInfo {
  std::wstring typeId;
  uint32_t perUserStatus = 0;  // non-zero: the problems depend on the user and come from the library
  std::map<int32_t, ProtProblem> problems;
};

struct ProtProviderInfo {
  std::wstring name;
  std::wstring libraryPath;  // "DllPath"
  GUID providerClass{};      // "CShimCLSID"
  std::map<std::wstring, ProtProviderTypeInfo> types;
};

// By provider name.
using ProtProviderMap = std::map<std::wstring, ProtProviderInfo>;
