#include "links/json_parser.h"

#include <cwchar>
#include <utility>

#include "links/json_value_ops.h"

namespace Norvel {

namespace {

using Value = JSONParser::Value;
using JsonValueOps::compactText;
using JsonValueOps::hasKey;

}  // namespace

JSONParser::JSONParser() : document_(std::make_shared<Document>()) {}

JSONParser::~JSONParser() = default;

bool JSONParser::parseInto(const wchar_t* text, Document& target) const {
  return JsonValueOps::parseText(text, target);
}

bool JSONParser::parse(const std::wstring& text) { return parse(text.c_str()); }

bool JSONParser::parse(const wchar_t* text) {
  auto parsed = std::make_shared<Document>();
  if (!parseInto(text, *parsed)) return false;
  document_ = std::move(parsed);
  return true;
}

bool JSONParser::parseFile(FILE* stream) {
  std::wstring text;
  return JsonValueOps::readUtf16File(stream, text) && parse(text.c_str());
}

std::wstring JSONParser::toString() const { return compactText(*document_); }

void JSONParser::writeFile(FILE* stream) const { JsonValueOps::writeUtf16File(stream, toString()); }

const Value* JSONParser::findMember(const wchar_t* name) const { return JsonValueOps::findMember(*document_, name); }

template <typename T, typename Is, typename Get>
bool JSONParser::getScalar(const wchar_t* name, T& out, Is is, Get get) const {
  return JsonValueOps::getScalar(*document_, name, out, is, get);
}

bool JSONParser::getBool(const std::wstring& name, bool& out) const { return getBool(name.c_str(), out); }
bool JSONParser::getBool(const wchar_t* name, bool& out) const {
  return getScalar(name, out, &Value::IsBool, &Value::GetBool);
}

bool JSONParser::getString(const std::wstring& name, std::wstring& out) const { return getString(name.c_str(), out); }
bool JSONParser::getString(const wchar_t* name, std::wstring& out) const {
  return JsonValueOps::getString(*document_, name, out);
}

bool JSONParser::getInt32(const std::wstring& name, int32_t& out) const { return getInt32(name.c_str(), out); }
bool JSONParser::getInt32(const wchar_t* name, int32_t& out) const {
  return getScalar(name, out, &Value::IsInt, &Value::GetInt);
}

bool JSONParser::getInt64(const std::wstring& name, int64_t& out) const { return getInt64(name.c_str(), out); }
bool JSONParser::getInt64(const wchar_t* name, int64_t& out) const {
  return getScalar(name, out, &Value::IsInt64, &Value::GetInt64);
}

bool JSONParser::getUInt32(const std::wstring& name, uint32_t& out) const { return getUInt32(name.c_str(), out); }
bool JSONParser::getUInt32(const wchar_t* name, uint32_t& out) const {
  return getScalar(name, out, &Value::IsUint, &Value::GetUint);
}

bool JSONParser::getUInt64(const std::wstring& name, uint64_t& out) const { return getUInt64(name.c_str(), out); }
bool JSONParser::getUInt64(const wchar_t* name, uint64_t& out) const {
  return getScalar(name, out, &Value::IsUint64, &Value::GetUint64);
}

bool JSONParser::getDouble(const std::wstring& name, double& out) const { return getDouble(name.c_str(), out); }
bool JSONParser::getDouble(const wchar_t* name, double& out) const {
  return getScalar(name, out, &Value::IsDouble, &Value::GetDouble);
}

template <typename T, typename Fits, typename Get>
bool JSONParser::walkArray(const wchar_t* name, std::vector<T>& out, const wchar_t* key, Fits fits, Get get) const {
  const Value* array = findMember(name);
  return array != nullptr && JsonValueOps::walkArray(*array, out, key, fits, get);
}

bool JSONParser::getStringArray(const std::wstring& name, std::vector<std::wstring>& out,
                                const std::wstring& key) const {
  return getStringArray(name.c_str(), out, key.c_str());
}
bool JSONParser::getStringArray(const wchar_t* name, std::vector<std::wstring>& out, const wchar_t* key) const {
  const Value* array = findMember(name);
  return array != nullptr && JsonValueOps::walkStringArray(*array, out, key);
}

bool JSONParser::getInt32Array(const std::wstring& name, std::vector<int32_t>& out, const std::wstring& key) const {
  return getInt32Array(name.c_str(), out, key.c_str());
}
bool JSONParser::getInt32Array(const wchar_t* name, std::vector<int32_t>& out, const wchar_t* key) const {
  return walkArray(
      name, out, key, [](const Value& v) { return v.IsInt(); }, [](const Value& v) { return v.GetInt(); });
}

bool JSONParser::getObjectArray(const std::wstring& name, std::vector<std::wstring>& out) const {
  return getObjectArray(name.c_str(), out);
}
bool JSONParser::getObjectArray(const wchar_t* name, std::vector<std::wstring>& out) const {
  const Value* array = findMember(name);
  if (array == nullptr || !array->IsArray()) return false;
  // Each element is rebuilt as setString and setJson member by member would: names and string
  // values up to their first U+0000, other values whole, a repeated name under the replace
  // rule. The builder's index keeps that linear in the element's members. The rebuilt objects
  // refer to the strings of this document and copy the other values into a pool of their own.
  Document rebuilt;
  auto& allocator = rebuilt.GetAllocator();
  for (const Value& element : array->GetArray()) {
    if (!element.IsObject()) return false;
    Value object;
    JsonValueOps::IndexedObjectBuilder builder(object, allocator);
    for (const auto& member : element.GetObject()) {
      const wchar_t* memberName = member.name.GetString();
      Value key(rapidjson::StringRef(memberName, std::wcslen(memberName)));
      Value value;
      if (member.value.IsString()) {
        const wchar_t* text = member.value.GetString();
        value.SetString(rapidjson::StringRef(text, std::wcslen(text)));
      } else {
        value.CopyFrom(member.value, allocator);
      }
      builder.set(key, value);
    }
    out.push_back(compactText(object));
  }
  return true;
}

bool JSONParser::getValueText(const std::wstring& name, std::wstring& out) const {
  return getValueText(name.c_str(), out);
}
bool JSONParser::getValueText(const wchar_t* name, std::wstring& out) const {
  const Value* value = findMember(name);
  if (value == nullptr) return false;
  if (value->IsNull()) {
    out.clear();
  } else if (value->IsString()) {
    out.assign(value->GetString());
  } else {
    out = compactText(*value);
  }
  return true;
}

void JSONParser::setMember(const wchar_t* name, Value& value) {
  if (name == nullptr) return;
  auto& allocator = document_->GetAllocator();
  Value key(name, allocator);
  JsonValueOps::setMember(*document_, allocator, key, value);
}

JSONParser::Value* JSONParser::arrayMember(const wchar_t* name) {
  return JsonValueOps::arrayMember(*document_, document_->GetAllocator(), name);
}

void JSONParser::appendToArrayMember(const wchar_t* name, Value& value) {
  if (name == nullptr) return;
  // A member of the name that is not an array is left as it is, and so is the root.
  const Value* existing = findMember(name);
  if (existing != nullptr && !existing->IsArray()) return;
  Value* array = arrayMember(name);
  if (array != nullptr) array->PushBack(value, document_->GetAllocator());
}

template <typename T>
void JSONParser::setScalar(const wchar_t* name, T value) {
  Value member(value);
  setMember(name, member);
}

void JSONParser::setBool(const std::wstring& name, bool value) { setBool(name.c_str(), value); }
void JSONParser::setBool(const wchar_t* name, bool value) { setScalar(name, value); }

void JSONParser::setString(const std::wstring& name, const std::wstring& value) {
  setString(name.c_str(), value.c_str());
}
void JSONParser::setString(const std::wstring& name, const wchar_t* value) { setString(name.c_str(), value); }
void JSONParser::setString(const wchar_t* name, const std::wstring& value) { setString(name, value.c_str()); }
void JSONParser::setString(const wchar_t* name, const wchar_t* value) {
  if (name == nullptr || value == nullptr) return;
  Value text(value, document_->GetAllocator());
  setMember(name, text);
}

void JSONParser::setInt32(const std::wstring& name, int32_t value) { setInt32(name.c_str(), value); }
void JSONParser::setInt32(const wchar_t* name, int32_t value) { setScalar(name, value); }
void JSONParser::setInt64(const std::wstring& name, int64_t value) { setInt64(name.c_str(), value); }
void JSONParser::setInt64(const wchar_t* name, int64_t value) { setScalar(name, value); }
void JSONParser::setUInt32(const std::wstring& name, uint32_t value) { setUInt32(name.c_str(), value); }
void JSONParser::setUInt32(const wchar_t* name, uint32_t value) { setScalar(name, value); }
void JSONParser::setUInt64(const std::wstring& name, uint64_t value) { setUInt64(name.c_str(), value); }
void JSONParser::setUInt64(const wchar_t* name, uint64_t value) { setScalar(name, value); }
void JSONParser::setDouble(const std::wstring& name, double value) { setDouble(name.c_str(), value); }
void JSONParser::setDouble(const wchar_t* name, double value) { setScalar(name, value); }

void JSONParser::setInt32Array(const std::wstring& name, const std::vector<int32_t>& values) {
  setInt32Array(name.c_str(), values);
}
void JSONParser::setInt32Array(const wchar_t* name, const std::vector<int32_t>& values) {
  if (name == nullptr) return;
  Value array(rapidjson::kArrayType);
  for (int32_t value : values) array.PushBack(Value(value), document_->GetAllocator());
  setMember(name, array);
}

void JSONParser::setStringArray(const std::wstring& name, const std::vector<std::wstring>& values) {
  Value array(rapidjson::kArrayType);
  auto& allocator = document_->GetAllocator();
  for (const auto& text : values) array.PushBack(Value(text.c_str(), allocator), allocator);
  setMember(name.c_str(), array);
}
void JSONParser::setStringArray(const wchar_t* name, const std::vector<const wchar_t*>& values) {
  if (name == nullptr) return;
  Value array(rapidjson::kArrayType);
  auto& allocator = document_->GetAllocator();
  for (const wchar_t* text : values) {
    if (text != nullptr) array.PushBack(Value(text, allocator), allocator);
  }
  setMember(name, array);
}

void JSONParser::appendString(const std::wstring& name, const std::wstring& value, const std::wstring& key) {
  appendString(name.c_str(), value.c_str(), key.c_str());
}
void JSONParser::appendString(const wchar_t* name, const wchar_t* value, const wchar_t* key) {
  if (name == nullptr || value == nullptr) return;
  auto& allocator = document_->GetAllocator();
  Value element(value, allocator);
  if (hasKey(key)) {
    Value object(rapidjson::kObjectType);
    object.AddMember(Value(key, allocator), element, allocator);
    element = object;
  }
  appendToArrayMember(name, element);
}

void JSONParser::setJson(const std::wstring& name, const std::wstring& text) { setJson(name.c_str(), text.c_str()); }
void JSONParser::setJson(const wchar_t* name, const wchar_t* text) {
  if (name == nullptr) return;
  // Parsed with the document's own pool, so the value moves in without a copy.
  Document parsed(&document_->GetAllocator());
  if (!parseInto(text, parsed)) return;
  setMember(name, parsed);
}

void JSONParser::appendJson(const std::wstring& name, const std::wstring& text) {
  appendJson(name.c_str(), text.c_str());
}
void JSONParser::appendJson(const wchar_t* name, const wchar_t* text) {
  if (name == nullptr) return;
  Document parsed(&document_->GetAllocator());
  if (!parseInto(text, parsed)) return;
  appendToArrayMember(name, parsed);
}

void JSONParser::clear() {
  if (document_->IsObject()) document_->RemoveAllMembers();
}

bool JSONParser::isEmpty() const { return !(document_->IsObject() && document_->MemberCount() > 0); }

}  // namespace Norvel
