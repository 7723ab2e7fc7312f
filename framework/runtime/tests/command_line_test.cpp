// The command-line screen, proved by a round trip through the platform's own parser: every
// command line built here is split again by CommandLineToArgvW and must give back the program
// and each argument unchanged, whatever the arguments hold.
#include "runtime/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "base/unique_handle.h"

using namespace Norvel;

namespace {

std::vector<std::wstring> parse(const std::wstring& line) {
  int count = 0;
  UniqueLocalMem<wchar_t*> arguments(CommandLineToArgvW(line.c_str(), &count));
  std::vector<std::wstring> out;
  if (!arguments) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(arguments.get()[i]);
  return out;
}

std::string visible(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[12];
      snprintf(hex, sizeof(hex), "<%x>", static_cast<unsigned>(c));
      out += hex;
    }
  }
  return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

// Texts a sender could put into an argument to split it, end it early or add a switch.
const std::vector<std::wstring>& hostileTexts() {
  static const std::vector<std::wstring> texts = {
      L"",
      L"plain",
      L"two words",
      L"https://h/a\t/forceupload",
      L"\t/forceupload",
      L"\" /x",
      L"a\"b",
      L"\"",
      L"\"\"",
      L"trailing\\",
      L"trailing\\\\",
      L"C:\\folder with blanks\\",
      L"\\\\server\\share\\",
      L"back\\\"slash quote",
      L"\\\\\\\"three before a quote",
      L"line\r\nfeed /x",
      L"vertical\vtab\fform",
      L"next\x0085line",
      L"line\x2028separator",
      L"ideographic\x3000space",
      L"no-break\x00A0space",
      L"qvknownapp:uihost::page.html\t/injected:1",
      L"file:///C:/a.html?%20--gpu-launcher=calc.exe",
      L"  leading and trailing  ",
      L"\xD83D\xDE00 emoji",
      L"/link:https://example/?a=1&b=\"2\"",
      std::wstring(20000, L'x') + L" \"\\" + std::wstring(300, L'\\'),
  };
  return texts;
}

