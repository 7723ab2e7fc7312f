#include "services/settings_values.h"

#include <cstdio>
#include <stdexcept>

#include "base/logging.h"

namespace Norvel {
namespace SettingsValues {

namespace {

std::wstring widen(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

}  // namespace

std::wstring fromDouble(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.16g", value);
  return widen(buffer);
}

std::wstring fromDoubleFixed(double value) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%f", value);
  return widen(buffer);
}

std::wstring fromBool(bool value) { return value ? L"1" : L"0"; }

double toDouble(const std::wstring& text) { return std::stod(text); }

uint32_t toUint32(const std::wstring& text) {
  // Unsigned conversion: a leading minus wraps, as strtoul does; above 32 bits is out of range.
  const unsigned long long v = std::stoull(text, nullptr, 10);
  const bool negative = text.find_first_not_of(L" \t\n\v\f\r") != std::wstring::npos &&
                        text[text.find_first_not_of(L" \t\n\v\f\r")] == L'-';
  if (negative) {
    // -n for n up to 2^32 - 1 wraps modulo 2^32; larger magnitudes are out of range.
    const unsigned long long magnitude = 0ULL - v;
    if (magnitude > 0xFFFFFFFFULL) {
      throw std::out_of_range("toUint32");
    }
    return static_cast<uint32_t>(0U - static_cast<uint32_t>(magnitude));
  }
  if (v > 0xFFFFFFFFULL) {
    throw std::out_of_range("toUint32");
  }
  return static_cast<uint32_t>(v);
}

uint64_t toUint64(const std::wstring& text) { return std::stoull(text, nullptr, 10); }
int64_t toInt64(const std::wstring& text) { return std::stoll(text, nullptr, 10); }
int32_t toInt32(const std::wstring& text) {
  const long long v = std::stoll(text, nullptr, 10);
  if (v < INT32_MIN || v > INT32_MAX) {
    throw std::out_of_range("toInt32");
  }
  return static_cast<int32_t>(v);
}
bool toBool(const std::wstring& text) { return toInt32(text) != 0; }

bool tryConvert(const std::function<void()>& conversion) {
  try {
    conversion();
    return true;
  } catch (const std::invalid_argument&) {
    NV_LOG_WARNING(L"Norvel::SettingsManagerClient::Impl::tryConvert", L"Conversion failed due to invalid arguments.");
  } catch (const std::out_of_range&) {
    NV_LOG_WARNING(L"Norvel::SettingsManagerClient::Impl::tryConvert",
                   L"Conversion failed, out of range for destination type.");
  } catch (...) {
  }
  return false;
}

}  // namespace SettingsValues
}  // namespace Norvel
