/*
 * Passes each socket operation straight to the Winsock function of the same name, so callers that
 * hold the object reach the network through virtual calls. Nothing is checked, converted, retried
 * or logged on the way, and error reporting stays Winsock's own. Callers therefore keep Winsock's
 * usual order: start-up before other operations, and one clean-up for each successful start-up.
 */
#include "base/win_sock2_api.h"

namespace Tessel {

// The leading :: is needed here and in the methods below: without it the name would find the
// member itself, and the call would recurse without end.
int WinSock2API::WSAStartup(WORD versionRequested, LPWSADATA data) { return ::WSAStartup(versionRequested, data); }
int WinSock2API::WSACleanup() { return ::WSACleanup(); }
// Nothing may run between a failing operation and this call that could change the thread's last
// error; the forwarding methods add no such step.
int WinSock2API::WSAGetLastError() { return ::WSAGetLastError(); }
// A failure is INVALID_SOCKET, not a negative number, because SOCKET is unsigned. A successful
// result is a new socket that the caller must close separately from the listening one.
SOCKET WinSock2API::accept(SOCKET s, sockaddr* address, int* addressLength) {
  return ::accept(s, address, addressLength);
}
int WinSock2API::bind(SOCKET s, const sockaddr* address, int addressLength) { return ::bind(s, address, addressLength); }
int WinSock2API::listen(SOCKET s, int backlog) { return ::listen(s, backlog); }
int WinSock2API::connect(SOCKET s, const sockaddr* address, int addressLength) {
  return ::connect(s, address, addressLength);
}
int WinSock2API::ioctlsocket(SOCKET s, long command, u_long* argument) { return ::ioctlsocket(s, command, argument); }
int WinSock2API::recv(SOCKET s, char* buffer, int length, int flags) { return ::recv(s, buffer, length, flags); }
int WinSock2API::recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
  return ::recvfrom(s, buffer, length, flags, from, fromLength);
}
// Winsock ignores the count; the sets carry their own. They are rewritten to hold just the ready
// sockets, so a caller that loops must fill them again before each call.
int WinSock2API::select(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout) {
  // Removing the const is harmless, as Winsock does not change the timeout. A null timeout waits
  // without limit.
  return ::select(count, readSet, writeSet, exceptSet, const_cast<timeval*>(timeout));  // mingw drops the const
}
int WinSock2API::send(SOCKET s, const char* buffer, int length, int flags) { return ::send(s, buffer, length, flags); }
int WinSock2API::sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
  return ::sendto(s, buffer, length, flags, to, toLength);
}
int WinSock2API::shutdown(SOCKET s, int how) { return ::shutdown(s, how); }
SOCKET WinSock2API::socket(int family, int type, int protocol) { return ::socket(family, type, protocol); }
// A socket is released with this and not with CloseHandle.
int WinSock2API::closesocket(SOCKET s) { return ::closesocket(s); }
int WinSock2API::setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  return ::setsockopt(s, level, name, value, length);
}
int WinSock2API::getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  return ::getsockopt(s, level, name, value, length);
}
protoent* WinSock2API::getprotobyname(const char* name) { return ::getprotobyname(name); }
protoent* WinSock2API::getprotobynumber(int number) { return ::getprotobynumber(number); }
servent* WinSock2API::getservbyname(const char* name, const char* protocol) { return ::getservbyname(name, protocol); }
// The port is expected in network byte order, so a caller passes htons(80) and not 80.
servent* WinSock2API::getservbyport(int port, const char* protocol) { return ::getservbyport(port, protocol); }
int WinSock2API::getaddrinfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result) {
  return ::getaddrinfo(node, service, hints, result);
}
int WinSock2API::getsockname(SOCKET s, sockaddr* address, int* addressLength) {
  return ::getsockname(s, address, addressLength);
}
int WinSock2API::gethostname(char* name, int length) { return ::gethostname(name, length); }
int WinSock2API::getnameinfo(const sockaddr* address, socklen_t addressLength, char* host, DWORD hostLength,
                             char* service, DWORD serviceLength, int flags) {
  return ::getnameinfo(address, addressLength, host, hostLength, service, serviceLength, flags);
}
int WinSock2API::getpeername(SOCKET s, sockaddr* address, int* addressLength) {
  return ::getpeername(s, address, addressLength);
}
// The result is 1 on success, 0 when the text is no valid address and -1 on other errors, so a
// test for zero does not mean success here.
int WinSock2API::inet_pton(int family, const char* text, void* address) { return ::inet_pton(family, text, address); }
const char* WinSock2API::inet_ntop(int family, const void* address, char* text, size_t length) {
  return ::inet_ntop(family, address, text, length);
}
void WinSock2API::freeaddrinfo(ADDRINFOA* info) { ::freeaddrinfo(info); }

int WinSock2API::GetAddrInfoW(const wchar_t* node, const wchar_t* service, const ADDRINFOW* hints,
                              ADDRINFOW** result) {
  return ::GetAddrInfoW(node, service, hints, result);
}
void WinSock2API::FreeAddrInfoW(ADDRINFOW* info) { ::FreeAddrInfoW(info); }
int WinSock2API::WSAAddressToStringW(sockaddr* address, DWORD addressLength, WSAPROTOCOL_INFOW* protocol,
                                     wchar_t* text, DWORD* textLength) {
  return ::WSAAddressToStringW(address, addressLength, protocol, text, textLength);
}

}  // namespace Tessel
