// The steps both editions of the JSON parser take on a UTF-16 RapidJSON document: compact text,
// UTF-16LE files, member look-up by exact name, typed reads, array walks and the
// replace-then-append rule of setting a member. The personalization edition (links/json_parser.h)
// holds its document through shared ownership, the legal-content edition holds it directly; both
// pass their root and its allocator here.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "rapidjson/document.h"
#pragma GCC diagnostic pop

namespace Norvel {
namespace JsonValueOps {

using Encoding = rapidjson::UTF16<wchar_t>;
using Document = rapidjson::GenericDocument<Encoding>;
using Value = rapidjson::GenericValue<Encoding>;
using Allocator = Document::AllocatorType;

// The framework's compact text (runtime/json_formatter.h: a double that is not finite is
// written as null); empty when the value cannot be written.
std::wstring compactText(const Value& value);
// The bounded parse of every outside text (size, depth, unpaired surrogate escapes refused);
// a null text is refused too. `target` is left as it was on failure.
bool parseText(const wchar_t* text, Document& target);
// FF FE, then the text as UTF-16LE, flushed.
void writeUtf16File(FILE* stream, const std::wstring& text);
// The stream from its position to its end as UTF-16LE (a leading FF FE skipped); false for a
// text longer than any parse accepts or an odd byte count.
bool readUtf16File(FILE* stream, std::wstring& text);

inline bool hasKey(const wchar_t* key) { return key != nullptr && *key != L'\0'; }

// The first member of that exact name of an object root; null for a null name, a root that is no
// object or no such member.
const Value* findMember(const Value& root, const wchar_t* name);

// Stores the member's value when `is` holds for it.
template <typename T, typename Is, typename Get>
bool getScalar(const Value& root, const wchar_t* name, T& out, Is is, Get get) {
  const Value* value = findMember(root, name);
  if (value == nullptr || !(value->*is)()) return false;
  out = static_cast<T>((value->*get)());
  return true;
}

// The member's text up to its first U+0000.
bool getString(const Value& root, const wchar_t* name, std::wstring& out);

// Appends each element of the array (with a key: the element's member of that name) while it
// fits; the first that does not ends the walk with false.
template <typename T, typename Fits, typename Get>
bool walkArray(const Value& array, std::vector<T>& out, const wchar_t* key, Fits fits, Get get) {
  if (!array.IsArray()) return false;
  for (const Value& element : array.GetArray()) {
    const Value* item = &element;
    if (hasKey(key)) {
      if (!element.IsObject()) return false;
      auto member = element.FindMember(key);
      if (member == element.MemberEnd()) return false;
      item = &member->value;
    }
    if (!fits(*item)) return false;
    out.push_back(get(*item));
  }
  return true;
}

// String elements, or the string member `key` of object elements.
bool walkStringArray(const Value& array, std::vector<std::wstring>& out, const wchar_t* key);

// A root that is no object becomes an empty one; the first member named `name` is removed (the
// last member takes its place) and the new member is appended. `name` and `value` are moved in.
void setMember(Value& root, Allocator& allocator, Value& name, Value& value);

// Fills one object member by member under the rule of setMember (the first member of the name
// is removed, the last member taking its place, and the new one appended) in time linear in
// the members set: an index by name finds the member a name replaces, where setMember scans the
// object. Only the builder changes the object while it lives.
class IndexedObjectBuilder {
 public:
  // `object` becomes an empty object; its members and values are allocated from `allocator`.
  IndexedObjectBuilder(Value& object, Allocator& allocator);
  IndexedObjectBuilder(const IndexedObjectBuilder&) = delete;
  IndexedObjectBuilder& operator=(const IndexedObjectBuilder&) = delete;

  // `name` (a string) and `value` are moved in.
  void set(Value& name, Value& value);

 private:
  Value& object_;
  Allocator& allocator_;
  // Member name (all its code units) -> position in the object.
  std::unordered_map<std::wstring, rapidjson::SizeType> positions_;
};

// The array member `name` of the root (made an object first), appended as an empty array when
// there is none; null when a member of that name is no array.
Value* arrayMember(Value& root, Allocator& allocator, const wchar_t* name);

}  // namespace JsonValueOps
}  // namespace Norvel
