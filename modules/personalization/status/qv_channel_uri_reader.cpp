/*
 * Collects the push channel records that apps leave in the current user's package folders and
 * merges them into one file shared by all users. MergeChannelRecords runs the steps: GetCurrent
 * reads the app files, ReadCommon loads the shared file, Merge updates or adds records, Prune
 * drops those of the current user that no app has any more, and WriteCommon replaces the file. A
 * record is a line of fields separated by "|", and ";" ends each record in the shared file.
 * ParseRecord checks both sources alike and accepts a URI only if its host lies in the configured
 * domain.
 */
#include "status/qv_channel_uri_reader.h"

#include <shlobj.h>
#include <wininet.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "base/file_replace.h"
#include "base/string_split.h"
#include "base/unique_handle.h"
#include "services/secret_mask.h"

namespace Tessel {

namespace {

void trim(std::wstring& text) {
  size_t begin = 0;
  while (begin < text.size() && iswspace(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && iswspace(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

}  // namespace

CUrl::CUrl(const wchar_t* url) : url_(url != nullptr ? url : L"") {
  NV_LOG_MASKED(2, L"String\\Url", L"Tessel::CUrl::CUrl",
                L"WARNING: Tessel::CUrl is deprecated.  Please use Tessel::CUrlEx");
}

// Canonicalizes the address and splits it into parts. The parts are assigned only after both
// system calls succeed, so after a false result they must not be used.
bool CUrl::Parse() {
  trim(url_);
  if (_wcsnicmp(url_.c_str(), L"file://", 7) == 0 && url_.find(L' ') != std::wstring::npos) return false;
  // There is room for 2048 characters and the terminator. A longer canonical form makes the call
  // fail, and Parse with it.
  std::vector<wchar_t> canonical(2049, L'\0');
  DWORD length = 2049;
  if (!InternetCanonicalizeUrlW(url_.c_str(), canonical.data(), &length, 0)) return false;
  canonical_.assign(canonical.data());
  std::vector<wchar_t> scheme(33), host(257), user(129), password(129), path(2049), extra(2049);
  // Giving a buffer and its length for each part makes InternetCrackUrlW copy the parts out as
  // terminated strings. A part that does not fit its buffer fails the whole call.
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszScheme = scheme.data();
  parts.dwSchemeLength = 33;
  parts.lpszHostName = host.data();
  parts.dwHostNameLength = 257;
  parts.lpszUserName = user.data();
  parts.dwUserNameLength = 129;
  parts.lpszPassword = password.data();
  parts.dwPasswordLength = 129;
  parts.lpszUrlPath = path.data();
  parts.dwUrlPathLength = 2049;
  parts.lpszExtraInfo = extra.data();
  parts.dwExtraInfoLength = 2049;
  if (!InternetCrackUrlW(canonical_.c_str(), static_cast<DWORD>(canonical_.size()), ICU_DECODE, &parts)) return false;
  scheme_ = scheme.data();
  hostName_ = host.data();
  userName_ = user.data();
  password_ = password.data();
  urlPath_ = path.data();
  extraInfo_ = extra.data();
  port_ = parts.nPort;
  schemeNumber_ = parts.nScheme;
  return true;
}

}  // namespace Tessel

namespace Quorva::Platform::Metro {

const wchar_t CQvChannelURIReader::kSettingsKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\Tailorer";
const wchar_t CQvChannelURIReader::kDefaultDomain[] = L"notify.windows.com";

namespace {

const wchar_t kSource[] = L"..\\..\\QvUpdate\\QvChannelURIReader";
const wchar_t kGetCurrent[] = L"Quorva::Platform::Metro::CQvChannelURIReader::GetCurrent";
const wchar_t kValidate[] = L"Quorva::Platform::Metro::CQvChannelURIReader::ValidateChannelURI";
const wchar_t kWriteCommon[] = L"Quorva::Platform::Metro::CQvChannelURIReader::WriteCommon";
const wchar_t kFileName[] = L"qvchl.uri";

// The argument does not count the terminator, for which one unit is added. A failure gives an
// empty name.
std::wstring userName(DWORD units) {
  std::vector<wchar_t> name(units + 1, L'\0');
  DWORD size = units + 1;
  if (!GetUserNameW(name.data(), &size)) return L"";
  return name.data();
}

std::wstring folder(int csidl) {
  wchar_t path[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return L"";
  return path;
}

bool same(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// Missing and Failed are kept apart because ReadCommon treats them in opposite ways: no file means
// no records yet, while a failed read must stop the rewrite.
enum class Read { Missing, Failed, Done };

// The whole file as UTF-16 text when it is larger than 2 bytes.
Read readText(const std::wstring& path, std::wstring& text) {
  // The share mode 0 keeps others from opening the file during the read. If someone else already
  // has it open, the open can fail with a sharing error, which counts as Failed and not as
  // Missing.
  Norvel::UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND ? Read::Missing
                                                                                                       : Read::Failed;
  LARGE_INTEGER size{};
  // The limit is 16 * 1048576 = 16777216 bytes, which also makes the cast to DWORD below lossless.
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > (16 << 20)) return Read::Failed;
  // Two bytes hold at most one UTF-16 unit, too little for a record, so such a file counts as read
  // but empty.
  if (size.QuadPart <= 2) {
    text.clear();
    return Read::Done;
  }
  const DWORD bytes = static_cast<DWORD>(size.QuadPart);
  std::vector<uint8_t> buffer(bytes, 0);
  DWORD got = 0;
  if (!ReadFile(file.get(), buffer.data(), bytes, &got, nullptr) || got != bytes) return Read::Failed;
  // The text is its whole UTF-16 units, up to the first terminator: an odd last byte is no unit
  // of it (and nothing past the bytes read is looked at).
  std::wstring units(bytes / sizeof(wchar_t), L'\0');
  // A file of 7 bytes gives 3 units, so 6 bytes are copied.
  memcpy(&units[0], buffer.data(), units.size() * sizeof(wchar_t));
  text.assign(units.c_str(), wcsnlen(units.c_str(), units.size()));
  return Read::Done;
}

}  // namespace

// Writes the fields in the order in which ParseRecord reads them back, so the two must change
// together. The record separator is added by WriteCommon.
std::wstring ChannelRecord::text() const {
  return key + L"|" + uri + L"|" + detail1 + L"|" + detail2 + L"|" + detail3 + L"|" + user + L"|" +
         std::to_wstring(state);
}

CQvChannelURIReader::CQvChannelURIReader() : domain_(kDefaultDomain) {
  wchar_t value[256] = L"";
  DWORD size = sizeof(value);
  // The value is read from the 32-bit registry view, also in a 64-bit process. If it is missing,
  // empty or too long for the buffer, the default domain stays.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, L"PushDomain", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr,
                   value, &size) == ERROR_SUCCESS &&
      value[0] != L'\0') {
    domain_ = value;
  }
}

// Tells whether the host part of the address belongs to the configured domain. Comparing the
// parsed host and not the whole text means that the domain name inside a path or query does not
// count.
bool CQvChannelURIReader::ValidateChannelURI(const wchar_t* uri) const {
  Tessel::CUrl url(uri);
  if (!url.Parse()) return false;
  const std::wstring& host = url.HostName();
  NV_LOG_MASKED(1, kSource, kValidate, L"validateURL.Parse() succeed. The validateURL.HostName() is %s", host.c_str());
  // The domain itself, or a name below it: "a.notify.windows.com", never "evilnotify.windows.com".
  bool valid = same(host, domain_);
  if (!valid && host.size() > domain_.size()) {
    // For "a.notify.windows.com" the lengths are 20 and 18, so start is 2 and the character before
    // it is the dot. The host is strictly longer here, so start is at least 1 and the index below
    // stays in range.
    const size_t start = host.size() - domain_.size();
    valid = host[start - 1] == L'.' && same(host.substr(start), domain_);
  }
  NV_LOG_MASKED(1, kSource, kValidate, valid ? L"valid url is detected: %s" : L"invalid url is detected: %s", uri);
  return valid;
}

// Fills the record field by field and needs at least six fields. The seventh, the state, may be
// absent, and anything after it is ignored. On false the record can be partly filled, so callers
// have to drop it.
bool CQvChannelURIReader::ParseRecord(const std::wstring& text, ChannelRecord& record) const {
  std::vector<std::wstring> pieces = Tessel::splitString(text, L'|', true);
  size_t seen = 0;
  for (size_t index = 0; index < pieces.size() && index < 7; ++index) {
    const std::wstring& piece = pieces[index];
    switch (index) {
      case 0: record.key = piece; break;
      case 1:
        if (!ValidateChannelURI(piece.c_str())) return false;
        record.uri = piece;
        break;
      case 2: record.detail1 = piece; break;
      case 3: record.detail2 = piece; break;
      case 4: record.detail3 = piece; break;
      // A single space in the user field stands for the current user. It is resolved here so that
      // Merge and Prune can compare real names.
      case 5: record.user = piece == L" " ? userName(256) : piece; break;
      default: record.state = static_cast<int>(wcstol(piece.c_str(), nullptr, 10)); break;
    }
    seen = index + 1;
  }
  return seen >= 6;
}

// Lists where the channel files of matching app packages would be, without checking that they
// exist. A package that matches two patterns appears twice, which does no harm because Merge
// matches its record by key and user.
std::vector<std::wstring> CQvChannelURIReader::AppFilePaths() {
  std::vector<std::wstring> paths;
  const std::wstring local = folder(CSIDL_LOCAL_APPDATA);
  if (local.empty()) return paths;
  const std::wstring packages = local + L"\\Packages\\";
  const wchar_t* const patterns[] = {L"*Quorva*", L"*NorvelSecurity*", L"BUILD.07f4bd69-697b-41c2-9eae-48f42999da4a*"};
  for (const wchar_t* pattern : patterns) {
    const std::wstring query = packages + pattern;
    WIN32_FIND_DATAW found{};
    Norvel::UniqueFindHandle find(FindFirstFileW(query.c_str(), &found));
    if (!find) continue;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || found.cFileName[0] == L'.') continue;
      paths.push_back(packages + found.cFileName + L"\\LocalState\\Quorva\\" + kFileName);
    } while (FindNextFileW(find.get(), &found));
  }
  return paths;
}

// Appends one record for each app file that can be read and passes the checks. A file that fails
// is skipped, so one bad app does not hold back the others.
bool CQvChannelURIReader::GetCurrent(std::vector<ChannelRecord>& records) {
  for (const auto& path : AppFilePaths()) {
    std::wstring text;
    if (readText(path, text) != Read::Done || text.empty()) continue;
    NV_LOG_MASKED(3, kSource, kGetCurrent, L"Successfully read channel URI data");
    ChannelRecord record;
    if (!ParseRecord(text, record)) continue;
    // The record goes into a file of ";"-separated records: a text field holding ";" would turn
    // it into several there (the state is written back as a number).
    bool splits = false;
    for (const std::wstring* field : {&record.key, &record.uri, &record.detail1, &record.detail2, &record.detail3,
                                      &record.user}) {
      splits = splits || field->find(L';') != std::wstring::npos;
    }
    if (splits) {
      NV_LOG_MASKED(4, kSource, kGetCurrent, L"a channel record holding ';' is refused: %s", path.c_str());
      continue;
    }
    records.push_back(std::move(record));
  }
  return false;
}

std::wstring CQvChannelURIReader::CommonFilePath() {
  const std::wstring common = folder(CSIDL_COMMON_APPDATA);
  if (common.empty()) return L"";
  return common + L"\\Quorva\\QWK\\" + kFileName;
}

// A missing file gives true and no records, so the first merge can create it; only a failed read
// gives false. Pieces that do not parse are left out, including an empty one after the last ";".
bool CQvChannelURIReader::ReadCommon(std::vector<ChannelRecord>& records) const {
  std::wstring text;
  const Read read = readText(CommonFilePath(), text);
  if (read == Read::Failed) return false;
  for (const auto& piece : Tessel::splitString(text, L';', true)) {
    ChannelRecord record;
    if (ParseRecord(piece, record)) records.push_back(std::move(record));
  }
  return true;
}

// A record is identified by key and user together, compared without case. A match takes over the
// URI and the details but keeps the state of the shared file; a new record brings its own state.
void CQvChannelURIReader::Merge(std::vector<ChannelRecord>& common, const std::vector<ChannelRecord>& apps) {
  for (const auto& app : apps) {
    bool found = false;
    for (auto& record : common) {
      if (same(record.key, app.key) && same(record.user, app.user)) {
        record.uri = app.uri;
        record.detail1 = app.detail1;
        record.detail2 = app.detail2;
        record.detail3 = app.detail3;
        found = true;
        break;
      }
    }
    if (!found) common.push_back(app);
  }
}

// Removes only records of the given user, because the app files of other users are not in the
// list. If that list is empty, all of this user's records go.
void CQvChannelURIReader::Prune(std::vector<ChannelRecord>& common, const std::vector<ChannelRecord>& apps,
                                const std::wstring& user) {
  // Going from the end means that an erase moves only entries already checked. The test comes
  // before the decrement, which keeps the unsigned index from wrapping when the list is empty.
  for (size_t i = common.size(); i-- > 0;) {
    if (!same(common[i].user, user)) continue;
    bool kept = false;
    for (const auto& app : apps) kept = kept || (same(app.key, common[i].key) && same(app.user, common[i].user));
    if (!kept) common.erase(common.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool CQvChannelURIReader::WriteCommon(const std::vector<ChannelRecord>& records, Norvel::FileAPI& files) const {
  std::wstring text;
  for (const auto& record : records) text += record.text() + L";";
  // Every user's records are in this file: it is replaced whole or not at all, and left as it
  // is when it holds these records already.
  const std::wstring path = CommonFilePath();
  const Norvel::ReplaceResult written = Norvel::replaceFileContent(path, text, {}, files);
  if (!written.ok()) {
    NV_LOG_MASKED(4, kSource, kWriteCommon,
                  L"The common channel file %s is kept: its replace failed (step %d, error %u)",
                  path.c_str(), static_cast<int>(written.step), static_cast<unsigned>(written.error));
    return false;
  }
  return true;
}

// Runs the whole merge for the current user. Records of other users pass through unchanged, since
// Prune gets this user's name.
void MergeChannelRecords() {
  CQvChannelURIReader reader;
  std::vector<ChannelRecord> apps;
  reader.GetCurrent(apps);
  std::vector<ChannelRecord> common;
  // A common file that is there but could not be read holds other users' records: rewriting it
  // from the apps' records alone would erase them.
  if (!reader.ReadCommon(common)) return;
  CQvChannelURIReader::Merge(common, apps);
  CQvChannelURIReader::Prune(common, apps, userName(260));
  reader.WriteCommon(common);
}

}  // namespace Quorva::Platform::Metro
