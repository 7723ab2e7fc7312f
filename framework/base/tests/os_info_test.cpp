#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/host_path_parts.h"
#include "base/os_info_proxy.h"

namespace {

// Answers VerifyVersionInfoW as a Windows release with this platform, minor version and
// service pack would, and counts the questions.
class FakeVersionAPI : public Tessel::WinOSVersionAPI {
 public:
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  DWORD minor = 0;
  WORD servicePack = 0;
  int calls = 0;

  BOOL verifyVersionInfo(OSVERSIONINFOEXW* info, uint32_t typeMask, uint64_t conditionMask) override {
    ++calls;
    EXPECT_EQ(info->dwOSVersionInfoSize, 284u);
    auto condition = [&](uint32_t type) {
      int shift = 0;
      while ((1u << shift) != type) ++shift;
      return static_cast<BYTE>((conditionMask >> (3 * shift)) & 7);
    };
    auto compare = [](uint64_t actual, uint64_t wanted, BYTE cond) {
      switch (cond) {
        case VER_EQUAL: return actual == wanted;
        case VER_LESS: return actual < wanted;
        case VER_GREATER: return actual > wanted;
        case VER_LESS_EQUAL: return actual <= wanted;
        case VER_GREATER_EQUAL: return actual >= wanted;
      }
      return false;
    };
    switch (typeMask) {
      case VER_PLATFORMID: return compare(platformId, info->dwPlatformId, condition(VER_PLATFORMID));
      case VER_MINORVERSION: return compare(minor, info->dwMinorVersion, condition(VER_MINORVERSION));
      case VER_SERVICEPACKMAJOR:
        return compare(servicePack, info->wServicePackMajor, condition(VER_SERVICEPACKMAJOR));
    }
    ADD_FAILURE() << "unexpected type mask " << typeMask;
    return FALSE;
  }
};

using FakeProxy = Tessel::internal::OSInfoProxy<FakeVersionAPI>;

struct Release {
  const wchar_t* productVersion;
  DWORD platformId;
  DWORD minor;  // what the 9x platform reports
  WORD servicePack;
  int32_t id;
  int32_t platform;
  Tessel::OSVersionRecord record;
  Tessel::KernelVersion kernel;
};

const Release kReleases[] = {
    {L"10.0.19041.1", VER_PLATFORM_WIN32_NT, 0, 0, 11, 1, {10, 0, 0}, {10, 0, 19041, 1}},
    {L"10.0.18362.1", VER_PLATFORM_WIN32_NT, 0, 0, 11, 1, {10, 0, 0}, {10, 0, 18362, 1}},
    {L"6.3.9600.17031", VER_PLATFORM_WIN32_NT, 0, 0, 10, 1, {6, 3, 0}, {6, 3, 9600, 17031}},
    {L"6.4.1.1", VER_PLATFORM_WIN32_NT, 0, 0, 10, 1, {6, 4, 0}, {6, 4, 1, 1}},
    {L"6.2.9200.16384", VER_PLATFORM_WIN32_NT, 0, 0, 9, 1, {6, 2, 0}, {6, 2, 9200, 16384}},
    {L"6.1.7601.24545", VER_PLATFORM_WIN32_NT, 0, 1, 8, 1, {6, 1, 1}, {6, 1, 7601, 24545}},
    {L"6.1.7600.16385", VER_PLATFORM_WIN32_NT, 0, 0, 8, 1, {6, 1, 0}, {6, 1, 7600, 16385}},
    {L"6.0.6002.18005", VER_PLATFORM_WIN32_NT, 0, 2, 7, 1, {6, 0, 2}, {6, 0, 6002, 18005}},
    {L"5.1.2600.5512", VER_PLATFORM_WIN32_NT, 0, 3, 6, 1, {5, 1, 3}, {5, 1, 2600, 5512}},
    {L"5.2.3790.3959", VER_PLATFORM_WIN32_NT, 0, 2, 6, 1, {5, 2, 2}, {5, 2, 3790, 3959}},
    {L"5.0.2195.6717", VER_PLATFORM_WIN32_NT, 0, 4, 4, 0, {5, 0, 4}, {5, 0, 2195, 6717}},
    {L"4.0.1381.4", VER_PLATFORM_WIN32_NT, 0, 6, 3, 0, {4, 0, 0}, {4, 0, 1381, 4}},
    {L"10.0", VER_PLATFORM_WIN32_NT, 0, 0, 11, 1, {10, 0, 0}, {10, 0, 0, 0}},
    {L"4.0.950.0", VER_PLATFORM_WIN32_WINDOWS, 0, 0, 1, 0, {4, 0, 0}, {4, 0, 950, 0}},
    {L"4.10.1998.0", VER_PLATFORM_WIN32_WINDOWS, 10, 0, 2, 0, {4, 10, 0}, {4, 10, 1998, 0}},
    {L"4.10.2222.0", VER_PLATFORM_WIN32_WINDOWS, 89, 0, 2, 0, {4, 89, 0}, {4, 10, 2222, 0}},
    {L"4.90.3000.0", VER_PLATFORM_WIN32_WINDOWS, 90, 0, 5, 0, {4, 90, 0}, {4, 90, 3000, 0}},
    {L"4.90.3000.0", VER_PLATFORM_WIN32_WINDOWS, 103, 0, 5, 0, {4, 103, 0}, {4, 90, 3000, 0}},
};

void expectRecord(const Tessel::OSVersionRecord& got, const Tessel::OSVersionRecord& want) {
  EXPECT_EQ(got.major, want.major);
  EXPECT_EQ(got.minor, want.minor);
  EXPECT_EQ(got.servicePackMajor, want.servicePackMajor);
}

}  // namespace

