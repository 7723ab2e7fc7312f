// Analytics hits: a flat set of named string dimensions, completed with the reserved
// parameters of the analytics interface and handed to a transport when sent.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

namespace Norvel {
namespace Analytics {

using ParameterMap = std::unordered_map<std::wstring, std::wstring>;

namespace internal {

class CTracker {
 public:
  explicit CTracker(const wchar_t* trackerType);
  CTracker(const CTracker& other);
  CTracker& operator=(const CTracker& other);
  virtual ~CTracker();

  // Completes the hit with the reserved parameters and hands it to a transport.
  virtual void send();
  // An empty key is ignored; no reserved-name test.
  virtual void set(const std::wstring& key, const std::wstring& value);

  // The dimensions collected so far (including reserved ones added by send).
  const ParameterMap& parameters() const;

  class _Impl;

 private:
  _Impl* impl_;
};

// True for keys reserved to the analytics interface ("__" prefix).
bool isReservedKey(const std::wstring& key);

// Adds the Add overloads, returning the hit so that calls chain.
template <class Hit, class Base>
class CFluentTracker : public Base {
 public:
  using Base::Base;

  Hit& Add(const wchar_t* name, const wchar_t* value);
  Hit& Add(const std::wstring& name, const std::wstring& value);
  Hit& Add(const wchar_t* name, int32_t value);
};

// Shared by every instantiation of CFluentTracker.
void addDimension(CTracker& tracker, const wchar_t* name, const wchar_t* value);
void addDimension(CTracker& tracker, const std::wstring& name, const std::wstring& value);

template <class Hit, class Base>
Hit& CFluentTracker<Hit, Base>::Add(const wchar_t* name, const wchar_t* value) {
  addDimension(*this, name, value);
  return static_cast<Hit&>(*this);
}

template <class Hit, class Base>
Hit& CFluentTracker<Hit, Base>::Add(const std::wstring& name, const std::wstring& value) {
  addDimension(*this, name, value);
  return static_cast<Hit&>(*this);
}

template <class Hit, class Base>
Hit& CFluentTracker<Hit, Base>::Add(const wchar_t* name, int32_t value) {
  return Add(name, std::to_wstring(value).c_str());
}

// Writes `seconds` since 1970 as UTC text "%Y-%m-%d %TZ" into a buffer of 50 characters.
bool formatUtcTime(int64_t seconds, wchar_t (&buffer)[50]);

}  // namespace internal

namespace v1 {

class CEvent : public internal::CFluentTracker<CEvent, internal::CTracker> {
 public:
  CEvent();
  ~CEvent() override;

  virtual void setCategory(const std::wstring& category);
  virtual void setCategory(const wchar_t* category);
  virtual void setAction(const std::wstring& action);
  virtual void setAction(const wchar_t* action);
  virtual void setLabel(const std::wstring& label);
  virtual void setLabel(const wchar_t* label);
  virtual void setValue(int32_t value);
  virtual bool submit();
  virtual void sendEvent();
};

class CScreen : public internal::CFluentTracker<CScreen, internal::CTracker> {
 public:
  CScreen();
  ~CScreen() override;
};

class CTrack {
 public:
  CTrack();
  virtual ~CTrack();
  virtual CEvent event();
  virtual CScreen screen();

  // The session of the hits made from this track: made on first use from a new GUID (its text
  // without braces; empty when no GUID can be made), unless set before.
  const std::wstring& sessionId();
  void setSessionId(const std::wstring& id);

 private:
  std::wstring name_;  // the session id, empty until first asked for or set
};

}  // namespace v1

// A new event carrying "UniqueIdentifier" = eventName.
v1::CEvent makeTrackerEvent(const std::wstring& eventName);
// The same, taken from the caller's track.
v1::CEvent makeTrackerEvent(v1::CTrack& track, const std::wstring& eventName);

}  // namespace Analytics
}  // namespace Norvel
