// Network detection in a program of its own (its state is process-wide), HKLM in a sandbox.
// Wine 8's remote-access API is a stub and its address table is the machine's, so the rows
// hand out remote-access, address-table, name-resolution and WinINet answers of their own
// through the wrapper the detection binds its entry points with; the TCP probes are real,
// against listeners of this program on 127.0.0.2 (the keep-alive host the rows set).
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <wininet.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/qv_registry.h"
#include "network_detection.h"
#include "network_detection_api.h"
#include "network_fakes.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/tcp_listener.h"
#include "base/unique_handle.h"

namespace {

using NetworkTest::kAddress2;
using NetworkTest::kLoopback;
using NetworkTest::Script;
using NetworkTest::ScriptedNetworkApi;
using NetworkTest::freshDetection;
using NorvelTest::HklmSandbox;
using NorvelTest::TcpListener;

const std::wstring kSettings = L"SOFTWARE\\Quorva\\QWK\\Settings\\Tailorer";
const std::wstring kUpdaterProxy = L"SOFTWARE\\Quorva\\QWK\\Update\\WinHTTP";
const wchar_t kPingIpKey[] = L"SOFTWARE\\Quorvanet";

std::optional<DWORD> storedPingIp() {
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, kPingIpKey, L"PingIp", &type, &value, &size, QV_REG_PROTECTED) != 0 ||
      type != REG_DWORD) {
    return std::nullopt;
  }
  return value;
}

// A fresh detection (as in a newly loaded module) over a scripted wrapper; the keep-alive host
// is 127.0.0.2.
class NetworkDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    ASSERT_TRUE(HklmSandbox::setText(kSettings, L"KeepAliveHost", L"127.0.0.2"));
    NetworkTest::g_script = &script_;
    api_ = std::make_shared<ScriptedNetworkApi>();
    freshDetection(api_);
  }
  void TearDown() override {
    freshDetection(nullptr);
    NetworkTest::g_script = nullptr;
  }

  HklmSandbox sandbox_;
  Script script_;
  std::shared_ptr<ScriptedNetworkApi> api_;
};

struct Row {
  const char* name;
  bool rasConnected;
  std::vector<DWORD> addresses;
  bool keepAliveListening;  // 127.0.0.2:80
  bool resolves;
  std::optional<DWORD> pingIp;  // stored before
  const char* wininetProxy;
  std::optional<std::wstring> registryProxy;
  bool autoConfigUrl;
  bool autoDetect;
  bool proxyListening;  // 127.0.0.2:8080
  int state;
  unsigned port80Connects;    // the detection's connect attempts, accepted or refused
  unsigned port8080Connects;
  unsigned autoDetectCalls;
  std::optional<DWORD> pingIpAfter;
};

// GoogleTest prints a row by its name.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const std::vector<DWORD> kUsable = {kLoopback, 0x020200C0};