// The table of releases: the kernel's product version and what VerifyVersionInfoW answers.
TEST(OSInfoProxy, ClassifiesEveryRelease) {
  for (const auto& r : kReleases) {
    SCOPED_TRACE(testing::Message() << r.productVersion << " minor " << r.minor);
    FakeProxy proxy([&] { return std::wstring(r.productVersion); });
    proxy.api().platformId = r.platformId;
    proxy.api().minor = r.minor;
    proxy.api().servicePack = r.servicePack;
    EXPECT_EQ(proxy.getOSVersion(), r.id);
    EXPECT_EQ(proxy.getPlatform(), r.platform);
    Tessel::OSVersionRecord record;
    EXPECT_TRUE(proxy.getVersionInfo(record));
    expectRecord(record, r.record);
    Tessel::KernelVersion kernel;
    EXPECT_TRUE(proxy.getKernelVersion(kernel));
    EXPECT_EQ(kernel.major, r.kernel.major);
    EXPECT_EQ(kernel.minor, r.kernel.minor);
    EXPECT_EQ(kernel.build, r.kernel.build);
    EXPECT_EQ(kernel.revision, r.kernel.revision);
    int32_t id = -1, platform = -1;
    EXPECT_TRUE(proxy.getOSVersionAndPlatform(id, platform));
    EXPECT_EQ(id, r.id);
    EXPECT_EQ(platform, r.platform);
  }
}

