// The legal-content deliverable's edition of the JSON object model: the same reading and
// setting rules as the personalization edition (links/json_parser.h, whose steps it shares
// through links/json_value_ops.h), with the document held in the object, names passed as
// wide-string objects only, and operations over a root that is an array.
//
// The root is whatever the last successful parse produced (a new parser holds null). Getters of
// named members need an object root; setters first turn a root that is not an object into an
// empty object; the root-array operations turn a root that is not an array into an empty array.
// Every parsed text goes through the bounded parse (size, depth, unpaired surrogate escapes).
// A parser is used by one thread at a time.
//
// The class keeps the name every module of the suite knows; its symbols live in an inline
// namespace of their own, so that they never meet those of the other edition in one binary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "links/json_value_ops.h"

namespace Norvel {
inline namespace legal_content_edition {

class JSONParser {
 public:
  using Encoding = JsonValueOps::Encoding;
  using Document = JsonValueOps::Document;
  using Value = JsonValueOps::Value;

  JSONParser();
  virtual ~JSONParser();
  JSONParser(const JSONParser&) = delete;
  JSONParser& operator=(const JSONParser&) = delete;

  // True when the whole text is one JSON value (of any kind), which becomes the root; on
  // failure the previous root stays.
  virtual bool parse(const std::wstring& text);
  // Compact text; "null" for a new parser.
  virtual std::wstring toString() const;
  // FF FE, then the compact text as UTF-16LE, flushed. The stream stays open.
  virtual void writeFile(FILE* stream) const;

  virtual bool getBool(const std::wstring& name, bool& out) const;
  // The text up to its first U+0000.
  virtual bool getString(const std::wstring& name, std::wstring& out) const;
  // Numbers answer only for the kinds whose range holds them; getDouble only for numbers
  // written with a fraction or an exponent, too large for 64 bits, or set by setDouble.
  virtual bool getInt32(const std::wstring& name, int32_t& out) const;
  virtual bool getInt64(const std::wstring& name, int64_t& out) const;
  virtual bool getUInt32(const std::wstring& name, uint32_t& out) const;
  virtual bool getUInt64(const std::wstring& name, uint64_t& out) const;
  virtual bool getDouble(const std::wstring& name, double& out) const;
  // An array member as compact text.
  virtual bool getArrayText(const std::wstring& name, std::wstring& out) const;
  // Array walks append to `out` (never cleared) until an element does not fit, which gives
  // false; with a non-empty key each element must be an object whose member `key` is a string.
  virtual bool getRootStringArray(std::vector<std::wstring>& out, const std::wstring& key) const;
  virtual bool getStringArray(const std::wstring& name, std::vector<std::wstring>& out,
                              const std::wstring& key) const;
  // Each element must be an object; it is appended as its own compact text, members in stored
  // order (same-named members included).
  virtual bool getRootObjectArray(std::vector<std::wstring>& out) const;
  virtual bool getObjectArray(const std::wstring& name, std::vector<std::wstring>& out) const;
  // An object member as compact text.
  virtual bool getObjectText(const std::wstring& name, std::wstring& out) const;

  virtual void setBool(const std::wstring& name, bool value);
  virtual void setString(const std::wstring& name, const std::wstring& value);
  // The parsed text as the member; text that does not parse changes nothing.
  virtual void setJson(const std::wstring& name, const std::wstring& text);
  virtual void setInt32(const std::wstring& name, int32_t value);
  virtual void setInt64(const std::wstring& name, int64_t value);
  virtual void setUInt32(const std::wstring& name, uint32_t value);
  virtual void setUInt64(const std::wstring& name, uint64_t value);
  // A value that is not finite has no JSON form: it is written as null.
  virtual void setDouble(const std::wstring& name, double value);
  // Pushes a copy of the text onto the root array; the array's new element count.
  virtual size_t appendStringToRoot(const std::wstring& value);
  // Appends `value` (or {key: value} with a non-empty key) to the array member, adding an empty
  // array member at the end first when there is none; the array's new element count, 0 when a
  // member of that name is no array (it is left as it is).
  virtual size_t appendString(const std::wstring& name, const std::wstring& value, const std::wstring& key);
  // The parsed text pushed onto the root array; nothing when it does not parse.
  virtual void appendJsonToRoot(const std::wstring& text);
  // The parsed text appended to the array member, as appendString.
  virtual void appendJson(const std::wstring& name, const std::wstring& text);
  // An object root loses its members; any other root stays as it is.
  virtual void clear();
  // False only for an object root with at least one member.
  virtual bool isEmpty() const;

  // The replace-then-append step of every setter; `name` (a string value) and `value` are moved
  // into the document.
  void setMember(Value& name, Value& value);

 private:
  const Value* findMember(const std::wstring& name) const;
  template <typename T>
  void setScalar(const std::wstring& name, T value);
  // The text parsed into a document of its own, then copied into this document's pool.
  bool parseCopy(const std::wstring& text, Value& out);
  Value& rootArray();

  Document document_;
};

}  // namespace legal_content_edition
}  // namespace Norvel
