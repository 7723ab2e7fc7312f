// A replacement of network detection's wrapper for tests: the real library loader, with
// remote-access, address-table and name-resolution entry points and WinINet answers that a
// Script tells (Wine 8's remote-access API is a stub and its address table is the machine's);
// libraries or entry points can be taken away. One script at a time (g_script).
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <wininet.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network_detection.h"
#include "network_detection_api.h"

namespace NetworkTest {

constexpr DWORD kAddress2 = 0x0200007F;  // 127.0.0.2, network byte order
constexpr DWORD kLoopback = 0x0100007F;

// What the replaced entry points answer (one row at a time).
struct Script {
  bool rasConnected = false;
  std::vector<DWORD> addresses = {kLoopback, 0x020200C0};  // 127.0.0.1, 192.0.2.2
  bool resolves = true;                                      // the keep-alive host's name
  const char* wininetProxy = nullptr;                        // null: a direct connection
  bool autoDetect = false;
  std::atomic<unsigned> autoDetectCalls{0};
  std::atomic<unsigned> rasQueries{0};
  // The detection's own connects (the real ones, counted here: listeners of the machine may
  // also see other programs' connects), by port.
  std::mutex mutex;
  std::vector<uint16_t> connectPorts;
  unsigned connects(uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex);
    unsigned count = 0;
    for (uint16_t at : connectPorts) count += at == port;
    return count;
  }
};
inline Script* g_script = nullptr;

constexpr DWORD kRasEntrySize = 416;

inline DWORD WINAPI fakeRasEnumConnections(void* connections, DWORD* size, DWORD* count) {
  ++g_script->rasQueries;
  if (!g_script->rasConnected) {
    *size = 0;
    *count = 0;
    return 0;
  }
  if (connections == nullptr || *size < kRasEntrySize) {
    *size = kRasEntrySize;
    return 603;
  }
  auto entry = static_cast<BYTE*>(connections);
  const HANDLE connection = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234));
  memcpy(entry + 4, &connection, sizeof(connection));
  *count = 1;
  return 0;
}

inline DWORD WINAPI fakeRasGetConnectStatus(HANDLE connection, void* status) {
  if (connection != reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234))) return 6;
  DWORD state = 0x2000;  // connected
  memcpy(static_cast<BYTE*>(status) + 4, &state, sizeof(state));
  return 0;
}

inline ULONG WINAPI fakeGetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL) {
  const size_t rows = g_script->addresses.size();
  const ULONG needed = static_cast<ULONG>(offsetof(MIB_IPADDRTABLE, table) + rows * sizeof(MIB_IPADDRROW));
  if (table == nullptr || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows);
  for (size_t i = 0; i < rows; ++i) {
    table->table[i] = MIB_IPADDRROW{};
    table->table[i].dwAddr = g_script->addresses[i];
  }
  return 0;
}

inline hostent* WSAAPI fakeGetHostByName(const char* name) {
  static thread_local hostent entry;
  static thread_local DWORD address;
  static thread_local char* list[2];
  if (!g_script->resolves) return nullptr;
  address = inet_addr(name);  // the rows name dotted addresses only: nothing is looked up
  if (address == INADDR_NONE) return nullptr;
  list[0] = reinterpret_cast<char*>(&address);
  list[1] = nullptr;
  entry = hostent{};
  entry.h_addrtype = AF_INET;
  entry.h_length = 4;
  entry.h_addr_list = list;
  return &entry;
}

inline int WSAAPI fakeConnect(SOCKET s, const sockaddr* address, int length) {
  if (address != nullptr && length >= static_cast<int>(sizeof(sockaddr_in)) && address->sa_family == AF_INET) {
    std::lock_guard<std::mutex> lock(g_script->mutex);
    g_script->connectPorts.push_back(ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port));
  }
  return ::connect(s, address, length);
}

// The real library loader with the rows' entry points; libraries or entry points can be taken
// away.
class ScriptedNetworkApi : public Norvel::NetworkDetectionAPI {
 public:
  std::vector<std::wstring> missingLibraries;
  std::vector<std::string> missingEntries;
  std::vector<std::wstring> loaded;
  bool realRemoteAccessAndAddresses = false;

  HMODULE loadSystemLibrary(const wchar_t* fileName) override {
    loaded.push_back(fileName);
    for (const auto& missing : missingLibraries) {
      if (missing == fileName) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
    }
    return Norvel::NetworkDetectionAPI::loadSystemLibrary(fileName);
  }

  FARPROC getProcAddress(HMODULE module, const char* name) override {
    for (const auto& missing : missingEntries) {
      if (missing == name) return nullptr;
    }
    const std::string entry = name;
    auto fake = [](auto function) { return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function)); };
    if (!realRemoteAccessAndAddresses) {
      if (entry == "RasEnumConnectionsA") return fake(&fakeRasEnumConnections);
      if (entry == "RasGetConnectStatusA") return fake(&fakeRasGetConnectStatus);
      if (entry == "GetIpAddrTable") return fake(&fakeGetIpAddrTable);
      if (entry == "gethostbyname") return fake(&fakeGetHostByName);
    }
    if (entry == "connect") return fake(&fakeConnect);
    return Norvel::NetworkDetectionAPI::getProcAddress(module, name);
  }

  BOOL internetQueryOption(DWORD option, void* buffer, DWORD* size) override {
    if (option != INTERNET_OPTION_PROXY) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const char* proxy = g_script->wininetProxy;
    const DWORD needed =
        static_cast<DWORD>(sizeof(INTERNET_PROXY_INFO) + (proxy != nullptr ? strlen(proxy) + 1 : 0));
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    auto info = static_cast<INTERNET_PROXY_INFO*>(buffer);
    *info = INTERNET_PROXY_INFO{};
    info->dwAccessType = proxy != nullptr ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT;
    if (proxy != nullptr) {
      char* text = static_cast<char*>(buffer) + sizeof(INTERNET_PROXY_INFO);
      memcpy(text, proxy, strlen(proxy) + 1);
      info->lpszProxy = reinterpret_cast<LPCTSTR>(text);
    }
    *size = needed;
    return TRUE;
  }

  BOOL detectAutoProxyUrl(char* url, DWORD size, DWORD) override {
    ++g_script->autoDetectCalls;
    if (!g_script->autoDetect || size < 32) return FALSE;
    strcpy(url, "http://wpad/wpad.dat");
    return TRUE;
  }
};

// A fresh detection (as in a newly loaded module) over this wrapper (null: the real one).
inline void freshDetection(std::shared_ptr<Norvel::NetworkDetectionAPI> api) {
  ShutdownNetworkDetection();
  Norvel::setNetworkDetectionApi(std::move(api));
  SetupNetworkDetection();
}

}  // namespace NetworkTest
