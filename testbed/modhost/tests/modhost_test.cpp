// The host program itself, run as a child process with a module written straight against
// the entry table (stubmod.dll), which refuses entries called out of order or on another
// thread than the host's main thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "base/unique_handle.h"
#include "host_run.h"
#include "norvel_test/temp_folder.h"

namespace {

using HostRun::Line;
using HostRun::Result;
using HostRun::runHost;

constexpr uint64_t kInvalidState = 0x800000FF;

std::vector<std::string> entriesOf(const Result& result, const std::string& module) {
  std::vector<std::string> names;
  for (const auto& line : result.events("entry", "module", module)) {
    names.push_back(line.str("entry"));
    EXPECT_EQ(line.num("status"), 0u) << line.text;
  }
  return names;
}

std::vector<std::string> payloadsOf(const Result& result, const std::string& topic) {
  std::vector<std::string> payloads;
  for (const auto& line : result.events("message", "topic", topic)) {
    payloads.push_back(line.str("payload"));
  }
  return payloads;
}

TEST(ModHost, DrivesEveryModuleThroughTheEntriesInOrder) {
  Result result = runHost({L"--prop", L"common=3", L"--module", L"stubmod.dll", L"--prop", L"a=1", L"--module",
                           L"stubmod.dll", L"--name", L"second", L"--prop", L"b=2", L"--prop", L"a=x=y"});
  ASSERT_TRUE(result.finished) << result.dump();
  EXPECT_EQ(result.exitCode, 0) << result.dump();
  const std::vector<std::string> lifecycle = {"NewModule",  "InitializeModuleV2", "StartModule",
                                              "StopModule", "UninitializeModule", "DestroyModule"};
  EXPECT_EQ(entriesOf(result, "stubmod"), lifecycle);
  EXPECT_EQ(entriesOf(result, "second"), lifecycle);
  // Both start before either stops; the last loaded stops first.
  std::vector<std::string> order;
  for (const auto& line : result.events("entry")) {
    order.push_back(line.str("module") + ":" + line.str("entry"));
  }
  ASSERT_EQ(order.size(), 12u);
  EXPECT_EQ(order[5], "second:StartModule");
  EXPECT_EQ(order[6], "second:StopModule");
  EXPECT_EQ(order[9], "stubmod:StopModule");
  EXPECT_EQ(payloadsOf(result, "Stub.Started"),
            (std::vector<std::string>{R"({"module":"stubmod","properties":{"a":"1","common":"3"}})",
                                      R"({"module":"second","properties":{"b":"2","a":"x=y","common":"3"}})"}));
  // Each module got a bus handle of its own from the host, released after DestroyModule.
  EXPECT_EQ(result.events("handle", "owner", "stubmod").size(), 1u);
  EXPECT_EQ(result.events("release", "owner", "second").size(), 1u);
}

TEST(ModHost, LegacyInitializationLetsTheModuleBindTheBusItself) {
  Result result = runHost({L"--legacy-init", L"--module", L"stubmod.dll", L"--publish", L"Stub.Echo", L"{}",
                           L"--until", L"Stub.Seen", L"--timeout", L"10000"});
  EXPECT_EQ(result.exitCode, 0) << result.dump();
  EXPECT_EQ(entriesOf(result, "stubmod"),
            (std::vector<std::string>{"NewModule", "InitializeModule", "StartModule", "StopModule",
                                      "UninitializeModule", "DestroyModule"}));
  EXPECT_TRUE(result.events("handle", "owner", "stubmod").empty());
  EXPECT_EQ(payloadsOf(result, "Stub.Seen").size(), 1u) << result.dump();
}

TEST(ModHost, RunsTheActionsInOrderAfterStart) {
  Result result = runHost({L"--module", L"stubmod.dll", L"--name", L"first", L"--direct", L"To.First", L"1",
                           L"--module", L"stubmod.dll", L"--publish", L"Stub.Echo", L"e", L"--publish",
                           L"Stub.Pattern.X", L"p", L"--publish", L"Stub.PatternX", L"none", L"--request",
                           L"Stub.Question", L"{\"q\":\"a b\"}", L"5000", L"--direct", L"To.Last", L"2"});
  ASSERT_EQ(result.exitCode, 0) << result.dump();
  // Name and pattern subscriptions of both modules, exactly for their topics.
  auto seen = payloadsOf(result, "Stub.Seen");
  EXPECT_EQ(seen.size(), 4u) << result.dump();
  for (const auto& payload : seen) {
    EXPECT_TRUE(payload.find(R"("topic":"Stub.Echo","by":"name")") != std::string::npos ||
                payload.find(R"("topic":"Stub.Pattern.X","by":"pattern")") != std::string::npos)
        << payload;
  }
  // The answer comes back to the host's request.
  auto replies = result.events("reply", "to", "modhost");
  ASSERT_EQ(replies.size(), 1u) << result.dump();
  EXPECT_EQ(replies[0].num("status"), 0u);
  EXPECT_EQ(replies[0].str("payload"), R"({"q":"a b"})");
  // --direct goes to the module loaded last before it, after every module started.
  EXPECT_EQ(payloadsOf(result, "Stub.Direct"),
            (std::vector<std::string>{R"({"module":"first","topic":"To.First","payload":"1"})",
                                      R"({"module":"stubmod","topic":"To.Last","payload":"2"})"}));
  size_t lastStart = 0, firstDirect = 0;
  for (size_t i = 0; i < result.lines.size(); ++i) {
    const Line& line = result.lines[i];
    if (line.is("entry") && line.str("entry") == "StartModule") lastStart = i;
    if (line.is("entry") && line.str("entry") == "DirectMessage" && !firstDirect) firstDirect = i;
  }
  EXPECT_LT(lastStart, firstDirect);
  // Every message line carries what integrators read.
  for (const auto& line : result.events("message")) {
    for (const char* key : {"topic", "sender", "payload", "flags", "messageId", "requestId"}) {
      EXPECT_TRUE(line.has(key)) << key << " in " << line.text;
    }
  }
}

// --run and --pause wait until what was published before them was delivered; --run reports
// the program's exit code. --no-uninitialize destroys the module without UninitializeModule
// (which the stub refuses), and the host says whether the library left the process.
TEST(ModHost, RunAndPauseFollowTheDeliveriesAndTheLibraryIsReportedGone) {
  Result result = runHost({L"--module", L"stubmod.dll", L"--no-uninitialize", L"--publish", L"Stub.Echo", L"1",
                           L"--run", L"C:\\windows\\system32\\cmd.exe /c exit 3", L"--pause", L"50",
                           L"--publish", L"Stub.Echo", L"2", L"--run", L"C:\\no\\such\\program.exe"});
  ASSERT_TRUE(result.finished) << result.dump();
  EXPECT_EQ(result.exitCode, 1) << "a program that did not start fails the run\n" << result.dump();
  std::vector<std::string> order;
  for (const auto& line : result.lines) {
    if (line.is("message") && line.str("topic") == "Stub.Seen") order.push_back("seen");
    if (line.is("run")) order.push_back(line.has("exitCode") ? "run:" + std::to_string(line.num("exitCode")) : "run:error");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"seen", "run:3", "seen", "run:error"})) << result.dump();
  std::vector<std::string> entries;
  for (const auto& line : result.events("entry", "module", "stubmod")) entries.push_back(line.str("entry"));
  EXPECT_EQ(entries, (std::vector<std::string>{"NewModule", "InitializeModuleV2", "StartModule", "StopModule",
                                               "DestroyModule"}));
  EXPECT_EQ(result.events("entry", "entry", "DestroyModule").at(0).num("status"), kInvalidState);
  auto library = result.events("library", "module", "stubmod");
  ASSERT_EQ(library.size(), 1u) << result.dump();
  EXPECT_TRUE(library[0].json->operator[]("loaded").IsFalse()) << library[0].text;
}

