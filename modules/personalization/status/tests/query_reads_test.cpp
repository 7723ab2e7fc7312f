// What one query reads once: within a scope on its thread, never outside it or on another
// thread, and nothing of one scope in the next.
#include "status/query_reads.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "norvel_test/hklm_sandbox.h"
#include "status/product_status.h"
#include "status/security_status_record.h"
#include "suite/packages_infor.h"

namespace {

// Counts its reads and answers the firewall state `state`.
struct FirewallReads {
  int reads = 0;
  int32_t state = STAT_ENABLED;
  ProductStatusRecord operator()() {
    ++reads;
    return ProductStatusRecord(state, UPTODATE_UNKNOWN);
  }
};

TEST(QueryReads, OnceAScopeOnItsOwnThread) {
  FirewallReads reads;
  auto read = [&reads] { return reads(); };
  QueryReads::windowsFirewall(read);
  QueryReads::windowsFirewall(read);
  EXPECT_EQ(2, reads.reads) << "outside a scope every call reads";
  {
    QueryReads::Scope query;
    EXPECT_TRUE(QueryReads::active());
    EXPECT_EQ(STAT_ENABLED, QueryReads::windowsFirewall(read).state);
    reads.state = STAT_DISABLED;
    EXPECT_EQ(STAT_ENABLED, QueryReads::windowsFirewall(read).state) << "the query's first read answers";
    EXPECT_EQ(3, reads.reads);
    std::thread other([&] {
      EXPECT_FALSE(QueryReads::active());
      EXPECT_EQ(STAT_DISABLED, QueryReads::windowsFirewall(read).state) << "another thread reads for itself";
    });
    other.join();
    EXPECT_EQ(4, reads.reads);
    {
      QueryReads::Scope inner;
      EXPECT_EQ(STAT_DISABLED, QueryReads::windowsFirewall(read).state) << "a scope of its own reads anew";
    }
    EXPECT_EQ(STAT_ENABLED, QueryReads::windowsFirewall(read).state) << "the outer scope's read comes back";
    EXPECT_EQ(5, reads.reads);
  }
  EXPECT_FALSE(QueryReads::active());
  QueryReads::Scope next;
  EXPECT_EQ(STAT_DISABLED, QueryReads::windowsFirewall(read).state) << "the next query reads again";
  EXPECT_EQ(6, reads.reads);
}

// A part of a query reads with the query it is part of; on its own it is a query of its own.
TEST(QueryReads, APartReadsWithItsQuery) {
  FirewallReads reads;
  auto read = [&reads] { return reads(); };
  {
    QueryReads::Scope query;
    QueryReads::windowsFirewall(read);
    reads.state = STAT_DISABLED;
    {
      QueryReads::PartScope part;
      EXPECT_EQ(STAT_ENABLED, QueryReads::windowsFirewall(read).state) << "the query's read answers its part";
    }
    EXPECT_TRUE(QueryReads::active());
    EXPECT_EQ(1, reads.reads);
  }
  {
    QueryReads::PartScope alone;
    EXPECT_TRUE(QueryReads::active());
    EXPECT_EQ(STAT_DISABLED, QueryReads::windowsFirewall(read).state);
    reads.state = STAT_ENABLED;
    EXPECT_EQ(STAT_DISABLED, QueryReads::windowsFirewall(read).state) << "a part alone reads once";
  }
  EXPECT_FALSE(QueryReads::active());
  EXPECT_EQ(2, reads.reads);
}

// The record the query wrote is read once for the codes that ask; the write drops what was read
// before it.
TEST(QueryReads, TheSecurityStatusRecordIsReadAgainAfterTheWrite) {
  int reads = 0;
  auto read = [&reads] {
    ++reads;
    return std::shared_ptr<const SecurityStatusFixed>(SecurityStatusRecord::makeFixed());
  };
  QueryReads::Scope query;
  const auto first = QueryReads::securityStatusRecord(read);
  EXPECT_EQ(first, QueryReads::securityStatusRecord(read));
  EXPECT_EQ(1, reads);
  QueryReads::forgetSecurityStatusRecord();
  EXPECT_NE(first, QueryReads::securityStatusRecord(read));
  EXPECT_EQ(2, reads);
}

// The connection is made once a query and held until its end, every call taking a reference of
// its own; a failed connect is not tried again within the query.
TEST(QueryReads, OneWmiConnectionAQuery) {
  struct Case {
    const char* name;
    bool connects;
    int connectsAfterTwoCalls;  // one for the held connection, one a caller's reference
    int releasedAtTheEnd;
  } cases[] = {{"connected", true, 3, 1}, {"no namespace", false, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int connects = 0, released = 0;
    int token = 0;
    IWbemServices* const connection = reinterpret_cast<IWbemServices*>(&token);
    auto connect = [&]() -> IWbemServices* {
      ++connects;
      return c.connects ? connection : nullptr;
    };
    auto release = [&](IWbemServices* held) {
      EXPECT_EQ(connection, held);
      ++released;
    };
    {
      QueryReads::Scope query;
      EXPECT_EQ(c.connects ? connection : nullptr, QueryReads::wmiConnection(connect, release));
      EXPECT_EQ(c.connects ? connection : nullptr, QueryReads::wmiConnection(connect, release));
      EXPECT_EQ(c.connectsAfterTwoCalls, connects);
      EXPECT_EQ(0, released) << "held while the query runs";
    }
    EXPECT_EQ(c.releasedAtTheEnd, released);
    connects = 0;
    QueryReads::wmiConnection(connect, release);
    EXPECT_EQ(1, connects) << "outside a query every call connects";
  }
}

// The application list is read once a query: an application registered while the query runs is
// seen by the next one.
TEST(QueryReads, TheApplicationListOnceAQuery) {
  NorvelTest::HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::wstring apps = L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo";
  ASSERT_TRUE(NorvelTest::HklmSandbox::createKey(apps + L"\\tqj"));
  {
    QueryReads::Scope query;
    EXPECT_TRUE(QueryReads::appInstalled(L"TQJ"));
    ASSERT_TRUE(NorvelTest::HklmSandbox::createKey(apps + L"\\xry"));
    EXPECT_FALSE(QueryReads::appInstalled(L"xry"));
    EXPECT_FALSE(QueryReads::appInstalled(nullptr));
  }
  EXPECT_TRUE(QueryReads::appInstalled(L"xry"));
  QueryReads::Scope next;
  EXPECT_TRUE(QueryReads::appInstalled(L"xry"));
  EXPECT_FALSE(QueryReads::appInstalled(L"pzn"));
}

TEST(QueryReads, ThePackagesOnceAQuery) {
  NorvelTest::HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::wstring packages = L"SOFTWARE\\Quorva\\QWK\\Packages";
  ASSERT_TRUE(NorvelTest::HklmSandbox::setText(packages, L"activeuipackages", L"10"));
  ASSERT_TRUE(NorvelTest::HklmSandbox::setText(packages + L"\\10", L"features", L"TQJ"));
  {
    QueryReads::Scope query;
    EXPECT_NE(0u, QueryReads::packages()->IsFeatureInActivePackage(L"TQJ"));
    ASSERT_TRUE(NorvelTest::HklmSandbox::setText(packages + L"\\10", L"features", L"XRY"));
    EXPECT_NE(0u, QueryReads::packages()->IsFeatureInActivePackage(L"TQJ")) << "the query's first read answers";
    EXPECT_EQ(0u, QueryReads::packages()->IsFeatureInActivePackage(L"XRY"));
  }
  EXPECT_NE(0u, QueryReads::packages()->IsFeatureInActivePackage(L"XRY")) << "outside a scope every call reads";
  QueryReads::Scope next;
  EXPECT_EQ(0u, QueryReads::packages()->IsFeatureInActivePackage(L"TQJ")) << "the next query reads again";
}

}  // namespace
