// Process-wide cache of opened session/connection handle pairs, one entry per host,
// scheme and port. One instance serves each HTTP API (WinINet, WinHTTP).
//
// Positions handed to clients stay valid for the life of the cache: entries are never
// moved or removed from the array, and a dropped pair leaves an empty slot, so no
// removal can shift another client's position onto a pair it does not hold.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct CQvHttpCachePosition {
  int entry = -1;
  int pair = -1;
  bool held() const { return entry >= 0 && pair >= 0; }
};

class CQvHttpConnCache {
 public:
  using CloseFn = BOOL(WINAPI*)(void* handle);

  CQvHttpConnCache(bool usesWinHttp, CloseFn close);
  ~CQvHttpConnCache();
  CQvHttpConnCache(const CQvHttpConnCache&) = delete;
  CQvHttpConnCache& operator=(const CQvHttpConnCache&) = delete;

  void Lock() { EnterCriticalSection(&m_lock); }
  void Unlock() { LeaveCriticalSection(&m_lock); }

  // The operations below expect the caller to hold the lock.
  // Finds the entry of (host, scheme, port) and its first idle pair; true only when both.
  bool GetCache(const wchar_t* host, int scheme, unsigned short port, CQvHttpCachePosition& pos);
  // Stores a new pair (in use) under the entry of pos, or under a new entry when pos has none.
  void AddCache(const wchar_t* host, int scheme, unsigned short port, void* session, void* connection,
                CQvHttpCachePosition& pos);
  // Drops (closes) every idle pair of the entry at pos. Pairs in use are left to their holders.
  void RemoveCache(const CQvHttpCachePosition& pos);
  // GetCache, then TakePair of the idle pair found: the handles of a reused pair.
  bool TakeIdlePair(const wchar_t* host, int scheme, unsigned short port, CQvHttpCachePosition& pos, void*& session,
                    void*& connection) {
    return GetCache(host, scheme, port, pos) && TakePair(pos, session, connection);
  }
  // Handles of the pair at pos and marks it in use; false when pos names no pair.
  bool TakePair(const CQvHttpCachePosition& pos, void*& session, void*& connection);

  // Takes the lock itself: marks the pair at pos idle and clears pos, so that a second
  // release through the same position can never touch a pair held by someone else.
  void ReleaseCache(CQvHttpCachePosition& pos);
  // Takes the lock itself: closes the pair at pos (connection first, then session), leaves
  // its slot empty and clears pos. For the pair of a request that a cancel cut: it is never
  // handed out again.
  void DropPair(CQvHttpCachePosition& pos);
  // Takes the lock itself: closes every idle pair of every entry.
  void Clear();

  bool usesWinHttp() const { return m_usesWinHttp; }
  // For tests: pairs (in use or idle) stored under the entry of (host, scheme, port).
  int PairCount(const wchar_t* host, int scheme, unsigned short port);

 private:
  struct Pair {
    void* session;
    void* connection;
    bool inUse;
  };
  struct Entry {
    std::wstring host;
    int scheme;
    unsigned short port;
    std::vector<Pair*> pairs;  // null slots are dropped pairs
  };
  void closePair(Pair* pair);
  int findEntry(const wchar_t* host, int scheme, unsigned short port) const;

  bool m_usesWinHttp;
  CloseFn m_close;
  std::vector<Entry*> m_entries;
  CRITICAL_SECTION m_lock;
};