// The unload request is only noted inside the call; the host tears the module down later
// on its main thread (the stub refuses StopModule inside the call or on another thread).
TEST(ModHost, UnloadRequestTearsTheModuleDownLaterOnTheHostThread) {
  Result result = runHost({L"--module", L"stubmod.dll", L"--publish", L"Stub.Unload", L"{}", L"--publish",
                           L"Stub.Echo", L"after"});
  EXPECT_EQ(result.exitCode, 0) << result.dump();
  auto unloads = result.events("unload");
  ASSERT_EQ(unloads.size(), 1u) << result.dump();
  EXPECT_EQ(unloads[0].str("module"), "stubmod");
  EXPECT_EQ(unloads[0].num("status"), 0u);
  EXPECT_EQ(unloads[0].num("reserved"), 0u);
  EXPECT_EQ(entriesOf(result, "stubmod"),
            (std::vector<std::string>{"NewModule", "InitializeModuleV2", "StartModule", "StopModule",
                                      "UninitializeModule", "DestroyModule"}));
  auto deliveries = result.events("delivery");
  ASSERT_FALSE(deliveries.empty());
  EXPECT_EQ(deliveries[0].num("status"), 0u);  // the unload call itself returned at once

  // Asked on the host's own thread, inside StartModule: still torn down only afterwards.
  Result inStart = runHost({L"--module", L"stubmod.dll", L"--prop", L"stub.unloadInStart=1"});
  EXPECT_EQ(inStart.exitCode, 0) << inStart.dump();
  EXPECT_EQ(inStart.events("unload").size(), 1u);
  EXPECT_EQ(entriesOf(inStart, "stubmod").size(), 6u);
}

