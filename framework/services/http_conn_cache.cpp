#include "services/http_conn_cache.h"

CQvHttpConnCache::CQvHttpConnCache(bool usesWinHttp, CloseFn close) : m_usesWinHttp(usesWinHttp), m_close(close) {
  if (!InitializeCriticalSectionAndSpinCount(&m_lock, 4000)) InitializeCriticalSection(&m_lock);
}

CQvHttpConnCache::~CQvHttpConnCache() {
  Clear();
  for (Entry* entry : m_entries) {
    // Pairs still in use belong to clients that outlive the cache: leave their handles.
    for (Pair* pair : entry->pairs) {
      if (pair && !pair->inUse) delete pair;
    }
    delete entry;
  }
  m_entries.clear();
  DeleteCriticalSection(&m_lock);
}

void CQvHttpConnCache::closePair(Pair* pair) {
  if (m_close) {
    if (pair->connection) m_close(pair->connection);
    if (pair->session) m_close(pair->session);
  }
  delete pair;
}

int CQvHttpConnCache::findEntry(const wchar_t* host, int scheme, unsigned short port) const {
  if (!host) return -1;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const Entry* e = m_entries[i];
    if (e->scheme == scheme && e->port == port && e->host == host) return static_cast<int>(i);
  }
  return -1;
}

bool CQvHttpConnCache::GetCache(const wchar_t* host, int scheme, unsigned short port, CQvHttpCachePosition& pos) {
  pos.entry = findEntry(host, scheme, port);
  pos.pair = -1;
  if (pos.entry < 0) return false;
  const Entry* e = m_entries[static_cast<size_t>(pos.entry)];
  for (size_t i = 0; i < e->pairs.size(); ++i) {
    if (e->pairs[i] && !e->pairs[i]->inUse) {
      pos.pair = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

void CQvHttpConnCache::AddCache(const wchar_t* host, int scheme, unsigned short port, void* session,
                                void* connection, CQvHttpCachePosition& pos) {
  if (pos.entry < 0 || pos.entry >= static_cast<int>(m_entries.size())) {
    pos.entry = findEntry(host, scheme, port);
  }
  if (pos.entry < 0) {
    m_entries.push_back(new Entry{host ? host : L"", scheme, port, {}});
    pos.entry = static_cast<int>(m_entries.size()) - 1;
  }
  Entry* e = m_entries[static_cast<size_t>(pos.entry)];
  Pair* pair = new Pair{session, connection, true};
  // An empty slot is held by nobody, so it can take the new pair.
  for (size_t i = 0; i < e->pairs.size(); ++i) {
    if (!e->pairs[i]) {
      e->pairs[i] = pair;
      pos.pair = static_cast<int>(i);
      return;
    }
  }
  e->pairs.push_back(pair);
  pos.pair = static_cast<int>(e->pairs.size()) - 1;
}

void CQvHttpConnCache::RemoveCache(const CQvHttpCachePosition& pos) {
  if (pos.entry < 0 || pos.entry >= static_cast<int>(m_entries.size())) return;
  for (Pair*& pair : m_entries[static_cast<size_t>(pos.entry)]->pairs) {
    if (pair && !pair->inUse) {
      closePair(pair);
      pair = nullptr;
    }
  }
}

bool CQvHttpConnCache::TakePair(const CQvHttpCachePosition& pos, void*& session, void*& connection) {
  if (pos.entry < 0 || pos.entry >= static_cast<int>(m_entries.size())) return false;
  Entry* e = m_entries[static_cast<size_t>(pos.entry)];
  if (pos.pair < 0 || pos.pair >= static_cast<int>(e->pairs.size()) || !e->pairs[static_cast<size_t>(pos.pair)]) {
    return false;
  }
  Pair* pair = e->pairs[static_cast<size_t>(pos.pair)];
  pair->inUse = true;
  session = pair->session;
  connection = pair->connection;
  return true;
}

void CQvHttpConnCache::ReleaseCache(CQvHttpCachePosition& pos) {
  Lock();
  if (pos.entry >= 0 && pos.entry < static_cast<int>(m_entries.size())) {
    Entry* e = m_entries[static_cast<size_t>(pos.entry)];
    if (pos.pair >= 0 && pos.pair < static_cast<int>(e->pairs.size()) && e->pairs[static_cast<size_t>(pos.pair)]) {
      e->pairs[static_cast<size_t>(pos.pair)]->inUse = false;
    }
  }
  pos = CQvHttpCachePosition{};
  Unlock();
}

void CQvHttpConnCache::DropPair(CQvHttpCachePosition& pos) {
  Lock();
  if (pos.entry >= 0 && pos.entry < static_cast<int>(m_entries.size())) {
    Entry* e = m_entries[static_cast<size_t>(pos.entry)];
    if (pos.pair >= 0 && pos.pair < static_cast<int>(e->pairs.size()) && e->pairs[static_cast<size_t>(pos.pair)]) {
      closePair(e->pairs[static_cast<size_t>(pos.pair)]);
      e->pairs[static_cast<size_t>(pos.pair)] = nullptr;
    }
  }
  pos = CQvHttpCachePosition{};
  Unlock();
}

void CQvHttpConnCache::Clear() {
  Lock();
  for (size_t i = 0; i < m_entries.size(); ++i) RemoveCache(CQvHttpCachePosition{static_cast<int>(i), -1});
  Unlock();
}

int CQvHttpConnCache::PairCount(const wchar_t* host, int scheme, unsigned short port) {
  Lock();
  int count = 0;
  int index = findEntry(host, scheme, port);
  if (index >= 0) {
    for (Pair* pair : m_entries[static_cast<size_t>(index)]->pairs) count += pair ? 1 : 0;
  }
  Unlock();
  return count;
}
