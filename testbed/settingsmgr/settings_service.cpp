/*
 * Keeps named text properties in a map and serves JSON requests to get, set or remove them, singly
 * or in lists. handle() is where a request comes in: it parses the payload, changes the map
 * through setValue() and removeValue(), which append notifications to the Outcome, then saves if
 * something changed and writes the answer text. Nothing is sent from here; the caller receives
 * answer and notifications as data. One mutex guards the map and the fault mode. handle() holds it
 * from the first lookup to the finished answer, so setValue(), removeValue() and save() take no
 * lock and need the caller to hold it.
 */
#include "settings_service.h"

#include <windows.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#pragma GCC diagnostic pop

namespace SettingsManagerStandIn {

namespace {

using Encoding = rapidjson::UTF16<wchar_t>;
using Document = rapidjson::GenericDocument<Encoding>;
using Value = rapidjson::GenericValue<Encoding>;

// 1 << 20 is 1,048,576, applied to bytes in load() and to wchar_t units in parseObject(). UTF-8
// never decodes to more UTF-16 units than it has bytes, so a file that passes the first test
// passes the second.
constexpr size_t kMaxPayload = 1 << 20;

const wchar_t kGetOne[] = L"SETTINGS_MANAGER_GET_PROPERTY";
const wchar_t kSetOne[] = L"SETTINGS_MANAGER_SET_PROPERTY";
const wchar_t kRemoveOne[] = L"SETTINGS_MANAGER_REMOVE_PROPERTY";
const wchar_t kGetList[] = L"SettingsManager.GetProperties.Request";
const wchar_t kSetList[] = L"SettingsManager.SetProperties.Request";
const wchar_t kRemoveList[] = L"SettingsManager.RemoveProperties.Request";

std::wstring toText(const Value& v) {
  rapidjson::GenericStringBuffer<Encoding> buffer;
  rapidjson::Writer<rapidjson::GenericStringBuffer<Encoding>, Encoding, Encoding> writer(buffer);
  v.Accept(writer);
  // GetSize() counts bytes, so it is divided by the character size: "{}" is 4 bytes of UTF-16 and
  // gives 2 characters.
  return std::wstring(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t));
}

// True only for a JSON object, so callers may use FindMember on the result, which requires one.
// Empty text is a parse error and "[1]" parses but is refused.
bool parseObject(const std::wstring& text, Document& doc) {
  if (text.size() > kMaxPayload) return false;
  // The iterative parser keeps nesting off the call stack, so a payload of many thousand "["
  // cannot exhaust it.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
  return !doc.HasParseError() && doc.IsObject();
}

std::optional<std::wstring> stringMember(const Value& object, const wchar_t* name) {
  // List elements can be of any JSON type, and FindMember may not be called on a non-object.
  if (!object.IsObject()) return std::nullopt;
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return std::nullopt;
  return std::wstring(it->value.GetString(), it->value.GetStringLength());
}

bool boolMember(const Value& object, const wchar_t* name, bool fallback) {
  if (!object.IsObject()) return fallback;
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsBool()) return fallback;
  return it->value.GetBool();
}

// Name and value are both copied into the allocator, so the arguments may be temporaries. The
// allocator must be that of the document that holds the object.
void addString(Value& object, const wchar_t* name, const std::wstring& value, Document::AllocatorType& a) {
  object.AddMember(Value(name, a), Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), a), a);
}

void addStatus(Value& object, bool status, Fault fault, Document::AllocatorType& a) {
  if (fault == Fault::StatusNotBool) {
    object.AddMember(Value(L"status", a), Value(status ? 1 : 0), a);
  } else {
    object.AddMember(Value(L"status", a), Value(status), a);
  }
}

struct Requested {
  std::wstring name;
  bool isPrefix = false;
  std::wstring value;
  bool isVolatile = false;
};

// Elements without a string "name" are skipped and so get no response: [{"name":"A"},{"name":5},7]
// yields one entry. Duplicates and empty names are kept; an empty name with isPrefix matches every
// property.
std::vector<Requested> requestedEntries(const Document& request) {
  std::vector<Requested> out;
  auto it = request.FindMember(L"properties");
  if (it == request.MemberEnd() || !it->value.IsArray()) return out;
  for (const auto& element : it->value.GetArray()) {
    auto name = stringMember(element, L"name");
    if (!name) continue;
    Requested r;
    r.name = *name;
    r.isPrefix = boolMember(element, L"isPrefix", false);
    // A missing value becomes empty text here, whereas the single set request is refused without
    // one.
    r.value = stringMember(element, L"value").value_or(L"");
    r.isVolatile = boolMember(element, L"volatile", false);
    out.push_back(r);
  }
  return out;
}

bool startsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string toUtf8(const std::wstring& w) {
  // The first call measures and the second fills. With the length passed explicitly no terminator
  // is counted, and empty input gives 0 and thus an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring fromUtf8(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

}  // namespace

