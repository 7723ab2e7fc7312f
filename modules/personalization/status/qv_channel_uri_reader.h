// The push-notification channels of the suite's Store apps: each app package keeps its user's
// channel record in "<local application data>\Packages\<package>\LocalState\Quorva\qvchl.uri";
// every status save gathers them into the common "<common application data>\Quorva\QWK\qvchl.uri"
// ("key|uri|d1|d2|d3|user|state;" records). Only channels on the push-notification service's
// domain (HKLM "SOFTWARE\Quorva\QWK\Settings\Tailorer" "PushDomain", "notify.windows.com" by
// default) or a subdomain of it are taken.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/file_api.h"

namespace Tessel {

// A URL cracked by WinINet.
class CUrl {
 public:
  explicit CUrl(const wchar_t* url);
  bool Parse();
  const std::wstring& HostName() const { return hostName_; }
  const std::wstring& Scheme() const { return scheme_; }

 private:
  std::wstring url_;
  std::wstring canonical_;
  std::wstring scheme_, hostName_, userName_, password_, urlPath_, extraInfo_;
  unsigned short port_ = 0;
  int schemeNumber_ = 0;
};

}  // namespace Tessel

namespace Quorva::Platform::Metro {

struct ChannelRecord {
  std::wstring key;
  std::wstring uri;
  std::wstring detail1, detail2, detail3;
  std::wstring user;
  int state = -1;
  std::wstring text() const;  // "%s|%s|%s|%s|%s|%s|%d"
};

class CQvChannelURIReader {
 public:
  static const wchar_t kSettingsKey[];      // "SOFTWARE\Quorva\QWK\Settings\Tailorer"
  static const wchar_t kDefaultDomain[];    // "notify.windows.com"

  CQvChannelURIReader();
  // Appends the valid records of every app package's file (a record with a text field holding
  // ";", which would split it in the common file, is refused); always false.
  bool GetCurrent(std::vector<ChannelRecord>& records);
  // The host is the push domain or a subdomain of it (any case).
  bool ValidateChannelURI(const wchar_t* uri) const;
  // One record: true when the fields 0 to 5 were present and the URI is valid.
  bool ParseRecord(const std::wstring& text, ChannelRecord& record) const;
  // The common file's records: false when the file exists but could not be read.
  bool ReadCommon(std::vector<ChannelRecord>& records) const;
  static void Merge(std::vector<ChannelRecord>& common, const std::vector<ChannelRecord>& apps);
  static void Prune(std::vector<ChannelRecord>& common, const std::vector<ChannelRecord>& apps,
                    const std::wstring& user);
  // Replaces the common file with these records in one step (base/file_replace.h); a file that
  // holds them already is not written. False, with a record, when the replace failed: the file is
  // then as it was.
  bool WriteCommon(const std::vector<ChannelRecord>& records, Norvel::FileAPI& files = Norvel::FileAPI::real()) const;

  const std::wstring& domain() const { return domain_; }
  static std::wstring CommonFilePath();
  // The app files of the packages, in search order.
  static std::vector<std::wstring> AppFilePaths();

 private:
  std::wstring domain_;
};

// Gathers the apps' records into the common file (once per status save).
void MergeChannelRecords();

}  // namespace Quorva::Platform::Metro
