#include "network_detection.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <wininet.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/qv_registry.h"
#include "base/suite_events.h"
#include "base/unique_handle.h"
#include "network_build_config.h"
#include "network_detection_api.h"

namespace {

using namespace NetworkDetection;

constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\Tailorer";
constexpr wchar_t kPingIpKey[] = L"SOFTWARE\\Quorvanet";
constexpr wchar_t kUpdaterProxyKey[] = L"SOFTWARE\\Quorva\\QWK\\Update\\WinHTTP";
constexpr wchar_t kUserInternetSettings[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr wchar_t kLingerEventName[] = L"QvPlatformNetLingerEvent";
constexpr wchar_t kExitEventPrefix[] = L"QvPlatformNetExitEvent";
constexpr ULONG kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order
constexpr DWORD kRasConnected = 0x2000;
constexpr DWORD kRasBufferTooSmall = 603;
constexpr DWORD kConnectWaitMs = 21000;

// The base remote-access records, packed to 4 bytes as the remote-access API takes them.
#pragma pack(push, 4)
struct RasConnection {
  DWORD size;
  HANDLE connection;
  char entryName[257];
  char deviceType[17];
  char deviceName[129];
};
struct RasConnectionStatus {
  DWORD size;
  DWORD state;
  DWORD error;
  char deviceType[17];
  char deviceName[129];
};
#pragma pack(pop)
static_assert(sizeof(RasConnection) == 416, "remote-access entry size");
static_assert(sizeof(RasConnectionStatus) == 160, "remote-access status size");

using RasEnumConnectionsFn = DWORD(WINAPI*)(RasConnection* connections, DWORD* size, DWORD* count);
using RasGetConnectStatusFn = DWORD(WINAPI*)(HANDLE connection, RasConnectionStatus* status);
using GetIpAddrTableFn = ULONG(WINAPI*)(PMIB_IPADDRTABLE table, PULONG size, BOOL order);
using WSAStartupFn = int(WSAAPI*)(WORD version, LPWSADATA data);
using WSACleanupFn = int(WSAAPI*)();
using SocketFn = SOCKET(WSAAPI*)(int family, int type, int protocol);
using CloseSocketFn = int(WSAAPI*)(SOCKET s);
using ConnectFn = int(WSAAPI*)(SOCKET s, const sockaddr* address, int length);
using SendToFn = int(WSAAPI*)(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
using GetHostByNameFn = hostent*(WSAAPI*)(const char* name);
using GetHostNameFn = int(WSAAPI*)(char* name, int length);
using HtonsFn = u_short(WSAAPI*)(u_short value);
using InetAddrFn = unsigned long(WSAAPI*)(const char* text);
using WSAGetLastErrorFn = int(WSAAPI*)();
using WSAEventSelectFn = int(WSAAPI*)(SOCKET s, WSAEVENT event, long events);
using WSAEnumNetworkEventsFn = int(WSAAPI*)(SOCKET s, WSAEVENT event, LPWSANETWORKEVENTS events);

// The process-wide state. The entry points change only under the lock, while the flag is 0;
// the probes read them without the lock while it is 1.
struct Detection {
  CRITICAL_SECTION lock;
  bool lockReady = false;
  volatile LONG initialised = 0;
  std::shared_ptr<Norvel::NetworkDetectionAPI> api;
  HMODULE winsock = nullptr;
  HMODULE ras = nullptr;
  HMODULE ipHelper = nullptr;
  bool winsockStarted = false;
  RasEnumConnectionsFn rasEnumConnections = nullptr;
  RasGetConnectStatusFn rasGetConnectStatus = nullptr;
  GetIpAddrTableFn getIpAddrTable = nullptr;
  WSAStartupFn wsaStartup = nullptr;
  WSACleanupFn wsaCleanup = nullptr;
  SocketFn socket = nullptr;
  CloseSocketFn closesocket = nullptr;
  ConnectFn connect = nullptr;
  SendToFn sendto = nullptr;
  GetHostByNameFn gethostbyname = nullptr;
  GetHostNameFn gethostname = nullptr;
  HtonsFn htons = nullptr;
  InetAddrFn inetAddr = nullptr;
  WSAGetLastErrorFn wsaGetLastError = nullptr;
  WSAEventSelectFn wsaEventSelect = nullptr;
  WSAEnumNetworkEventsFn wsaEnumNetworkEvents = nullptr;
  Norvel::UniqueHandle lingerEvent;
  Norvel::UniqueHandle exitEvent;
  // The further handles that keep both events open with the right to set them.
  Norvel::UniqueHandle lingerEventFurther;
  Norvel::UniqueHandle exitEventFurther;
  wchar_t exitEventName[260] = {};

  // Load time of the module.
  Detection() { SetupNetworkDetection(); }
};

Detection g_detection;

class DetectionLock {
 public:
  DetectionLock() { EnterCriticalSection(&g_detection.lock); }
  ~DetectionLock() { LeaveCriticalSection(&g_detection.lock); }
  DetectionLock(const DetectionLock&) = delete;
  DetectionLock& operator=(const DetectionLock&) = delete;
};

bool initialised() { return InterlockedCompareExchange(&g_detection.initialised, 0, 0) != 0; }

DWORD lastErrorOr(DWORD fallback) {
  DWORD error = GetLastError();
  return error != 0 ? error : fallback;
}

template <typename Fn>
bool bind(HMODULE module, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(g_detection.api->getProcAddress(module, name)));
  return entry != nullptr;
}

DWORD resolveWinsockApi() {
  Detection& d = g_detection;
  if (!bind(d.winsock, "WSAStartup", d.wsaStartup)) return kWsaStartupMissing;
  if (!bind(d.winsock, "WSACleanup", d.wsaCleanup)) return kWsaCleanupMissing;
  if (!bind(d.winsock, "socket", d.socket)) return kSocketMissing;
  if (!bind(d.winsock, "closesocket", d.closesocket)) return kCloseSocketMissing;
  if (!bind(d.winsock, "connect", d.connect)) return kConnectMissing;
  if (!bind(d.winsock, "sendto", d.sendto)) return kSendToMissing;
  if (!bind(d.winsock, "gethostbyname", d.gethostbyname)) return kGetHostByNameMissing;
  if (!bind(d.winsock, "gethostname", d.gethostname)) return kGetHostNameMissing;
  if (!bind(d.winsock, "htons", d.htons)) return kHtonsMissing;
  if (!bind(d.winsock, "inet_addr", d.inetAddr)) return kInetAddrMissing;
  if (!bind(d.winsock, "WSAGetLastError", d.wsaGetLastError)) return kWsaGetLastErrorMissing;
  if (!bind(d.winsock, "WSAEventSelect", d.wsaEventSelect)) return kWsaEventSelectMissing;
  if (!bind(d.winsock, "WSAEnumNetworkEvents", d.wsaEnumNetworkEvents)) return kWsaEnumNetworkEventsMissing;
  return 0;
}

DWORD checkWinsockApi() {
  const Detection& d = g_detection;
  if (!d.wsaStartup) return kWsaStartupMissing;
  if (!d.wsaCleanup) return kWsaCleanupMissing;
  if (!d.socket) return kSocketMissing;
  if (!d.closesocket) return kCloseSocketMissing;
  if (!d.connect) return kConnectMissing;
  if (!d.sendto) return kSendToMissing;
  if (!d.gethostbyname) return kGetHostByNameMissing;
  if (!d.gethostname) return kGetHostNameMissing;
  if (!d.htons) return kHtonsMissing;
  if (!d.inetAddr) return kInetAddrMissing;
  if (!d.wsaGetLastError) return kWsaGetLastErrorMissing;
  if (!d.wsaEventSelect) return kWsaEventSelectMissing;
  if (!d.wsaEnumNetworkEvents) return kWsaEnumNetworkEventsMissing;
  return 0;
}

// The events are made with the suite's access list (only the suite's accounts may set them).
// One that another account made first is not believed and not held: it decides nothing here, so
// detection goes on without it.
DWORD createNetworkEvent(const wchar_t* name, Norvel::UniqueHandle& event) {
  Norvel::SuiteEvent made = Norvel::createSuiteEvent(name, true, false);
  if (made.state == Norvel::SuiteEventState::Failed) return made.error != 0 ? made.error : ERROR_INVALID_HANDLE;
  event = std::move(made.handle);
  return 0;
}

DWORD createNetworkEvents() {
  DWORD code = createNetworkEvent(kLingerEventName, g_detection.lingerEvent);
  if (code != 0) return code;
  return createNetworkEvent(g_detection.exitEventName, g_detection.exitEvent);
}

// A further handle with the right to set the event, for an event that is held.
DWORD openFurtherEventHandle(const wchar_t* name, const Norvel::UniqueHandle& held, Norvel::UniqueHandle& handle) {
  if (!held) return 0;
  handle = Norvel::openSuiteEvent(name, EVENT_MODIFY_STATE);
  return handle ? 0 : lastErrorOr(ERROR_INVALID_HANDLE);
}

// The steps of the initialisation, under the lock; a failure leaves the clean-up to the caller.
DWORD initLocked() {
  Detection& d = g_detection;
  d.api = Norvel::networkDetectionApi();
  d.winsock = d.api->loadSystemLibrary(L"ws2_32.dll");
  if (!d.winsock) d.winsock = d.api->loadSystemLibrary(L"wsock32.dll");
  if (!d.winsock) return kWinsockLibraryMissing;
  DWORD code = resolveWinsockApi();
  if (code != 0) return code;

  d.ras = d.api->loadSystemLibrary(L"rasapi32.dll");
  if (!d.ras) return kRasLibraryMissing;
  if (!bind(d.ras, "RasEnumConnectionsA", d.rasEnumConnections)) return kRasEnumConnectionsMissing;
  if (!bind(d.ras, "RasGetConnectStatusA", d.rasGetConnectStatus)) return kRasGetConnectStatusMissing;

  d.ipHelper = d.api->loadSystemLibrary(L"iphlpapi.dll");
  if (!d.ipHelper) return lastErrorOr(ERROR_MOD_NOT_FOUND);
  if (!bind(d.ipHelper, "GetIpAddrTable", d.getIpAddrTable)) return kGetIpAddrTableMissing;

  code = createNetworkEvents();
  if (code != 0) return code;

  WSADATA data;
  int started = d.wsaStartup(MAKEWORD(1, 1), &data);
  if (started != 0) return static_cast<DWORD>(started);
  d.winsockStarted = true;

  code = openFurtherEventHandle(kLingerEventName, d.lingerEvent, d.lingerEventFurther);
  if (code != 0) return code;
  return openFurtherEventHandle(d.exitEventName, d.exitEvent, d.exitEventFurther);
}

void cleanupLocked() {
  Detection& d = g_detection;
  InterlockedExchange(&d.initialised, 0);
  // Only a start of our own is undone: the process's other users of Winsock keep theirs.
  if (d.winsockStarted && d.wsaCleanup) d.wsaCleanup();
  d.winsockStarted = false;
  for (HMODULE* module : {&d.ras, &d.ipHelper, &d.winsock}) {
    if (*module && d.api) d.api->freeLibrary(*module);
    *module = nullptr;
  }
  d.rasEnumConnections = nullptr;
  d.rasGetConnectStatus = nullptr;
  d.getIpAddrTable = nullptr;
  d.wsaStartup = nullptr;
  d.wsaCleanup = nullptr;
  d.socket = nullptr;
  d.closesocket = nullptr;
  d.connect = nullptr;
  d.sendto = nullptr;
  d.gethostbyname = nullptr;
  d.gethostname = nullptr;
  d.htons = nullptr;
  d.inetAddr = nullptr;
  d.wsaGetLastError = nullptr;
  d.wsaEventSelect = nullptr;
  d.wsaEnumNetworkEvents = nullptr;
  // The further handles go too: an event left open with its access list would refuse the next
  // initialisation's creation.
  d.exitEventFurther.reset();
  d.lingerEventFurther.reset();
  d.exitEvent.reset();
  d.lingerEvent.reset();
  d.api.reset();
}

DWORD checkRasConnection(int* state) {
  if (!state) return ERROR_INVALID_PARAMETER;
  *state = -1;
  const Detection& d = g_detection;
  if (!d.rasEnumConnections) return kRasEnumConnectionsMissing;
  if (!d.rasGetConnectStatus) return kRasGetConnectStatusMissing;
  DWORD size = 0;
  DWORD count = 0;
  DWORD result = d.rasEnumConnections(nullptr, &size, &count);
  if (result != kRasBufferTooSmall && result != ERROR_NOT_ENOUGH_MEMORY) return result;
  const DWORD entries = size / sizeof(RasConnection);
  if (entries == 0) {
    *state = 0;
    return 0;
  }
  std::vector<RasConnection> connections;
  try {
    connections.assign(entries, RasConnection{});
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  connections[0].size = sizeof(RasConnection);
  size = static_cast<DWORD>(entries * sizeof(RasConnection));
  count = 0;
  result = d.rasEnumConnections(connections.data(), &size, &count);
  if (result != 0) return result;
  for (DWORD i = 0; i < std::min(count, entries); ++i) {
    RasConnectionStatus status{};
    status.size = sizeof(status);
    if (d.rasGetConnectStatus(connections[i].connection, &status) == 0 && status.state == kRasConnected) {
      *state = 1;
      return 0;
    }
  }
  *state = 0;
  return 0;
}

DWORD checkLocalIpAddress() {
  const Detection& d = g_detection;
  if (!d.getIpAddrTable) return kGetIpAddrTableMissing;
  ULONG size = 0;
  ULONG result = d.getIpAddrTable(nullptr, &size, TRUE);
  if (result != ERROR_INSUFFICIENT_BUFFER && result != ERROR_NOT_ENOUGH_MEMORY && result != 0) return result;
  const size_t capacity = std::max<size_t>(size, sizeof(MIB_IPADDRTABLE));
  std::vector<uint64_t> buffer;  // 8-byte aligned
  try {
    buffer.assign((capacity + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  auto table = reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data());
  size = static_cast<ULONG>(capacity);
  result = d.getIpAddrTable(table, &size, TRUE);
  if (result != 0) return result;
  const size_t fits = (capacity - offsetof(MIB_IPADDRTABLE, table)) / sizeof(MIB_IPADDRROW);
  const size_t rows = std::min<size_t>(table->dwNumEntries, fits);
  for (size_t i = 0; i < rows; ++i) {
    const DWORD address = table->table[i].dwAddr;
    if (address != 0 && address != kLoopback) return 0;
  }
  return kNoLocalAddress;
}

DWORD resolveHostAddress(const std::string& name, ULONG* address) {
  if (name.empty() || !address) return ERROR_INVALID_PARAMETER;
  *address = 0;
  if (!initialised()) return kNotInitialised;
  DWORD code = checkWinsockApi();
  if (code != 0) return code;
  const hostent* entry = g_detection.gethostbyname(name.c_str());
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list) return 0;
  for (size_t i = 0; i < 64 && entry->h_addr_list[i]; ++i) {
    ULONG candidate = 0;
    memcpy(&candidate, entry->h_addr_list[i], sizeof(candidate));
    if (candidate != 0 && candidate != kLoopback) {
      *address = candidate;
      break;
    }
  }
  return 0;
}

bool stopped(HANDLE stop) { return stop != nullptr && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }

// `port` in network byte order. The connect does not block: it is waited for together with
// `stop` (may be null), at most kConnectWaitMs (what the system's own time-out comes to on
// Windows); the stop ends it at once with ERROR_CANCELLED.
DWORD probeTcpConnect(ULONG address, u_short port, int* state, HANDLE stop) {
  if (address == 0 || port == 0 || !state) return ERROR_INVALID_PARAMETER;
  *state = -1;
  if (!initialised()) return kNotInitialised;
  DWORD code = checkWinsockApi();
  if (code != 0) return code;
  if (stopped(stop)) return ERROR_CANCELLED;
  const Detection& d = g_detection;
  SOCKET s = d.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return static_cast<DWORD>(d.wsaGetLastError());
  // The connect's end sets this event (and makes the socket non-blocking).
  Norvel::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ready || d.wsaEventSelect(s, ready.get(), FD_CONNECT) == SOCKET_ERROR) {
    code = ready ? static_cast<DWORD>(d.wsaGetLastError()) : lastErrorOr(ERROR_INVALID_HANDLE);
    d.closesocket(s);
    return code != 0 ? code : static_cast<DWORD>(kConnectFailed);
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = port;
  target.sin_addr.s_addr = address;
  const int result = d.connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
  if (result == 0) {
    *state = 1;
  } else if (result != SOCKET_ERROR) {
    code = kConnectFailed;
  } else if (d.wsaGetLastError() != WSAEWOULDBLOCK) {
    *state = 0;
  } else {
    const HANDLE waits[] = {ready.get(), stop};
    const DWORD waited = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, kConnectWaitMs);
    if (waited == WAIT_OBJECT_0) {
      WSANETWORKEVENTS events{};
      const bool told = d.wsaEnumNetworkEvents(s, ready.get(), &events) == 0 && (events.lNetworkEvents & FD_CONNECT);
      *state = told && events.iErrorCode[FD_CONNECT_BIT] == 0 ? 1 : 0;
    } else if (waited == WAIT_TIMEOUT) {
      *state = 0;
    } else if (stop != nullptr && waited == WAIT_OBJECT_0 + 1) {
      code = ERROR_CANCELLED;
    } else {
      code = lastErrorOr(ERROR_INVALID_HANDLE);
    }
  }
  d.closesocket(s);
  return code;
}

bool readPingIp(ULONG* address) {
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, kPingIpKey, L"PingIp", &type, &value, &size, QV_REG_PROTECTED) != 0 ||
      type != REG_DWORD || size != sizeof(value)) {
    return false;
  }
  *address = value;
  return true;
}

void storePingIp(ULONG address) {
  DWORD value = address;
  QvRegSetValue(HKEY_LOCAL_MACHINE, kPingIpKey, L"PingIp", REG_DWORD, &value, sizeof(value), QV_REG_PROTECTED);
}

DWORD checkKeepAliveHost(int* state, HANDLE stop) {
  if (!state) return ERROR_INVALID_PARAMETER;
  *state = -1;
  if (!initialised()) return kNotInitialised;
  DWORD code = checkWinsockApi();
  if (code != 0) return code;
  ULONG address = 0;
  code = resolveHostAddress(keepAliveHost(), &address);
  if (code != 0) return code;
  if (address != 0) {
    if (address != kLoopback) storePingIp(address);  // a failed store changes nothing here
  } else {
    *state = 0;
    if (!readPingIp(&address) || address == 0) return 0;
  }
  return probeTcpConnect(address, g_detection.htons(80), state, stop);
}

// A text of printable ASCII (host names, addresses, ports) in narrow form; false for others.
bool asciiText(const wchar_t* text, std::string& out) {
  out.clear();
  for (; *text; ++text) {
    if (*text < 0x20 || *text > 0x7E) return false;
    out.push_back(static_cast<char>(*text));
  }
  return true;
}

struct ProxyEndpoint {
  ULONG address = 0;  // network byte order
  u_short port = 0;   // host byte order
};

bool endpointFromText(const std::string& text, ProxyEndpoint& endpoint) {
  std::string host;
  uint16_t port = 0;
  parseProxyText(text, host, port);
  if (host.empty()) return false;
  ULONG address = g_detection.inetAddr(host.c_str());
  if (address == INADDR_NONE) {
    address = 0;
    resolveHostAddress(host, &address);
  }
  if (address == 0) return false;
  endpoint.address = address;
  endpoint.port = port != 0 ? port : 80;
  return true;
}

bool proxyLookupReady() { return initialised() && checkWinsockApi() == 0; }

bool getWinInetProxy(ProxyEndpoint& endpoint) {
  if (!proxyLookupReady()) return false;
  Norvel::NetworkDetectionAPI& api = *g_detection.api;
  DWORD size = 0;
  if (api.internetQueryOption(INTERNET_OPTION_PROXY, nullptr, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      size < sizeof(INTERNET_PROXY_INFO)) {
    return false;
  }
  std::vector<uint64_t> buffer;
  try {
    buffer.assign((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const DWORD capacity = size;
  if (!api.internetQueryOption(INTERNET_OPTION_PROXY, buffer.data(), &size)) return false;
  const auto info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer.data());
  if (info->dwAccessType != INTERNET_OPEN_TYPE_PROXY || !info->lpszProxy) return false;
  // The strings lie in the buffer after the record; none is read beyond its end.
  const char* begin = reinterpret_cast<const char*>(buffer.data());
  const char* text = reinterpret_cast<const char*>(info->lpszProxy);
  if (text < begin + sizeof(INTERNET_PROXY_INFO) || text >= begin + capacity) return false;
  const size_t length = strnlen(text, static_cast<size_t>(begin + capacity - text));
  if (text + length == begin + capacity) return false;  // not terminated
  return endpointFromText(std::string(text, length), endpoint);
}

bool getRegistryProxy(ProxyEndpoint& endpoint) {
  if (!proxyLookupReady()) return false;
  wchar_t list[130] = {};  // 260 bytes
  DWORD type = REG_NONE;
  DWORD size = sizeof(list);
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, kUpdaterProxyKey, L"ProxyServerList", &type, list, &size, 0) != 0 ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  list[129] = L'\0';
  std::string text;
  if (list[0] == L'\0' || !asciiText(list, text)) return false;
  return endpointFromText(text, endpoint);
}

// A non-empty value's size (bytes) exceeds one UTF-16 terminator.
bool valueLongerThanEmpty(HKEY root, const wchar_t* key, const wchar_t* name, bool* exists) {
  DWORD size = 0;
  LONG result = RegGetValueW(root, key, name, RRF_RT_ANY | RRF_NOEXPAND, nullptr, nullptr, &size);
  if (exists) *exists = result == ERROR_SUCCESS;
  return result == ERROR_SUCCESS && size > sizeof(wchar_t);
}

bool hasAutoConfigUrl() {
  bool exists = false;
  bool longer = valueLongerThanEmpty(HKEY_LOCAL_MACHINE, kUpdaterProxyKey, L"AutoConfigUrl", &exists);
  if (exists) return longer;
  return valueLongerThanEmpty(HKEY_CURRENT_USER, kUserInternetSettings, L"AutoConfigURL", nullptr);
}

bool detectsAutoProxy() {
  char url[2000] = {};
  return g_detection.api->detectAutoProxyUrl(url, sizeof(url), PROXY_AUTO_DETECT_TYPE_DHCP |
                                                                  PROXY_AUTO_DETECT_TYPE_DNS_A) != FALSE;
}

DWORD checkInternetReachability(int* state, HANDLE stop) {
  if (!state) return ERROR_INVALID_PARAMETER;
  *state = -1;
  int keepAlive = -1;
  const DWORD code = checkKeepAliveHost(&keepAlive, stop);
  if (code == 0 && keepAlive == 1) {
    *state = 1;
    return 0;
  }
  if (code == ERROR_CANCELLED) return code;
  *state = 0;
  ProxyEndpoint proxy;
  if (!getWinInetProxy(proxy) || proxy.address == 0) {
    proxy = ProxyEndpoint();
    getRegistryProxy(proxy);
  }
  if (proxy.address != 0) return probeTcpConnect(proxy.address, g_detection.htons(proxy.port), state, stop);
  if (hasAutoConfigUrl() || detectsAutoProxy()) {
    *state = 1;
    return 0;
  }
  return code;
}

}  // namespace

namespace NetworkDetection {

std::string keepAliveHost() {
  wchar_t text[256] = {};
  DWORD size = sizeof(text);
  std::string host;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, L"KeepAliveHost", RRF_RT_REG_SZ, nullptr, text, &size) ==
          ERROR_SUCCESS &&
      asciiText(text, host) && !host.empty()) {
    return host;
  }
  return NORVEL_KEEP_ALIVE_HOST;
}

void parseProxyText(const std::string& text, std::string& host, uint16_t& port) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string part = lower;
  const size_t at = lower.find("http=");
  if (at != std::string::npos) {
    const size_t begin = at + 5;
    const size_t end = lower.find(';', begin);
    part = lower.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  const size_t colon = part.find(':');
  host = part.substr(0, colon);
  port = 0;
  if (colon == std::string::npos) return;
  unsigned long value = 0;
  size_t digits = 0;
  for (size_t i = colon + 1; i < part.size() && part[i] >= '0' && part[i] <= '9' && digits < 6; ++i, ++digits) {
    value = value * 10 + static_cast<unsigned long>(part[i] - '0');
  }
  if (digits > 0 && digits < 6 && value >= 1 && value <= 65535) port = static_cast<uint16_t>(value);
}

}  // namespace NetworkDetection