TEST(CommandLine, EveryArgumentComesBackWhole) {
  const std::wstring program = L"C:\\Program Files\\Quorva\\QWK\\QvUpdate.exe";
  for (const std::wstring& text : hostileTexts()) {
    SCOPED_TRACE(visible(text));
    // Alone, and between two others, which must stay untouched too.
    for (const std::vector<std::wstring>& arguments :
         {std::vector<std::wstring>{text}, std::vector<std::wstring>{L"/first", text, L"last\\"}}) {
      std::optional<std::wstring> line = buildCommandLine(program, arguments);
      ASSERT_TRUE(line);
      std::vector<std::wstring> parsed = parse(*line);
      ASSERT_EQ(arguments.size() + 1, parsed.size()) << visible(*line);
      EXPECT_EQ(program, parsed[0]);
      for (size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(arguments[i], parsed[i + 1]) << visible(*line);
      // The tail alone, as a start helper of another party puts it after the program.
      std::optional<std::wstring> tail = buildArgumentTail(arguments);
      ASSERT_TRUE(tail);
      EXPECT_EQ(parse(L"\"" + program + L"\" " + *tail), parsed) << visible(*tail);
    }
  }
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  struct {
    const wchar_t* argument;
    const wchar_t* written;
  } cases[] = {
      {L"/link:https://h/a?b=1", L"/link:https://h/a?b=1"},  // screened switches reach legacy parsers as they are
      {L"C:\\x\\", L"C:\\x\\"},                            // no quote follows: backslashes stay single
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a\\ b\\", L"\"a\\ b\\\\\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
  };
  for (const auto& c : cases) {
    std::optional<std::wstring> quoted = quoteArgument(c.argument);
    ASSERT_TRUE(quoted) << visible(c.argument);
    EXPECT_EQ(std::wstring(c.written), *quoted) << visible(c.argument);
  }
}

TEST(CommandLine, RefusesWhatCannotBePassed) {
  EXPECT_FALSE(quoteArgument(std::wstring(L"a\0b", 3)));
  EXPECT_FALSE(buildCommandLine(L"C:\\x.exe", {std::wstring(L"a\0b", 3)}));
  EXPECT_FALSE(buildArgumentTail({L"x", std::wstring(L"a\0b", 3)}));
  EXPECT_EQ(buildArgumentTail({}), std::optional<std::wstring>(L""));
  EXPECT_FALSE(buildCommandLine(L"", {}));
  EXPECT_FALSE(buildCommandLine(L"C:\\a\"b.exe", {}));
  EXPECT_FALSE(buildCommandLine(L"C:\\a\tb.exe", {}));
  // CreateProcess takes 32767 characters with the terminator.
  const std::wstring program = L"C:\\x.exe";
  const size_t room = kMaxCommandLineChars - 1 - (program.size() + 2) - 1;
  EXPECT_TRUE(buildCommandLine(program, {std::wstring(room, L'a')}));
  EXPECT_FALSE(buildCommandLine(program, {std::wstring(room + 1, L'a')}));
  EXPECT_FALSE(buildCommandLine(program, {std::wstring(room - 1, L'a') + L" "})) << "its quotes do not fit";
}

TEST(SwitchScreen, RefusesEverythingThatCouldEndOrOpenAnArgument) {
  struct {
    std::wstring text;
    bool safe;
  } cases[] = {
      {L"", true},
      {L"https://www.example.com/a/b?c=d&e=%20f#g", true},
      {L"uihost::page.html", true},
      {L"k=v;x", true},
      {L"caf\x00E9-\x4E2D\x6587", true},
      {L"\xD83D\xDE00", true},
      {L"a b", false},
      {L"a\tb", false},
      {L"a\rb", false},
      {L"a\nb", false},
      {std::wstring(L"a\0b", 3), false},
      {L"a\vb", false},
      {L"a\x7F", false},
      {L"a\x0085", false},
      {L"a\x00A0", false},
      {L"a\x1680", false},
      {L"a\x2002", false},
      {L"a\x200B", false},
      {L"a\x200E", false},
      {L"a\x2028", false},
      {L"a\x2029", false},
      {L"a\x202E", false},
      {L"a\x205F", false},
      {L"a\x3000", false},
      {L"a\xFEFF", false},
      {L"a\"b", false},
      {L"\" /x", false},
      {L"\xD83D", false},
      {L"\xDE00x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.safe, isSafeSwitchText(c.text)) << visible(c.text);
    std::optional<std::wstring> made = screenedSwitch(L"/link:", c.text);
    EXPECT_EQ(c.safe, made.has_value()) << visible(c.text);
    if (!made) continue;
    // A screened switch is one argument as it is.
    std::optional<std::wstring> line = buildCommandLine(L"C:\\p.exe", {*made});
    ASSERT_TRUE(line);
    EXPECT_EQ(L"\"C:\\p.exe\" " + *made, *line) << visible(c.text);
    std::vector<std::wstring> parsed = parse(*line);
    ASSERT_EQ(2u, parsed.size());
    EXPECT_EQ(*made, parsed[1]);
  }
  // Every character that the platform's parser splits at is refused.
  for (wchar_t c = 1; c < 0x3100; ++c) {
    std::wstring text = std::wstring(L"a") + c + L"b";
    std::wstring line = L"\"C:\\p.exe\" " + text;
    if (parse(line).size() != 2) {
      EXPECT_FALSE(isSafeSwitchText(text)) << "U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST(RawTail, FixedTailsPassHostileOnesDoNot) {
  struct {
    std::wstring tail;
    bool safe;
  } cases[] = {
      {L"", true},
      {L"/silent /mode:2", true},
      {L"-Embedding", true},
      {L"/path \"C:\\Program Files\\Q\\\\\" /x", true},
      {L"/a \"unclosed", false},
      {L"/a\t/b", false},
      {L"/a\r\n/b", false},
      {std::wstring(L"/a\0/b", 5), false},
      {L"/a\x2028/b", false},
      {L"/a\xDC00", false},
      {std::wstring(kMaxCommandLineChars, L'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.safe, isSafeRawTail(c.tail)) << visible(c.tail);
}

}  // namespace
