// One JSON object in memory with typed access to its members by name, parsing from and
// writing to UTF-16 text. Bus payloads, service answers, files and registry texts are outside
// input: every parse here refuses text longer than kMaxJsonTextBytes (before parsing), nesting
// deeper than kMaxJsonDepth (the parse stops at the first level too deep), and a \u escape that
// leaves a surrogate unpaired (a low one alone, or a high one not followed by a low one), and
// no RapidJSON assertion ends the process (see rapidjson_config.h).
//
// Outcomes of hostile text that are not refusals: raw code units are taken as they are (an
// unpaired surrogate written as such, not escaped, is kept; the text is not checked as UTF-16);
// \u0000 is a character of the string, which keeps its length; a number beyond the 64-bit
// integers is read as a double, and one beyond the doubles is refused; of duplicate member
// names a look-up finds the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#ifndef NORVEL_RAPIDJSON_CONFIG
#error "RapidJSON is used with the build's configuration only (runtime/rapidjson_config.h)"
#endif

// The library's iterators derive from std::iterator, deprecated in C++17.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "rapidjson/document.h"
#pragma GCC diagnostic pop

namespace Norvel {

// Largest JSON text parse accepts, in bytes of UTF-16 text.
constexpr size_t kMaxJsonTextBytes = 4 * 1024 * 1024;
// Deepest nesting of objects and arrays parse accepts (the root object is level 1).
constexpr size_t kMaxJsonDepth = 64;

class JSONFormatter {
 public:
  using Document = rapidjson::GenericDocument<rapidjson::UTF16<wchar_t>>;
  using Value = rapidjson::GenericValue<rapidjson::UTF16<wchar_t>>;

  JSONFormatter();
  JSONFormatter(const JSONFormatter& other);
  JSONFormatter& operator=(const JSONFormatter& other);
  virtual ~JSONFormatter();

  // True when the text (up to its first U+0000) parsed and its root is an object. Malformed,
  // too long or too deep text leaves the previous document.
  virtual bool parse(const std::wstring& text);
  virtual std::wstring toString() const;

  virtual bool getString(const std::wstring& name, std::wstring& out) const;
  virtual bool getBool(const std::wstring& name, bool& out) const;
  virtual bool getInt(const std::wstring& name, int32_t& out) const;
  virtual bool getUint(const std::wstring& name, uint32_t& out) const;
  virtual bool getInt64(const std::wstring& name, int64_t& out) const;
  virtual bool getUint64(const std::wstring& name, uint64_t& out) const;
  virtual bool getDouble(const std::wstring& name, double& out) const;
  // A missing member is true with out unchanged; elements are appended until one is not a string.
  virtual bool getStringArray(const std::wstring& name, std::list<std::wstring>& out) const;
  virtual bool getObject(const std::wstring& name, JSONFormatter& out) const;
  virtual bool getObjectArray(const std::wstring& name, std::list<JSONFormatter>& out) const;

  // Setters remove the first member of the name (the last member takes its place) and append
  // the new one at the end.
  virtual void setString(const std::wstring& name, const std::wstring& value);
  virtual void setBool(const std::wstring& name, bool value);
  virtual void setInt(const std::wstring& name, int32_t value);
  virtual void setUint(const std::wstring& name, uint32_t value);
  virtual void setInt64(const std::wstring& name, int64_t value);
  virtual void setUint64(const std::wstring& name, uint64_t value);
  virtual void setDouble(const std::wstring& name, double value);
  virtual void setStringArray(const std::wstring& name, const std::list<std::wstring>& values);
  virtual void appendString(const std::wstring& name, const std::wstring& value);
  virtual void setObject(const std::wstring& name, const JSONFormatter& value);
  virtual void setObjectArray(const std::wstring& name, const std::list<JSONFormatter>& values);
  virtual void appendObject(const std::wstring& name, const JSONFormatter& value);
  virtual void setMember(Value& name, Value& value);

 private:
  const Value* findMember(const std::wstring& name) const;
  Value* arrayToAppendTo(const std::wstring& name);
  Value nameValue(const std::wstring& name);
  void ensureObjectRoot();
  template <typename T>
  void setScalar(const std::wstring& name, T value);

  Document document_;
};

// Parses outside JSON text (up to its first U+0000; any root) into `document` under the same
// rules as JSONFormatter::parse: false for a parse error, for a text longer than
// kMaxJsonTextBytes (counting the whole string) or nested deeper than kMaxJsonDepth, and for an
// unpaired surrogate escape; `document` then keeps what it held. Its parse-error state is not
// kept up to date: the result is the answer.
bool parseJsonText(const std::wstring& text, JSONFormatter::Document& document);
// The same, with the reason of a failed parse for its record: RapidJSON's parse error code
// (rapidjson::ParseErrorCode); a text over the size or depth bound gives
// kParseErrorTermination, an unpaired surrogate escape kParseErrorStringUnicodeSurrogateInvalid;
// 0 after a parse without error.
bool parseJsonText(const std::wstring& text, JSONFormatter::Document& document, unsigned& errorCode);

// The compact text of a value (of any kind): the library's compact writer, except that a double
// that is not finite, which has no JSON form, is written as null. Every compact text of the
// deliverables is written here. False, with `text` unchanged, when the value cannot be written.
bool writeCompactJson(const JSONFormatter::Value& value, std::wstring& text);

}  // namespace Norvel