const Row kRows[] = {
    // A dial-up entry in the connected state answers without any probe.
    {"DialUpConnected", true, {kLoopback}, true, true, {}, nullptr, {}, false, false, true, 1, 0, 0, 0, {}},
    {"OnlyLoopbackAndUnset", false, {kLoopback, 0}, true, true, {}, nullptr, {}, false, false, true, 0, 0, 0, 0, {}},
    {"NoAddressesAtAll", false, {}, true, true, {}, nullptr, {}, false, false, true, 0, 0, 0, 0, {}},
    // The keep-alive host resolves and answers: its address is kept.
    {"KeepAliveHostAnswers", false, kUsable, true, true, {}, nullptr, {}, false, false, true, 1, 1, 0, 0, kAddress2},
    // Its name no longer resolves: the stored address is probed on port 80.
    {"StoredKeepAliveAddress", false, kUsable, true, false, kAddress2, nullptr, {}, false, false, true, 1, 1, 0, 0,
     kAddress2},
    // Neither: the proxy steps follow (no proxy, no configuration script: not connected).
    {"NothingToProbe", false, kUsable, true, false, {}, nullptr, {}, false, false, true, 0, 0, 0, 1, {}},
    {"AutoDetectionFindsAScript", false, kUsable, false, false, {}, nullptr, {}, false, true, true, 1, 0, 0, 1, {}},
    {"AutoConfigUrlWithoutProbe", false, kUsable, false, false, {}, nullptr, {}, true, true, true, 1, 0, 0, 0, {}},
    // WinINet's proxy in mixed case: the lower-cased HTTP host and its port decide.
    {"WinInetProxyUp", false, kUsable, false, true, {}, "HTTP=127.0.0.2:8080;HTTPS=Secure:443", {}, true, true, true,
     1, 1, 1, 0, kAddress2},
    {"WinInetProxyDown", false, kUsable, false, true, {}, "HTTP=127.0.0.2:8080;HTTPS=Secure:443", {}, true, true,
     false, 0, 1, 1, 0, kAddress2},
    {"UpdaterProxyUp", false, kUsable, false, true, {}, nullptr, L"HTTP=127.0.0.2:8080;https=x", false, false, true, 1,
     1, 1, 0, kAddress2},
    {"UpdaterProxyDown", false, kUsable, false, true, {}, nullptr, L"HTTP=127.0.0.2:8080;https=x", false, false,
     false, 0, 1, 1, 0, kAddress2},
    // A proxy without a port is probed on port 80.
    {"UpdaterProxyWithoutPort", false, kUsable, true, false, {}, nullptr, L"127.0.0.2", false, false, false, 1, 1, 0,
     0, {}},
    {"UpdaterProxyWithABadPort", false, kUsable, true, false, {}, nullptr, L"http=127.0.0.2:99999", false, false,
     false, 1, 1, 0, 0, {}},
    // A list too long for its 260 bytes is no proxy.
    {"UpdaterProxyTooLong", false, kUsable, true, false, {}, nullptr,
     L"http=127.0.0.2:8080;" + std::wstring(150, L'x'), false, false, true, 0, 0, 0, 1, {}},
};

class NetworkDetectionRows : public NetworkDetectionTest, public ::testing::WithParamInterface<Row> {};

