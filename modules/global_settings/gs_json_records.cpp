#include "gs_json_records.h"

#include "runtime/json_formatter.h"

namespace Norvel {
namespace Json2CppUtils {

void Record<QvGsSettingOption>::read(const Value& value, QvGsSettingOption& option) {
  fromJsonMember(value, L"id", option.id);
  fromJsonMember(value, L"uid", option.uid);
  fromJsonMember(value, L"text", option.text);
  fromJsonMember(value, L"val", option.val);
}

void Record<QvGsSettingOption>::write(const QvGsSettingOption& option, Value& object, Allocator& allocator) {
  addMember(object, L"id", Value(option.id), allocator);
  addMember(object, L"uid", toJsonValue(option.uid, allocator), allocator);
  addMember(object, L"text", toJsonValue(option.text, allocator), allocator);
  addMember(object, L"val", Value(option.val), allocator);
}

void Record<QvGsSettingDrawer>::read(const Value& value, QvGsSettingDrawer& drawer) {
  fromJsonMember(value, L"name", drawer.name);
  fromJsonMember(value, L"header", drawer.header);
  fromJsonMember(value, L"id", drawer.id);
  fromJsonMember(value, L"help_topic", drawer.help_topic);
  fromJsonMember(value, L"ignore_text", drawer.ignore_text);
  fromJsonMember(value, L"ignore", drawer.ignore);
  fromJsonMember(value, L"options", drawer.options);
}

void Record<QvGsSettingDrawer>::write(const QvGsSettingDrawer& drawer, Value& object, Allocator& allocator) {
  addMember(object, L"name", toJsonValue(drawer.name, allocator), allocator);
  addMember(object, L"header", toJsonValue(drawer.header, allocator), allocator);
  addMember(object, L"id", Value(drawer.id), allocator);
  addMember(object, L"help_topic", toJsonValue(drawer.help_topic, allocator), allocator);
  addMember(object, L"ignore_text", toJsonValue(drawer.ignore_text, allocator), allocator);
  addMember(object, L"ignore", Value(drawer.ignore), allocator);
  Value options;
  toJson(drawer.options, options, allocator);
  addMember(object, L"options", std::move(options), allocator);
}

void Record<InfoAlertInfo>::read(const Value& value, InfoAlertInfo& alert) {
  fromJsonMember(value, L"display", alert.display);
  fromJsonMember(value, L"appid", alert.appid);
  fromJsonMember(value, L"enabled", alert.enabled);
}

void Record<InfoAlertInfo>::write(const InfoAlertInfo& alert, Value& object, Allocator& allocator) {
  addMember(object, L"display", toJsonValue(alert.display, allocator), allocator);
  addMember(object, L"appid", toJsonValue(alert.appid, allocator), allocator);
  addMember(object, L"enabled", Value(alert.enabled), allocator);
}

void Record<ScheduledTaskInfo>::read(const Value& value, ScheduledTaskInfo& task) {
  fromJsonMember(value, L"name", task.name);
  fromJsonMember(value, L"type", task.type);
  fromJsonMember(value, L"trigger", task.trigger);
  fromJsonMember(value, L"params", task.params);
  fromJsonMember(value, L"complete_event", task.complete_event);
  fromJsonMember(value, L"next_run", task.next_run);
  fromJsonMember(value, L"default_frequency", task.default_frequency);
  fromJsonMember(value, L"enabled", task.enabled);
}

void Record<ScheduledTaskInfo>::write(const ScheduledTaskInfo& task, Value& object, Allocator& allocator) {
  addMember(object, L"name", toJsonValue(task.name, allocator), allocator);
  addMember(object, L"type", Value(task.type), allocator);
  addMember(object, L"trigger", toJsonValue(task.trigger, allocator), allocator);
  addMember(object, L"params", toJsonValue(task.params, allocator), allocator);
  addMember(object, L"complete_event", toJsonValue(task.complete_event, allocator), allocator);
  addMember(object, L"next_run", Value(task.next_run), allocator);
  addMember(object, L"default_frequency", Value(task.default_frequency), allocator);
  addMember(object, L"enabled", Value(task.enabled), allocator);
}

}  // namespace Json2CppUtils

namespace GsJson {
namespace {

using Json2CppUtils::Allocator;
using Json2CppUtils::Document;
using Json2CppUtils::Value;

// One document in a memory pool of 64 KiB chunks, freed whole with it.
struct PooledDocument {
  rapidjson::MemoryPoolAllocator<> pool{65536};
  Document document{&pool, 1024};
};

template <typename Map>
bool parseMap(const std::wstring& text, Map& out) {
  PooledDocument pooled;
  if (!parseJsonText(text, pooled.document)) return false;
  try {
    return Json2CppUtils::fromJson(pooled.document, out);
  } catch (const JsonAssertionFailure&) {
    return false;
  }
}

template <typename Record>
bool writeRecord(const Record& record, std::wstring& text) {
  try {
    PooledDocument pooled;
    Json2CppUtils::toJson(record, pooled.document, pooled.document.GetAllocator());
    return Json2CppUtils::writePretty(pooled.document, text);
  } catch (const JsonAssertionFailure&) {
    return false;
  }
}

}  // namespace

bool parse(const std::wstring& text, std::vector<QvGsSettingDrawer>& drawers) {
  PooledDocument pooled;
  if (!parseJsonText(text, pooled.document)) return false;
  try {
    Json2CppUtils::fromJsonMember(pooled.document, L"drawers", drawers);
  } catch (const JsonAssertionFailure&) {
    drawers.clear();
  }
  return true;
}

bool parse(const std::wstring& text, InfoAlertMap& alerts) { return parseMap(text, alerts); }
bool parse(const std::wstring& text, TextMap& texts) { return parseMap(text, texts); }
bool parse(const std::wstring& text, TextListMap& lists) { return parseMap(text, lists); }

bool write(const std::vector<QvGsSettingDrawer>& drawers, std::wstring& text) {
  try {
    PooledDocument pooled;
    Document& document = pooled.document;
    document.SetObject();
    Value list;
    Json2CppUtils::toJson(drawers, list, document.GetAllocator());
    Json2CppUtils::addMember(document, L"drawers", std::move(list), document.GetAllocator());
    return Json2CppUtils::writePretty(document, text);
  } catch (const JsonAssertionFailure&) {
    return false;
  }
}

bool write(const BoolMap& flags, std::wstring& text) { return writeRecord(flags, text); }
bool write(const InfoAlertMap& alerts, std::wstring& text) { return writeRecord(alerts, text); }
bool write(const ScheduledTaskMap& tasks, std::wstring& text) { return writeRecord(tasks, text); }
bool write(const TextMap& texts, std::wstring& text) { return writeRecord(texts, text); }
bool write(const std::vector<TextMap>& list, std::wstring& text) { return writeRecord(list, text); }

}  // namespace GsJson
}  // namespace Norvel