TEST(OSInfoProxy, ClassificationRunsOnce) {
  int reads = 0;
  FakeProxy proxy([&] {
    ++reads;
    return std::wstring(L"10.0.19041.1");
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_EQ(proxy.getOSVersion(), 11); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(proxy.getPlatform(), 1);
  EXPECT_EQ(reads, 1);
  int questions = proxy.api().calls;
  proxy.getOSVersion();
  EXPECT_EQ(proxy.api().calls, questions);
}

TEST(OSInfoProxy, UnrecognisedMajorVersion) {
  FakeProxy proxy([] { return std::wstring(L"11.0.22000.1"); });
  Tessel::OSVersionRecord record;
  EXPECT_FALSE(proxy.getVersionInfo(record));
  expectRecord(record, {11, 0, 0});
  int32_t id = 0, platform = 0;
  EXPECT_TRUE(proxy.getOSVersionAndPlatform(id, platform));
  EXPECT_EQ(id, 12);
  EXPECT_EQ(platform, 1);
}

// A missing or malformed kernel version leaves everything "not determined", and the next
// query tries again.
TEST(OSInfoProxy, BadKernelVersionIsNotDeterminedAndRetried) {
  const wchar_t* bad[] = {L"", L"10..1.1", L"10.x.1.1", L"10.0.99999999999.1", L"-1.0", L"10.0 "};
  for (const wchar_t* text : bad) {
    SCOPED_TRACE(text);
    int reads = 0;
    std::wstring answer = text;
    FakeProxy proxy([&] {
      ++reads;
      return answer;
    });
    EXPECT_EQ(proxy.getOSVersion(), 0);
    EXPECT_EQ(proxy.getPlatform(), 2);
    Tessel::OSVersionRecord record{9, 9, 9};
    EXPECT_FALSE(proxy.getVersionInfo(record));
    expectRecord(record, {0, 0, 0});
    int32_t id = -1, platform = -1;
    EXPECT_FALSE(proxy.getOSVersionAndPlatform(id, platform));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(platform, 2);
    Tessel::KernelVersion kernel{1, 2, 3, 4};
    EXPECT_FALSE(proxy.getKernelVersion(kernel));
    EXPECT_EQ(kernel.major + kernel.minor + kernel.build + kernel.revision, 0u);
    EXPECT_EQ(reads, 5);  // each of the five queries tried again

    answer = L"6.2.9200.0";
    EXPECT_EQ(proxy.getOSVersion(), 9);
  }
}

TEST(OSInfoProxy, NinexMinorBeyondTheLimitIsNotClassified) {
  FakeProxy proxy([] { return std::wstring(L"4.200.0.0"); });
  proxy.api().platformId = VER_PLATFORM_WIN32_WINDOWS;
  proxy.api().minor = 104;
  EXPECT_EQ(proxy.getOSVersion(), 0);
  EXPECT_EQ(proxy.getPlatform(), 0);
}

TEST(OSInfoProxy, NeitherPlatformIsNotDetermined) {
  FakeProxy proxy([] { return std::wstring(L"10.0.1.1"); });
  proxy.api().platformId = 3;
  EXPECT_EQ(proxy.getOSVersion(), 0);
  EXPECT_EQ(proxy.getPlatform(), 2);
  EXPECT_FALSE(proxy.isNTPlatform());
  proxy.api().platformId = VER_PLATFORM_WIN32_NT;
  EXPECT_TRUE(proxy.isNTPlatform());
}

// The test prefix is Windows 10 (10.0.18362) and our programs declare Windows 10.
TEST(OSInfoProxy, RealSystemIsWindows10) {
  Tessel::OSInfo proxy;
  EXPECT_EQ(proxy.getOSVersion(), 11);
  EXPECT_EQ(proxy.getPlatform(), 1);
  Tessel::KernelVersion kernel;
  ASSERT_TRUE(proxy.getKernelVersion(kernel));
  EXPECT_EQ(kernel.major, 10u);
  EXPECT_EQ(kernel.minor, 0u);
  EXPECT_EQ(kernel.build, 18362u);
  EXPECT_TRUE(proxy.isNTPlatform());

  // The program's manifest lists Windows 10, so the real call answers for Windows 10.
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  info.dwMajorVersion = 10;
  EXPECT_TRUE(proxy.api().verifyVersionInfo(&info, VER_MAJORVERSION,
                                            VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL)));
  EXPECT_FALSE(proxy.isWow64Process());  // a 64-bit program

  int32_t id = -1, platform = -1;
  EXPECT_TRUE(Tessel::queryOSVersion(id, platform));
  EXPECT_EQ(id, 11);
  EXPECT_EQ(platform, 1);
  EXPECT_EQ(Tessel::getCurrentOSVersion(), 11);
}

TEST(HostPathParts, PartsOfTheRunningProgram) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full = path;
  std::wstring folder = full.substr(0, full.rfind(L'\\') + 1);
  EXPECT_EQ(Tessel::appPathPart(15), full);
  EXPECT_EQ(Tessel::appPathPart(3), folder);
  EXPECT_EQ(Tessel::appPathPart(12), L"baseinfo_tests.exe");
  EXPECT_EQ(Tessel::appPathPart(4), L"baseinfo_tests");
  EXPECT_EQ(Tessel::appPathPart(8), L".exe");
  EXPECT_EQ(Tessel::appPathPart(1), full.substr(0, 2));
  EXPECT_EQ(Tessel::appPathPart(0), L"");
}