TEST_P(NetworkDetectionRows, Answer) {
  const Row& row = GetParam();
  script_.rasConnected = row.rasConnected;
  script_.addresses = row.addresses;
  script_.resolves = row.resolves;
  script_.wininetProxy = row.wininetProxy;
  script_.autoDetect = row.autoDetect;
  if (row.pingIp) {
    DWORD value = *row.pingIp;
    ASSERT_EQ(0u, QvRegSetValue(HKEY_LOCAL_MACHINE, kPingIpKey, L"PingIp", REG_DWORD, &value, sizeof(value),
                                QV_REG_PROTECTED));
  }
  if (row.registryProxy) {
    ASSERT_TRUE(HklmSandbox::setText(kUpdaterProxy, L"ProxyServerList", *row.registryProxy));
  }
  if (row.autoConfigUrl) {
    ASSERT_TRUE(HklmSandbox::setText(kUpdaterProxy, L"AutoConfigUrl", L"http://pac/x.pac"));
  }
  // A port nobody should answer on is held by a socket of ours that refuses, whoever else
  // runs on the machine.
  TcpListener keepAlive("127.0.0.2", 80, row.keepAliveListening ? TcpListener::kAccept : TcpListener::kRefuse);
  TcpListener proxy("127.0.0.2", 8080, row.proxyListening ? TcpListener::kAccept : TcpListener::kRefuse);
  ASSERT_TRUE(keepAlive.listening()) << keepAlive.error();
  ASSERT_TRUE(proxy.listening()) << proxy.error();

  EXPECT_EQ(row.state, GetNetworkConnectionState());

  // The listeners take their connections on their own threads.
  Sleep(200);
  EXPECT_EQ(row.port80Connects, script_.connects(80));
  EXPECT_EQ(row.port8080Connects, script_.connects(8080));
  // An accepting listener saw them (and perhaps other programs' connects).
  if (row.keepAliveListening) {
    EXPECT_GE(keepAlive.connections(), row.port80Connects);
  }
  if (row.proxyListening) {
    EXPECT_GE(proxy.connections(), row.port8080Connects);
  }
  EXPECT_EQ(row.autoDetectCalls, script_.autoDetectCalls.load());
  EXPECT_EQ(row.pingIpAfter, storedPingIp());
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkDetectionRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(NetworkDetectionTest, UpdaterProxyOfAnotherTypeIsNoProxy) {
  ASSERT_EQ(0u, QvRegSetValue(HKEY_LOCAL_MACHINE, kUpdaterProxy.c_str(), L"ProxyServerList", REG_DWORD,
                              &kAddress2, sizeof(kAddress2), 0));
  script_.resolves = false;
  TcpListener keepAlive("127.0.0.2", 80);
  ASSERT_TRUE(keepAlive.listening()) << keepAlive.error();
  EXPECT_EQ(0, GetNetworkConnectionState());
  EXPECT_EQ(1u, script_.autoDetectCalls.load());
}

TEST_F(NetworkDetectionTest, EveryCallWorksItOutAfresh) {
  script_.rasConnected = true;
  EXPECT_EQ(1, GetNetworkConnectionState());
  script_.rasConnected = false;
  script_.addresses = {kLoopback};
  EXPECT_EQ(0, GetNetworkConnectionState());
  EXPECT_EQ(3u, script_.rasQueries.load());  // the size query of the first call, then one each
}

// Without the IP Helper library (or one entry point) nothing can be told, on every call, and
// each call tries again. The process's own use of Winsock is left alone by the failed tries.
TEST_F(NetworkDetectionTest, AMissingLibraryOrEntryPointLeavesItUndetermined) {
  WSADATA data;
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  script_.rasConnected = true;
  api_->missingLibraries = {L"iphlpapi.dll"};
  EXPECT_EQ(-1, GetNetworkConnectionState());
  EXPECT_EQ(-1, GetNetworkConnectionState());
  size_t tries = 0;
  for (const auto& name : api_->loaded) tries += name == L"iphlpapi.dll";
  EXPECT_EQ(2u, tries);
  SOCKET own = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_NE(INVALID_SOCKET, own) << "Winsock of the process was cleaned up: " << WSAGetLastError();
  if (own != INVALID_SOCKET) closesocket(own);
  api_->missingLibraries.clear();
  api_->missingEntries = {"sendto"};
  EXPECT_EQ(-1, GetNetworkConnectionState());
  api_->missingEntries = {"RasGetConnectStatusA"};
  EXPECT_EQ(-1, GetNetworkConnectionState());
  api_->missingEntries.clear();
  EXPECT_EQ(1, GetNetworkConnectionState());
  WSACleanup();
}

// The libraries come from the system folder by their bare names; the current directory stays.
TEST_F(NetworkDetectionTest, LibrariesFromTheSystemFolderCurrentDirectoryUntouched) {
  wchar_t before[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, before);
  script_.rasConnected = true;
  EXPECT_EQ(1, GetNetworkConnectionState());
  wchar_t after[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, after);
  EXPECT_STREQ(before, after);
  EXPECT_EQ((std::vector<std::wstring>{L"ws2_32.dll", L"rasapi32.dll", L"iphlpapi.dll"}), api_->loaded);
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  for (const wchar_t* name : {L"rasapi32.dll", L"iphlpapi.dll"}) {
    wchar_t path[MAX_PATH] = {};
    ASSERT_NE(0u, GetModuleFileNameW(GetModuleHandleW(name), path, MAX_PATH)) << name;
    EXPECT_EQ(0, _wcsnicmp(system, path, wcslen(system))) << path;
  }
}

// The two events other processes of the suite use exist while the detection is initialised,
// settable by the suite's accounts (this process holds the Administrators group); a clean-up
// lets them go and a new initialisation makes them again. One another account made first is not
// held, and the detection answers all the same.
TEST_F(NetworkDetectionTest, EventsMadeAndMadeAgain) {
  const std::string exitName = "QvPlatformNetExitEvent_" + std::to_string(GetCurrentProcessId());
  script_.rasConnected = true;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(1, GetNetworkConnectionState()) << round;
    for (const std::string& name : {std::string("QvPlatformNetLingerEvent"), exitName}) {
      Norvel::UniqueHandle event(OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str()));
      EXPECT_NE(nullptr, event.get()) << name;
    }
    CleanupNetworkDetection();
    Norvel::UniqueHandle gone(OpenEventA(SYNCHRONIZE, FALSE, "QvPlatformNetLingerEvent"));
    EXPECT_EQ(nullptr, gone.get());
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  Norvel::UniqueLocalMem<void> owned(descriptor);
  SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
  Norvel::UniqueHandle foreign(CreateEventW(&security, TRUE, FALSE, L"QvPlatformNetLingerEvent"));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(1, GetNetworkConnectionState());
  CleanupNetworkDetection();
}

