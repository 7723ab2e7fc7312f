// Transports of analytics hits and the connector that picks one per hit.
#pragma once

#include <objbase.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/analytics_tracker.h"

namespace Norvel {
namespace Analytics {

namespace internal {

class ITransport {
 public:
  virtual ~ITransport() = default;
  virtual bool isAvailable() = 0;
  virtual bool send(const ParameterMap& parameters) = 0;
  virtual void release() = 0;
  virtual std::wstring getName() const = 0;
  virtual int32_t getVersion() const = 0;
};

class CBaseTransport : public ITransport {
 public:
  CBaseTransport(std::wstring name, int32_t version);
  std::wstring getName() const override;
  int32_t getVersion() const override;

 private:
  std::wstring name_;
  int32_t version_;
};

}  // namespace internal

class IFormatter {
 public:
  virtual ~IFormatter() = default;
  virtual bool format(const ParameterMap& parameters, std::wstring& out) = 0;
};

// A flat JSON object whose members are all strings.
class CJSONFormatter : public IFormatter {
 public:
  bool format(const ParameterMap& parameters, std::wstring& out) override;
};

// Appends `text` with the analytics JSON escapes; escapedLength counts what that writes.
void escapeJsonString(const std::wstring& text, std::wstring& out);
size_t escapedLength(const std::wstring& text);

// Creates a COM object after checking the trust of the library that serves it:
// (class id, outer, class context, interface id, out pointer, validate flag).
using InstanceCreator = std::function<HRESULT(REFCLSID, IUnknown*, DWORD, REFIID, void**, bool)>;
// The framework's trust-checked creation.
InstanceCreator validatedInstanceCreator();

// Hands the hit as JSON text to the suite's analytics COM server.
class CLegacyTransport : public internal::CBaseTransport {
 public:
  // A zero class id means the suite's analytics server; an empty creator the validated one.
  explicit CLegacyTransport(const CLSID& clsid = CLSID{}, InstanceCreator creator = {});
  ~CLegacyTransport() override;

  bool isAvailable() override;
  bool send(const ParameterMap& parameters) override;
  void release() override;

 private:
  HRESULT createServer(IUnknown** server);

  CLSID clsid_;
  std::unique_ptr<CJSONFormatter> formatter_;
  InstanceCreator creator_;
};

// Takes every hit and discards it.
class CNullTransport : public internal::CBaseTransport {
 public:
  CNullTransport();
  bool isAvailable() override;
  bool send(const ParameterMap& parameters) override;
  void release() override;
};

class CSDKConnector {
 public:
  CSDKConnector();
  virtual ~CSDKConnector();
  virtual bool connect();
  virtual bool send(ParameterMap& parameters);
  virtual void disconnect();
  virtual std::shared_ptr<internal::ITransport> getTransport();

 private:
  void addTransportInfo(ParameterMap& parameters);

  std::shared_ptr<internal::ITransport> transport_;
};

using TransportList = std::vector<std::shared_ptr<internal::ITransport>>;

// The process-wide transports, tried in order (legacy, then null). Tests swap the list and
// put the previous one back; the swap takes the transport lock.
TransportList replaceDefaultTransports(TransportList transports);

// "$(App.Path)": the full path of the host executable.
std::wstring callerPath();

}  // namespace Analytics
}  // namespace Norvel
