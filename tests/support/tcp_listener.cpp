#include "norvel_test/tcp_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

namespace NorvelTest {

TcpListener::TcpListener(const char* address, uint16_t port) {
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
  for (;;) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
      error_ = "socket failed: " + std::to_string(WSAGetLastError());
      return;
    }
    // Connections this listener closed first may wait out their time on the port: they do not
    // keep the next listener from it.
    const BOOL reuse = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof(reuse));
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0 && ::listen(s, 16) == 0) {
      socket_ = static_cast<uintptr_t>(s);
      break;
    }
    const int error = WSAGetLastError();
    ::closesocket(s);
    // With SO_REUSEADDR set, a port another socket listens on is refused as WSAEACCES (Wine
    // gives that too): in use, like WSAEADDRINUSE.
    const bool inUse = error == WSAEADDRINUSE || error == WSAEACCES;
    if (!inUse || std::chrono::steady_clock::now() > giveUp) {
      error_ = std::string("cannot listen on ") + address + ":" + std::to_string(port) + ", error " +
               std::to_string(error);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  thread_ = std::thread([this] { run(); });
}

TcpListener::~TcpListener() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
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
    ::closesocket(client);
  }
}

}  // namespace NorvelTest
