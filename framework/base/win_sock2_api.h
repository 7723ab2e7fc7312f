// Seam over Windows Sockets 2: one operation per call, arguments and result unchanged.
// The object keeps no state; one instance may be shared freely.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace Tessel {

// The operations are virtual, so a derived class can replace some and inherit the real calls for
// the rest. Signatures must stay equal to those in the source file, with Winsock's own types, so
// that calling code reads as it would with the plain functions.
class WinSock2API {
 public:
  // Virtual, so that a derived object can be deleted through a pointer to this class.
  virtual ~WinSock2API() = default;

  // Returns the error code itself, since the last-error value cannot be relied on before start-up
  // has succeeded.
  virtual int WSAStartup(WORD versionRequested, LPWSADATA data);
  virtual int WSACleanup();
  virtual int WSAGetLastError();
  virtual SOCKET accept(SOCKET s, sockaddr* address, int* addressLength);
  virtual int bind(SOCKET s, const sockaddr* address, int addressLength);
  virtual int listen(SOCKET s, int backlog);
  virtual int connect(SOCKET s, const sockaddr* address, int addressLength);
  virtual int ioctlsocket(SOCKET s, long command, u_long* argument);
  // For a stream socket, 0 means the peer closed its side in order, while SOCKET_ERROR means
  // failure.
  virtual int recv(SOCKET s, char* buffer, int length, int flags);
  virtual int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
  virtual int select(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout);
  // May accept fewer bytes than given on a non-blocking stream socket, so the caller has to send
  // the remainder.
  virtual int send(SOCKET s, const char* buffer, int length, int flags);
  virtual int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
  virtual int shutdown(SOCKET s, int how);
  virtual SOCKET socket(int family, int type, int protocol);
  virtual int closesocket(SOCKET s);
  virtual int setsockopt(SOCKET s, int level, int name, const char* value, int length);
  // The length goes in as the buffer's size and comes back as the size of the value.
  virtual int getsockopt(SOCKET s, int level, int name, char* value, int* length);
  // The entry returned here and by the next three lookups belongs to Winsock: it must not be
  // freed, and should be copied before another such call on the thread.
  virtual protoent* getprotobyname(const char* name);
  virtual protoent* getprotobynumber(int number);
  virtual servent* getservbyname(const char* name, const char* protocol);
  virtual servent* getservbyport(int port, const char* protocol);
  // Returns 0 or an error code. A successful list is released with freeaddrinfo, and one from
  // GetAddrInfoW with FreeAddrInfoW.
  virtual int getaddrinfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result);
  virtual int getsockname(SOCKET s, sockaddr* address, int* addressLength);
  virtual int gethostname(char* name, int length);
  virtual int getnameinfo(const sockaddr* address, socklen_t addressLength, char* host, DWORD hostLength,
                          char* service, DWORD serviceLength, int flags);
  virtual int getpeername(SOCKET s, sockaddr* address, int* addressLength);
  virtual int inet_pton(int family, const char* text, void* address);
  virtual const char* inet_ntop(int family, const void* address, char* text, size_t length);
  virtual void freeaddrinfo(ADDRINFOA* info);
  virtual int GetAddrInfoW(const wchar_t* node, const wchar_t* service, const ADDRINFOW* hints, ADDRINFOW** result);
  virtual void FreeAddrInfoW(ADDRINFOW* info);
  virtual int WSAAddressToStringW(sockaddr* address, DWORD addressLength, WSAPROTOCOL_INFOW* protocol, wchar_t* text,
                                  DWORD* textLength);
};

}  // namespace Tessel