// A built-in participant gets its own handle before the modules start and stops after them.
TEST(ModHost, ParticipantAnswersRequestsOfTheHostAndTheModules) {
  Result result = runHost({L"--answer", L"Svc.Q", L"{\"a\":1}", L"--module", L"stubmod.dll", L"--request",
                           L"Svc.Q", L"{}", L"2000"});
  ASSERT_EQ(result.exitCode, 0) << result.dump();
  auto replies = result.events("reply", "to", "modhost");
  ASSERT_EQ(replies.size(), 1u) << result.dump();
  EXPECT_EQ(replies[0].num("status"), 0u);
  EXPECT_EQ(replies[0].str("payload"), R"({"a":1})");
  std::vector<std::string> order;
  for (const auto& line : result.lines) {
    if (line.is("participant")) order.push_back("participant:" + line.str("call"));
    if (line.is("entry") && (line.str("entry") == "NewModule" || line.str("entry") == "DestroyModule")) {
      order.push_back(line.str("entry"));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"participant:start", "NewModule", "DestroyModule", "participant:stop"}));
  EXPECT_EQ(result.events("release", "owner", "answer:Svc.Q").size(), 1u);
}

// Test options of the bus stand-in: a refused name subscription (id 0) fails the module's
// initialisation, a pattern of the same text is not refused; an injected message comes from
// outside the process with the session id given.
TEST(ModHost, BusRefusesNamedSubscriptionsAndInjectsMessagesFromOtherSessions) {
  Result refused = runHost({L"--refuse-subscription", L"Stub.Question", L"--refuse-subscription",
                            L"Stub\\.Pattern\\..*", L"--module", L"stubmod.dll"});
  EXPECT_EQ(refused.exitCode, 1) << refused.dump();
  std::vector<std::string> subscribed;
  for (const auto& line : refused.events("subscribe")) {
    subscribed.push_back((line.has("name") ? line.str("name") : line.str("pattern")) + " " +
                         ((*line.json)["refused"].GetBool() ? "refused" : "taken"));
  }
  EXPECT_EQ(subscribed, (std::vector<std::string>{"Stub.Echo taken", "Stub\\.Pattern\\..* taken",
                                                  "Stub.Question refused"}))
      << refused.dump();
  auto initialized = refused.events("entry", "entry", "InitializeModuleV2");
  ASSERT_EQ(initialized.size(), 1u) << refused.dump();
  EXPECT_EQ(initialized[0].num("status"), 0x80000002u);

  Result injected = runHost({L"--module", L"stubmod.dll", L"--inject", L"7", L"Stub.Echo", L"{\"i\":1}", L"--until",
                             L"Stub.Seen", L"--timeout", L"10000"});
  EXPECT_EQ(injected.exitCode, 0) << injected.dump();
  auto injections = injected.events("inject");
  ASSERT_EQ(injections.size(), 1u) << injected.dump();
  EXPECT_EQ(injections[0].num("status"), 0u);
  EXPECT_EQ(injections[0].num("sessionId"), 7u);
  auto echoes = injected.events("message", "topic", "Stub.Echo");
  ASSERT_EQ(echoes.size(), 1u) << injected.dump();
  EXPECT_EQ(echoes[0].num("sessionId"), 7u);
  EXPECT_EQ(echoes[0].num("messageId"), injections[0].num("messageId"));
  EXPECT_EQ(echoes[0].str("payload"), R"({"i":1})");
  EXPECT_EQ(payloadsOf(injected, "Stub.Seen").size(), 1u) << injected.dump();

  for (const auto& bad : std::vector<std::vector<std::wstring>>{
           {L"--inject", L"7", L"T"}, {L"--inject", L"-1", L"T", L"P"}, {L"--inject", L"4294967296", L"T", L"P"},
           {L"--refuse-subscription"}}) {
    EXPECT_EQ(runHost(bad).exitCode, 2);
  }
}

