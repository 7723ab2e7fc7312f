// JSON-to-record converters for the deliverables that read bus payloads into maps: the member
// reader for a list of strings, the map forms, and the hook their reports go through. (The
// scalar member readers, which always write their records, are in runtime/json2cpp_utils.h.)
#pragma once

#include <map>
#include <string>
#include <vector>

#include "runtime/json_formatter.h"

namespace Norvel {
namespace Json2CppUtils {

// Where the reports of the converters below go: one call per report, with the function that
// made it ("Json2CppUtils::fromJsonMember" or "Json2CppUtils::fromJson"), its format and the
// member name that format takes (empty when it takes none).
class LogHook {
 public:
  virtual ~LogHook() = default;
  virtual void report(const wchar_t* function, const wchar_t* format, const std::wstring& name) = 0;
};

// The process's hook; none is set at first, and then the reports are dropped.
void setLogHook(LogHook* hook);
LogHook* logHook();

// A hook that writes each report as a level-4 record of the source "Json2CppUtils".
LogHook& recordHook();

// An array of strings, element by element in order. A missing member: "can't find %s
// property"; another type, or an element that is not a string: "wrong type of %s property";
// false, and the field keeps its value.
bool fromJsonMember(const JSONFormatter::Value& object, const wchar_t* name, std::vector<std::wstring>& field);

// Maps from a root object: every member whose value has the map's value type becomes an entry
// added (an entry already there, as for the second of duplicate names, keeps its value); any
// other member is skipped after "failed to extract element %s from json"; true. A root that is
// not an object: "can't extract map from not an object", false.
bool fromJson(const JSONFormatter::Value& root, std::map<std::wstring, bool>& out);
bool fromJson(const JSONFormatter::Value& root, std::map<std::wstring, std::wstring>& out);
bool fromJson(const JSONFormatter::Value& root, std::map<std::wstring, std::vector<std::wstring>>& out);

}  // namespace Json2CppUtils
}  // namespace Norvel
