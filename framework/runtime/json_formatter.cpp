#include "runtime/json_formatter.h"

#include <cmath>
#include <cwchar>

#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace Norvel {
namespace {

using Encoding = rapidjson::UTF16<wchar_t>;
using Buffer = rapidjson::GenericStringBuffer<Encoding>;
using Document = JSONFormatter::Document;

constexpr size_t kMaxJsonTextChars = kMaxJsonTextBytes / sizeof(wchar_t);

// A \u escape that leaves a surrogate unpaired: the library's UTF-16 encoder would assert on it.
struct UnpairedSurrogate {};

// The document's UTF-16 as the parser's target: what a \u escape decodes to is encoded as the
// library does, except a lone surrogate (a low one alone, or the second of an inverted pair),
// which ends the parse. A high surrogate not followed by a low one is the library's own error.
struct PairedSurrogatesOnly : Encoding {
  template <typename OutputStream>
  static void Encode(OutputStream& os, unsigned codepoint) {
    if (codepoint >= 0xD800 && codepoint <= 0xDFFF) throw UnpairedSurrogate();
    Encoding::Encode(os, codepoint);
  }
};

}  // namespace
}  // namespace Norvel

// Text outside escapes is copied code unit by code unit, as between equal encodings.
template <>
struct rapidjson::Transcoder<rapidjson::UTF16<wchar_t>, Norvel::PairedSurrogatesOnly>
    : rapidjson::Transcoder<rapidjson::UTF16<wchar_t>, rapidjson::UTF16<wchar_t>> {};

namespace Norvel {
namespace {

// The parser's events, passed on to the document being built, with the nesting bound: an
// object or array one level deeper than kMaxJsonDepth ends the parse there.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(Document& document) : document_(document) {}
  bool Null() { return document_.Null(); }
  bool Bool(bool value) { return document_.Bool(value); }
  bool Int(int value) { return document_.Int(value); }
  bool Uint(unsigned value) { return document_.Uint(value); }
  bool Int64(int64_t value) { return document_.Int64(value); }
  bool Uint64(uint64_t value) { return document_.Uint64(value); }
  bool Double(double value) { return document_.Double(value); }
  bool RawNumber(const wchar_t* text, rapidjson::SizeType length, bool copy) {
    return document_.RawNumber(text, length, copy);
  }
  bool String(const wchar_t* text, rapidjson::SizeType length, bool copy) {
    return document_.String(text, length, copy);
  }
  bool Key(const wchar_t* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
  bool StartObject() { return ++depth_ <= kMaxJsonDepth && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return document_.EndObject(members);
  }
  bool StartArray() { return ++depth_ <= kMaxJsonDepth && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return document_.EndArray(elements);
  }

 private:
  Document& document_;
  size_t depth_ = 0;
};

// One pass of the library's default, strict parser over the text, into the document (which
// keeps what it held unless the whole text parsed). The parser recurses once per level; the
// builder stops it at the first level deeper than kMaxJsonDepth.
struct BoundedParse {
  const wchar_t* text;
  bool parsed = false;
  rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
  bool operator()(Document& document) {
    rapidjson::GenericStringStream<Encoding> stream(text);
    rapidjson::CrtAllocator stackAllocator;
    rapidjson::GenericReader<Encoding, PairedSurrogatesOnly> reader(&stackAllocator);
    BoundedBuilder builder(document);
    error = reader.Parse<rapidjson::kParseDefaultFlags>(stream, builder).Code();
    parsed = error == rapidjson::kParseErrorNone;
    return parsed;
  }
};

bool parseBounded(const wchar_t* text, Document& document, unsigned* errorCode = nullptr) {
  BoundedParse parse{text};
  try {
    document.Populate(parse);
  } catch (const UnpairedSurrogate&) {
    parse.error = rapidjson::kParseErrorStringUnicodeSurrogateInvalid;
  } catch (const JsonAssertionFailure&) {
    parse.error = rapidjson::kParseErrorTermination;
  }
  if (errorCode != nullptr) *errorCode = static_cast<unsigned>(parse.error);
  return parse.error == rapidjson::kParseErrorNone && parse.parsed;
}

// The compact writer; a double that is not finite has no JSON form and is written as null.
class CompactWriter : public rapidjson::Writer<Buffer, Encoding, Encoding> {
 public:
  explicit CompactWriter(Buffer& buffer) : rapidjson::Writer<Buffer, Encoding, Encoding>(buffer) {}
  bool Double(double value) {
    if (!std::isfinite(value)) return Null();
    return rapidjson::Writer<Buffer, Encoding, Encoding>::Double(value);
  }
};

// A RapidJSON assertion that fails inside an operation is that operation's failure (false, or
// no change for a setter), never the end of the process.
template <typename Operation>
bool orFalse(Operation operation) {
  try {
    return operation();
  } catch (const JsonAssertionFailure&) {
    return false;
  }
}

// Writes the member's value when it has the wanted kind.
template <typename T, typename IsKind, typename Get>
bool readMember(const JSONFormatter::Value* value, T& out, IsKind isKind, Get get) {
  if (value == nullptr || !(value->*isKind)()) return false;
  out = (value->*get)();
  return true;
}

}  // namespace

JSONFormatter::JSONFormatter() { document_.SetObject(); }

JSONFormatter::JSONFormatter(const JSONFormatter& other) { document_.CopyFrom(other.document_, document_.GetAllocator()); }

JSONFormatter& JSONFormatter::operator=(const JSONFormatter& other) {
  if (this != &other) document_.CopyFrom(other.document_, document_.GetAllocator());
  return *this;
}

JSONFormatter::~JSONFormatter() = default;

bool parseJsonText(const std::wstring& text, Document& document) {
  return text.size() <= kMaxJsonTextChars && parseBounded(text.c_str(), document);
}

bool parseJsonText(const std::wstring& text, Document& document, unsigned& errorCode) {
  if (text.size() > kMaxJsonTextChars) {
    errorCode = static_cast<unsigned>(rapidjson::kParseErrorTermination);
    return false;
  }
  return parseBounded(text.c_str(), document, &errorCode);
}

bool JSONFormatter::parse(const std::wstring& text) {
  // The bound counts the text up to its first U+0000.
  if (text.size() > kMaxJsonTextChars && std::wcslen(text.c_str()) > kMaxJsonTextChars) return false;
  return parseBounded(text.c_str(), document_) && document_.IsObject();
}

bool writeCompactJson(const JSONFormatter::Value& value, std::wstring& text) {
  Buffer buffer;
  CompactWriter writer(buffer);
  if (!orFalse([&] { return value.Accept(writer); })) return false;
  text.assign(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t));
  return true;
}

