// The host's settings manager, as a bus participant of our host: a store of named text
// properties that answers the settings requests and publishes a notification per change.
// Tests can switch it to answer badly (see Fault).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace SettingsManagerStandIn {

// The bad answers the settings clients must survive.
enum class Fault {
  None,
  WrongName,          // single answers name another property
  StatusNotBool,      // "status" is the number 1
  NoResponses,        // list answers carry no "responses"
  ElementNotObject,   // list answers' "responses" hold a string element first
  UnrequestedName,    // list answers carry one more response for a name nobody asked for
  NoAnswer,           // requests are never answered
  LateNotify,         // change notifications come a second after the answer (in order)
};

// "none", "wrong-name", "status-not-bool", "no-responses", "element-not-object",
// "unrequested-name", "no-answer", "late-notify"; nullopt for anything else.
std::optional<Fault> parseFault(const std::wstring& text);

struct Publication {
  std::wstring topic;
  std::wstring payload;
};

struct Outcome {
  bool handled = false;                    // the topic is one of the settings requests
  std::optional<std::wstring> answer;      // the answer's payload; none: no answer is sent
  std::vector<Publication> notifications;  // to publish after the answer
};

class SettingsService {
 public:
  // An empty file name keeps everything in memory; otherwise what is set (not volatile)
  // is loaded from and saved to that file (UTF-8 JSON object of name to value).
  explicit SettingsService(std::wstring file = L"");

  Outcome handle(const std::wstring& topic, const std::wstring& payload);

  void setFault(Fault fault);
  Fault fault() const;

  // Direct access for the host's own use (and tests).
  std::optional<std::wstring> value(const std::wstring& name) const;
  std::map<std::wstring, std::wstring> snapshot() const;

  // The request topics it answers.
  static const std::vector<std::wstring>& requestTopics();
  // Control topic of the test bed: payload {"fault": KIND}.
  static const wchar_t kFaultTopic[];

 private:
  struct Entry {
    std::wstring value;
    bool isVolatile = false;
  };

  void load();
  void save() const;
  void setValue(const std::wstring& name, const std::wstring& value, bool isVolatile, Outcome& out);
  bool removeValue(const std::wstring& name, Outcome& out);

  std::wstring file_;
  mutable std::mutex lock_;
  std::map<std::wstring, Entry> entries_;
  Fault fault_ = Fault::None;
};

}  // namespace SettingsManagerStandIn
