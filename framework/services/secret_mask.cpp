/*
 * Masks e-mail addresses and product keys in text meant for records, whether they stand in JSON,
 * in flat "name: value" text or in URL queries. A Scanner finds values by the name in front of
 * them, then withoutAddresses catches addresses that no name announces, and maskRecord last
 * replaces secrets the caller already knows. Text around a masked value is copied through
 * unchanged. The public functions share no state, so each call stands alone.
 */
#include "services/secret_mask.h"

#include <cstdarg>
#include <cwctype>


namespace Norvel {
namespace SecretMask {

namespace {

// Characters of a key that stay readable; a key no longer than this is hidden whole.
constexpr size_t kShown = 4;
const wchar_t kHidden[] = L"***";

enum class Secret { None, Email, ProductKey };

// The name as the readers compare it: lower case, without blanks, "_", "-" and ".".
std::wstring normalised(const std::wstring& name) {
  // "Product_Key", "product-key" and "PRODUCT KEY" all become "productkey", so one spelling per
  // name is enough in secretOf.
  std::wstring out;
  out.reserve(name.size());
  for (wchar_t c : name) {
    if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'_' || c == L'-' || c == L'.') continue;
    out.push_back(c < 0x80 ? static_cast<wchar_t>(std::towlower(c)) : c);
  }
  return out;
}

// Compares the whole name, not a part of it: "myproductkey" is no secret here. A new kind of
// secret needs its names here and its rule in masked.
Secret secretOf(const std::wstring& name) {
  const std::wstring key = normalised(name);
  if (key == L"email" || key == L"emailaddress" || key == L"useremail" || key == L"accountemail") return Secret::Email;
  if (key == L"productkey" || key == L"licensekey" || key == L"licencekey") return Secret::ProductKey;
  return Secret::None;
}

std::wstring masked(Secret secret, const std::wstring& value) {
  // An empty value stays empty, so a record still shows that nothing was given.
  if (value.empty()) return value;
  return secret == Secret::Email ? std::wstring(kHidden) : maskKeyTail(value);
}

bool isSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Characters of a bare name (a query parameter or a flat member).
bool isNameChar(wchar_t c) {
  // "%" belongs to a name so that an escaped one stays in one piece: "product%5Fkey" is read whole
  // and decoded before the comparison.
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
         c == L'-' || c == L'.' || c == L'%';
}

int hexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// %XX sequences as the bytes of UTF-8 (a byte that is no valid UTF-8 stays a character of its
// own value).
std::wstring percentDecoded(const std::wstring& text) {
  std::string bytes;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape counts only with two hex digits after it; a "%" without them is kept as a plain
    // character.
    if (text[i] == L'%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
      escaped = true;
    } else if (text[i] < 0x80) {
      bytes.push_back(static_cast<char>(text[i]));
    } else {
      return text;  // not a URL text: compared as it stands
    }
  }
  if (!escaped) return text;
  std::wstring out;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte's high bits give the sequence length, and 0 marks a byte that cannot start
    // one. For "%C3%A9" the lead C3 gives length 2 and the bits 3; adding the low six bits of A9
    // gives 3 * 64 + 41 = 233, the character U+00E9.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    uint32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    bool valid = length > 0 && i + length <= bytes.size();
    for (int k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    // Characters above U+FFFF need a surrogate pair: U+1F600 leaves F600 after the subtraction and
    // becomes D83D, DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
    i += static_cast<size_t>(length);
  }
  return out;
}

bool isUnreserved(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ||
         c == L'_' || c == L'.' || c == L'~' || c == L'*';
}

// The masked value of a query parameter: decoded, masked, the characters kept encoded again.
std::wstring maskedQueryValue(Secret secret, const std::wstring& raw) {
  // Decoding comes first so that the visible tail is counted in characters and not in pieces of
  // escapes: "AB%2DCD12" is decoded to "AB-CD12" and masked to "***CD12".
  const std::wstring value = masked(secret, percentDecoded(raw));
  std::wstring out;
  for (wchar_t c : value) {
    if (isUnreserved(c)) {
      out.push_back(c);
    } else {
      wchar_t code[8];
      swprintf(code, 8, L"%%%02X", static_cast<unsigned>(c & 0xFF));
      out += c < 0x80 ? std::wstring(code) : std::wstring(kHidden);  // never half a character
    }
  }
  return out;
}

// A JSON string token from the quotation mark at `at`: its end (after the closing mark, or the
// end of the text) and its value with the escapes read.
size_t readString(const std::wstring& text, size_t at, std::wstring& value) {
  value.clear();
  size_t i = at + 1;
  while (i < text.size() && text[i] != L'"') {
    // A backslash that is the last character of the text has nothing to escape and is kept as it
    // is.
    if (text[i] != L'\\' || i + 1 >= text.size()) {
      value.push_back(text[i++]);
      continue;
    }
    const wchar_t kind = text[i + 1];
    i += 2;
    switch (kind) {
      case L'n': value.push_back(L'\n'); break;
      case L'r': value.push_back(L'\r'); break;
      case L't': value.push_back(L'\t'); break;
      case L'b': value.push_back(L'\b'); break;
      case L'f': value.push_back(L'\f'); break;
      case L'u': {
        uint32_t code = 0;
        int digits = 0;
        while (digits < 4 && i < text.size() && hexValue(text[i]) >= 0) {
          code = code * 16 + static_cast<uint32_t>(hexValue(text[i++]));
          ++digits;
        }
        // An escape cut short, with fewer than four hex digits, yields "?" and reading goes on
        // after the digits found.
        value.push_back(digits == 4 ? static_cast<wchar_t>(code) : L'?');
        break;
      }
      default: value.push_back(kind); break;
    }
  }
  return i < text.size() ? i + 1 : i;
}

// A value as a JSON string's content.
std::wstring jsonEscaped(const std::wstring& value) {
  std::wstring out;
  for (wchar_t c : value) {
    if (c == L'"' || c == L'\\') {
      out.push_back(L'\\');
      out.push_back(c);
    } else if (c < 0x20) {
      wchar_t code[8];
      swprintf(code, 8, L"\\u%04x", static_cast<unsigned>(c));
      out += code;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool isAddressChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
         c == L'_' || c == L'%' || c == L'+' || c == L'-';
}

// Every e-mail address (local part, "@" or "%40", a domain with a dot) masked whole.
std::wstring withoutAddresses(const std::wstring& text) {
  // Looks for the mark and widens to both sides. `copied` is the end of the text already written
  // out, and the walk to the left stops there so that two neighbouring matches cannot overlap.
  std::wstring out;
  size_t copied = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    size_t markLength = 0;
    if (text[at] == L'@') markLength = 1;
    else if (text.compare(at, 3, L"%40") == 0) markLength = 3;
    if (markLength == 0) continue;
    size_t begin = at;
    while (begin > copied && isAddressChar(text[begin - 1])) --begin;
    // A name before "%40" may end with the "%3D" of "email%3D": the value starts after it.
    size_t end = at + markLength;
    while (end < text.size() && (isAddressChar(text[end]) && text[end] != L'%' && text[end] != L'+')) ++end;
    while (end > at + markLength && text[end - 1] == L'.') --end;  // the full stop of a sentence
    const size_t dot = text.find(L'.', at + markLength);
    // Not an address: nothing stands before the mark, or its domain has no dot, or the dot follows
    // the mark directly.
    if (begin == at || dot == std::wstring::npos || dot >= end || dot == at + markLength) continue;
    out.append(text, copied, begin - copied);
    out += kHidden;
    copied = end;
    // The loop's own increment moves on to `end`, the first character after the address.
    at = end - 1;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::wstring::npos);
  return out;
}

// One pass from left to right that copies the text and swaps the values of secret names. `copied_`
// marks how far the input has been written out, so replacements must come in rising order and
// never overlap. The text is held by reference and must outlive the scanner.
class Scanner {
 public:
  explicit Scanner(const std::wstring& text) : text_(text) {}

  std::wstring run() {
    size_t i = 0;
    while (i < text_.size()) {
      const wchar_t c = text_[i];
      if (c == L'"') {
        i = quoted(i);
      } else if (isNameChar(c) && (i == 0 || !isNameChar(text_[i - 1]))) {
        i = bare(i);
      } else {
        ++i;
      }
    }
    out_.append(text_, copied_, std::wstring::npos);
    return out_;
  }

 private:
  // Replaces text_[begin, end) in the output.
  void replace(size_t begin, size_t end, const std::wstring& with) {
    // Needs begin >= copied_: a smaller one would wrap the unsigned length and copy the rest of
    // the text.
    out_.append(text_, copied_, begin - copied_);
    out_ += with;
    copied_ = end;
  }

  size_t skipSpace(size_t at) const {
    while (at < text_.size() && isSpace(text_[at])) ++at;
    return at;
  }

  // The value after a member name's colon at `colon`, masked; where scanning goes on.
  size_t memberValue(Secret secret, size_t colon) {
    size_t at = skipSpace(colon + 1);
    if (at >= text_.size()) return at;
    if (text_[at] == L'"') {
      std::wstring value;
      const size_t end = readString(text_, at, value);
      // Tells a finished string from one cut off by the end of the text. The closing mark is kept
      // when there is one; otherwise everything up to the end is masked. `"productKey":"ABCD1234"`
      // becomes `"productKey":"****1234"`.
      const bool closed = end > at + 1 && end <= text_.size() && text_[end - 1] == L'"' && end - 1 > at;
      replace(at + 1, closed ? end - 1 : end, jsonEscaped(masked(secret, value)));
      return end;
    }
    if (text_[at] == L'{' || text_[at] == L'[') return at;  // its members are looked at one by one
    size_t end = at;
    // An unquoted value may contain blanks, so it runs to a comma, a closing bracket or a line
    // end; the blanks at its end are left out of the mask.
    while (end < text_.size() && text_[end] != L',' && text_[end] != L'}' && text_[end] != L']' &&
           text_[end] != L'\r' && text_[end] != L'\n') {
      ++end;
    }
    size_t last = end;
    while (last > at && isSpace(text_[last - 1])) --last;
    const std::wstring value = text_.substr(at, last - at);
    // The JSON words hold no secret and stay readable, which shows that a value was absent.
    if (value != L"null" && value != L"true" && value != L"false") replace(at, last, masked(secret, value));
    return end;
  }

  size_t quoted(size_t at) {
    std::wstring value;
    // A string followed by a colon is a member name, any other one a value. After an ordinary name
    // scanning goes on behind the colon, so its value is examined as a token of its own.
    const size_t end = readString(text_, at, value);
    const size_t next = skipSpace(end);
    if (next < text_.size() && text_[next] == L':') {
      const Secret secret = secretOf(value);
      return secret == Secret::None ? next + 1 : memberValue(secret, next);
    }
    // A string value: a URL or a payload inside it is looked at too.
    if (value.find(L'=') != std::wstring::npos || value.find(L'@') != std::wstring::npos ||
        value.find(L':') != std::wstring::npos) {
      // The inner scan works on the unescaped text, which is at least one character shorter than
      // its token, so the recursion ends.
      const std::wstring inner = Scanner(value).run();
      const std::wstring done = withoutAddresses(inner);
      // An unchanged string is not written back, so it keeps its original escapes.
      if (done != value) {
        const bool closed = end > at + 1 && text_[end - 1] == L'"';
        replace(at + 1, closed ? end - 1 : end, jsonEscaped(done));
      }
    }
    return end;
  }

  size_t bare(size_t at) {
    size_t end = at;
    while (end < text_.size() && isNameChar(text_[end])) ++end;
    const std::wstring word = text_.substr(at, end - at);
    if (end < text_.size() && text_[end] == L'=') {
      const Secret secret = secretOf(percentDecoded(word));
      // Only the name is skipped: the value may be a URL with parameters of its own.
      if (secret == Secret::None) return end + 1;
      size_t valueEnd = end + 1;
      while (valueEnd < text_.size() && wcschr(L"&#;\"'<>\\,)]} \t\r\n", text_[valueEnd]) == nullptr) ++valueEnd;
      // The value ends at a separator, quotation mark, bracket or blank, so in
      // "productkey=ABCD1234&x=1" only "ABCD1234" is replaced and "&x=1" is scanned next.
      replace(end + 1, valueEnd, maskedQueryValue(secret, text_.substr(end + 1, valueEnd - end - 1)));
      return valueEnd;
    }
    // Without "=", the word may still be a flat member such as "productKey: ABCD1234". Other words
    // before a colon, such as the "https" of a URL, are passed over.
    const size_t next = skipSpace(end);
    if (next < text_.size() && text_[next] == L':') {
      const Secret secret = secretOf(word);
      if (secret != Secret::None) return memberValue(secret, next);
    }
    return end;
  }

  const std::wstring& text_;
  std::wstring out_;
  size_t copied_ = 0;
};

}  // namespace

// Keeps the length: "ABCD1234" becomes "****1234" and "AB" becomes "**".
std::wstring maskKeyTail(const std::wstring& key) {
  if (key.size() <= kShown) return std::wstring(key.size(), L'*');
  return std::wstring(key.size() - kShown, L'*') + key.substr(key.size() - kShown);
}

// For callers that hold name and value apart; a value under an ordinary name comes back unchanged,
// without a search for addresses in it.
std::wstring maskValueOf(const std::wstring& name, const std::wstring& value) {
  const Secret secret = secretOf(name);
  return secret == Secret::None ? value : masked(secret, value);
}

std::wstring maskRecord(const std::wstring& text, const std::vector<std::wstring>& knownSecrets) {
  // The scanner runs first because it needs the names and separators of the original text.
  std::wstring out = withoutAddresses(Scanner(text).run());
  for (const std::wstring& secret : knownSecrets) {
    if (secret.empty()) continue;
    const std::wstring hidden = maskKeyTail(secret);
    // Known secrets are matched exactly, including case, wherever they stand. The search resumes
    // after the mask: a secret made only of asterisks equals its own mask and would otherwise be
    // found at the same place forever.
    for (size_t at = out.find(secret); at != std::wstring::npos; at = out.find(secret, at + hidden.size())) {
      out.replace(at, secret.size(), hidden);
    }
  }
  return out;
}

std::wstring formatMasked(const wchar_t* format, ...) {
  if (format == nullptr) return std::wstring();
  va_list args;
  va_start(args, format);
  // The whole text, as the front end would format it; the front end's own cut applies later.
  std::wstring text = Tessel::formatWideV(format, args);
  va_end(args);
  // Masking has to wait for the finished text, because a name in the format and its value among
  // the arguments meet only there.
  return maskRecord(text);
}

}  // namespace SecretMask
}  // namespace Norvel