// What a module prints on stdout (through the C runtime or the standard output handle)
// becomes the host's own "print" line, in order with the host's lines; every line stays JSON.
TEST(ModHost, ModulePrintsBecomePrintLines) {
  const std::wstring text = L"50% \"done\" \\ caf\u00e9";
  Result result = runHost({L"--module", L"stubmod.dll", L"--prop", L"stub.print=" + text});
  ASSERT_TRUE(result.finished) << result.dump();
  EXPECT_EQ(result.exitCode, 0) << result.dump();
  std::vector<std::string> order;
  for (const auto& line : result.lines) {
    if (line.is("print")) order.push_back("print:" + line.str("text"));
    if (line.is("entry")) order.push_back(line.str("entry"));
  }
  const std::string printed = "print:" + HostRun::narrow(text);
  // The second print has no line feed: it is the last line before the exit.
  EXPECT_EQ(order, (std::vector<std::string>{"NewModule", "InitializeModuleV2", printed, "StartModule", "StopModule",
                                             "UninitializeModule", "DestroyModule", printed}))
      << result.dump();
  ASSERT_FALSE(result.lines.empty());
  EXPECT_TRUE(result.lines.back().is("exit")) << result.dump();
}

// --until-event: the run goes on until another process sets the named event (the bench ends a
// run once it has seen what it measures); an event never set ends the run at --timeout with 1.
TEST(ModHost, UntilEventEndsTheRunOnceAnotherProcessSetsIt) {
  const std::wstring name = L"NorvelModHostTest.UntilEvent." + std::to_wstring(GetCurrentProcessId());
  Norvel::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(event.valid());
  HostRun::HostProcess host({L"--module", L"stubmod.dll", L"--until-event", name, L"--timeout", L"60000"});
  ASSERT_TRUE(host.waitForLine([](const Line& line) { return line.is("entry") && line.str("entry") == "StartModule"; },
                               20000));
  // The bus is quiet: only the event ends the run.
  EXPECT_FALSE(host.waitForLine([](const Line& line) { return line.is("entry") && line.str("entry") == "StopModule"; },
                                500));
  ASSERT_TRUE(SetEvent(event.get()));
  Result ended = host.finish(20000);
  EXPECT_EQ(ended.exitCode, 0) << ended.dump();
  ASSERT_TRUE(ended.endedWithExitLine()) << ended.dump();
  EXPECT_TRUE(ended.lines.back().flag("untilEventSet")) << ended.dump();
  EXPECT_EQ(entriesOf(ended, "stubmod").back(), "DestroyModule");

  Result notSet = runHost({L"--module", L"stubmod.dll", L"--until-event", name + L".never", L"--timeout", L"300"});
  EXPECT_EQ(notSet.exitCode, 1) << notSet.dump();
  ASSERT_FALSE(notSet.lines.empty());
  EXPECT_TRUE(notSet.lines.back().is("exit"));
  EXPECT_FALSE(notSet.lines.back().flag("untilEventSet")) << notSet.dump();
}

TEST(ModHost, ExitCodeTellsFailures) {
  Result failedStart = runHost({L"--module", L"stubmod.dll", L"--prop", L"stub.failStart=1"});
  EXPECT_EQ(failedStart.exitCode, 1) << failedStart.dump();
  std::vector<std::string> entries;
  for (const auto& line : failedStart.events("entry")) {
    entries.push_back(line.str("entry"));
    EXPECT_NE(line.num("status"), kInvalidState) << line.text;
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"NewModule", "InitializeModuleV2", "StartModule",
                                               "UninitializeModule", "DestroyModule"}));

  Result notSeen = runHost({L"--module", L"stubmod.dll", L"--until", L"Never.Published", L"--timeout", L"300"});
  EXPECT_EQ(notSeen.exitCode, 1) << notSeen.dump();
  ASSERT_FALSE(notSeen.events("exit").empty());
  EXPECT_FALSE((*notSeen.events("exit").back().json)["untilSeen"].GetBool());

  Result missing = runHost({L"--module", L"no-such-module.dll"});
  EXPECT_EQ(missing.exitCode, 1) << missing.dump();
  EXPECT_EQ(missing.events("error").size(), 1u);

  for (const auto& bad : std::vector<std::vector<std::wstring>>{
           {L"--request", L"T", L"P", L"soon"}, {L"--publish", L"T"}, {L"--prop", L"novalue"},
           {L"--direct", L"T", L"P"}, {L"--frobnicate"}, {L"--answer", L"T"}}) {
    EXPECT_EQ(runHost(bad).exitCode, 2);
  }
}

