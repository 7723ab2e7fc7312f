#include "links/json_value_ops.h"

#include "runtime/json_formatter.h"

namespace Norvel {
namespace JsonValueOps {

std::wstring compactText(const Value& value) {
  std::wstring text;
  writeCompactJson(value, text);
  return text;
}

bool parseText(const wchar_t* text, Document& target) {
  return text != nullptr && parseJsonText(std::wstring(text), target);
}

void writeUtf16File(FILE* stream, const std::wstring& text) {
  if (stream == nullptr) return;
  std::string bytes("\xFF\xFE", 2);
  bytes.reserve(2 + 2 * text.size());
  for (wchar_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

bool readUtf16File(FILE* stream, std::wstring& text) {
  if (stream == nullptr) return false;
  // The mark, the longest text parse accepts, and one byte more to see that a file is longer.
  const size_t limit = 2 + kMaxJsonTextBytes + 1;
  std::string bytes;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), stream)) > 0) {
    bytes.append(chunk, got);
    if (bytes.size() > limit) return false;
  }
  size_t start = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                         static_cast<unsigned char>(bytes[1]) == 0xFE
                     ? 2
                     : 0;
  if ((bytes.size() - start) % 2 != 0) return false;
  text.clear();
  text.reserve((bytes.size() - start) / 2);
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return true;
}

const Value* findMember(const Value& root, const wchar_t* name) {
  if (name == nullptr || !root.IsObject()) return nullptr;
  auto found = root.FindMember(name);
  return found == root.MemberEnd() ? nullptr : &found->value;
}

bool getString(const Value& root, const wchar_t* name, std::wstring& out) {
  const Value* value = findMember(root, name);
  if (value == nullptr || !value->IsString()) return false;
  out.assign(value->GetString());
  return true;
}

bool walkStringArray(const Value& array, std::vector<std::wstring>& out, const wchar_t* key) {
  return walkArray(
      array, out, key, [](const Value& v) { return v.IsString(); },
      [](const Value& v) { return std::wstring(v.GetString()); });
}

void setMember(Value& root, Allocator& allocator, Value& name, Value& value) {
  if (!root.IsObject()) root.SetObject();
  auto found = root.FindMember(name);
  if (found != root.MemberEnd()) root.RemoveMember(found);
  root.AddMember(name, value, allocator);
}

IndexedObjectBuilder::IndexedObjectBuilder(Value& object, Allocator& allocator)
    : object_(object), allocator_(allocator) {
  object_.SetObject();
}

void IndexedObjectBuilder::set(Value& name, Value& value) {
  std::wstring key(name.GetString(), name.GetStringLength());
  auto found = positions_.find(key);
  if (found != positions_.end()) {
    // As RemoveMember does: the last member moves into the freed place.
    const rapidjson::SizeType freed = found->second;
    const rapidjson::SizeType last = object_.MemberCount() - 1;
    auto place = object_.MemberBegin() + freed;
    if (freed != last) {
      const Value& lastName = (object_.MemberBegin() + last)->name;
      positions_[std::wstring(lastName.GetString(), lastName.GetStringLength())] = freed;
    }
    object_.RemoveMember(place);
    positions_.erase(found);
  }
  object_.AddMember(name, value, allocator_);
  positions_.emplace(std::move(key), object_.MemberCount() - 1);
}

Value* arrayMember(Value& root, Allocator& allocator, const wchar_t* name) {
  if (!root.IsObject()) root.SetObject();
  auto found = root.FindMember(name);
  if (found == root.MemberEnd()) {
    root.AddMember(Value(name, allocator), Value(rapidjson::kArrayType), allocator);
    return &(root.MemberEnd() - 1)->value;
  }
  return found->value.IsArray() ? &found->value : nullptr;
}

}  // namespace JsonValueOps
}  // namespace Norvel
