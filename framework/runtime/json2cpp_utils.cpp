#include "runtime/json2cpp_utils.h"

#include "base/logging.h"

// The library's iterators derive from std::iterator, deprecated in C++17.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "rapidjson/prettywriter.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#pragma GCC diagnostic pop

namespace Norvel {
namespace Json2CppUtils {
namespace {

const wchar_t kMemberReader[] = L"Json2CppUtils::fromJsonMember";
const wchar_t kMapReader[] = L"Json2CppUtils::fromJson";

void report(const wchar_t* function, const wchar_t* format, const wchar_t* name) {
  LogHook* current = logHook();
  if (current != nullptr) current->report(function, format, name != nullptr ? name : L"");
}

using Encoding = rapidjson::UTF16<wchar_t>;
using Buffer = rapidjson::GenericStringBuffer<Encoding>;

template <typename Writer>
bool writeWith(const Value& root, std::wstring& text) {
  try {
    Buffer buffer;
    Writer writer(buffer);
    if (!root.Accept(writer)) return false;
    text.assign(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t));
    return true;
  } catch (const JsonAssertionFailure&) {
    return false;
  }
}

}  // namespace

const Value* findMember(const Value& object, const wchar_t* name, bool logAbsent) {
  if (name == nullptr || !object.IsObject()) {
    if (logAbsent) report(kMemberReader, L"can't find %s property", name);
    return nullptr;
  }
  auto found = object.FindMember(name);
  if (found == object.MemberEnd()) {
    if (logAbsent) report(kMemberReader, L"can't find %s property", name);
    return nullptr;
  }
  return &found->value;
}

bool wrongType(const wchar_t* name) {
  report(kMemberReader, L"wrong type of %s property", name);
  return false;
}

bool reportNotAnObject() {
  report(kMapReader, L"can't extract map from not an object", L"");
  return false;
}

bool fromJsonMember(const Value& object, const wchar_t* name, std::wstring& field) {
  const Value* value = findMember(object, name);
  if (value == nullptr) return false;
  if (!value->IsString()) return wrongType(name);
  field.assign(value->GetString(), value->GetStringLength());
  return true;
}

bool fromJsonMember(const Value& object, const wchar_t* name, int32_t& field) {
  const Value* value = findMember(object, name);
  if (value == nullptr) return false;
  if (!value->IsInt()) return wrongType(name);
  field = value->GetInt();
  return true;
}

bool fromJsonMember(const Value& object, const wchar_t* name, bool& field) {
  const Value* value = findMember(object, name);
  if (value == nullptr) return false;
  if (!value->IsBool()) return wrongType(name);
  field = value->IsTrue();
  return true;
}

Value toJsonValue(const std::wstring& text, Allocator& allocator) {
  return Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

void addMember(Value& object, const wchar_t* name, Value&& value, Allocator& allocator) {
  Value key(name, allocator);
  object.AddMember(key, value, allocator);
}

void toJson(const std::map<std::wstring, bool>& map, Value& out, Allocator& allocator) {
  out.SetObject();
  for (const auto& [key, flag] : map) {
    Value name = toJsonValue(key, allocator);
    out.AddMember(name, Value(flag), allocator);
  }
}

void toJson(const std::map<std::wstring, std::wstring>& map, Value& out, Allocator& allocator) {
  out.SetObject();
  for (const auto& [key, text] : map) {
    Value name = toJsonValue(key, allocator);
    out.AddMember(name, toJsonValue(text, allocator), allocator);
  }
}

void toJson(const std::vector<std::map<std::wstring, std::wstring>>& list, Value& out, Allocator& allocator) {
  out.SetArray();
  for (const auto& map : list) {
    Value element;
    toJson(map, element, allocator);
    out.PushBack(element, allocator);
  }
}

bool writeCompact(const Value& root, std::wstring& text) { return writeCompactJson(root, text); }

bool writePretty(const Value& root, std::wstring& text) {
  return writeWith<rapidjson::PrettyWriter<Buffer, Encoding, Encoding>>(root, text);
}

}  // namespace Json2CppUtils
}  // namespace Norvel