// A payload file that cannot be a bus payload makes the command line malformed, with the
// reason; an empty file is an empty payload.
TEST(ModHost, PayloadFilesAreReadWholeOrRefused) {
  NorvelTest::TempFolder folder;
  struct Case {
    const wchar_t* name;
    std::string bytes;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {L"zero.txt", std::string("{\"a\":\"b\0c\"}", 11), "holds a NUL character"},
      {L"latin1.txt", "caf\xe9", "is not UTF-8"},
      {L"truncated.txt", "\xe2\x82", "is not UTF-8"},
      {L"empty.txt", "", nullptr},
      {L"bom.txt", "\xef\xbb\xbf{}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(HostRun::narrow(c.name));
    const std::wstring path = folder / c.name;
    FILE* file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    fwrite(c.bytes.data(), 1, c.bytes.size(), file);
    fclose(file);
    for (const wchar_t* option : {L"--publish-file", L"--direct-file"}) {
      Result result = runHost({L"--module", L"stubmod.dll", option, L"Svc.Topic", path});
      if (c.reason) {
        EXPECT_EQ(result.exitCode, 2) << result.dump();
        EXPECT_NE(result.rawErrors.find(c.reason), std::string::npos) << result.rawErrors;
      } else {
        EXPECT_EQ(result.exitCode, 0) << result.dump();
        EXPECT_TRUE(result.endedWithExitLine());
        if (std::wstring(option) == L"--publish-file") {
          EXPECT_EQ(payloadsOf(result, "Svc.Topic"), std::vector<std::string>{c.bytes}) << result.dump();
        }
      }
    }
  }
  EXPECT_EQ(runHost({L"--module", L"stubmod.dll", L"--publish-file", L"T", folder / L"missing.txt"}).exitCode, 2);
  EXPECT_EQ(runHost({L"--direct-file", L"T", folder / L"empty.txt"}).exitCode, 2);  // before any --module
}

// One payload published many times at once (a command line holds only about 800 --publish
// options): one publish line with the count and the time, then every message delivered.
TEST(ModHost, PublishRepeatSendsOnePayloadManyTimes) {
  NorvelTest::TempFolder folder;
  const std::wstring path = folder / L"payload.txt";
  FILE* file = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  fputs("from a file", file);
  fclose(file);
  Result result = runHost({L"--module", L"stubmod.dll", L"--publish-repeat", L"1500", L"Stub.Echo", L"e",
                           L"--publish-file-repeat", L"2", L"Svc.Topic", path});
  ASSERT_EQ(result.exitCode, 0) << result.dump();
  auto publishes = result.events("publish");
  ASSERT_EQ(publishes.size(), 2u) << result.dump();
  EXPECT_EQ(publishes[0].str("topic"), "Stub.Echo");
  EXPECT_EQ(publishes[0].num("count"), 1500u);
  EXPECT_EQ(publishes[0].num("status"), 0u);
  EXPECT_TRUE(publishes[0].has("ms"));
  EXPECT_EQ(publishes[1].num("count"), 2u);
  EXPECT_EQ(payloadsOf(result, "Stub.Echo").size(), 1500u);
  EXPECT_EQ(payloadsOf(result, "Svc.Topic"), (std::vector<std::string>{"from a file", "from a file"}));
  for (const auto& line : result.events("entry")) EXPECT_TRUE(line.has("ms")) << line.text;
  for (const wchar_t* count : {L"0", L"x", L"1000001"}) {
    EXPECT_EQ(runHost({L"--module", L"stubmod.dll", L"--publish-repeat", count, L"T", L"p"}).exitCode, 2) << count;
  }
}

}  // namespace
