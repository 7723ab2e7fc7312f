#include "services/http_conn_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<void*> g_closed;
BOOL WINAPI recordClose(void* handle) {
  g_closed.push_back(handle);
  return TRUE;
}
void* h(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }

class ConnCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { g_closed.clear(); }
  CQvHttpConnCache cache{false, &recordClose};
};

TEST_F(ConnCacheTest, IdlePairIsHandedOutAgainAndBusyPairsAreNot) {
  CQvHttpCachePosition a, b;
  cache.Lock();
  EXPECT_FALSE(cache.GetCache(L"host", 1, 80, a));
  EXPECT_EQ(a.entry, -1);
  cache.AddCache(L"host", 1, 80, h(1), h(2), a);
  EXPECT_FALSE(cache.GetCache(L"host", 1, 80, b));  // the only pair is busy
  EXPECT_EQ(b.entry, 0);
  EXPECT_EQ(b.pair, -1);
  cache.AddCache(L"host", 1, 80, h(3), h(4), b);
  cache.Unlock();
  EXPECT_EQ(cache.PairCount(L"host", 1, 80), 2);

  cache.ReleaseCache(a);
  EXPECT_FALSE(a.held());
  CQvHttpCachePosition c;
  void *session = nullptr, *connection = nullptr;
  cache.Lock();
  ASSERT_TRUE(cache.GetCache(L"host", 1, 80, c));
  ASSERT_TRUE(cache.TakePair(c, session, connection));
  cache.Unlock();
  EXPECT_EQ(session, h(1));
  EXPECT_EQ(connection, h(2));
  // Host names are compared exactly; scheme and port are part of the key.
  CQvHttpCachePosition other;
  cache.Lock();
  EXPECT_FALSE(cache.GetCache(L"HOST", 1, 80, other));
  EXPECT_FALSE(cache.GetCache(L"host", 2, 80, other));
  EXPECT_FALSE(cache.GetCache(L"host", 1, 81, other));
  cache.Unlock();
}

// A retry drops the idle pairs of an entry while other clients hold pairs of it and of
// later entries: their positions must still name their own handles, and no later look-up
// may hand a held pair to a second client.
TEST_F(ConnCacheTest, RemovingAnEntryKeepsEveryHeldPositionOnItsOwnPair) {
  CQvHttpCachePosition first, held, idle, later;
  cache.Lock();
  cache.AddCache(L"a", 1, 80, h(10), h(11), first);
  cache.AddCache(L"a", 1, 80, h(20), h(21), held);
  cache.AddCache(L"b", 1, 80, h(30), h(31), later);
  cache.Unlock();
  cache.ReleaseCache(first);
  idle = CQvHttpCachePosition{};

  cache.Lock();
  ASSERT_TRUE(cache.GetCache(L"a", 1, 80, idle));
  cache.RemoveCache(idle);
  cache.Unlock();
  EXPECT_EQ(g_closed, (std::vector<void*>{h(11), h(10)}));  // connection first, then session

  void *session = nullptr, *connection = nullptr;
  cache.Lock();
  EXPECT_TRUE(cache.TakePair(held, session, connection));
  EXPECT_EQ(session, h(20));
  EXPECT_TRUE(cache.TakePair(later, session, connection));
  EXPECT_EQ(session, h(30));
  CQvHttpCachePosition next;
  EXPECT_FALSE(cache.GetCache(L"a", 1, 80, next));  // the held pair is not offered
  cache.AddCache(L"a", 1, 80, h(40), h(41), next);
  EXPECT_NE(next.pair, held.pair);
  EXPECT_TRUE(cache.TakePair(held, session, connection));
  EXPECT_EQ(session, h(20));
  cache.Unlock();

  // Releasing twice through one position never frees a pair that another client took.
  CQvHttpCachePosition copy = held;
  cache.ReleaseCache(held);
  CQvHttpCachePosition taker;
  cache.Lock();
  ASSERT_TRUE(cache.GetCache(L"a", 1, 80, taker));
  cache.TakePair(taker, session, connection);
  cache.Unlock();
  cache.ReleaseCache(held);  // cleared by the first release: does nothing
  CQvHttpCachePosition again;
  cache.Lock();
  EXPECT_FALSE(cache.GetCache(L"a", 1, 80, again));
  cache.Unlock();
  (void)copy;
}

// The pair of a request that a cancel cut is closed once, at once, and never handed out again;
// the other pairs of its entry stay as they are.
TEST_F(ConnCacheTest, ADroppedPairIsClosedOnceAndNotHandedOutAgain) {
  CQvHttpCachePosition cut, other;
  cache.Lock();
  cache.AddCache(L"a", 1, 80, h(1), h(2), cut);
  cache.AddCache(L"a", 1, 80, h(3), h(4), other);
  cache.Unlock();
  CQvHttpCachePosition kept = other;
  cache.DropPair(cut);
  EXPECT_FALSE(cut.held());
  EXPECT_EQ(g_closed, (std::vector<void*>{h(2), h(1)}));
  cache.DropPair(cut);  // cleared: does nothing
  cache.ReleaseCache(cut);
  EXPECT_EQ(g_closed.size(), 2u);
  EXPECT_EQ(cache.PairCount(L"a", 1, 80), 1);
  CQvHttpCachePosition next;
  cache.Lock();
  EXPECT_FALSE(cache.GetCache(L"a", 1, 80, next));  // the other pair is still held
  cache.Unlock();
  cache.ReleaseCache(other);
  void *session = nullptr, *connection = nullptr;
  cache.Lock();
  ASSERT_TRUE(cache.TakeIdlePair(L"a", 1, 80, next, session, connection));
  cache.Unlock();
  EXPECT_EQ(next.pair, kept.pair);
  EXPECT_EQ(session, h(3));
  cache.Clear();
  EXPECT_EQ(g_closed.size(), 2u);  // the taken pair is in use
}

TEST_F(ConnCacheTest, ClearClosesIdlePairsOnly) {
  CQvHttpCachePosition busy, idle;
  cache.Lock();
  cache.AddCache(L"a", 1, 80, h(1), h(2), busy);
  cache.AddCache(L"a", 1, 80, h(3), h(4), idle);
  cache.Unlock();
  cache.ReleaseCache(idle);
  cache.Clear();
  EXPECT_EQ(g_closed, (std::vector<void*>{h(4), h(3)}));
  EXPECT_EQ(cache.PairCount(L"a", 1, 80), 1);
}

}  // namespace
