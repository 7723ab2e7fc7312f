#include "runtime/json2cpp_maps.h"

#include <atomic>

#include "base/logging.h"

namespace Norvel {
namespace Json2CppUtils {
namespace {

using WValue = JSONFormatter::Value;

constexpr wchar_t kMemberFunction[] = L"Json2CppUtils::fromJsonMember";
constexpr wchar_t kMapFunction[] = L"Json2CppUtils::fromJson";

std::atomic<LogHook*> g_hook{nullptr};

void report(const wchar_t* function, const wchar_t* format, const std::wstring& name = std::wstring()) {
  if (LogHook* hook = g_hook.load()) hook->report(function, format, name);
}

class RecordHook : public LogHook {
 public:
  void report(const wchar_t* function, const wchar_t* format, const std::wstring& name) override {
    if (!isLogLevelEnabled(ETWLogging::LevelError)) return;
    if (name.empty()) {
      writeLog(ETWLogging::LevelError, L"Json2CppUtils", function, __LINE__, L"%s", format);
    } else {
      writeLog(ETWLogging::LevelError, L"Json2CppUtils", function, __LINE__, format, name.c_str());
    }
  }
};

bool isStringArray(const WValue& value) {
  if (!value.IsArray()) return false;
  for (const auto& element : value.GetArray()) {
    if (!element.IsString()) return false;
  }
  return true;
}

std::vector<std::wstring> stringsOf(const WValue& array) {
  std::vector<std::wstring> strings;
  strings.reserve(array.Size());
  for (const auto& element : array.GetArray()) strings.emplace_back(element.GetString(), element.GetStringLength());
  return strings;
}

bool convert(const WValue& value, bool& out) {
  if (!value.IsBool()) return false;
  out = value.GetBool();
  return true;
}

bool convert(const WValue& value, std::wstring& out) {
  if (!value.IsString()) return false;
  out.assign(value.GetString(), value.GetStringLength());
  return true;
}

bool convert(const WValue& value, std::vector<std::wstring>& out) {
  if (!isStringArray(value)) return false;
  out = stringsOf(value);
  return true;
}

template <typename T>
bool mapFrom(const WValue& root, std::map<std::wstring, T>& out) {
  if (!root.IsObject()) {
    report(kMapFunction, L"can't extract map from not an object");
    return false;
  }
  // (GetObject is a macro of the Windows headers.)
  for (auto member = root.MemberBegin(); member != root.MemberEnd(); ++member) {
    std::wstring name(member->name.GetString(), member->name.GetStringLength());
    T value{};
    if (!convert(member->value, value)) {
      report(kMapFunction, L"failed to extract element %s from json", name);
      continue;
    }
    out.emplace(std::move(name), std::move(value));
  }
  return true;
}

}  // namespace

void setLogHook(LogHook* hook) { g_hook.store(hook); }

LogHook* logHook() { return g_hook.load(); }

LogHook& recordHook() {
  static RecordHook hook;
  return hook;
}

bool fromJsonMember(const WValue& object, const wchar_t* name, std::vector<std::wstring>& field) {
  const std::wstring memberName = name != nullptr ? name : L"";
  auto found = object.IsObject() ? object.FindMember(memberName.c_str()) : WValue::ConstMemberIterator();
  if (!object.IsObject() || found == object.MemberEnd()) {
    report(kMemberFunction, L"can't find %s property", memberName);
    return false;
  }
  if (!isStringArray(found->value)) {
    report(kMemberFunction, L"wrong type of %s property", memberName);
    return false;
  }
  field = stringsOf(found->value);
  return true;
}

bool fromJson(const WValue& root, std::map<std::wstring, bool>& out) { return mapFrom(root, out); }

bool fromJson(const WValue& root, std::map<std::wstring, std::wstring>& out) { return mapFrom(root, out); }

bool fromJson(const WValue& root, std::map<std::wstring, std::vector<std::wstring>>& out) {
  return mapFrom(root, out);
}

}  // namespace Json2CppUtils
}  // namespace Norvel
