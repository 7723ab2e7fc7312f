// The product's SKU as the enrollment module's data gatherer reads it, which the culture look-up
// reads too: "ocsku" of the query parameters, else the "sku" of the OEM data file KORVI.ini in the
// section of the suite's LCID and terms, under the partner's or the suite's build key. Its records
// carry the data gatherer's names ("DataGatherer::_getSubscriptionSKUData",
// "DataGatherer::_getSZRegKeyValue"), whichever module reads.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "runtime/shlobj_api.h"
#include "suite/qv_reg_api.h"

namespace CloudEnlist {

// A REG_SZ (or REG_EXPAND_SZ, unexpanded) value of HKEY_LOCAL_MACHINE, at most 259 characters;
// false (and a record) when it cannot be read.
bool readMachineText(QvRegAPI& registry, const wchar_t* subKey, const wchar_t* valueName, std::wstring& text);

class SkuReader {
 public:
  // A null shell uses the real one.
  explicit SkuReader(std::shared_ptr<QvRegAPI> registry, std::shared_ptr<Norvel::ShlObjAPI> shell = nullptr);

  // The SKU into `sku`, which is left as it was when none is found.
  void read(std::wstring& sku);

 private:
  // The OEM data file's SKU under the registry's build key, LCID and terms; false (and a
  // record) when a step fails or neither file holds one.
  bool oemFileSku(std::wstring& sku);
  bool readSkuFromFile(const std::wstring& path, const std::wstring& section, std::wstring& sku);

  std::shared_ptr<QvRegAPI> registry_;
  std::shared_ptr<Norvel::ShlObjAPI> shell_;
};

}  // namespace CloudEnlist