const wchar_t SettingsService::kFaultTopic[] = L"SettingsManager.Test.Fault";

std::optional<Fault> parseFault(const std::wstring& text) {
  // The comparison below is by content and case-sensitive. A new Fault needs a row here before a
  // payload on kFaultTopic can select it.
  static const std::pair<const wchar_t*, Fault> kNames[] = {
      {L"none", Fault::None},
      {L"wrong-name", Fault::WrongName},
      {L"status-not-bool", Fault::StatusNotBool},
      {L"no-responses", Fault::NoResponses},
      {L"element-not-object", Fault::ElementNotObject},
      {L"unrequested-name", Fault::UnrequestedName},
      {L"no-answer", Fault::NoAnswer},
      {L"late-notify", Fault::LateNotify},
  };
  for (const auto& [name, fault] : kNames) {
    if (text == name) return fault;
  }
  return std::nullopt;
}

// kFaultTopic is not in the list although handle() accepts it, so a caller that subscribes by this
// list must add that topic itself.
const std::vector<std::wstring>& SettingsService::requestTopics() {
  static const std::vector<std::wstring> topics{kGetOne, kSetOne, kRemoveOne, kGetList, kSetList, kRemoveList};
  return topics;
}

SettingsService::SettingsService(std::wstring file) : file_(std::move(file)) { load(); }

void SettingsService::setFault(Fault fault) {
  std::lock_guard<std::mutex> g(lock_);
  fault_ = fault;
}

Fault SettingsService::fault() const {
  std::lock_guard<std::mutex> g(lock_);
  return fault_;
}

// Returns a copy made under the lock; a reference into the map could dangle after the next
// removal.
std::optional<std::wstring> SettingsService::value(const std::wstring& name) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.value;
}

std::map<std::wstring, std::wstring> SettingsService::snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  std::map<std::wstring, std::wstring> out;
  for (const auto& [k, e] : entries_) out[k] = e.value;
  return out;
}

void SettingsService::load() {
  if (file_.empty()) return;
  HANDLE f = CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  std::string bytes;
  // An empty or oversized file leaves bytes empty, which then fails to parse like a damaged one.
  if (GetFileSizeEx(f, &size) && size.QuadPart > 0 && size.QuadPart <= static_cast<LONGLONG>(kMaxPayload)) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) read = 0;
    bytes.resize(read);
  }
  CloseHandle(f);
  Document doc;
  if (!parseObject(fromUtf8(bytes), doc)) return;  // an unreadable store starts empty
  for (const auto& m : doc.GetObject()) {
    if (!m.value.IsString()) continue;
    // Loaded entries are marked not volatile, so the next save() writes them back. If a name
    // occurs twice in the file, the later value wins.
    entries_[std::wstring(m.name.GetString(), m.name.GetStringLength())] =
        Entry{std::wstring(m.value.GetString(), m.value.GetStringLength()), false};
  }
}

