#include "services/analytics_tracker.h"

#include <windows.h>
#include <objbase.h>

#include <cwchar>

#include "base/logging.h"
#include "services/analytics_transport.h"

namespace Norvel {
namespace Analytics {
namespace internal {

namespace {

const wchar_t kAddFunction[] =
    L"Norvel::Analytics::internal::CFluentTracker<class Norvel::Analytics::v1::CEvent,"
    L"class Norvel::Analytics::internal::CTracker>::Add";

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;

}  // namespace

class CTracker::_Impl {
 public:
  explicit _Impl(const wchar_t* trackerType) : trackerType_(trackerType ? trackerType : L"") {}
  virtual ~_Impl() = default;

  void send();

  std::wstring trackerType_;
  ParameterMap parameters_;
};

void CTracker::_Impl::send() {
  parameters_[L"__track.api.version"] = L"1.2.0";
  parameters_[L"Tracker.Type"] = trackerType_;

  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const int64_t seconds = static_cast<int64_t>((ticks - kUnixEpochTicks) / 10000000ULL);
  wchar_t created[50] = {};
  if (formatUtcTime(seconds, created)) {
    parameters_[L"__record.created"] = created;
  } else {
    parameters_[L"__record.created.raw"] = std::to_wstring(seconds);
  }

  LARGE_INTEGER counter{};
  LARGE_INTEGER frequency{};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  int64_t uptime = 0;
  if (frequency.QuadPart > 0) {
    uptime = counter.QuadPart / frequency.QuadPart;
  }
  parameters_[L"__record.created.seconds"] = std::to_wstring(uptime);

  CSDKConnector connector;
  connector.connect();
  connector.send(parameters_);
  connector.disconnect();
}

CTracker::CTracker(const wchar_t* trackerType) : impl_(new _Impl(trackerType)) {}

CTracker::CTracker(const CTracker& other) : impl_(new _Impl(*other.impl_)) {}

CTracker& CTracker::operator=(const CTracker& other) {
  if (this != &other) {
    *impl_ = *other.impl_;
  }
  return *this;
}

CTracker::~CTracker() { delete impl_; }

void CTracker::send() { impl_->send(); }

void CTracker::set(const std::wstring& key, const std::wstring& value) {
  if (key.empty()) {
    return;
  }
  impl_->parameters_[key] = value;
}

const ParameterMap& CTracker::parameters() const { return impl_->parameters_; }

bool isReservedKey(const std::wstring& key) { return key.size() >= 2 && key[0] == L'_' && key[1] == L'_'; }

void addDimension(CTracker& tracker, const wchar_t* name, const wchar_t* value) {
  if (name == nullptr) {
    NV_LOG_WARNING(kAddFunction, L"Adding dimension with a [null] name - ignored.");
    return;
  }
  addDimension(tracker, std::wstring(name), std::wstring(value ? value : L""));
}

void addDimension(CTracker& tracker, const std::wstring& name, const std::wstring& value) {
  if (isReservedKey(name)) {
    NV_LOG_WARNING(kAddFunction, L"Illegal request to add private dimension ('%s ='%s') - Ignored", name.c_str(),
                   value.c_str());
    return;
  }
  tracker.set(name, value);
}

bool formatUtcTime(int64_t seconds, wchar_t (&buffer)[50]) {
  if (seconds < 0) {
    return false;
  }
  const __time64_t t = static_cast<__time64_t>(seconds);
  struct tm utc {};
  if (_gmtime64_s(&utc, &t) != 0) {
    return false;
  }
  if (utc.tm_sec > 60 || utc.tm_min > 59 || utc.tm_hour > 23 || utc.tm_mday < 1 || utc.tm_mday > 31 ||
      utc.tm_mon > 11 || utc.tm_year < 0 || utc.tm_wday > 6 || utc.tm_yday > 365) {
    return false;
  }
  // "%T" spelled out: the C runtime this links against does not know it.
  return wcsftime(buffer, 50, L"%Y-%m-%d %H:%M:%SZ", &utc) != 0;
}

}  // namespace internal

namespace v1 {

CEvent::CEvent() : CFluentTracker(L"event") {}
CEvent::~CEvent() = default;

void CEvent::setCategory(const std::wstring& category) { set(L"Event.Category", category); }
void CEvent::setCategory(const wchar_t* category) { Add(L"Event.Category", category); }
void CEvent::setAction(const std::wstring& action) { set(L"Event.Action", action); }
void CEvent::setAction(const wchar_t* action) { Add(L"Event.Action", action); }
void CEvent::setLabel(const std::wstring& label) { set(L"Event.Label", label); }
void CEvent::setLabel(const wchar_t* label) { Add(L"Event.Label", label); }
void CEvent::setValue(int32_t value) { Add(L"Event.Value", value); }

bool CEvent::submit() {
  sendEvent();
  return true;
}

void CEvent::sendEvent() { send(); }

CScreen::CScreen() : CFluentTracker(L"screen") {}
CScreen::~CScreen() = default;

CTrack::CTrack() = default;
CTrack::~CTrack() = default;
CEvent CTrack::event() { return CEvent(); }
CScreen CTrack::screen() { return CScreen(); }

const std::wstring& CTrack::sessionId() {
  if (name_.empty()) {
    GUID guid{};
    wchar_t text[40] = {};
    if (SUCCEEDED(CoCreateGuid(&guid)) && StringFromGUID2(guid, text, 40) > 2) {
      name_.assign(text + 1, wcslen(text) - 2);  // without the braces
    }
  }
  return name_;
}

void CTrack::setSessionId(const std::wstring& id) { name_ = id; }

}  // namespace v1

v1::CEvent makeTrackerEvent(const std::wstring& eventName) {
  v1::CTrack track;
  return makeTrackerEvent(track, eventName);
}

v1::CEvent makeTrackerEvent(v1::CTrack& track, const std::wstring& eventName) {
  v1::CEvent event = track.event();
  event.Add(L"UniqueIdentifier", eventName);
  return event;
}

}  // namespace Analytics
}  // namespace Norvel
