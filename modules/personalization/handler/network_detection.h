// Network detection: is this computer connected to the internet? Worked out afresh on every
// call, with no thread and no timer: a connected remote-access (dial-up) entry answers at once;
// otherwise a usable local IPv4 address, then a TCP connect (non-blocking, ended by the caller's
// stop) to the suite's update keep-alive host on port 80, else to the proxy of WinINet or of the
// suite's updater, else a proxy auto-configuration, decide. Winsock, the remote-access API and
// the IP Helper API are bound at run time from the system folder on the first call; all state is
// process-wide, under one lock.
//
// Registry:
//   HKLM "SOFTWARE\Quorva\QWK\Settings\Tailorer" "KeepAliveHost" (REG_SZ): the keep-alive host
//     (a name or a dotted address); the build's default when missing, empty or of another type
//   HKLM "SOFTWARE\Quorvanet" "PingIp" (protected REG_DWORD, written): the keep-alive host's last
//     resolved address in network byte order, probed when its name no longer resolves
//   HKLM "SOFTWARE\Quorva\QWK\Update\WinHTTP" "ProxyServerList" (string), "AutoConfigUrl"
//   HKCU "SOFTWARE\Microsoft\Windows\CurrentVersion\Internet Settings" "AutoConfigURL"
// Nothing is logged: every failure is an internal code that the public answer turns into -1.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// 1 connected, 0 not connected, -1 undetermined (detection cannot be initialised or a step
// failed). Safe from any thread; concurrent first calls initialise once and all answer.
int GetNetworkConnectionState();
// The same, cut short by `stop` (a manual-reset event, may be null): a TCP connect still waited
// for when it is set ends at once, and the answer is -1. (Each connect is waited for at most
// 21 s, what the system's own connect time-out comes to on Windows.)
int GetNetworkConnectionState(HANDLE stop);

// The internal steps (0 is success; see the codes below; ERROR_CANCELLED when `stop` came).
// `state` is 1, 0 or -1.
DWORD DetectNetworkConnection(int* state, HANDLE stop = nullptr);
// Binds the libraries and makes the events; 0 also when another caller already did.
DWORD InitNetworkDetection();
// Unbinds everything; the next call initialises again.
void CleanupNetworkDetection();
// Load and unload time of the module that carries the detection. Setup runs by itself when the
// module is loaded; Shutdown is for an unload of the module while the process goes on.
void SetupNetworkDetection();
void ShutdownNetworkDetection();

namespace NetworkDetection {

constexpr DWORD kNotInitialised = 10001;
constexpr DWORD kRasLibraryMissing = 10003;
constexpr DWORD kWinsockLibraryMissing = 10005;
constexpr DWORD kRasEnumConnectionsMissing = 10006;
constexpr DWORD kRasGetConnectStatusMissing = 10007;
constexpr DWORD kGetIpAddrTableMissing = 10008;
constexpr DWORD kWsaStartupMissing = 10009;
constexpr DWORD kWsaCleanupMissing = 10010;
constexpr DWORD kSocketMissing = 10012;
constexpr DWORD kCloseSocketMissing = 10013;
constexpr DWORD kConnectMissing = 10014;
constexpr DWORD kGetHostByNameMissing = 10015;
constexpr DWORD kGetHostNameMissing = 10016;
constexpr DWORD kHtonsMissing = 10017;
constexpr DWORD kWsaGetLastErrorMissing = 10018;
constexpr DWORD kSendToMissing = 10019;
constexpr DWORD kConnectFailed = 10022;
constexpr DWORD kNoLocalAddress = 10031;
constexpr DWORD kInetAddrMissing = 10032;
constexpr DWORD kWsaEventSelectMissing = 10033;
constexpr DWORD kWsaEnumNetworkEventsMissing = 10034;

// The keep-alive host the registry names, else the build's default.
std::string keepAliveHost();

// A proxy setting as host and port: lower-cased; the text after "http=" up to the next ";"
// when there is one, else the whole text; cut at its first ":", the rest the decimal port (0
// when it is absent or no number from 1 to 65535).
void parseProxyText(const std::string& text, std::string& host, uint16_t& port);

}  // namespace NetworkDetection
