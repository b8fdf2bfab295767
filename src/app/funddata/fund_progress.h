// The fund side's progress slot: one process-wide place for a progress
// callback. An importer puts its callback here just before it starts the
// background fund-data synchronisation and empties the slot as soon as that
// start returns; the synchronisation and the chip step call whatever the slot
// holds at the moment they report. Most of the time it holds nothing and the
// reports go nowhere.
#pragma once

#include <memory>

#include "app/importer/import_steps.h"

namespace lv::funddata {

using importer::FundProgress;

// Replaces the slot's callback; an empty one empties the slot.
void setFundProgressHook(FundProgress callback);

// The callback the slot holds now, or null. A caller reads the slot once and
// calls what it read, so a callback taken out meanwhile cannot vanish under it.
std::shared_ptr<const FundProgress> fundProgressHook();

}  // namespace lv::funddata
