// The JSON records of the global settings module: the settings property "QWK.GenSettings"
// (drawers and their options), the information alerts, scheduled tasks and the maps of texts,
// with one parse entry and one write entry per type. Written texts are pretty (four spaces per
// level); parses keep the formatter's bounds.
//
// No member is required when a record is read: a missing or mistyped member keeps its default,
// and a record value that is not an object has every member missing. A map's root must be an
// object; a member of a text map whose value is no text, or of a map of text lists whose value
// is no array of texts, is left out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/json2cpp_utils.h"

namespace Norvel {

struct QvGsSettingOption {
  int32_t id = 0;
  std::wstring uid;
  std::wstring text;
  bool val = false;
};

struct QvGsSettingDrawer {
  std::wstring name;
  std::wstring header;
  int32_t id = 0;
  std::wstring help_topic;
  std::wstring ignore_text;
  int32_t ignore = 0;
  std::vector<QvGsSettingOption> options;
};

struct InfoAlertInfo {
  std::wstring display;
  std::wstring appid;
  bool enabled = false;
};

struct ScheduledTaskInfo {
  std::wstring name;
  int32_t type = 0;
  std::wstring trigger;
  std::wstring params;
  std::wstring complete_event;
  int32_t next_run = 0;
  int32_t default_frequency = 0;
  bool enabled = false;
};

using InfoAlertMap = std::map<std::wstring, InfoAlertInfo>;
using BoolMap = std::map<std::wstring, bool>;
using TextMap = std::map<std::wstring, std::wstring>;
using TextListMap = std::map<std::wstring, std::vector<std::wstring>>;
using ScheduledTaskMap = std::map<std::wstring, ScheduledTaskInfo>;

namespace GsJson {

// Parse entries: false when the text does not parse (or, for a map, its root is no object).
// The drawers: true whenever the text parsed (no "drawers" array gives no drawers).
bool parse(const std::wstring& text, std::vector<QvGsSettingDrawer>& drawers);
bool parse(const std::wstring& text, InfoAlertMap& alerts);
bool parse(const std::wstring& text, TextMap& texts);
bool parse(const std::wstring& text, TextListMap& lists);

// Write entries: true once written.
bool write(const std::vector<QvGsSettingDrawer>& drawers, std::wstring& text);
bool write(const BoolMap& flags, std::wstring& text);
bool write(const InfoAlertMap& alerts, std::wstring& text);
bool write(const ScheduledTaskMap& tasks, std::wstring& text);
bool write(const TextMap& texts, std::wstring& text);
bool write(const std::vector<TextMap>& list, std::wstring& text);

}  // namespace GsJson

namespace Json2CppUtils {
template <>
struct Record<QvGsSettingOption> {
  static void read(const Value& value, QvGsSettingOption& option);
  static void write(const QvGsSettingOption& option, Value& object, Allocator& allocator);
};
template <>
struct Record<QvGsSettingDrawer> {
  static void read(const Value& value, QvGsSettingDrawer& drawer);
  static void write(const QvGsSettingDrawer& drawer, Value& object, Allocator& allocator);
};
template <>
struct Record<InfoAlertInfo> {
  static void read(const Value& value, InfoAlertInfo& alert);
  static void write(const InfoAlertInfo& alert, Value& object, Allocator& allocator);
};
template <>
struct Record<ScheduledTaskInfo> {
  static void read(const Value& value, ScheduledTaskInfo& task);
  static void write(const ScheduledTaskInfo& task, Value& object, Allocator& allocator);
};
}  // namespace Json2CppUtils

}  // namespace Norvel