std::wstring JSONFormatter::toString() const {
  // A failed write gives the empty text. The writer escapes U+0000, so the text has none.
  std::wstring text;
  return writeCompactJson(document_, text) ? text : std::wstring();
}

const JSONFormatter::Value* JSONFormatter::findMember(const std::wstring& name) const {
  if (!document_.IsObject()) return nullptr;
  auto found = document_.FindMember(name.c_str());
  return found == document_.MemberEnd() ? nullptr : &found->value;
}

bool JSONFormatter::getString(const std::wstring& name, std::wstring& out) const {
  return orFalse([&] {
    const Value* value = findMember(name);
    if (value == nullptr || !value->IsString()) return false;
    out.assign(value->GetString(), value->GetStringLength());
    return true;
  });
}

bool JSONFormatter::getBool(const std::wstring& name, bool& out) const {
  return orFalse([&] { return readMember(findMember(name), out, &Value::IsBool, &Value::GetBool); });
}

bool JSONFormatter::getInt(const std::wstring& name, int32_t& out) const {
  return orFalse([&] { return readMember(findMember(name), out, &Value::IsInt, &Value::GetInt); });
}

bool JSONFormatter::getUint(const std::wstring& name, uint32_t& out) const {
  return orFalse([&] { return readMember(findMember(name), out, &Value::IsUint, &Value::GetUint); });
}

bool JSONFormatter::getInt64(const std::wstring& name, int64_t& out) const {
  return orFalse([&] { return readMember(findMember(name), out, &Value::IsInt64, &Value::GetInt64); });
}

bool JSONFormatter::getUint64(const std::wstring& name, uint64_t& out) const {
  return orFalse([&] { return readMember(findMember(name), out, &Value::IsUint64, &Value::GetUint64); });
}

bool JSONFormatter::getDouble(const std::wstring& name, double& out) const {
  return orFalse([&] { return readMember(findMember(name), out, &Value::IsDouble, &Value::GetDouble); });
}

bool JSONFormatter::getStringArray(const std::wstring& name, std::list<std::wstring>& out) const {
  return orFalse([&] {
    const Value* value = findMember(name);
    if (value == nullptr) return true;
    if (!value->IsArray()) return false;
    for (const auto& element : value->GetArray()) {
      if (!element.IsString()) return false;
      out.emplace_back(element.GetString());
    }
    return true;
  });
}