// A keep-alive host that never accepts (the connect neither succeeds nor fails): the caller's stop
// ends the wait for the connect at once, whatever the connect's own time-out, and the answer is
// -1; a stop that came before asks nothing.
TEST_F(NetworkDetectionTest, TheStopEndsAConnectThatIsNeverAccepted) {
  TcpListener stalled("127.0.0.2", 80, TcpListener::kStall);
  ASSERT_TRUE(stalled.listening()) << stalled.error();
  Norvel::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(stop);
  std::thread stopper([&] {
    Sleep(500);
    SetEvent(stop.get());
  });
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(-1, GetNetworkConnectionState(stop.get()));
  const ULONGLONG took = GetTickCount64() - before;
  stopper.join();
  EXPECT_LT(took, 10000u) << "the stop ended the connect's wait";
  std::printf("connect ended by the stop after %llu ms\n", static_cast<unsigned long long>(took));
  EXPECT_EQ(1u, script_.connects(80));
  EXPECT_EQ(-1, GetNetworkConnectionState(stop.get()));
  EXPECT_EQ(1u, script_.connects(80)) << "a stopped caller connects nowhere";
}

// Two first callers at once both get the real answer (one of them finds the work done).
TEST_F(NetworkDetectionTest, ConcurrentFirstCallersBothAnswer) {
  script_.rasConnected = true;
  for (int round = 0; round < 50; ++round) {
    freshDetection(api_);
    std::atomic<int> waiting{2};
    int answers[2] = {-2, -2};
    auto caller = [&](int i) {
      --waiting;
      while (waiting.load() > 0) {
      }
      answers[i] = GetNetworkConnectionState();
    };
    std::thread a(caller, 0);
    std::thread b(caller, 1);
    a.join();
    b.join();
    ASSERT_EQ(1, answers[0]) << "round " << round;
    ASSERT_EQ(1, answers[1]) << "round " << round;
  }
}

// Wine's own remote-access stub and address table (127.0.0.1 and 192.0.2.2), no replacement:
// the keep-alive host decides.
TEST_F(NetworkDetectionTest, OnWinesOwnTables) {
  api_->realRemoteAccessAndAddresses = true;
  TcpListener keepAlive("127.0.0.2", 80);
  ASSERT_TRUE(keepAlive.listening()) << keepAlive.error();
  EXPECT_EQ(1, GetNetworkConnectionState());
  EXPECT_EQ(std::optional<DWORD>(kAddress2), storedPingIp());
}

TEST(NetworkDetectionSettings, KeepAliveHostFromTheRegistryElseTheBuildsDefault) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::string fallback = NetworkDetection::keepAliveHost();
  EXPECT_FALSE(fallback.empty());
  ASSERT_TRUE(HklmSandbox::setText(kSettings, L"KeepAliveHost", L"127.0.0.2"));
  EXPECT_EQ("127.0.0.2", NetworkDetection::keepAliveHost());
  for (const wchar_t* bad : {L"", L"h\u00f6st"}) {
    ASSERT_TRUE(HklmSandbox::setText(kSettings, L"KeepAliveHost", bad));
    EXPECT_EQ(fallback, NetworkDetection::keepAliveHost());
  }
  ASSERT_TRUE(HklmSandbox::setDword(kSettings, L"KeepAliveHost", 2));
  EXPECT_EQ(fallback, NetworkDetection::keepAliveHost());
}

TEST(NetworkDetectionProxyText, HostAndPort) {
  const struct {
    const char* text;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"HTTP=127.0.0.2:8080;HTTPS=x", "127.0.0.2", 8080},
      {"https=s:443;Http=Proxy.Example:3128", "proxy.example", 3128},
      {"proxy:8888", "proxy", 8888},
      {"proxy", "proxy", 0},
      {"http=proxy;https=x", "proxy", 0},
      {"proxy:", "proxy", 0},
      {"proxy:abc", "proxy", 0},
      {"proxy:0", "proxy", 0},
      {"proxy:65535", "proxy", 65535},
      {"proxy:65536", "proxy", 0},
      {"proxy:123456789012", "proxy", 0},
      {"http=", "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    std::string host = "poison";
    uint16_t port = 0xDEAD;
    NetworkDetection::parseProxyText(c.text, host, port);
    EXPECT_EQ(c.host, host) << c.text;
    EXPECT_EQ(c.port, port) << c.text;
  }
}

}  // namespace
