// The fund side's progress slot: one process-wide place for a progress
// callback. The importers' callback sits here while the background fund-data
// synchronisation is being started (fundSyncStarter puts it in and empties
// the slot as soon as the start returns); the synchronisation, and a chip
// step run without a callback of its own, call whatever the slot holds at
// the moment they report. Most of the time it holds nothing and the reports
// go nowhere.
//
// The slot holds shared copies, so a reader may still call a callback after
// it was taken out: every callback put here must own what it touches.
#pragma once

#include <memory>

#include "app/engine/compute_engine.h"

namespace lv::funddata {

using engine::FundProgress;

// Replaces the slot's callback; an empty one empties the slot.
void setFundProgressHook(FundProgress callback);

// The callback the slot holds now, or null. A caller reads the slot once and
// calls what it read, so a callback taken out meanwhile cannot vanish under it.
std::shared_ptr<const FundProgress> fundProgressHook();

}  // namespace lv::funddata
