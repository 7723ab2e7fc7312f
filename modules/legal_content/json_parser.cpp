/*
 * Keeps one JSON document and reads or changes it through the shared steps of JsonValueOps.
 * Getters look a member up by name and check its kind before they convert it. Setters build key
 * and value in the document's own allocator and hand them to setMember, which moves them in. Text
 * given as JSON is first parsed into a separate document, so that a bad text cannot damage the one
 * held here.
 */
#include "json_parser.h"

#include <utility>

namespace Norvel {
inline namespace legal_content_edition {

namespace ops = JsonValueOps;

JSONParser::JSONParser() = default;

JSONParser::~JSONParser() = default;

bool JSONParser::parse(const std::wstring& text) {
  // Parsing goes into a local document, and the swap happens after success. The swap exchanges the
  // allocators too, so the old tree is freed together with `parsed`.
  Document parsed;
  if (!ops::parseText(text.c_str(), parsed)) return false;
  document_.Swap(parsed);
  return true;
}

std::wstring JSONParser::toString() const { return ops::compactText(document_); }

void JSONParser::writeFile(FILE* stream) const { ops::writeUtf16File(stream, toString()); }

const JSONParser::Value* JSONParser::findMember(const std::wstring& name) const {
  return ops::findMember(document_, name.c_str());
}

bool JSONParser::getBool(const std::wstring& name, bool& out) const {
  return ops::getScalar(document_, name.c_str(), out, &Value::IsBool, &Value::GetBool);
}

bool JSONParser::getString(const std::wstring& name, std::wstring& out) const {
  return ops::getString(document_, name.c_str(), out);
}

// The kind check decides by value and notation: 5 passes as Int32 and UInt32, -1 fails the
// unsigned getters, 3000000000 fails Int32 but passes UInt32, and 5.0 passes getDouble alone.
bool JSONParser::getInt32(const std::wstring& name, int32_t& out) const {
  return ops::getScalar(document_, name.c_str(), out, &Value::IsInt, &Value::GetInt);
}

bool JSONParser::getInt64(const std::wstring& name, int64_t& out) const {
  return ops::getScalar(document_, name.c_str(), out, &Value::IsInt64, &Value::GetInt64);
}

bool JSONParser::getUInt32(const std::wstring& name, uint32_t& out) const {
  return ops::getScalar(document_, name.c_str(), out, &Value::IsUint, &Value::GetUint);
}

bool JSONParser::getUInt64(const std::wstring& name, uint64_t& out) const {
  return ops::getScalar(document_, name.c_str(), out, &Value::IsUint64, &Value::GetUint64);
}

bool JSONParser::getDouble(const std::wstring& name, double& out) const {
  return ops::getScalar(document_, name.c_str(), out, &Value::IsDouble, &Value::GetDouble);
}

bool JSONParser::getArrayText(const std::wstring& name, std::wstring& out) const {
  // findMember gives null for an absent name, so the null test must come before the kind test.
  const Value* value = findMember(name);
  if (value == nullptr || !value->IsArray()) return false;
  out = ops::compactText(*value);
  return true;
}

bool JSONParser::getObjectText(const std::wstring& name, std::wstring& out) const {
  const Value* value = findMember(name);
  if (value == nullptr || !value->IsObject()) return false;
  out = ops::compactText(*value);
  return true;
}

bool JSONParser::getRootStringArray(std::vector<std::wstring>& out, const std::wstring& key) const {
  return ops::walkStringArray(document_, out, key.c_str());
}

bool JSONParser::getStringArray(const std::wstring& name, std::vector<std::wstring>& out,
                                const std::wstring& key) const {
  const Value* array = findMember(name);
  return array != nullptr && ops::walkStringArray(*array, out, key.c_str());
}

namespace {
bool walkObjects(const JSONParser::Value& array, std::vector<std::wstring>& out) {
  // No key is passed: the elements themselves are tested and converted, not a member inside them.
  return ops::walkArray(
      array, out, nullptr, [](const JSONParser::Value& v) { return v.IsObject(); },
      [](const JSONParser::Value& v) { return ops::compactText(v); });
}
}  // namespace

bool JSONParser::getRootObjectArray(std::vector<std::wstring>& out) const { return walkObjects(document_, out); }

bool JSONParser::getObjectArray(const std::wstring& name, std::vector<std::wstring>& out) const {
  const Value* array = findMember(name);
  return array != nullptr && walkObjects(*array, out);
}

void JSONParser::setMember(Value& name, Value& value) {
  ops::setMember(document_, document_.GetAllocator(), name, value);
}

// The template is defined in this source file because its uses are all below. T selects the
// matching Value constructor, which fixes the stored number kind: setDouble with 5 stores a
// double, so getInt32 then refuses it.
template <typename T>
void JSONParser::setScalar(const std::wstring& name, T value) {
  Value key(name.c_str(), document_.GetAllocator());
  Value member(value);
  setMember(key, member);
}

void JSONParser::setBool(const std::wstring& name, bool value) { setScalar(name, value); }
void JSONParser::setInt32(const std::wstring& name, int32_t value) { setScalar(name, value); }
void JSONParser::setInt64(const std::wstring& name, int64_t value) { setScalar(name, value); }
void JSONParser::setUInt32(const std::wstring& name, uint32_t value) { setScalar(name, value); }
void JSONParser::setUInt64(const std::wstring& name, uint64_t value) { setScalar(name, value); }
void JSONParser::setDouble(const std::wstring& name, double value) { setScalar(name, value); }

void JSONParser::setString(const std::wstring& name, const std::wstring& value) {
  auto& allocator = document_.GetAllocator();
  Value key(name.c_str(), allocator);
  // The explicit length stores the whole value, embedded U+0000 included, whereas the name ends at
  // its first U+0000.
  Value text(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator);
  setMember(key, text);
}

bool JSONParser::parseCopy(const std::wstring& text, Value& out) {
  Document parsed;
  if (!ops::parseText(text.c_str(), parsed)) return false;
  // The nodes of `parsed` die with its allocator on return, so a deep copy into this document's
  // allocator is needed; a plain move would leave dangling pointers.
  out.CopyFrom(parsed, document_.GetAllocator());
  return true;
}

void JSONParser::setJson(const std::wstring& name, const std::wstring& text) {
  Value parsed;
  if (!parseCopy(text, parsed)) return;
  Value key(name.c_str(), document_.GetAllocator());
  setMember(key, parsed);
}

JSONParser::Value& JSONParser::rootArray() {
  // SetArray discards the former root: {"a":1} followed by appendStringToRoot("x") becomes ["x"],
  // and the call returns 1.
  if (!document_.IsArray()) document_.SetArray();
  return document_;
}

size_t JSONParser::appendStringToRoot(const std::wstring& value) {
  auto& allocator = document_.GetAllocator();
  Value& array = rootArray();
  array.PushBack(Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator), allocator);
  return array.Size();
}

size_t JSONParser::appendString(const std::wstring& name, const std::wstring& value, const std::wstring& key) {
  const Value* existing = findMember(name);
  // Tested before anything is built, so a member of another kind is left as it is.
  if (existing != nullptr && !existing->IsArray()) return 0;
  auto& allocator = document_.GetAllocator();
  Value element(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator);
  if (!key.empty()) {
    // With name "ids", value "a" and key "id", a new parser becomes {"ids":[{"id":"a"}]} and the
    // call returns 1; a second such call returns 2. Assigning `object` to `element` moves it,
    // leaving `object` null.
    Value object(rapidjson::kObjectType);
    object.AddMember(Value(key.c_str(), allocator), element, allocator);
    element = object;
  }
  Value* array = ops::arrayMember(document_, allocator, name.c_str());
  if (array == nullptr) return 0;
  array->PushBack(element, allocator);
  return array->Size();
}

void JSONParser::appendJsonToRoot(const std::wstring& text) {
  Value parsed;
  if (!parseCopy(text, parsed)) return;
  rootArray().PushBack(parsed, document_.GetAllocator());
}

void JSONParser::appendJson(const std::wstring& name, const std::wstring& text) {
  const Value* existing = findMember(name);
  if (existing != nullptr && !existing->IsArray()) return;
  Value parsed;
  // The text must parse before arrayMember runs, because that call adds the array when it is
  // missing; in the other order a bad text would leave an empty array behind.
  if (!parseCopy(text, parsed)) return;
  Value* array = ops::arrayMember(document_, document_.GetAllocator(), name.c_str());
  if (array != nullptr) array->PushBack(parsed, document_.GetAllocator());
}

void JSONParser::clear() {
  // RemoveAllMembers requires an object, hence the test.
  if (document_.IsObject()) document_.RemoveAllMembers();
}

// A root array counts as empty even when it has elements: after appendStringToRoot this still
// returns true.
bool JSONParser::isEmpty() const { return !(document_.IsObject() && document_.MemberCount() > 0); }

}  // namespace legal_content_edition
}  // namespace Norvel