// Writes the whole store to a side file and then moves it over the old one, so a failed write
// leaves the previous file in place. Failures are not reported: the change stays in memory and the
// next save() writes everything again.
void SettingsService::save() const {
  if (file_.empty()) return;
  Document doc;
  doc.SetObject();
  auto& a = doc.GetAllocator();
  for (const auto& [name, entry] : entries_) {
    // Setting a saved name again as volatile therefore also drops its old value from the file.
    if (!entry.isVolatile) addString(doc, name.c_str(), entry.value, a);
  }
  const std::string bytes = toUtf8(toText(doc));
  const std::wstring temp = file_ + L".new";
  HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // The handle was opened without sharing, so it must be closed before the file can be moved or
  // deleted.
  CloseHandle(f);
  if (ok && written == bytes.size()) {
    MoveFileExW(temp.c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  } else {
    DeleteFileW(temp.c_str());
  }
}

// Publishes two notifications even when the value is unchanged: a general one with the name, and
// one on a topic ending in the name that also carries the value.
void SettingsService::setValue(const std::wstring& name, const std::wstring& value, bool isVolatile, Outcome& out) {
  entries_[name] = Entry{value, isVolatile};
  Document n;
  n.SetObject();
  addString(n, L"name", name, n.GetAllocator());
  // Serialized before "value" is added to the same document: setting A.b to 1 gives {"name":"A.b"}
  // here and {"name":"A.b","value":"1"} below.
  out.notifications.push_back({L"SETTINGS_MANAGER_PROPERTY_SET", toText(n)});
  addString(n, L"value", value, n.GetAllocator());
  out.notifications.push_back({L"SettingsManager.Notify.Set." + name, toText(n)});
}

bool SettingsService::removeValue(const std::wstring& name, Outcome& out) {
  // An unknown name returns before out is touched, so a removal that changed nothing notifies
  // nobody.
  if (entries_.erase(name) == 0) return false;
  Document n;
  n.SetObject();
  addString(n, L"name", name, n.GetAllocator());
  const std::wstring text = toText(n);
  out.notifications.push_back({L"SETTINGS_MANAGER_PROPERTY_REMOVED", text});
  out.notifications.push_back({L"SettingsManager.Notify.Delete." + name, text});
  return true;
}

Outcome SettingsService::handle(const std::wstring& topic, const std::wstring& payload) {
  Outcome out;
  Document request;
  const bool parsed = parseObject(payload, request);

  // Handled before the lock is taken, because setFault() locks the same non-recursive mutex. An
  // unknown fault name keeps the current mode, and this topic never gets an answer.
  if (topic == kFaultTopic) {
    out.handled = true;
    if (parsed) {
      if (auto kind = stringMember(request, L"fault")) {
        if (auto f = parseFault(*kind)) setFault(*f);
      }
    }
    return out;
  }

  const bool single = topic == kGetOne || topic == kSetOne || topic == kRemoveOne;
  const bool list = topic == kGetList || topic == kSetList || topic == kRemoveList;
  if (!single && !list) return out;
  out.handled = true;

  std::lock_guard<std::mutex> g(lock_);
  Document answer;
  answer.SetObject();
  auto& a = answer.GetAllocator();
  bool changed = false;

  if (single) {
    // A missing, non-string or empty name all end as L"" and are refused: {"name":5} is answered
    // with {"name":"","status":false}.
    const std::wstring name = parsed ? stringMember(request, L"name").value_or(L"") : L"";
    bool status = false;
    std::optional<std::wstring> value;
    if (!parsed || name.empty()) {
      status = false;
    } else if (topic == kGetOne) {
      auto it = entries_.find(name);
      if (it != entries_.end()) {
        status = true;
        value = it->second.value;
      }
    } else if (topic == kSetOne) {
      auto v = stringMember(request, L"value");
      if (v) {
        setValue(name, *v, boolMember(request, L"volatile", false), out);
        status = changed = true;
      }
    } else {
      status = changed = removeValue(name, out);
    }
    // Only the answer names another property; the lookup or change above used the real name.
    addString(answer, L"name", fault_ == Fault::WrongName ? name + L".other" : name, a);
    addStatus(answer, status, fault_, a);
    if (value) addString(answer, L"value", *value, a);
  } else {
    Value responses(rapidjson::kArrayType);
    auto respond = [&](const std::wstring& name, bool status, const std::wstring* value) {
      Value r(rapidjson::kObjectType);
      addString(r, L"name", name, a);
      addStatus(r, status, fault_, a);
      if (value) addString(r, L"value", *value, a);
      responses.PushBack(r, a);
    };
    // Added before the loop so that the string is the first element.
    if (fault_ == Fault::ElementNotObject) {
      responses.PushBack(Value(L"not an object", a), a);
    }
    const auto requested = parsed ? requestedEntries(request) : std::vector<Requested>{};
    // Names already answered, so that a get list asking for Q twice, or for prefix "P." and then
    // "P.a", gets one response for each. Set lists don't consult it: each entry is applied and
    // answered in order, and the last value stays.
    std::set<std::wstring> answered;
    for (const auto& r : requested) {
      if (topic == kGetList) {
        // A prefix without a match adds no response at all, while an unknown exact name is
        // answered with status false.
        if (r.isPrefix) {
          for (const auto& [name, entry] : entries_) {
            if (startsWith(name, r.name) && answered.insert(name).second) respond(name, true, &entry.value);
          }
        } else if (answered.insert(r.name).second) {
          auto it = entries_.find(r.name);
          respond(r.name, it != entries_.end(), it != entries_.end() ? &it->second.value : nullptr);
        }
      } else if (topic == kSetList) {
        setValue(r.name, r.value, r.isVolatile, out);
        changed = true;
        respond(r.name, true, nullptr);
      } else if (r.isPrefix) {
        // The names are copied first because removeValue() erases from the map, which would
        // invalidate the iterator and the key it refers to.
        std::vector<std::wstring> names;
        for (const auto& [name, entry] : entries_) {
          if (startsWith(name, r.name)) names.push_back(name);
        }
        for (const auto& name : names) {
          removeValue(name, out);
          changed = true;
          respond(name, true, nullptr);
        }
      } else if (answered.insert(r.name).second) {
        const bool removed = removeValue(r.name, out);
        changed = changed || removed;
        respond(r.name, removed, nullptr);
      }
    }
    if (fault_ == Fault::UnrequestedName) {
      static const std::wstring kStray = L"Unrequested.Property";
      respond(kStray, true, &kStray);
    }
    if (fault_ != Fault::NoResponses) {
      answer.AddMember(Value(L"responses", a), responses, a);
    }
  }

  // One save per request, however many entries changed. It doesn't depend on the fault: under
  // NoAnswer the change is still made, saved and notified.
  if (changed) save();
  if (fault_ != Fault::NoAnswer) out.answer = toText(answer);
  return out;
}

}  // namespace SettingsManagerStandIn
