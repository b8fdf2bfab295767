// Keeps the served side (source/ and config/) in step with what the
// computations and the pool builder produce. Each part has a header of its
// own; this one brings them all:
//
//   leftovers.h      temporaries of killed writers, the sets a computation replaced
//   pool_sync.h      the pool mirror, the pool names read from it, pool folder tidying
//   served_config.h  the display configuration, its served copy, the pool list
//   file_md5.h       files compared by MD5 and copied
//   publish.h        the served set swapped in whole, its recovery, its latest date
#pragma once

#include "app/engine/file_md5.h"
#include "app/engine/leftovers.h"
#include "app/engine/pool_sync.h"
#include "app/engine/publish.h"
#include "app/engine/served_config.h"