bool JSONFormatter::getObject(const std::wstring& name, JSONFormatter& out) const {
  return orFalse([&] {
    const Value* value = findMember(name);
    if (value == nullptr || !value->IsObject()) return false;
    out.document_.CopyFrom(*value, out.document_.GetAllocator());
    return true;
  });
}

bool JSONFormatter::getObjectArray(const std::wstring& name, std::list<JSONFormatter>& out) const {
  return orFalse([&] {
    const Value* value = findMember(name);
    if (value == nullptr) return true;
    if (!value->IsArray()) return false;
    for (const auto& element : value->GetArray()) {
      if (!element.IsObject()) return false;
      out.emplace_back();
      out.back().document_.CopyFrom(element, out.back().document_.GetAllocator());
    }
    return true;
  });
}

void JSONFormatter::ensureObjectRoot() {
  if (!document_.IsObject()) document_.SetObject();
}

JSONFormatter::Value JSONFormatter::nameValue(const std::wstring& name) {
  return Value(name.c_str(), document_.GetAllocator());
}

void JSONFormatter::setMember(Value& name, Value& value) {
  orFalse([&] {
    ensureObjectRoot();
    auto found = document_.FindMember(name);
    if (found != document_.MemberEnd()) document_.RemoveMember(found);
    document_.AddMember(name, value, document_.GetAllocator());
    return true;
  });
}

void JSONFormatter::setString(const std::wstring& name, const std::wstring& value) {
  Value key = nameValue(name);
  Value text(value.data(), static_cast<rapidjson::SizeType>(value.size()), document_.GetAllocator());
  setMember(key, text);
}

template <typename T>
void JSONFormatter::setScalar(const std::wstring& name, T value) {
  Value key = nameValue(name);
  Value member(value);
  setMember(key, member);
}

void JSONFormatter::setBool(const std::wstring& name, bool value) { setScalar(name, value); }

void JSONFormatter::setInt(const std::wstring& name, int32_t value) { setScalar(name, value); }

void JSONFormatter::setUint(const std::wstring& name, uint32_t value) { setScalar(name, value); }

void JSONFormatter::setInt64(const std::wstring& name, int64_t value) { setScalar(name, value); }

void JSONFormatter::setUint64(const std::wstring& name, uint64_t value) { setScalar(name, value); }

void JSONFormatter::setDouble(const std::wstring& name, double value) { setScalar(name, value); }

void JSONFormatter::setStringArray(const std::wstring& name, const std::list<std::wstring>& values) {
  Value key = nameValue(name);
  Value array(rapidjson::kArrayType);
  for (const auto& text : values) array.PushBack(Value(text.c_str(), document_.GetAllocator()), document_.GetAllocator());
  setMember(key, array);
}

void JSONFormatter::setObject(const std::wstring& name, const JSONFormatter& value) {
  Value key = nameValue(name);
  Value copy(value.document_, document_.GetAllocator());
  setMember(key, copy);
}

void JSONFormatter::setObjectArray(const std::wstring& name, const std::list<JSONFormatter>& values) {
  Value key = nameValue(name);
  Value array(rapidjson::kArrayType);
  for (const auto& element : values) {
    array.PushBack(Value(element.document_, document_.GetAllocator()), document_.GetAllocator());
  }
  setMember(key, array);
}

JSONFormatter::Value* JSONFormatter::arrayToAppendTo(const std::wstring& name) {
  ensureObjectRoot();
  auto found = document_.FindMember(name.c_str());
  if (found == document_.MemberEnd()) {
    document_.AddMember(nameValue(name), Value(rapidjson::kArrayType), document_.GetAllocator());
    return &(document_.MemberEnd() - 1)->value;
  }
  // A member of that name that is not an array is left as it is.
  return found->value.IsArray() ? &found->value : nullptr;
}

void JSONFormatter::appendString(const std::wstring& name, const std::wstring& value) {
  orFalse([&] {
    Value* array = arrayToAppendTo(name);
    if (array != nullptr) array->PushBack(Value(value.c_str(), document_.GetAllocator()), document_.GetAllocator());
    return true;
  });
}

void JSONFormatter::appendObject(const std::wstring& name, const JSONFormatter& value) {
  orFalse([&] {
    Value* array = arrayToAppendTo(name);
    if (array != nullptr) array->PushBack(Value(value.document_, document_.GetAllocator()), document_.GetAllocator());
    return true;
  });
}

}  // namespace Norvel
