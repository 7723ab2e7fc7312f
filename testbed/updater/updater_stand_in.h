// Where tests steer and read the stand-ins of the suite updater's COM servers (HKLM, 64-bit
// view):
//   "SOFTWARE\Quorva\QWK\TestStandIns\UpdateAgent" (the update agent, in-process):
//     "Cancel.Calls" (REG_DWORD, written)   how often an update was cancelled
//     "Cancel.Id" (REG_SZ, written)         the update id of the last cancel
//     "Cancel.Answer" (REG_DWORD)           the HRESULT a cancel returns (S_OK while missing)
//     "Settings" / "Settings.<class>" (REG_SZ) the settings document (whole / of a package
//                                           class) that a get answers and a set keeps
//     "Calls" (REG_MULTI_SZ, written)       one line per get and set of the document, in order:
//                                           "get|<class>", "set|<class>|<XML text>" (the class
//                                           empty for the whole document)
//     "Set.Process" (REG_SZ, written)       the file name of the program the last set came from
//   "SOFTWARE\Quorva\QWK\TestStandIns\Surrogate" (the surrogate helper's process launcher,
//   registry writer and loader chain):
//     "Launch.Calls" (REG_DWORD, written)   how often a program start was asked for
//     "Launch.Program", "Launch.CommandLine", "Launch.Event" (REG_SZ, written),
//     "Launch.Flags", "Launch.Timeout" (REG_DWORD, written)   what the last start was given
//     "Launch.Answer" (REG_DWORD)           when not 0, the result a start gives (nothing starts)
//     "Launch.SwapWith" (REG_SZ)            a file copied over the program just before it starts
//                                           (a swap after its check); "Launch.Swapped" (REG_DWORD,
//                                           written) 1 when the copy took its place
//     "Launch.Ended" (REG_DWORD, written)   1 once the last program ended and its event was set
//     "Registry.Calls" (REG_DWORD, written) how often a value was to be written
//     "Registry.Last" (REG_SZ, written)     "key|name|type|size|protect" of the last
//     "Registry.Answer" (REG_DWORD)         when not 0, the HRESULT a write gives (nothing written)
//     "Registry.AnswerFor" (REG_SZ)         when present, "Registry.Answer" is given only to the
//                                           writes of the value of this name
//     "Surrogate.Loads" (REG_DWORD, written) how often a surrogate was loaded
//     "Surrogate.ProcessId" (REG_DWORD, written) the process id the last load was for
//     "Surrogate.Answer" (REG_DWORD)        when not 0, the HRESULT a load gives (no surrogate)
//     "Surrogate.Creates" (REG_DWORD, written) how often the surrogate object made an object
//     "Surrogate.Created" (REG_SZ, written) "{class id}|{interface id}" of the last
//   "SOFTWARE\Quorva\QWK\TestStandIns\QvCatUpdate" (the catalogue update library):
//     "Calls" (REG_MULTI_SZ, written)       one line per call, in order
//     "Request" (REG_SZ, written)           the text of the last fresh-install request
//     "FreshInstall.Answer", "FreshInstall.Status", "FreshInstall.Error", "Initialize.Answer",
//     "GetInterface.Answer", "GetUpdateInfoFilePath.Answer" (REG_DWORD)   what those calls give
//                                           (0 while missing); a successful request writes
//                                           "<working folder>\UpdateInfo.xml"
//   "SOFTWARE\Quorva\QWK\TestStandIns\QvDwnldMgr" (the download manager library):
//     "Calls" (REG_MULTI_SZ, written)       one line per call, in order
//     "SinkAnswers" (REG_MULTI_SZ, written) "<operation>=<result>" for every call of the sink
//     "<operation>.Answer" (REG_DWORD)      what InitDownloadModule, Init, CreateDownloadJob,
//                                           DownloadApplications, Abort and GetDownloadFolder
//                                           return (0 while missing)
//     "Script" (REG_SZ)                     what the job's thread does once the download started,
//                                           steps separated by ";": "status N [E]", "progress N",
//                                           "complete", "null" (a null status record), "tool"
//                                           (copies the file "Tool" names to
//                                           "<download folder>\Download_Files\default\BVY\Uninst.exe"),
//                                           "wait MS", "hold" (until an abort or the job's end),
//                                           "stall" (a back end that stalls: until an abort only,
//                                           at most 60 s; the job's release waits for it)
//     "AbortScript" (REG_SZ)                the steps run after an accepted abort
//                                           ("status 7 76539" while missing)
//     "Tool" (REG_SZ)                       the file "tool" places
//   The download folder is the working folder the manager was initialised with.
#pragma once

namespace UpdaterStandIn {

constexpr wchar_t kAgentKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\UpdateAgent";
constexpr wchar_t kSurrogateKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\Surrogate";
constexpr wchar_t kCatalogueKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvCatUpdate";
constexpr wchar_t kDownloadKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvDwnldMgr";

}  // namespace UpdaterStandIn
