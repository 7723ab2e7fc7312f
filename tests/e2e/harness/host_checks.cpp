#include "host_checks.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "module_log.h"

namespace E2E::Expect {

namespace {

size_t countLines(const Seen& seen, const std::function<bool(const HostRun::Line&)>& match) {
  size_t count = 0;
  for (const auto& line : seen.host.lines) count += match(line) ? 1 : 0;
  return count;
}

void checkHits(const Seen& seen, const std::string& uniqueId, size_t count, const Dimensions& dimensions,
               bool exactly) {
  auto hits = seen.hits(uniqueId);
  if (exactly) {
    ASSERT_EQ(hits.size(), count) << "analytics hits " << uniqueId << "\n" << seen.dump();
  } else {
    ASSERT_GE(hits.size(), count) << "analytics hits " << uniqueId << "\n" << seen.dump();
  }
  for (size_t i = 0; i < count; ++i) {
    HostRun::Line hit{"", hits[i]};
    for (const auto& [name, value] : dimensions) {
      EXPECT_TRUE(hit.has(name.c_str()) && (*hit.json)[name.c_str()].IsString() && hit.str(name.c_str()) == value)
          << "hit " << i << " " << name << " is not \"" << value << "\"\n" << seen.dump();
    }
  }
}

}  // namespace

Check requests(size_t count) {
  return [=](const Seen& seen) { EXPECT_EQ(seen.requests.size(), count) << "stand-in requests\n" << seen.dump(); };
}

Check requestsAtLeast(size_t count) {
  return [=](const Seen& seen) { EXPECT_GE(seen.requests.size(), count) << "stand-in requests\n" << seen.dump(); };
}

Check requestTarget(const std::string& pattern) {
  return [=](const Seen& seen) {
    const std::regex expression(pattern);
    bool found = false;
    for (const auto& request : seen.requests) found = found || std::regex_match(request.target, expression);
    EXPECT_TRUE(found) << "no request target matches " << pattern << "\n" << seen.dump();
  };
}

Check published(const std::string& topic, std::vector<std::string> payloads) {
  return [=](const Seen& seen) { EXPECT_EQ(seen.published(topic), payloads) << topic << "\n" << seen.dump(); };
}

Check publishedCount(const std::string& topic, size_t count) {
  return [=](const Seen& seen) { EXPECT_EQ(seen.published(topic).size(), count) << topic << "\n" << seen.dump(); };
}

Check nothingOn(const std::string& topic) {
  return [=](const Seen& seen) {
    EXPECT_EQ(countLines(seen, [&](const HostRun::Line& line) { return line.str("topic") == topic; }), 0u)
        << "lines on " << topic << "\n" << seen.dump();
  };
}

Check entryOk(const std::string& entry) {
  return [=](const Seen& seen) {
    EXPECT_GE(countLines(seen, [&](const HostRun::Line& line) {
                return line.is("entry") && line.str("entry") == entry && line.has("status") && line.num("status") == 0;
              }),
              1u)
        << entry << " with status 0\n" << seen.dump();
  };
}

Check unloads(size_t count, const std::string& module) {
  return [=](const Seen& seen) {
    EXPECT_EQ(countLines(seen, [&](const HostRun::Line& line) {
                return line.is("unload") && (module.empty() || line.str("module") == module);
              }),
              count)
        << "unload requests\n" << seen.dump();
  };
}

Check deliveries(const std::string& name, uint64_t status, size_t count) {
  return [=](const Seen& seen) {
    EXPECT_EQ(countLines(seen, [&](const HostRun::Line& line) {
                return line.is("delivery") && line.str("name") == name && line.has("flags") && line.num("flags") == 0 &&
                       line.has("status") && line.num("status") == status;
              }),
              count)
        << "deliveries of " << name << " with status " << status << "\n" << seen.dump();
  };
}

Check deliveredWith(const std::string& name, uint64_t status) {
  return [=](const Seen& seen) {
    EXPECT_GE(countLines(seen, [&](const HostRun::Line& line) {
                return line.is("delivery") && line.str("name") == name && line.has("status") &&
                       line.num("status") == status;
              }),
              1u)
        << "a delivery of " << name << " with status " << status << "\n" << seen.dump();
  };
}

Check subscribed(const std::string& name) {
  return [=](const Seen& seen) {
    EXPECT_GE(countLines(seen, [&](const HostRun::Line& line) {
                return line.is("subscribe") && line.str("name") == name && line.has("refused") && !line.flag("refused");
              }),
              1u)
        << name << " subscribed\n" << seen.dump();
  };
}

Check hitsAtLeast(const std::string& uniqueId, size_t count, Dimensions dimensions) {
  return [=](const Seen& seen) { checkHits(seen, uniqueId, count, dimensions, false); };
}

Check hitsExactly(const std::string& uniqueId, size_t count, Dimensions dimensions) {
  return [=](const Seen& seen) { checkHits(seen, uniqueId, count, dimensions, true); };
}

Check registryText(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
  return [=](const Seen& seen) {
    auto text = PrefixRegistry::readText(key, name);
    EXPECT_TRUE(text && *text == value) << "HKLM\\" << HostRun::narrow(key) << " " << HostRun::narrow(name) << " is "
                                        << (text ? "\"" + HostRun::narrow(*text) + "\"" : std::string("missing"))
                                        << ", not \"" << HostRun::narrow(value) << "\"\n"
                                        << seen.dump();
  };
}

Check registryNumber(const std::wstring& key, const std::wstring& name, DWORD value) {
  return [=](const Seen& seen) {
    auto number = PrefixRegistry::readNumber(key, name);
    EXPECT_TRUE(number && *number == value) << "HKLM\\" << HostRun::narrow(key) << " " << HostRun::narrow(name)
                                            << " is " << (number ? std::to_string(*number) : std::string("missing"))
                                            << ", not " << value << "\n"
                                            << seen.dump();
  };
}

Check tookAtMostMs(uint64_t ms) {
  return [=](const Seen& seen) { EXPECT_LE(seen.elapsedMs, ms) << "the host's run\n" << seen.dump(); };
}

Check destroyedWithinMs(uint64_t boundMs) {
  return [=](const Seen& seen) {
    const HostRun::Line* published = nullptr;
    const HostRun::Line* destroyed = nullptr;
    for (const auto& line : seen.host.lines) {
      if (line.is("publish")) published = &line;
      if (line.is("entry") && line.str("entry") == "DestroyModule") destroyed = &line;
    }
    ASSERT_TRUE(published != nullptr && published->has("ms")) << "no publish line\n" << seen.dump();
    ASSERT_TRUE(destroyed != nullptr && destroyed->has("ms")) << "no DestroyModule\n" << seen.dump();
    EXPECT_EQ(destroyed->num("status"), 0u) << destroyed->text;
    const uint64_t from = published->num("ms");
    const uint64_t to = destroyed->num("ms");
    ASSERT_GE(to, from) << destroyed->text;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::printf("[     stop ] %s: %llu queued, %llu ms from the last to DestroyModule's return\n",
                test ? test->name() : "?", static_cast<unsigned long long>(published->has("count") ? published->num("count") : 1),
                static_cast<unsigned long long>(to - from));
    std::fflush(stdout);
    ::testing::Test::RecordProperty("stopMs", std::to_string(to - from));
    EXPECT_LE(to - from, boundMs) << "DestroyModule returned " << (to - from) << " ms after the last request";
    // A fault in a thread left running is reported by Wine on the standard error (the process
    // may still print its exit line).
    EXPECT_EQ(seen.host.rawErrors.find("Unhandled"), std::string::npos) << seen.host.rawErrors;
  };
}

Check quietAfter(const std::string& module, const std::string& entry) {
  return [=](const Seen& seen) {
    bool after = false;
    for (const auto& line : seen.host.lines) {
      if (!after) {
        after = line.is("entry") && line.str("module") == module && line.str("entry") == entry;
        continue;
      }
      if ((line.is("delivery") && line.str("to") == module) || (line.is("message") && line.str("from") == module)) {
        ADD_FAILURE() << "after " << entry << " of " << module << ": " << line.text;
        break;
      }
    }
    EXPECT_TRUE(after) << "no " << entry << " of " << module << "\n" << seen.dump();
  };
}

Check connectionsAtLeast(size_t index, unsigned count) {
  return [=](const Seen& seen) {
    ASSERT_LT(index, seen.connections.size()) << "the row has no listener " << index;
    EXPECT_GE(seen.connections[index], count) << "connections of listener " << index << "\n" << seen.dump();
  };
}

Check untilSeen() {
  return [](const Seen& seen) {
    EXPECT_TRUE(!seen.host.lines.empty() && seen.host.lines.back().flag("untilSeen")) << seen.dump();
  };
}

Check printed(const std::string& text) {
  return [=](const Seen& seen) {
    EXPECT_GE(countLines(seen, [&](const HostRun::Line& line) { return line.is("print") && line.str("text") == text; }),
              1u)
        << "printed \"" << text << "\"\n" << seen.dump();
  };
}

Check notPrinted(const std::string& text) {
  return [=](const Seen& seen) {
    EXPECT_EQ(countLines(seen, [&](const HostRun::Line& line) { return line.is("print") && line.str("text") == text; }),
              0u)
        << "not printed \"" << text << "\"\n" << seen.dump();
  };
}

Check logged(const std::wstring& group, const std::wstring& stem, std::vector<std::wstring> texts,
             std::vector<std::wstring> forbidden) {
  return [=](const Seen& seen) {
    const std::wstring log = moduleLogText(group, stem);
    EXPECT_FALSE(log.empty()) << "no log of " << HostRun::narrow(group) << "\n" << seen.dump();
    for (const auto& text : texts) {
      EXPECT_NE(log.find(text), std::wstring::npos) << "not logged: " << HostRun::narrow(text);
    }
    for (const auto& text : forbidden) {
      EXPECT_EQ(log.find(text), std::wstring::npos) << "logged: " << HostRun::narrow(text);
    }
  };
}

std::vector<std::string> startedPrograms(size_t count) {
  wchar_t path[MAX_PATH] = L"";
  GetEnvironmentVariableW(L"NORVEL_STUB_LOG", path, MAX_PATH);
  auto read = [&] {
    std::vector<std::string> lines;
    std::ifstream in(HostRun::narrow(path), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read().size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  return read();
}

Check started(std::vector<std::string> commandLines) {
  return [=](const Seen& seen) {
    std::vector<std::string> logged = startedPrograms(commandLines.size());
    std::vector<std::string> expected = commandLines;
    std::sort(logged.begin(), logged.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(logged, expected) << seen.dump();
  };
}

}  // namespace E2E::Expect
