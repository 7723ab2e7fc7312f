// The state of the Windows firewall, read through its COM manager "HNetCfg.FwMgr".
#pragma once

#include <windows.h>
#include <netfw.h>

#include <functional>

#include "status/product_status.h"

// The manager of the class HKLM's ProgID "HNetCfg.FwMgr" names, made in-process from the server
// HKLM registers for it in the system folder (E_ACCESSDENIED for a server elsewhere, or one a
// user's classes or a TreatAs would put in its place), put into the running state and asked for
// INetFwMgr.
HRESULT CreateFirewallManager(INetFwMgr** manager);

using FirewallManagerFactory = std::function<HRESULT(INetFwMgr** manager)>;

// STAT_UNKNOWN when the manager cannot be made; STAT_INST when one of its calls fails; else
// STAT_ENABLED or STAT_DISABLED by the current profile's firewall switch. `upToDate` is always
// UPTODATE_UNKNOWN and the name empty.
ProductStatusRecord GetWinFWStatus();
ProductStatusRecord GetWinFWStatus(const FirewallManagerFactory& create);
