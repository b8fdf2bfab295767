// The trust anchors the program is built with.
//
// Deliberately a header of its own, included only by entry points (the
// program's main and the developer tool): the anchors are compiled into the
// program that includes this, not into the update library, so a test build of
// the program can carry the fake server's anchors while every library and the
// release program stay exactly as they are. Nothing read at run time (a
// settings file, an environment variable, a flag) can change them.
#pragma once

#include "app/update/update_client.h"
#include "common/update_anchors.h"

namespace lv::update {

inline TrustAnchors builtInTrustAnchors() {
  return TrustAnchors{LV_UPDATE_DEFAULT_SERVER, LV_UPDATE_PIN_SHA256, LV_UPDATE_PUBLIC_KEY};
}

}  // namespace lv::update
