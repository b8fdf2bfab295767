// The route table of the local service: every module's routes on the
// service's router, over the process's objects, and the engine's neighbours
// those routes start. The program installs it before its own window routes
// (the updater); `lvtool serve` installs the same table, so a route tried
// with the tool answers as the program's does.
#pragma once

#include <filesystem>
#include <functional>

#include "app/chart/display_settings.h"
#include "app/engine/compute_engine.h"
#include "app/funddata/fund_sync.h"
#include "app/importer/import_status.h"
#include "app/jobs/job_routes.h"
#include "app/service/local_service.h"
#include "common/date.h"
#include "common/error.h"

namespace lv::routes {

namespace fs = std::filesystem;

// What the routes run on. Every object must outlive the service and every
// job its routes start.
struct ServiceParts {
  service::LocalService& service;
  fs::path dataRoot;  // hqdata/, source/, config/ and export/ lie here
  const Clock& clock;
  engine::ComputeEngine& engine;
  importer::TdxImportStatus& importStatus;
  // One store for the process: the settings panel and the folder routes both
  // change the file through it.
  chart::DisplaySettingsStore& displaySettings;
  // Started by both imports when they end.
  funddata::FundSync& fundSync;
  // The crash guard of the job tasks; empty: a guard that only catches.
  jobs::JobGuard guard;
  // Runs while a computation starts (the window shell's); empty: nothing.
  std::function<void()> pushWindows;
};

// Sets the engine's hooks and registers the routes of the data, chart,
// reference, ETF NAV and job modules. Fails only when a route is already
// taken.
Status installServiceRoutes(ServiceParts parts);

}  // namespace lv::routes
