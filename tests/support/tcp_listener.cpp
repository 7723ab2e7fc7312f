#include "norvel_test/tcp_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

namespace NorvelTest {

TcpListener::TcpListener(const char* address, uint16_t port, Mode mode) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    error_ = "WSAStartup failed";
    return;
  }
  started_ = true;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &local.sin_addr) != 1) {
    error_ = std::string("not an IPv4 address: ") + address;
    return;
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The address and port are held for this program alone where it can be: a socket bound with
  // SO_REUSEADDR keeps nobody else's listener from them. Only where another program's closed
  // connections still wait out their time there is the port shared with reuse (it is never taken
  // from a listener).
  auto bound = [&](bool reuse, int* error) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
      *error = WSAGetLastError();
      return false;
    }
    const BOOL on = TRUE;
    if (reuse) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on));
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0 &&
        (mode == kRefuse || ::listen(s, mode == kStall ? 0 : 16) == 0)) {
      socket_ = static_cast<uintptr_t>(s);
      return true;
    }
    *error = WSAGetLastError();
    ::closesocket(s);
    return false;
  };
  for (;;) {
    int error = 0;
    if (bound(false, &error)) break;
    // A port another socket holds is refused as WSAEADDRINUSE, or with SO_REUSEADDR set as
    // WSAEACCES where that socket listens (Wine gives both): in use either way.
    const bool inUse = error == WSAEADDRINUSE || error == WSAEACCES;
    if (inUse && bound(true, &error)) break;
    if ((error != WSAEADDRINUSE && error != WSAEACCES) || std::chrono::steady_clock::now() > giveUp) {
      error_ = std::string("cannot listen on ") + address + ":" + std::to_string(port) + ", error " +
               std::to_string(error);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (mode == kAccept) thread_ = std::thread([this] { run(); });
  if (mode == kStall) fillQueue(&local);
}

void TcpListener::fillQueue(const void* address) {
  const auto* target = static_cast<const sockaddr*>(address);
  for (int i = 0; i < 8; ++i) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return;
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    ::connect(s, target, sizeof(sockaddr_in));
    fd_set done;
    FD_ZERO(&done);
    FD_SET(s, &done);
    timeval wait{0, 300000};
    const bool connected = ::select(0, nullptr, &done, nullptr, &wait) > 0;
    const linger abortive{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof(abortive));
    if (!connected) {
      // The queue is full: this connect is the first that waits.
      ::closesocket(s);
      return;
    }
    fillers_.push_back(static_cast<uintptr_t>(s));
  }
}

TcpListener::~TcpListener() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  for (uintptr_t filler : fillers_) ::closesocket(static_cast<SOCKET>(filler));
  if (socket_ != kNoSocket) ::closesocket(static_cast<SOCKET>(socket_));
  if (started_) WSACleanup();
}

void TcpListener::run() {
  const SOCKET listener = static_cast<SOCKET>(socket_);
  while (!stopping_.load()) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait{0, 50000};
    if (::select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
    SOCKET client = ::accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    ++connections_;
    // Closed with a reset: no connection of it waits out its time on the port, so the next
    // listener holds the port alone.
    const linger abortive{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof(abortive));
    ::closesocket(client);
  }
}

}  // namespace NorvelTest
