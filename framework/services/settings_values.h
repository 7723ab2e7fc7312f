// Text forms of the typed settings values: the settings manager stores every value as text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Norvel {
namespace SettingsValues {

// General notation, 16 significant digits, no trailing zeros, exponent of two digits at least.
std::wstring fromDouble(double value);
// Fixed notation with six decimals.
std::wstring fromDoubleFixed(double value);
std::wstring fromBool(bool value);

// Read a number from the start of the text (leading white space and a sign allowed, the rest
// ignored). They throw std::invalid_argument (no number) or std::out_of_range.
double toDouble(const std::wstring& text);
uint32_t toUint32(const std::wstring& text);
uint64_t toUint64(const std::wstring& text);
int64_t toInt64(const std::wstring& text);
int32_t toInt32(const std::wstring& text);
bool toBool(const std::wstring& text);

// Runs one conversion; stores its result only when it succeeded. Failures are logged.
bool tryConvert(const std::function<void()>& conversion);

template <class T, class Convert>
bool convertInto(const std::wstring& text, T& out, Convert convert) {
  T value{};
  if (!tryConvert([&] { value = convert(text); })) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace SettingsValues
}  // namespace Norvel