void SetupNetworkDetection() {
  Detection& d = g_detection;
  if (d.lockReady) return;
  InitializeCriticalSection(&d.lock);
  d.lockReady = true;
  InterlockedExchange(&d.initialised, 0);
  swprintf(d.exitEventName, sizeof(d.exitEventName) / sizeof(d.exitEventName[0]), L"%ls_%d", kExitEventPrefix,
           static_cast<int>(GetCurrentProcessId()));
}

void ShutdownNetworkDetection() {
  Detection& d = g_detection;
  if (!d.lockReady) return;
  CleanupNetworkDetection();
  d.lockReady = false;
  DeleteCriticalSection(&d.lock);
}

DWORD InitNetworkDetection() {
  if (!g_detection.lockReady) return kNotInitialised;
  DetectionLock lock;
  // A caller that finds the work done (another first caller was quicker) goes on with it.
  if (initialised()) return 0;
  DWORD code = ERROR_OUTOFMEMORY;
  try {
    code = initLocked();
  } catch (...) {
    code = ERROR_OUTOFMEMORY;
  }
  if (code != 0) {
    cleanupLocked();
    return code;
  }
  InterlockedExchange(&g_detection.initialised, 1);
  return 0;
}

void CleanupNetworkDetection() {
  if (!g_detection.lockReady) return;
  DetectionLock lock;
  cleanupLocked();
}

DWORD DetectNetworkConnection(int* state, HANDLE stop) {
  if (!state) return ERROR_INVALID_PARAMETER;
  *state = -1;
  if (!initialised()) return kNotInitialised;
  int ras = -1;
  if (checkRasConnection(&ras) == 0 && ras == 1) {
    *state = 1;
    return 0;
  }
  *state = -1;
  DWORD code = checkLocalIpAddress();
  if (code == kNoLocalAddress) {
    *state = 0;
    return 0;
  }
  if (code != 0) return code;
  return checkInternetReachability(state, stop);
}

int GetNetworkConnectionState(HANDLE stop) {
  try {
    if (InitNetworkDetection() != 0) return -1;
    int state = -1;
    return DetectNetworkConnection(&state, stop) == 0 ? state : -1;
  } catch (...) {
    return -1;
  }
}

int GetNetworkConnectionState() { return GetNetworkConnectionState(nullptr); }
