// The split-adjusted price history of one ETF, for the net-value panel of the
// ETF views:
//
//   GET /api/v1/data/etf_nav?code=<six digits>
//
// Closes come from the fund's local daily quote file; each is divided by the
// ratios of the fund's splits dated on or after its day, so the line has no
// jump where the fund split its units.
#pragma once

#include <filesystem>

#include "app/service/router.h"
#include "common/error.h"

namespace lv::service {

// `dataRoot` holds hqdata/etf/daily and hqdata/funddata.
Reply handleEtfNav(const Request& request, const std::filesystem::path& dataRoot);

// Fails only when the route is already taken.
Status registerEtfNavRoute(Router& router, std::filesystem::path dataRoot);

}  // namespace lv::service
