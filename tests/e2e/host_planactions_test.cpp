// PlanActions.dll in our host, one table of cases: the default-app requests against the suite's
// registry in the test prefix, the sync program (the signed or unsigned stub program as
// "QvSync.exe" in the product install folder, which records its command line), the analytics
// stand-in, the bus's session filter and refused subscriptions, and the library's own file
// logger (its log folder "VORP\modhost" under ProgramData). Each row starts from the baseline
// below and the prefix is put back after every row.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/cng_sha256.h"
#include "base/ini_reader.h"
#include "base/unique_handle.h"
#include "host_case.h"
#include "host_checks.h"
#include "module_log.h"
#include "norvel_test/log_file_lines.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"

namespace {

using E2E::HostCase;
using E2E::RegValue;
using E2E::Seen;
namespace Expect = E2E::Expect;

// Registry paths are wide because they go into RegValue rows. They name no hive. The bus topics
// further down are narrow because they are compared with what the host prints. The command-line
// builders spell the same topics again as wide literals, so a renamed topic has to change in both
// places.
const std::wstring kSuite = L"SOFTWARE\\Quorva\\QWK";
const std::wstring kApps = L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo";
const std::wstring kSetupState = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\State";
const std::string kMakeDefault = "Core.DSA.MakeDefaultRequest";
const std::string kRefresh = "Core.DSA.RefreshNotificationState";
const std::string kState = "Core.DSA.NotificationState";
const std::string kContentRequest = "Core.Action.GetLegalContentInfo.Request";
const std::string kContentResponse = "Core.Action.GetLegalContentInfo.Response";
const std::string kTracking = "Core.Action.SaveLegalContentTracking";
const std::string kTrackingResult = "Core.Action.SaveLegalContentTracking.Result";
const std::string kOff = R"({"notification":"off"})";
const std::string kOn = R"({"notification":"on"})";
// The status expected of a refused make-default delivery and of an initialisation that a refused
// subscription ended. It is held in 64 unsigned bits, so the set top bit stays part of a positive
// number in comparisons.
constexpr uint64_t kUnsuccessful = 0x80000002;

// A folder of this program's own: the product install folder (the sync program is placed
// there for a row) and the stub program's record of what it was started with.
const NorvelTest::TempFolder& programFolder() {
  // Created on the first call and kept for the whole process, so the path that baseline() writes
  // as "Install Dir", the place where the test puts QvSync.exe and the stub's record all refer to
  // one folder.
  static const NorvelTest::TempFolder folder(L"planactions_e2e");
  return folder;
}
// The trailing backslash is part of the value: callers append the bare file name "QvSync.exe", and
// the registry's "Install Dir" gets the same text.
std::wstring installFolder() { return programFolder().path() + L"\\"; }
std::wstring stubLog() { return programFolder().file(L"qvsync.log"); }

// A file that is missing or cannot be opened gives an empty string, not a failure. started()
// relies on that: before the stub has written its record there are simply no lines. Binary mode
// keeps CR bytes and the UTF-16 mark as they are on disk, which the byte comparisons of the log
// rows need.
std::string bytesOf(const std::wstring& path) {
  std::ifstream in(HostRun::narrow(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only the ProgramData folder itself may be created by this lookup; the levels below it are
// appended as text. noModuleLog() depends on that, since asking for the path must not bring the
// log folder into being.
std::wstring logFolder() {
  Norvel::UniqueCoTaskMem<wchar_t> data;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, data.put()))) return std::wstring();
  return std::wstring(data.get()) + L"\\Quorva\\QVLOGS\\VORP\\modhost";
}
// Index 0 gives modhost000.log and index 2 gives modhost002.log. The number is padded to three
// digits, and the buffer has room for seven digits and the terminator.
std::wstring logFile(int index) {
  wchar_t digits[8];
  swprintf(digits, 8, L"%03d", index);
  return logFolder() + L"\\modhost" + digits + L".log";
}

// The legal-content requests take their affiliate id, culture and package ids from these keys, and
// the tracking rows take the client id from the last one.
const std::wstring kQueryParams = L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute\\QueryParams";
const std::wstring kPackages = L"SOFTWARE\\Quorva\\QWK\\Packages";
const std::wstring kCloudClient = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\CloudClient";
// The legal-content service's settings of the rows (test values).
const std::string kServiceNamespace = "http://ws.example.test/legal/";
// The salt goes at the end of the text that is hashed for a request. Several rows also check that
// this text does not turn up in the module's records.
const std::string kSalt = "7e1B9c2A-d4F0-4a3E-b6C5-0f9D8e7A6b51";
// Serves twice: as the path under which a row registers the service's answers, and as the request
// target that posted() demands.
const std::string kServicePath = "/webservices/eulaservice.asmx";

// Widens byte by byte, which is right for ASCII only: the two UTF-8 bytes of an accented letter
// would become two separate wide characters. The namespace and the salt passed here are plain
// ASCII.
std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// With these values and no change by a row, a refresh request answers "on" and a make-default
// request starts the sync program. The envelopes depend on them too: affid "1234-56" is sent as
// AffiliateId 1234, activepackages "77" as PackageId 77, and the absent flex_pkg_id as an empty
// element. ApplicationInfo is listed as absent ahead of its two subkeys, so that leftovers beneath
// it do not count as installed applications.
std::vector<RegValue> baseline() {
  return {
      RegValue::text(kQueryParams, L"affid", L"1234-56"),
      RegValue::text(kQueryParams, L"culture", L"en-us"),
      RegValue::text(kPackages, L"activepackages", L"77"),
      RegValue::absent(kPackages, L"flex_pkg_id"),
      RegValue::absentKey(kCloudClient),
      RegValue::protectedText(kSuite, L"LegalServiceUrl", L"{stand-in}"),
      RegValue::protectedText(kSuite, L"LegalServiceNamespace", wide(kServiceNamespace)),
      RegValue::protectedText(kSuite, L"LegalServiceSalt", wide(kSalt)),
      RegValue::absentKey(kApps),
      RegValue::keyOnly(kApps + L"\\QWK"),
      RegValue::keyOnly(kApps + L"\\TQJ"),
      RegValue::number(kSuite, L"IsWindowsDSAEnabled", 1),
      RegValue::absent(kSuite, L"disabled_after_uac"),
      RegValue::text(kSuite, L"Install Dir", installFolder()),
      RegValue::text(kSetupState, L"ImageState", L"IMAGE_STATE_COMPLETE"),
      RegValue::text(L"SOFTWARE\\Quorva\\Platform", L"qvutil64_install_dir", NorvelTest::standInPath(L"qvutil")),
  };
}

// --- what the rows must see ---

// The host's request on `request` was answered on `topic` with `payload`: the answer (answer
// bit, the request's message id as request id) went to the host's request, then the plain copy
// followed; both from the module.
E2E::Check answeredOn(std::string request, std::string topic, std::string payload) {
  // The values are captured by copy because the check runs long after this function has returned.
  // The counts are asserted before anything is indexed, so a missing answer ends the check with
  // the dump instead of reading past the end.
  return [=](const Seen& seen) {
    auto requests = seen.host.events("message", "topic", request);
    auto answers = seen.host.events("message", "topic", topic);
    ASSERT_EQ(requests.size(), 1u) << seen.dump();
    // Two messages are due for one request. If the request had message id 12, the first carries
    // flag bit 1, request id 12 and the route "requester"; the second has that bit clear and
    // request id 0. Their order is part of the check.
    ASSERT_EQ(answers.size(), 2u) << seen.dump();
    EXPECT_EQ(answers[0].num("flags") & 1, 1u) << answers[0].text;
    EXPECT_EQ(answers[0].num("requestId"), requests[0].num("messageId")) << answers[0].text;
    EXPECT_EQ(answers[0].str("route"), "requester") << answers[0].text;
    EXPECT_EQ(answers[1].num("flags") & 1, 0u) << answers[1].text;
    EXPECT_EQ(answers[1].num("requestId"), 0u) << answers[1].text;
    for (const auto& answer : answers) {
      EXPECT_EQ(answer.str("payload"), payload) << answer.text;
      EXPECT_EQ(answer.str("sender"), "PlanActions") << answer.text;
    }
    // Apart from the messages on the topic, the host's own request must have completed once, with
    // status 0 and the same payload.
    auto replies = seen.host.events("reply", "to", "modhost");
    ASSERT_EQ(replies.size(), 1u) << seen.dump();
    EXPECT_EQ(replies[0].num("status"), 0u);
    EXPECT_EQ(replies[0].str("payload"), payload);
  };
}

// For the notification rows, where the request and the answer have different topics.
E2E::Check answered(const std::string& payload) { return answeredOn(kRefresh, kState, payload); }

// What the sync program was started with: one line each, waited for a while when one is due.
std::vector<std::string> started(size_t expected) {
  std::vector<std::string> lines;
  // With a line due, the wait ends as soon as it is there, or after 15 seconds. With none due, the
  // loop has no early way out and runs for the full second, which gives a wrongly started program
  // time to leave its line.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(expected ? 15 : 1);
  do {
    // The file is read from its beginning on each turn, so the lines of the turn before must go or
    // they would be counted twice.
    lines.clear();
    const std::string text = bytesOf(stubLog());
    size_t start = 0;
    // A line counts once its newline is there. From "a\nb" only "a" is taken; the unfinished "b"
    // waits for a later turn, so a record caught in the middle of a write is not compared half
    // done.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    if (lines.size() >= expected && expected > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return lines;
}

// The recorded command line has to be the full program path in quotes, one space, then the
// parameters, for example "<install folder>\QvSync.exe" /requestdsa. The path is built when the
// check runs, from the same folder the registry names.
E2E::Check syncStartedWith(const std::string& parameters) {
  return [=](const Seen& seen) {
    const std::string program = "\"" + HostRun::narrow(installFolder()) + "QvSync.exe\"";
    auto lines = started(1);
    ASSERT_EQ(lines.size(), 1u) << seen.dump();
    EXPECT_EQ(lines[0], program + " " + parameters);
  };
}

// Costs about a second in each row that uses it, because absence can only be shown by waiting.
E2E::Check nothingStarted() {
  return [](const Seen& seen) { EXPECT_TRUE(started(0).empty()) << seen.dump(); };
}

// Joins two checks on one request: its single delivery ended with this status, and one analytics
// hit was sent. The hit is due even when the request is refused, so the refused rows pass
// kUnsuccessful and still expect the label "ui". A payload without a usable source has the label
// "Unknown".
E2E::Check madeDefaultRequest(uint64_t status, const std::string& label) {
  return [=](const Seen& seen) {
    Expect::deliveries(kMakeDefault, status, 1)(seen);
    Expect::hitsExactly("wsc_dsa", 1,
                        {{"Event.Category", "DSA"}, {"Event.Action", "MakeDefaultRequest"}, {"Event.Label", label}})(seen);
  };
}

// StopModule removed every subscription, in table order, before it returned.
E2E::Check unsubscribedByStop() {
  // Works on positions in the host's output. It gathers the module's unsubscribe lines in the
  // order they were printed and remembers the position of the last one and of the StopModule line.
  // If StopModule was not printed, its position stays 0 and the final comparison fails, so a
  // missing stop cannot pass.
  return [](const Seen& seen) {
    std::vector<std::string> names;
    size_t lastUnsubscribe = 0, stop = 0;
    for (size_t i = 0; i < seen.host.lines.size(); ++i) {
      const auto& line = seen.host.lines[i];
      if (line.is("unsubscribe") && line.str("by") == "PlanActions") {
        names.push_back(line.str("name"));
        EXPECT_EQ(line.num("status"), 0u) << line.text;
        lastUnsubscribe = i;
      }
      if (line.is("entry") && line.str("entry") == "StopModule") {
        EXPECT_EQ(line.num("status"), 0u) << line.text;
        stop = i;
      }
    }
    // The exact list, so a fifth subscription or a changed order in the module fails here.
    // RefusedSubscriptionEndsTheInitialisation relies on the same order.
    EXPECT_EQ(names, (std::vector<std::string>{kContentRequest, kTracking, kMakeDefault, kRefresh})) << seen.dump();
    EXPECT_LT(lastUnsubscribe, stop) << seen.dump();
  };
}

E2E::Check noModuleLog() {
  return [](const Seen& seen) {
    // Holds for rows that do not ask for the log folder: the library must not create it by itself.
    // GetFileAttributesW gives this value when the path does not exist.
    EXPECT_EQ(GetFileAttributesW(logFolder().c_str()), INVALID_FILE_ATTRIBUTES) << seen.dump();
  };
}

// The log file: FF FE, then exactly these texts, one record each, in order, with the record's
// time stamp and module column ahead.
E2E::Check moduleLog(int index, std::vector<std::wstring> texts) {
  // The texts are regular-expression fragments, not plain strings, so a caller has to escape dots
  // and brackets.
  return [=](const Seen& seen) {
    const std::vector<uint8_t> bytes = NorvelTest::fileBytes(logFile(index));
    ASSERT_GE(bytes.size(), 2u) << seen.dump();
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    const std::wstring text = NorvelTest::utf16AfterMark(bytes);
    std::wstring pattern;
    // One pattern is put together for the whole file, and each record must end in CR LF. The clock
    // has twelve hours: 12:05:09 AM fits, 00:05:09 AM does not.
    for (const auto& record : texts) {
      pattern += L"(0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01])/20[0-9]{2} (0[1-9]|1[0-2]):[0-5][0-9]:[0-5][0-9] "
                 L"(AM|PM)\\$ -- \\(Normal\\)\\$ \\[PlanActions\\.dll\\]\\$ " + record + L"\r\n";
    }
    // regex_match needs the pattern to cover the text from end to end, so a surplus record or a
    // leftover from before the run fails as surely as a missing one.
    EXPECT_TRUE(std::regex_match(text, std::wregex(pattern))) << HostRun::narrow(text);
  };
}

// The two records that one run of the host leaves. The dots are escaped because moduleLog() puts
// the texts into its pattern.
const std::vector<std::wstring> kLoadedUnloaded = {L"PlanActions\\.dll loaded", L"PlanActions\\.dll unloaded"};

// A protected number of the log folder's log.ini, read back as the structure functions store it.
E2E::Check folderIniNumber(const char* key, uint32_t value) {
  // Each number is stored as two structures in the Config section: a 36-byte header under the key
  // with an underscore in front, such as _MaxSize, and the 4 data bytes under the key itself. The
  // header is needed to open the data, so it is read and checked first.
  return [=](const Seen& seen) {
    // A full path is needed, because the profile functions look for a bare file name in the
    // Windows folder.
    const std::string ini = HostRun::narrow(logFolder() + L"\\log.ini");
    uint8_t header[36] = {};
    // GetPrivateProfileStructA verifies the checksum and wants the stored size to equal the
    // buffer's size, so a header of another length fails here.
    ASSERT_TRUE(GetPrivateProfileStructA("Config", (std::string("_") + key).c_str(), header, sizeof(header),
                                         ini.c_str()))
        << seen.dump();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "QVRG");
    uint32_t type = 0, length = 0;
    // The fields are copied out with memcpy because the header is a plain byte array with no
    // promised alignment. The length is at offset 8 and the type at offset 12.
    memcpy(&length, header + 8, 4);
    memcpy(&type, header + 12, 4);
    EXPECT_EQ(type, 4u);
    ASSERT_EQ(length, 4u);
    uint8_t stored[4] = {};
    ASSERT_TRUE(GetPrivateProfileStructA("Config", key, stored, sizeof(stored), ini.c_str()));
    uint8_t plain[4] = {};
    // openIniRecord returns 0 on success. It turns the stored bytes into the plain number with the
    // help of the header. The number is little-endian: 153600 is 0x25800, so the plain bytes are
    // 00 58 02 00.
    ASSERT_EQ(Tessel::internal::openIniRecord(stored, 4, header, plain, 4), 0u);
    uint32_t read = 0;
    memcpy(&read, plain, 4);
    EXPECT_EQ(read, value) << key;
  };
}

// --- the rows ---

enum class Sync { Signed, Unsigned, None };

// A row of this table: the harness's case, the sync program the install folder holds, and the
// library's log folder with its log.ini (Severity 1 and these protected numbers) when asked for.
struct PlanActionsCase {
  // The rows fill these fields by position and leave off the tail, so a new field belongs at the
  // end with a default; one put in between would shift the values of existing rows.
  HostCase row;
  // Signed is the default because a make-default request has to find a signed program before it
  // starts anything. None leaves the install folder without QvSync.exe.
  Sync sync = Sync::Signed;
  bool logFolder = false;
  // Used only when logFolder is true, as are the files below: the test writes both inside that
  // branch.
  std::vector<std::pair<std::wstring, int>> logIni;
  std::vector<std::pair<int, std::string>> logFiles;  // log files placed first (index, bytes)
  bool sharedSeverity1 = false;  // the shared QVLOGS\log.ini holds Severity 1
  bool moduleRecords = false;    // the framework's file logger keeps the module's records
};

// GoogleTest finds this by its name and argument type and prints the row's name in failure
// messages, where it would otherwise dump the bytes of the structure.
void PrintTo(const PlanActionsCase& c, std::ostream* out) { *out << c.row.name; }

// Builds the host's command line. Options in `before` come ahead of --module, which is where the
// rows put a subscription to refuse; the actions follow the fixed options, and the time-out closes
// the line. host(refresh()) thus gives --module PlanActions.dll --analytics-hits {hits} --request,
// the topic, {} and 20000, then --timeout 30000.
std::vector<std::wstring> host(std::vector<std::wstring> actions, std::vector<std::wstring> before = {}) {
  std::vector<std::wstring> options = before;
  for (const wchar_t* option : {L"--module", L"PlanActions.dll", L"--analytics-hits", L"{hits}"}) options.push_back(option);
  options.insert(options.end(), actions.begin(), actions.end());
  options.insert(options.end(), {L"--timeout", L"30000"});
  return options;
}
// (The application list is read under a machine-wide mutex another process may hold a while.)
std::vector<std::wstring> refresh() { return {L"--request", L"Core.DSA.RefreshNotificationState", L"{}", L"20000"}; }
// A publish, not a request: no answer is awaited, and the outcome is seen in the delivery status,
// the analytics hit and the started program.
std::vector<std::wstring> makeDefault(const wchar_t* payload) {
  return {L"--publish", L"Core.DSA.MakeDefaultRequest", payload};
}

// Besides the answer, such a row shows what a refresh must leave alone: no program is started and
// no log folder appears. The stop is checked along with it.
PlanActionsCase notification(std::string name, std::vector<RegValue> registry, const std::string& payload) {
  return {{std::move(name), std::move(registry), {}, {}, host(refresh()),
           {answered(payload), unsubscribedByStop(), nothingStarted(), noModuleLog()}},
          Sync::Signed};
}

// The same request succeeds in MakeDefaultRequestStartsTheSyncProgram. A row here takes away one
// condition, in the registry or in the sync program, and expects the request to be refused and
// nothing to be started.
PlanActionsCase refused(std::string name, std::vector<RegValue> registry, Sync sync = Sync::Signed) {
  return {{std::move(name), std::move(registry), {}, {}, host(makeDefault(LR"({"source":"ui"})")),
           {madeDefaultRequest(kUnsuccessful, "ui"), nothingStarted()}},
          sync};
}

// A log file as the logger writes it: FF FE, then UTF-16LE.
std::string utf16File(const std::wstring& text) {
  std::string bytes("\xFF\xFE", 2);
  // Low byte first: the letter o, 0x6F, becomes 6F 00. With the two bytes of the mark, "old\r\n"
  // makes a file of 12 bytes.
  for (wchar_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::vector<PlanActionsCase> rows() {
  // With this value, the feature switched on and the TQJ key present, the notification is off; the
  // rows that add to it take away one of the other conditions. The values 1 and 3, which share the
  // lowest bit, give "off", while 2 and a missing value give "on". The first row also names the
  // key in lower case, which is the same key to the registry.
  const RegValue uac3 = RegValue::number(kSuite, L"disabled_after_uac", 3);
  // Exactly as long as the maximum size in force by default, so a log file with these bytes counts
  // as full and the next record must go to another file.
  const std::string full(153600, 'x');
  return {
      notification("OffWhenTakenAfterUac3", {uac3, RegValue::keyOnly(kApps + L"\\tqj")}, kOff),
      notification("OffWhenTakenAfterUac1", {RegValue::number(kSuite, L"disabled_after_uac", 1)}, kOff),
      notification("OnWhenUac2", {RegValue::number(kSuite, L"disabled_after_uac", 2)}, kOn),
      notification("OnWithoutUacValue", {}, kOn),
      notification("OnWhenTheFeatureIsOff", {uac3, RegValue::number(kSuite, L"IsWindowsDSAEnabled", 0)}, kOn),
      notification("OnWithoutTheFeatureValue", {uac3, RegValue::absent(kSuite, L"IsWindowsDSAEnabled")}, kOn),
      notification("OnWithoutTheAntivirus", {uac3, RegValue::absentKey(kApps + L"\\TQJ")}, kOn),

      {{"MakeDefaultRequestStartsTheSyncProgram", {}, {}, {}, host(makeDefault(LR"({"source":"ui"})")),
        {madeDefaultRequest(0, "ui"), syncStartedWith("/requestdsa"), unsubscribedByStop()}}},
      {{"MakeDefaultRequestWithoutSource", {}, {}, {}, host(makeDefault(L"{}")),
        {madeDefaultRequest(0, "Unknown"), syncStartedWith("/requestdsa")}}},
      {{"MakeDefaultRequestWithASourceOfAnotherKind", {}, {}, {}, host(makeDefault(LR"({"source":7})")),
        {madeDefaultRequest(0, "Unknown"), syncStartedWith("/requestdsa")}}},
      {{"MakeDefaultRequestWithAPayloadThatIsNoJson", {}, {}, {}, host(makeDefault(L"source=ui")),
        {madeDefaultRequest(0, "Unknown"), syncStartedWith("/requestdsa")}}},
      refused("UnsignedSyncProgramIsNotStarted", {}, Sync::Unsigned),
      refused("NoSyncProgram", {}, Sync::None),
      refused("NoAntivirus", {RegValue::absentKey(kApps + L"\\TQJ")}),
      refused("FeatureOff", {RegValue::number(kSuite, L"IsWindowsDSAEnabled", 0)}),
      refused("NoImageState", {RegValue::absent(kSetupState, L"ImageState")}),
      refused("SetupNotComplete", {RegValue::text(kSetupState, L"ImageState", L"IMAGE_STATE_UNDEPLOYABLE")}),

      // Messages from another session are not the module's: no answer, nothing started; the
      // same messages from the host's own session (1 under Wine) are handled.
      {{"OtherSessionIsNotHandled", {uac3}, {}, {},
        host({L"--inject", L"7", L"Core.DSA.RefreshNotificationState", L"{}", L"--inject", L"7",
              L"Core.DSA.MakeDefaultRequest", LR"({"source":"ui"})"}),
        {Expect::nothingOn(kState), Expect::hitsExactly("wsc_dsa", 0, {}), nothingStarted()}}},
      {{"OwnSessionIsHandled", {uac3}, {}, {},
        host({L"--inject", L"1", L"Core.DSA.RefreshNotificationState", L"{}", L"--inject", L"1",
              L"Core.DSA.MakeDefaultRequest", LR"({"source":"ui"})"}),
        {Expect::published(kState, {kOff}), Expect::hitsExactly("wsc_dsa", 1, {{"Event.Label", "ui"}}),
         syncStartedWith("/requestdsa")}}},

      // The first refused subscription ends the initialisation: the later row is never subscribed
      // (the rows before it stay subscribed until the module goes).
      {{"RefusedSubscriptionEndsTheInitialisation", {}, {}, {},
        host({L"--request", L"Core.DSA.RefreshNotificationState", L"{}", L"2000"},
             {L"--refuse-subscription", L"Core.DSA.MakeDefaultRequest"}),
        {[](const Seen& seen) {
           // Initialisation ran once and reported the refusal as its own status instead of going
           // on with fewer subscriptions.
           auto init = seen.host.events("entry", "entry", "InitializeModuleV2");
           ASSERT_EQ(init.size(), 1u) << seen.dump();
           EXPECT_EQ(init[0].num("status"), kUnsuccessful);
           auto subscribes = seen.host.events("subscribe", "by", "PlanActions");
           // The module tried three of its four topics. The third was refused, so the refresh
           // topic was not tried, and the row's request for it finds nobody to answer.
           ASSERT_EQ(subscribes.size(), 3u) << seen.dump();
           EXPECT_EQ(subscribes[0].str("name"), kContentRequest);
           EXPECT_EQ(subscribes[1].str("name"), kTracking);
           EXPECT_EQ(subscribes[2].str("name"), kMakeDefault);
           EXPECT_FALSE(subscribes[1].flag("refused"));
           EXPECT_TRUE(subscribes[2].flag("refused"));
           // After a failed initialisation the host goes straight to DestroyModule without
           // StopModule, so the module has to clean up its first two subscriptions there.
           EXPECT_TRUE(seen.host.events("entry", "entry", "StopModule").empty());
           EXPECT_EQ(seen.host.events("entry", "entry", "DestroyModule").size(), 1u);
         },
         Expect::nothingOn(kState)}}},

      // The library's own file logger: the load and unload records in modhost000.log.
      {{"LibraryLoadAndUnloadAreLogged", {}, {}, {}, host(refresh()),
        {answered(kOn), moduleLog(0, kLoadedUnloaded)}},
       Sync::Signed, true},
      // MaxSize 1000 is out of range: 153600 stays in force (a file of 2000 bytes is still
      // written to) and the folder's record is rewritten with it.
      {{"LogMaxSizeOutOfRangeLeavesTheDefault", {}, {}, {}, host({}),
        {folderIniNumber("MaxSize", 153600), [](const Seen& seen) {
           // The file placed beforehand is 2 + 1998 = 2000 bytes, above the refused limit of 1000
           // and below 153600. Its old bytes must still be at the front with new records behind
           // them, and modhost001.log must not exist. Had 1000 been accepted, the file would have
           // counted as full.
           const std::string bytes = bytesOf(logFile(0));
           EXPECT_EQ(bytes.substr(0, 2000), "\xFF\xFE" + std::string(1998, 'x')) << seen.dump();
           EXPECT_GT(bytes.size(), 2000u);
           EXPECT_EQ(GetFileAttributesW(logFile(1).c_str()), INVALID_FILE_ATTRIBUTES);
         }}},
       Sync::Signed, true, {{L"MaxSize", 1000}}, {{0, "\xFF\xFE" + std::string(1998, 'x')}}},
      // MaxEntries 3 and LastLogIdx 2 with file 002 full: the load record empties 000 and goes
      // there, and LastLogIdx becomes 0.
      {{"LogRotationEmptiesTheFirstFile", {}, {}, {}, host({}),
        {moduleLog(0, kLoadedUnloaded), folderIniNumber("LastLogIdx", 0),
         [full](const Seen& seen) { EXPECT_EQ(bytesOf(logFile(2)), full) << seen.dump(); }}},
       Sync::Signed, true, {{L"MaxEntries", 3}, {L"LastLogIdx", 2}},
       {{0, utf16File(L"old\r\n")}, {2, full}}},
      // A file where the log folder belongs, with Severity 1 in the shared log.ini: it is kept
      // and nothing is logged.
      {{"AFileInTheLogFoldersPlaceIsKept", {}, {}, {}, host(refresh()),
        {answered(kOn), [](const Seen& seen) {
           // The path of the log folder can be read like a file because the test put one there.
           // Its four bytes must be unchanged.
           EXPECT_EQ(bytesOf(logFolder()), "kept") << seen.dump();
           // A missing file fails here too: INVALID_FILE_ATTRIBUTES has every bit set, the
           // directory bit among them.
           EXPECT_EQ(GetFileAttributesW(logFolder().c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
         }}},
       Sync::Signed, false, {}, {}, true},
  };
}

// --- the legal-content rows ---

std::string hexSha256(const std::string& text) {
  // The digest is computed here from the plain text, so a wrong hash input in the module shows up
  // as a different envelope.
  std::vector<uint8_t> digest;
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a string.
  EXPECT_TRUE(Tessel::cngSha256(text.data(), text.size(), digest));
  std::string out;
  char pair[3];
  for (uint8_t byte : digest) {
    // Two lower-case digits for each byte with the leading zero kept: 0x0A becomes "0a". The 32
    // bytes give 64 characters.
    snprintf(pair, sizeof(pair), "%02x", byte);
    out += pair;
  }
  return out;
}

// The GetLegalContent envelope the service must receive, with the hashed input recomputed.
std::string contentEnvelope(const std::string& legalType, const std::string& requestType,
                            const std::string& functionality) {
  // Compared byte for byte, so the line breaks and the indentation count. The operation element is
  // called GetLegalContentResponse although this is the request, and the SOAPAction header uses
  // the same name. The affiliate id, culture and package id repeat the baseline's values and have
  // to change with them. The hash input is "1234" followed by the salt.
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
         "  <s:Body>\n"
         "    <GetLegalContentResponse xmlns=\"" + kServiceNamespace +
         "\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
         "      <legalRequestInfo>\n"
         "        <LegalTypes>\n"
         "          <LegalTypeInfo>\n"
         "            <LegalType>" + legalType + "</LegalType>\n"
         "            <RequestType>" + requestType + "</RequestType>\n"
         "          </LegalTypeInfo>\n"
         "        </LegalTypes>\n"
         "        <AffiliateId>1234</AffiliateId>\n"
         "        <Culture>en-us</Culture>\n"
         "        <PackageId>77</PackageId>\n"
         "        <FlexPackageId></FlexPackageId>\n"
         "        <Functionality>" + functionality + "</Functionality><HashedInput>" + hexSha256("1234" + kSalt) +
         "</HashedInput>\n"
         "      </legalRequestInfo>\n"
         "    </GetLegalContentResponse>\n"
         "  </s:Body>\n"
         "</s:Envelope>\n";
}

// The SaveTrackingDetails envelope (one line) of the tracking rows.
std::string trackingEnvelope(const std::string& contextType, const std::string& contextValue,
                             const std::string& actionType, const std::string& flexPackageId) {
  // The hash input differs from the content request: the context value stands between the
  // affiliate id and the salt, so account A1 hashes "1234A1" and then the salt. The version, 3.1
  // and an accented letter as two UTF-8 bytes, comes from the service's first answer, which shows
  // that the record carries what was fetched just before. The flex package id is inside a JSON
  // text within the XML.
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
         "<soap:Body><SaveTrackingDetails xmlns=\"" + kServiceNamespace + "\"><trackingRequestInfo>"
         "<ContextType>" + contextType + "</ContextType><ContextTypeValue>" + contextValue + "</ContextTypeValue>"
         "<ActionType>" + actionType + "</ActionType><AcceptanceType>Implicit</AcceptanceType><ViewType>Popup</ViewType>"
         "<Culture>en-us</Culture><Application>ui</Application><AffiliateId>1234</AffiliateId><PackageId>77</PackageId>"
         "<ContextAdditionalInfo>{\"Data\":{\"SerialNumber\":\"\",\"OS\":\"Windows\",\"FlexPkgId\":\"" + flexPackageId +
         "\",\"Browser\":\"unknown\",\"IP\":\"127.0.0.1\",\"ClientContext\":\"myaccount, affbuildid\"}}"
         "</ContextAdditionalInfo><Functionality>ProductInstallation</Functionality><HashedInput>" +
         hexSha256("1234" + contextValue + kSalt) +
         "</HashedInput><RequestDetails><TrackingRequestDetail><TrackingType>EULA</TrackingType>"
         "<Version>3.1\xC3\xA9</Version></TrackingRequestDetail></RequestDetails></trackingRequestInfo>"
         "</SaveTrackingDetails></soap:Body></soap:Envelope>";
}

// What the service answers GetLegalContent (UTF-8): the EULA with `content`, the privacy policy.
std::string legalAnswer(const std::string& content, const std::string& prolog = "") {
  // The content is inserted as it is, so the caller decides whether it is plain text, CDATA or
  // escaped markup. The address contains &amp; and a two-byte letter, and the answers must show
  // both decoded. The privacy policy has no content element of its own; rows that ask for it
  // together with a text get the text of the EULA entry.
  return prolog +
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Body>"
         "<GetLegalContentResponseResponse xmlns=\"" + kServiceNamespace + "\"><GetLegalContentResponseResult>"
         "<LegalResponse><Key>EULA</Key><Value><LegalUrlInfo><Key>url</Key>"
         "<Value>https://legal.example.test/eula/z\xC3\xBCrich?a=1&amp;b=2</Value></LegalUrlInfo>"
         "<LegalVersion>3.1\xC3\xA9</LegalVersion><LegalContent>" + content +
         "</LegalContent></Value></LegalResponse><LegalResponse><Key>PRIVACYPOLICY</Key><Value><LegalUrlInfo>"
         "<Key>url</Key><Value>https://legal.example.test/privacy</Value></LegalUrlInfo><LegalVersion>2.0</LegalVersion>"
         "</Value></LegalResponse></GetLegalContentResponseResult></GetLegalContentResponseResponse></soap:Body>"
         "</soap:Envelope>";
}

// The result is passed as text because its spelling matters: rows use "TRUE" and "true", and the
// first must also give {"result":true}.
std::string trackingAnswer(const std::string& result) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soap:Body><SaveTrackingDetailsResponse xmlns=\"" + kServiceNamespace + "\"><SaveTrackingDetailsResult>" +
         result + "</SaveTrackingDetailsResult></SaveTrackingDetailsResponse></soap:Body></soap:Envelope>";
}

const std::string kEula = R"({"legal_type":1,"version":"3.1\u00e9","url":"https://legal.example.test/eula/z\u00fcrich?a=1&b=2"})";
// The answer when no usable content came: the requested type stays and the other fields are empty.
// It is plain ASCII and is compared without conversion.
const std::string kEmptyEula = R"({"legal_type":1,"version":"","url":""})";

// The answer payload as the host prints it (UTF-8).
std::string utf8Of(const std::string& json) {
  std::string out;
  for (size_t i = 0; i < json.size(); ++i) {
    if (json.compare(i, 2, "\\u") == 0) {
      unsigned code = static_cast<unsigned>(std::stoul(json.substr(i + 2, 4), nullptr, 16));
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
      // The escape has six characters: five are skipped here and the loop's own step takes the
      // sixth.
      i += 5;
    } else {
      out += json[i];
    }
  }
  return out;
}

E2E::Answer answer(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  E2E::Answer a = E2E::Answer::reply(200, std::move(body));
  // Given headers replace the default instead of adding to it, so a row that wants a cookie has to
  // repeat the Content-Type.
  a.headers = std::move(headers);
  if (a.headers.empty()) a.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
  return a;
}

// The service got these requests in order, each a POST to its path with the SOAP headers of its
// operation and exactly this body.
E2E::Check posted(std::vector<std::pair<std::string, std::string>> operationsAndBodies) {
  return [=](const Seen& seen) {
    // The counts must agree before the loop, which indexes both lists by the same number. It also
    // means that a surplus request fails the check.
    ASSERT_EQ(seen.requests.size(), operationsAndBodies.size()) << seen.dump();
    for (size_t i = 0; i < seen.requests.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      const auto& request = seen.requests[i];
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.target, kServicePath);
      EXPECT_EQ(request.header("Content-Type").value_or(""), "text/xml; charset=utf-8");
      // The action is the namespace joined directly to the operation name; the slash between them
      // is the one that ends the namespace.
      EXPECT_EQ(request.header("SOAPAction").value_or(""), kServiceNamespace + operationsAndBodies[i].first);
      // An empty body in the list means that the body is not compared. The row with the registry's
      // flex package uses this for its first request, where only the operation matters.
      if (!operationsAndBodies[i].second.empty()) {
        EXPECT_EQ(request.body, operationsAndBodies[i].second);
      }
    }
  };
}

std::vector<std::wstring> contentRequest(const wchar_t* payload) {
  return {L"--request", L"Core.Action.GetLegalContentInfo.Request", payload, L"20000"};
}
// Rows in which no answer can come pass a shorter time. It is 8000 ms where the job first waits
// 5000 ms for the subscription state, so the request outlasts the job, and 3000 ms where the state
// arrives at once but cannot be used.
std::vector<std::wstring> trackingRequest(const wchar_t* payload, const wchar_t* timeoutMs = L"20000") {
  return {L"--request", L"Core.Action.SaveLegalContentTracking", payload, timeoutMs};
}
// Makes the host answer the question the module itself asks during a tracking job. A row without
// this option leaves the module waiting until its own time-out.
std::vector<std::wstring> subscriptionAnswer(const wchar_t* payload) {
  return {L"--answer", L"Core.Subscription.RefreshSubscriptionState", payload};
}
std::vector<std::wstring> plus(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

PlanActionsCase contentCase(std::string name, const wchar_t* payload, std::vector<E2E::Answer> answers,
                            std::vector<E2E::Check> checks, std::vector<RegValue> registry = {}) {
  return {{std::move(name), std::move(registry), {}, {{kServicePath, std::move(answers)}}, host(contentRequest(payload)),
           std::move(checks)}};
}

// The subscription-state request of the tracking job: from the deliverable (its file name as
// sender), with an empty payload.
E2E::Check subscriptionStateAsked() {
  // This sender is "PlanActions.dll", unlike the "PlanActions" on the module's answers, so the two
  // are not interchangeable in a check. The last line tests flag bit 2 on its own and leaves other
  // bits open.
  return [](const Seen& seen) {
    auto asked = seen.host.events("message", "topic", "Core.Subscription.RefreshSubscriptionState");
    ASSERT_FALSE(asked.empty()) << seen.dump();
    EXPECT_EQ(asked[0].str("sender"), "PlanActions.dll");
    EXPECT_EQ(asked[0].str("payload"), "");
    EXPECT_EQ(asked[0].num("flags") & 2, 2u) << asked[0].text;
  };
}

// The first entry decides the tracking record: accnt_id makes the context type AccountId with the
// value A1, and flex_pkg_id appears as FlexPkgId F9. If accnt_id is missing or is not a string,
// the record falls back to the client id.
const wchar_t kProvisions[] = LR"({"provision_list":[{"accnt_id":"A1","flex_pkg_id":"F9"}]})";

// The default payload refuses the terms, which is why most expected envelopes say Rejected. A row
// that passes "no" as a string expects Accepted: only a real false counts as a refusal.
PlanActionsCase trackingCase(std::string name, std::vector<std::wstring> extra, std::vector<E2E::Answer> answers,
                             std::vector<E2E::Check> checks, std::vector<RegValue> registry = {},
                             const wchar_t* payload = LR"({"application":"ui","accepted":false})",
                             const wchar_t* timeoutMs = L"20000") {
  return {{std::move(name), std::move(registry), {}, {{kServicePath, std::move(answers)}},
           host(plus(trackingRequest(payload, timeoutMs), extra)), std::move(checks)}};
}

// Needed by content and tracking rows that use Expect::logged, since without it no record folder
// is prepared and the file logger is not switched on. It changes its own copy and returns it, so
// it can wrap a row inside the list.
PlanActionsCase withRecords(PlanActionsCase c) {
  c.moduleRecords = true;
  return c;
}

std::vector<PlanActionsCase> legalRows() {
  // The request sent when the payload gives nothing usable: the EULA, no content, product
  // installation. An empty object, unknown values and a payload that is no JSON must all lead to
  // these same bytes.
  const std::string eulaPost = contentEnvelope("EULA", "NoContent", "ProductInstallation");
  // 12000 characters are more than one read of 10240 bytes, so the answer arrives whole only if
  // the reads are repeated and joined.
  const std::string longText(12000, 'T');
  // A document type that declares an entity v, which the row uses as its content. The whole answer
  // must then be turned down and the fields stay empty. A DOCTYPE inside CDATA, as in the row
  // EulaTextInCdata, is ordinary text and is accepted.
  const std::string entity = "<?xml version=\"1.0\"?><!DOCTYPE soap:Envelope [<!ENTITY v \"9.9\">]>";
  return {
      contentCase("ContentRequestForTheEula", L"{}", {answer(legalAnswer("terms"))},
                  {posted({{"GetLegalContentResponse", eulaPost}}),
                   answeredOn(kContentRequest, kContentResponse, utf8Of(kEula)), unsubscribedByStop()}),
      contentCase("ContentRequestForThePrivacyPolicyWithTheEulaText", LR"({"legal_type":2,"content_type":2})",
                  {answer(legalAnswer("plain terms"))},
                  {posted({{"GetLegalContentResponse", contentEnvelope("PrivacyPolicy", "EulaHtmlContent",
                                                                       "ProductInstallation")}}),
                   answeredOn(kContentRequest, kContentResponse,
                              R"({"legal_type":2,"version":"2.0","url":"https://legal.example.test/privacy",)"
                              R"("content":"plain terms"})")}),
      contentCase("EulaTextInCdata", LR"({"legal_type":2,"content_type":3})",
                  {answer(legalAnswer("<![CDATA[<html><!DOCTYPE html><b>T</b></html>]]>"))},
                  {Expect::published(kContentResponse,
                                     std::vector<std::string>(2, R"({"legal_type":2,"version":"2.0","url":)"
                                                                 R"("https://legal.example.test/privacy",)"
                                                                 R"("content":"<html><!DOCTYPE html><b>T</b></html>"})"))}),
      contentCase("EulaTextAsCdataWrittenIntoText", LR"({"legal_type":2,"content_type":2})",
                  {answer(legalAnswer("&lt;![CDATA[&lt;b&gt;T&lt;/b&gt;]]&gt;"))},
                  {Expect::published(kContentResponse,
                                     std::vector<std::string>(2, R"({"legal_type":2,"version":"2.0","url":)"
                                                                 R"("https://legal.example.test/privacy",)"
                                                                 R"("content":"<b>T</b>"})"))}),
      // Other kinds and values count as missing: the EULA, ProductInstallation.
      contentCase("UnknownLegalTypeAndFunctionality", LR"({"legal_type":3,"functionality":9,"content_type":"2"})",
                  {answer(legalAnswer("terms"))},
                  {posted({{"GetLegalContentResponse", eulaPost}}), Expect::published(kContentResponse, {utf8Of(kEula), utf8Of(kEula)})}),
      contentCase("PayloadThatIsNoJson", L"legal_type=2", {answer(legalAnswer("terms"))},
                  {posted({{"GetLegalContentResponse", eulaPost}})}),
      // Answers read whole: without a length, and longer than one read of 10240 bytes.
      [&] {
        // This row is built in a small function called on the spot, because the answer needs a
        // field changed before it goes into the list.
        E2E::Answer unsized = answer(legalAnswer("terms"));
        unsized.noLength = true;
        return contentCase("AnswerWithoutLength", L"{}", {unsized},
                           {Expect::published(kContentResponse, {utf8Of(kEula), utf8Of(kEula)})});
      }(),
      contentCase("AnswerOverOneRead", LR"({"content_type":3})", {answer(legalAnswer(longText))},
                  {[=](const Seen& seen) {
                    // Two payloads are due, the answer and its plain copy. The content is the last
                    // field, so looking for the text with its closing quote and brace shows that
                    // the end was neither cut nor followed by anything else.
                    auto payloads = seen.published(kContentResponse);
                    ASSERT_EQ(payloads.size(), 2u) << seen.dump();
                    EXPECT_NE(payloads[0].find("\"content\":\"" + longText + "\"}"), std::string::npos);
                  }}),
      // No usable answer: empty fields.
      contentCase("SoapFault", L"{}",
                  {answer("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
                          "<faultcode>soap:Server</faultcode></soap:Fault></soap:Body></soap:Envelope>")},
                  {Expect::published(kContentResponse, {kEmptyEula, kEmptyEula})}),
      contentCase("HttpError", L"{}", {E2E::Answer::reply(500, legalAnswer("terms"))},
                  {Expect::requests(1), Expect::published(kContentResponse, {kEmptyEula, kEmptyEula})}),
      contentCase("DocumentTypeInTheAnswer", L"{}", {answer(legalAnswer("&v;", entity))},
                  {Expect::requests(1), Expect::published(kContentResponse, {kEmptyEula, kEmptyEula})}),
      contentCase("AffiliateIdOfAnotherType", L"{}", {answer(legalAnswer("terms"))},
                  {Expect::requests(0), Expect::published(kContentResponse, {kEmptyEula, kEmptyEula})},
                  {RegValue::number(kQueryParams, L"affid", 1234)}),
      // Missing settings: nothing is sent, the fields stay empty, the records name the setting.
      withRecords(contentCase("NoSaltSetting", L"{}", {answer(legalAnswer("terms"))},
                              {Expect::requests(0), Expect::published(kContentResponse, {kEmptyEula, kEmptyEula}),
                               Expect::logged(L"PlanActions", L"PlanActions",
                                              {L"The legal service setting LegalServiceSalt is not set.",
                                               L"GenerateHashedInput failed.", L"get Request body failed."})},
                              {RegValue::absent(kSuite, L"LegalServiceSalt")})),
      withRecords(contentCase("NoAddressSetting", L"{}", {answer(legalAnswer("terms"))},
                              {Expect::requests(0), Expect::published(kContentResponse, {kEmptyEula, kEmptyEula}),
                               Expect::logged(L"PlanActions", L"PlanActions",
                                              {L"The legal service setting LegalServiceUrl is not set.",
                                               L"either URL or XML Data is empty"},
                                              {wide(kSalt)})},
                              {RegValue::absent(kSuite, L"LegalServiceUrl")})),
      withRecords(contentCase("NoNamespaceSetting", L"{}", {answer(legalAnswer("terms"))},
                              {Expect::requests(0), Expect::published(kContentResponse, {kEmptyEula, kEmptyEula}),
                               Expect::logged(L"PlanActions", L"PlanActions",
                                              {L"The legal service setting LegalServiceNamespace is not set."})},
                              {RegValue::absent(kSuite, L"LegalServiceNamespace")})),
      {{"ContentRequestFromAnotherSession", {}, {}, {{kServicePath, {answer(legalAnswer("terms"))}}},
        host({L"--inject", L"7", L"Core.Action.GetLegalContentInfo.Request", L"{}"}),
        {Expect::requests(0), Expect::nothingOn(kContentResponse)}}},
      {{"RefusedContentSubscriptionSubscribesNothingElse", {}, {}, {},
        host({L"--request", L"Core.Action.GetLegalContentInfo.Request", L"{}", L"2000"},
             {L"--refuse-subscription", L"Core.Action.GetLegalContentInfo.Request"}),
        {[](const Seen& seen) {
           // The content request is first in the module's table, so a refusal there leaves a
           // single attempt in the output. Compare the row with the make-default topic, where
           // three are seen.
           auto subscribes = seen.host.events("subscribe", "by", "PlanActions");
           ASSERT_EQ(subscribes.size(), 1u) << seen.dump();
           EXPECT_TRUE(subscribes[0].flag("refused"));
           auto init = seen.host.events("entry", "entry", "InitializeModuleV2");
           ASSERT_EQ(init.size(), 1u);
           EXPECT_EQ(init[0].num("status"), kUnsuccessful);
         },
         Expect::requests(0)}}},
      // Tracking: the content is fetched, the subscription state asked, then the record sent; a
      // cookie the first answer set comes back with the second POST.
      withRecords(trackingCase("TrackingRecordOfTheAccount", subscriptionAnswer(kProvisions),
                   {answer(legalAnswer("terms"), {{"Content-Type", "text/xml; charset=utf-8"},
                                                  {"Set-Cookie", "legalsession=ls1; path=/"}}),
                    answer(trackingAnswer("TRUE"))},
                   {posted({{"GetLegalContentResponse", eulaPost},
                            {"SaveTrackingDetails", trackingEnvelope("AccountId", "A1", "Rejected", "F9")}}),
                    subscriptionStateAsked(), answeredOn(kTracking, kTrackingResult, R"({"result":true})"),
                    [](const Seen& seen) {
                      // The first request is sent without a cookie; the second must return the one
                      // set by the first answer. The text is searched for inside the header and
                      // not compared whole, so other cookies beside it would do no harm.
                      ASSERT_EQ(seen.requests.size(), 2u);
                      EXPECT_EQ(seen.requests[0].header("Cookie"), std::nullopt);
                      EXPECT_NE(seen.requests[1].header("Cookie").value_or("").find("legalsession=ls1"),
                                std::string::npos);
                    },
                    // The salt is never in the records, the bodies sent are.
                    Expect::logged(L"PlanActions", L"PlanActions", {L"save tracking info request body:"},
                                   {wide(kSalt)})})),
      trackingCase("TrackingResultFalse", subscriptionAnswer(kProvisions),
                   {answer(legalAnswer("terms")), answer(trackingAnswer("false"))},
                   {Expect::requests(2), answeredOn(kTracking, kTrackingResult, R"({"result":false})")}),
      trackingCase("TrackingWithTheClientIdWithoutAccount",
                   subscriptionAnswer(LR"({"provision_list":[{"flex_pkg_id":"F9","accnt_id":7}]})"),
                   {answer(legalAnswer("terms")), answer(trackingAnswer("true"))},
                   {posted({{"GetLegalContentResponse", eulaPost},
                            {"SaveTrackingDetails", trackingEnvelope("ClientId", "CID1", "Rejected", "F9")}})}),
      trackingCase("TrackingWithAnEmptyClientId", subscriptionAnswer(LR"({"provision_list":[{}]})"),
                   {answer(legalAnswer("terms")), answer(trackingAnswer("true"))},
                   {posted({{"GetLegalContentResponse", eulaPost},
                            {"SaveTrackingDetails", trackingEnvelope("ClientId", "undefined", "Rejected", "")}})},
                   {RegValue::text(kCloudClient, L"ClientId", L"")}),
      trackingCase("TrackingFlexPackageOfTheRegistryFirst", subscriptionAnswer(kProvisions),
                   {answer(legalAnswer("terms")), answer(trackingAnswer("true"))},
                   {posted({{"GetLegalContentResponse", ""},
                            {"SaveTrackingDetails", trackingEnvelope("AccountId", "A1", "Accepted", "R7")}})},
                   {RegValue::text(kPackages, L"flex_pkg_id", L"R7")}, LR"({"application":"ui","accepted":"no"})"),
      // Without a subscription state (nobody answers: the job waits its 5000 ms), or without a
      // usable provision list, no record is sent and the tracking request gets no answer.
      {{"TrackingWithoutSubscriptionState", {}, {}, {{kServicePath, {answer(legalAnswer("terms"))}}},
        host(trackingRequest(LR"({"application":"ui"})", L"8000")),
        {posted({{"GetLegalContentResponse", eulaPost}}), subscriptionStateAsked(), Expect::nothingOn(kTrackingResult),
         Expect::logged(L"PlanActions", L"PlanActions",
                        {L"failed on getting response from Core.Subscription.RefreshSubscriptionState message. "
                         L"Error code:2"})}},
       Sync::Signed, false, {}, {}, false, true},
      withRecords(trackingCase("TrackingWithAnEmptyProvisionList", subscriptionAnswer(LR"({"provision_list":[]})"),
                   {answer(legalAnswer("terms"))},
                   {Expect::requests(1), Expect::nothingOn(kTrackingResult),
                    Expect::logged(L"PlanActions", L"PlanActions", {LR"(Provision list is empty. Reply is {"provision_list":[]})"})}, {}, LR"({"application":"ui"})", L"3000")),
      withRecords(trackingCase("TrackingWithAProvisionListThatIsNoArray", subscriptionAnswer(LR"({"provision_list":{"accnt_id":"A1"}})"),
                   {answer(legalAnswer("terms"))},
                   {Expect::requests(1), Expect::nothingOn(kTrackingResult),
                    Expect::logged(L"PlanActions", L"PlanActions", {LR"(Error getting provision_list from reply. Reply is {"provision_list":{"accnt_id":"A1"}})"})}, {}, LR"({"application":"ui"})", L"3000")),
      withRecords(trackingCase("TrackingWithAProvisionListOpeningWithANonObject",
                   subscriptionAnswer(LR"({"provision_list":["A1",{"accnt_id":"A1"}]})"), {answer(legalAnswer("terms"))},
                   {Expect::requests(1), Expect::nothingOn(kTrackingResult),
                    Expect::logged(L"PlanActions", L"PlanActions", {LR"(Error getting provision_list from reply. Reply is)"})}, {}, LR"({"application":"ui"})", L"3000")),
  };
}

class PlanActionsEndToEnd : public ::testing::TestWithParam<PlanActionsCase> {
 protected:
  static E2E::CaseTable& table() {
    static E2E::CaseTable cases(baseline());
    return cases;
  }
};

// Completes the row with what depends on this run, such as the program, log files, ini files and
// logger setting, then passes it to the table, which runs the host and the checks. All preparation
// has to be finished before that call.
TEST_P(PlanActionsEndToEnd, Row) {
  const PlanActionsCase& c = GetParam();
  // A copy, because the parameter is constant and shared, while files and registry values are
  // added below.
  HostCase row = c.row;
  if (c.sync != Sync::None) {
    const std::wstring stub = c.sync == Sync::Signed ? L"stubprogram\\stub_program.exe"
                                                     : L"stubprogram\\unsigned\\stub_program.exe";
    row.files.push_back({installFolder() + L"QvSync.exe", bytesOf(NorvelTest::standInPath(stub))});
  }
  // The stub's record from an earlier row must go, or its lines would be counted as starts of this
  // row.
  DeleteFileW(stubLog().c_str());
  // Environment variables are inherited by started processes, which is how the path reaches the
  // stub program through the host.
  ASSERT_TRUE(SetEnvironmentVariableW(L"NORVEL_STUB_LOG", stubLog().c_str()));
  // Declared outside the branch so that the prepared folder lives until the end of the test, past
  // the run and its checks.
  std::optional<E2E::ModuleLogFolder> log;
  if (c.logFolder) {
    log.emplace(L"VORP", L"modhost");
    ASSERT_TRUE(log->ok());
    // The values go through the suite's own ini class, so they have the protected form the library
    // expects. This needs the folder's log.ini, so it comes after the folder has been prepared.
    for (const auto& [key, value] : c.logIni) {
      Tessel::CObfuscatedIniReader ini;
      ini.Load(logFolder() + L"\\log.ini");
      ASSERT_TRUE(ini.SetInt(L"Config", key, value));
    }
    for (const auto& [index, bytes] : c.logFiles) row.files.push_back({logFile(index), bytes});
  }
  if (c.sharedSeverity1) {
    // The shared log.ini is made in a scratch folder and only its bytes are kept. They are read
    // before this block ends, so the row does not depend on the scratch folder during the run.
    NorvelTest::TempFolder scratch(L"planactions_ini");
    Tessel::CObfuscatedIniReader ini;
    ini.Load(scratch.file(L"log.ini"));
    ASSERT_TRUE(ini.SetInt(L"Config", L"Severity", 1));
    const std::wstring folder = logFolder();
    row.files.push_back({folder.substr(0, folder.rfind(L"\\VORP\\")) + L"\\log.ini", bytesOf(scratch.file(L"log.ini"))});
    // The log folder's own path is used as the name of a file, so no folder can be created there.
    // It therefore cannot be combined with logFolder, which needs a real folder at the same place.
    row.files.push_back({folder, "kept"});
  }
  std::optional<E2E::ModuleLogFolder> records;
  if (c.moduleRecords) {
    records.emplace(L"PlanActions", L"PlanActions");
    ASSERT_TRUE(records->ok());
    // Switches the framework's file logger on for this row. It is added to the row's registry
    // values and not written directly, so it is put back with the others.
    row.registry.push_back(RegValue::protectedNumber(L"SOFTWARE\\Quorva\\Logging", L"Logging Mechanism", 1));
  }
  table().run(row);
  // Removed again so that processes started by later tests do not inherit the path.
  SetEnvironmentVariableW(L"NORVEL_STUB_LOG", nullptr);
  // A started program may still be ending: its file goes once it has (the harness tried already).
  const std::wstring program = installFolder() + L"QvSync.exe";
  // Windows does not delete the file of a running program, so deletion is tried up to 200 times
  // with 50 ms between, about 10 seconds. A file that is already gone ends the loop at once, as in
  // rows without a sync program.
  for (int i = 0; i < 200 && !DeleteFileW(program.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// ---- Stops: the end of the run with legal-content jobs queued ----
// Nobody answers the tracking jobs' subscription request: each would wait 5000 ms on one of the
// four workers. Beyond the queue's cap a request is refused with a record; the stop drops what
// has not started (each with a record) and cuts the running jobs' waits.
std::vector<PlanActionsCase> stopRows() {
  // If the waits were served in full, a thousand jobs of 5 seconds on four workers would need
  // about 1250 seconds. Ending within 20 seconds is possible only if queued jobs are dropped and
  // running waits are cut. The pause of 0 makes the stop follow directly on the publishing, while
  // the queue is still full.
  PlanActionsCase queued{{"StopWithAThousandTrackingRequestsQueued",
                          {},
                          {},
                          {},
                          {L"--module", L"PlanActions.dll", L"--analytics-hits", L"{hits}", L"--publish-repeat", L"1000",
                           L"Core.Action.SaveLegalContentTracking", LR"({"application":"ui"})", L"--pause", L"0", L"--until", L"None",
                           L"--timeout", L"1"},
                          {Expect::entryOk("StopModule"), Expect::destroyedWithinMs(20000),
                           Expect::nothingOn(kTrackingResult),
                           Expect::logged(L"PlanActions", L"PlanActions",
                                          {L"Job of Core.Action.SaveLegalContentTracking dropped: the module stops",
                                           L"Job of Core.Action.SaveLegalContentTracking refused: "})}}};
  queued.moduleRecords = true;
  return {queued};
}

// The module's answers on `topic` (the answers to requests and their plain copies), in the
// order they came, all published after StopModule removed the topics and before it returned.
E2E::Check answeredDuringTheStop(const std::string& topic, std::multiset<std::string> payloads) {
  // The payloads are compared as a multiset because the workers may finish in either order, while
  // a payload that comes twice must still be noticed. The order in time is checked by position:
  // the first answer after the last unsubscribe line, the last answer before the StopModule line.
  return [=](const Seen& seen) {
    size_t stop = 0, lastUnsubscribe = 0;
    std::vector<size_t> answers;
    std::multiset<std::string> got;
    for (size_t i = 0; i < seen.host.lines.size(); ++i) {
      const auto& line = seen.host.lines[i];
      if (line.is("message") && line.str("topic") == topic) {
        answers.push_back(i);
        got.insert(line.str("payload"));
      }
      if (line.is("unsubscribe")) lastUnsubscribe = i;
      if (line.is("entry") && line.str("entry") == "StopModule") stop = i;
    }
    EXPECT_EQ(got, payloads) << seen.dump();
    // Must come before the use of front() and back(), which an empty list does not have.
    ASSERT_FALSE(answers.empty()) << seen.dump();
    EXPECT_GT(answers.front(), lastUnsubscribe) << seen.dump();
    EXPECT_LT(answers.back(), stop) << seen.dump();
  };
}

// A legal-content service that accepts and then stalls, before its headers or after them: the
// stop cuts the POSTs of the running jobs, which answer with what they have (nothing), and a
// job still queued fails without a request; StopModule returns at once however long the service
// would stall (the receive time-out of WinHTTP is 120 s).
std::vector<PlanActionsCase> stalledServiceRows() {
  // Even an empty answer names the requested type, so the two jobs of a row can be told apart by
  // their payloads.
  const std::string emptyPrivacy = R"({"legal_type":2,"version":"","url":""})";
  std::vector<PlanActionsCase> rows;
  // The record tells where the stop met the job. Before the headers the send itself fails, with
  // WinHTTP's code 12017 for a cancelled operation; after the headers it is the reading of the
  // body that is cut.
  for (const auto& [stall, answer, cut] : std::vector<std::tuple<std::string, E2E::Answer, std::wstring>>{
           {"BeforeItsHeaders", E2E::Answer::hung(), L"QvHttpSendDataEx failed with error code: 12017"},
           {"AfterItsHeaders", E2E::Answer::stalledAfterHeaders(), L"the answer's read was cut: the module stops"}}) {
    // The pause of 1000 ms lets both requests reach the service before the stop begins. The limit
    // is that pause and 9000 ms more, far below the receive time-out, so waiting for the service
    // would fail the row. The messages are published, not requested, so each job leaves one
    // message on the topic and not two.
    PlanActionsCase row{{"RunningRequestsAreCutByTheStop_ServiceStalls" + stall, {}, {}, {{kServicePath, {answer}}},
                         {L"--module", L"PlanActions.dll", L"--analytics-hits", L"{hits}", L"--publish",
                          L"Core.Action.GetLegalContentInfo.Request", L"{}", L"--publish",
                          L"Core.Action.GetLegalContentInfo.Request", LR"({"legal_type":2})", L"--pause", L"1000",
                          L"--timeout", L"30000"},
                         {Expect::requests(2), unsubscribedByStop(),
                          answeredDuringTheStop(kContentResponse, {kEmptyEula, emptyPrivacy}),
                          Expect::entryOk("StopModule"), Expect::tookAtMostMs(1000 + 9000),
                          Expect::logged(L"PlanActions", L"PlanActions", {cut})},
                         {},
                         {},
                         60000}};
    row.moduleRecords = true;
    rows.push_back(std::move(row));
  }
  // Six such requests on the four workers: the four running are cut, the two queued never
  // reach the service.
  PlanActionsCase six{{"SixStalledRequestsEndWithTheStop", {}, {}, {{kServicePath, {E2E::Answer::stalledAfterHeaders()}}},
                       {L"--module", L"PlanActions.dll", L"--analytics-hits", L"{hits}", L"--publish-repeat", L"6",
                        L"Core.Action.GetLegalContentInfo.Request", L"{}", L"--pause", L"1000", L"--timeout", L"30000"},
                       {Expect::requests(4), Expect::entryOk("StopModule"), Expect::tookAtMostMs(1000 + 9000),
                        [](const Seen& seen) {
                          // The number of answers is left open here. What matters is that no
                          // answer carries anything but empty fields, while the four requests
                          // counted above show that the two queued jobs stayed away from the
                          // service.
                          for (const auto& payload : seen.published(kContentResponse)) EXPECT_EQ(payload, kEmptyEula);
                        }},
                       {},
                       {},
                       60000}};
  six.moduleRecords = true;
  rows.push_back(std::move(six));
  return rows;
}

// The lists are temporary and their rows are moved out, not copied. A new group of rows has to be
// added here to be run.
std::vector<PlanActionsCase> allRows() {
  std::vector<PlanActionsCase> cases = rows();
  for (auto& row : legalRows()) cases.push_back(std::move(row));
  for (auto& row : stopRows()) cases.push_back(std::move(row));
  for (auto& row : stalledServiceRows()) cases.push_back(std::move(row));
  return cases;
}

// The row's name becomes the last part of the test's name, as in
// Cases/PlanActionsEndToEnd.Row/NoSyncProgram. GoogleTest therefore needs names that are unique
// across the groups and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PlanActionsEndToEnd, ::testing::ValuesIn(allRows()),
                         [](const ::testing::TestParamInfo<PlanActionsCase>& info) { return info.param.row.name; });

}  // namespace
