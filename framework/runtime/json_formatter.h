// One JSON object in memory with typed access to its members by name, parsing from and
// writing to UTF-16 text. Bus payloads are outside input: parse refuses text longer than
// kMaxJsonTextBytes or nested deeper than kMaxJsonDepth before any document is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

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

  // True when the text parsed and its root is an object. Malformed, too long or too deep text
  // leaves the previous document.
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

// True when the text (up to its first U+0000) nests objects and arrays no deeper than maxDepth.
bool jsonDepthWithin(const wchar_t* text, size_t maxDepth);

}  // namespace Norvel
