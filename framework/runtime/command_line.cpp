#include "runtime/command_line.h"

namespace Norvel {

namespace {

bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Control characters (C0, DEL, C1) and every blank or invisible format character of Unicode's
// BMP: the characters a parser might split at or a reader might not see.
bool isBlankOrControl(wchar_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;  // C0, space, DEL, C1 (U+0085), NBSP
  switch (c) {
    case 0x00AD:  // soft hyphen
    case 0x1680:  // ogham space mark
    case 0x180E:  // Mongolian vowel separator
    case 0x3000:  // ideographic space
    case 0xFEFF:  // byte-order mark, zero-width no-break space
      return true;
    default:
      break;
  }
  return (c >= 0x2000 && c <= 0x200F) ||  // the typographic spaces, zero-width characters, direction marks
         (c >= 0x2028 && c <= 0x202F) ||  // line and paragraph separators, direction embeddings, narrow NBSP
         (c >= 0x205F && c <= 0x206F) ||  // medium mathematical space, invisible operators, isolates
         (c >= 0xFFF9 && c <= 0xFFFB);    // interlinear annotation
}

// Unpaired surrogates: no UTF-16 text a program of ours means to pass holds one.
bool hasUnpairedSurrogate(const std::wstring& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (isHighSurrogate(text[i])) {
      if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1])) return true;
      ++i;
    } else if (isLowSurrogate(text[i])) {
      return true;
    }
  }
  return false;
}

bool needsQuotes(const std::wstring& argument) {
  if (argument.empty()) return true;
  for (wchar_t c : argument) {
    if (c == L'"' || isBlankOrControl(c)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::wstring> quoteArgument(const std::wstring& argument) {
  if (argument.find(L'\0') != std::wstring::npos) return std::nullopt;
  if (!needsQuotes(argument)) return argument;
  std::wstring out;
  out.reserve(argument.size() + 2);
  out.push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(2 * backslashes + 1, L'\\');  // each backslash doubled, then the one that escapes the quote
    } else {
      out.append(backslashes, L'\\');  // backslashes not before a quote stand for themselves
    }
    out.push_back(c);
    backslashes = 0;
  }
  out.append(2 * backslashes, L'\\');  // doubled before the closing quote
  out.push_back(L'"');
  return out;
}

std::optional<std::wstring> buildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  // The program is the first item: CommandLineToArgvW takes it up to the next quote, with no
  // escapes, so it must hold none.
  if (program.empty()) return std::nullopt;
  for (wchar_t c : program) {
    if (c == L'"' || c < 0x20 || c == 0x7F) return std::nullopt;
  }
  std::wstring line;
  line.reserve(program.size() + 2);
  line.push_back(L'"');
  line += program;
  line.push_back(L'"');
  for (const std::wstring& argument : arguments) {
    std::optional<std::wstring> quoted = quoteArgument(argument);
    if (!quoted) return std::nullopt;
    line.push_back(L' ');
    line += *quoted;
    if (line.size() >= kMaxCommandLineChars) return std::nullopt;
  }
  if (line.size() >= kMaxCommandLineChars) return std::nullopt;
  return line;
}

std::optional<std::wstring> buildArgumentTail(const std::vector<std::wstring>& arguments) {
  std::wstring tail;
  for (const std::wstring& argument : arguments) {
    std::optional<std::wstring> quoted = quoteArgument(argument);
    if (!quoted) return std::nullopt;
    if (!tail.empty()) tail.push_back(L' ');
    tail += *quoted;
    if (tail.size() >= kMaxCommandLineChars) return std::nullopt;
  }
  return tail;
}

bool isSafeSwitchText(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c == L'"' || isBlankOrControl(c)) return false;
  }
  return !hasUnpairedSurrogate(text);
}

std::optional<std::wstring> screenedSwitch(const std::wstring& name, const std::wstring& value) {
  if (!isSafeSwitchText(value)) return std::nullopt;
  return name + value;
}

bool isSafeRawTail(const std::wstring& tail) {
  if (tail.size() >= kMaxCommandLineChars || hasUnpairedSurrogate(tail)) return false;
  // Quotes must close as CommandLineToArgvW reads them: 2n backslashes before a quote open or
  // close a quoted part, 2n+1 make it a literal quote.
  bool quoted = false;
  size_t backslashes = 0;
  for (wchar_t c : tail) {
    if (c != L' ' && isBlankOrControl(c)) return false;
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"' && backslashes % 2 == 0) quoted = !quoted;
    backslashes = 0;
  }
  return !quoted;
}

}  // namespace Norvel
