// Conversions between UTF-16 JSON documents and the records of the modules: member readers of
// texts, numbers, flags and records, the map reader of records, and the writers, compact or
// pretty. The map forms of plain values, the list-of-texts member reader and the report hook
// are in runtime/json2cpp_maps.h.
//
// A record type T takes part by a specialisation of Json2CppUtils::Record<T> with
//   static void read(const Value& value, T& record);                 member by member
//   static void write(const T& record, Value& object, Allocator&);   into an empty object
// Its members are then read with fromJsonMember like the plain fields, a vector of records
// from an array, a map of records from an object.
//
// What a reader cannot use it reports through the process-wide hook ("can't find %s property",
// "wrong type of %s property", "can't extract map from not an object"); while no hook is set
// (the default) the reports are dropped. No reader lets a RapidJSON assertion out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/json2cpp_maps.h"
#include "runtime/json_formatter.h"

namespace Norvel {
namespace Json2CppUtils {

using Value = JSONFormatter::Value;
using Document = JSONFormatter::Document;
using Allocator = Document::AllocatorType;

// The member `name` of `object`; null, reported as missing (unless logAbsent is false), when
// there is none or `object` is not an object.
const Value* findMember(const Value& object, const wchar_t* name, bool logAbsent = true);
// Reports a member of the wrong type; false.
bool wrongType(const wchar_t* name);

// False, with a report, for a missing member or one of another type; the field then keeps its
// value. An integer must be a number without fraction in the signed 32-bit range.
bool fromJsonMember(const Value& object, const wchar_t* name, std::wstring& field);
bool fromJsonMember(const Value& object, const wchar_t* name, int32_t& field);
bool fromJsonMember(const Value& object, const wchar_t* name, bool& field);

template <typename T>
struct Record;

template <typename T, typename = void>
struct IsRecord : std::false_type {};
template <typename T>
struct IsRecord<T, std::void_t<decltype(&Record<T>::read)>> : std::true_type {};

// A record member: found, it is read member by member (a value that is no object has every
// member missing) and the result is true.
template <typename T, std::enable_if_t<IsRecord<T>::value, int> = 0>
bool fromJsonMember(const Value& object, const wchar_t* name, T& field) {
  const Value* value = findMember(object, name);
  if (value == nullptr) return false;
  Record<T>::read(*value, field);
  return true;
}

// An array of records: every element is read and appended, whatever it holds.
template <typename T, std::enable_if_t<IsRecord<T>::value, int> = 0>
bool fromJsonMember(const Value& object, const wchar_t* name, std::vector<T>& field) {
  const Value* value = findMember(object, name);
  if (value == nullptr) return false;
  if (!value->IsArray()) return wrongType(name);
  for (const auto& element : value->GetArray()) {
    T record{};
    Record<T>::read(element, record);
    field.push_back(std::move(record));
  }
  return true;
}

// A map of records: false, reported, when `root` is not an object; else every member in document
// order (a later one of the same name replaces the earlier entry), whatever its value holds.
bool reportNotAnObject();

template <typename T, std::enable_if_t<IsRecord<T>::value, int> = 0>
bool fromJson(const Value& root, std::map<std::wstring, T>& out) {
  if (!root.IsObject()) return reportNotAnObject();
  for (auto member = root.MemberBegin(); member != root.MemberEnd(); ++member) {
    T record{};
    Record<T>::read(member->value, record);
    out[std::wstring(member->name.GetString(), member->name.GetStringLength())] = std::move(record);
  }
  return true;
}

// Writers: `out` becomes the JSON form (members in the record's order, map entries in map
// order).
Value toJsonValue(const std::wstring& text, Allocator& allocator);
void toJson(const std::map<std::wstring, bool>& map, Value& out, Allocator& allocator);
void toJson(const std::map<std::wstring, std::wstring>& map, Value& out, Allocator& allocator);
void toJson(const std::vector<std::map<std::wstring, std::wstring>>& list, Value& out, Allocator& allocator);

template <typename T, std::enable_if_t<IsRecord<T>::value, int> = 0>
void toJson(const T& record, Value& out, Allocator& allocator) {
  out.SetObject();
  Record<T>::write(record, out, allocator);
}

template <typename T, std::enable_if_t<IsRecord<T>::value, int> = 0>
void toJson(const std::vector<T>& list, Value& out, Allocator& allocator) {
  out.SetArray();
  for (const auto& record : list) {
    Value element;
    toJson(record, element, allocator);
    out.PushBack(element, allocator);
  }
}

template <typename T, std::enable_if_t<IsRecord<T>::value, int> = 0>
void toJson(const std::map<std::wstring, T>& map, Value& out, Allocator& allocator) {
  out.SetObject();
  for (const auto& [key, record] : map) {
    Value element;
    toJson(record, element, allocator);
    Value name = toJsonValue(key, allocator);
    out.AddMember(name, element, allocator);
  }
}

// Adds `name` (copied) with `value` at the end of `object`.
void addMember(Value& object, const wchar_t* name, Value&& value, Allocator& allocator);

// The text of `root`: compact (the framework's compact text, runtime/json_formatter.h: a double
// that is not finite is written as null), or pretty (every member and element on a line of its
// own, indented by four spaces per level, ": " between a key and its value; a double that is not
// finite cannot be written). False when it cannot be written.
bool writeCompact(const Value& root, std::wstring& text);
bool writePretty(const Value& root, std::wstring& text);

}  // namespace Json2CppUtils
}  // namespace Norvel
