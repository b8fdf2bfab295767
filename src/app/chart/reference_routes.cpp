/*
 * Answers the session, raw table, reference list and settings routes. registerReferenceRoutes
 * builds one Handlers object, and each route holds a shared pointer to it together with the method
 * to call. The handlers keep no data of their own: lists and settings are loaded on each request,
 * so a changed file shows in the next answer. Replies go out through the service envelope helpers.
 */
#include "app/chart/reference_routes.h"

#include <chrono>
#include <memory>
#include <utility>

#include "app/chart/reference_data.h"
#include "app/service/envelope.h"
#include "core/factor/sector_category.h"

namespace lv::chart {

namespace {

using service::Reply;
using service::Request;

// Used by both session routes, so the login answer and the later user query describe the same
// guest.
ordered_json guestUser() {
  ordered_json u;
  u["username"] = "guest_local";
  u["role"] = "guest";
  u["guest_mode"] = true;
  u["expire_at"] = 0;
  return u;
}

std::int64_t systemUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// source and settings are held by reference and must outlive the router. The methods are const so
// that one shared const object can serve all routes; settings.save() can still be called, because
// constness does not pass through a reference member.
struct Handlers {
  service::LocalSource& source;
  DisplaySettingsStore& settings;
  ReferenceRoutesConfig config;

  Reply guest(const Request&) const {
    const std::int64_t now = config.unixSeconds ? config.unixSeconds() : systemUnixSeconds();
    // Keys in ascending order, as the envelope's own.
    ordered_json data = ordered_json::object();
    data["expire_at"] = 0;
    // At second 1700000000 the token is local-guest-1700000000. Two calls within one second get
    // the same token.
    data["token"] = "local-guest-" + std::to_string(now);
    data["user_info"] = guestUser();
    return service::successReply(std::move(data));
  }

  Reply me(const Request&) const { return service::successReply(guestUser()); }

  Reply rawCsv(const Request& req) const {
    const std::string file = req.queryValue("file");
    if (file.empty()) return service::errorReply(400, "file参数不能为空");
    // The name comes from the query, so it is resolved first and only the resolved path reaches
    // the source. A refused name answers 400 with the reason.
    auto rel = service::resolveFactorDataPath(file);
    if (!rel) return service::errorReply(400, rel.error().message);
    auto body = source.loadRawCSVBody(*rel);
    // Any failure to load gives this 404, and the message repeats the name as it was asked for.
    if (!body) return service::errorReply(404, "文件不存在: " + file);
    return service::successReply(json(**body));
  }

  Reply sectorPools(const Request&) const {
    std::vector<json> pools = loadSectorPoolList(config.dataRoot);
    json data = json::object();
    // The count must be taken before the next line moves the list away.
    data["count"] = pools.size();
    data["pools"] = std::move(pools);
    return service::successReply(std::move(data));
  }

  Reply sectorCategoryMap(const Request&) const {
    // The configured function takes precedence, so a caller can supply its own mapping.
    auto mapping = config.sectorCategories ? config.sectorCategories() : factor::LoadSectorCategoryMapping();
    // A failed mapping is still answered with status 200, but with 1 instead of the success code,
    // the error's message and an empty map. A page can therefore read "map" either way.
    if (!mapping) return service::envelopeReply(200, 1, mapping.error().message, json{{"map", json::object()}});
    json map = json::object();
    for (const auto& [sector, category] : *mapping) map[sector] = category;
    return service::successReply(json{{"map", std::move(map)}});
  }

  Reply indexTargets(const Request&) const {
    // Created as an array because a default json value is null.
    json targets = json::array();
    for (const auto& t : loadIndexTargets(config.dataRoot)) targets.push_back(json{{"id", t.id}, {"name", t.name}});
    return service::successReply(json{{"targets", std::move(targets)}});
  }

  Reply defaultTimeRange(const Request&) const {
    return service::successReply(json{{"default_time_range", settings.load().default_time_range}});
  }

  Reply displaySettingsGet(const Request&) const { return service::successReply(toJson(settings.load())); }

  // Shared by the body and query forms of saving. Whatever the parser objects to, the client gets
  // the same fixed 400 text, while a failed save answers 500 with the store's own message.
  Reply saveFrom(std::string_view text) const {
    auto update = parseDisplaySettingsUpdate(text);
    if (!update) return service::errorReply(400, "参数错误");
    if (auto st = settings.save(*update); !st) return service::errorReply(500, st.error().message);
    return service::successReply(json{{"saved", true}});
  }

  Reply displaySettingsSave(const Request& req) const { return saveFrom(req.body); }

  // Takes the settings as JSON text in the query value s, for example s={"max_sector":5}. The
  // request body is not read here, even for POST.
  Reply displaySettingsSaveQuery(const Request& req) const {
    const std::string s = req.queryValue("s");
    if (s.empty()) return service::errorReply(400, "参数错误");
    return saveFrom(s);
  }
};

}  // namespace

Status registerReferenceRoutes(service::Router& router, service::LocalSource& source, DisplaySettingsStore& settings,
                               ReferenceRoutesConfig config) {
  // The closures made by bind each copy this pointer, so the handlers live as long as any
  // registered route.
  auto h = std::make_shared<const Handlers>(Handlers{source, settings, std::move(config)});
  // Turns a member function into the plain callable the router takes. Captures are by value, since
  // the routes run after this function has returned.
  auto bind = [h](Reply (Handlers::*fn)(const Request&) const) {
    return [h, fn](const Request& r) { return ((*h).*fn)(r); };
  };
  // Registration stops at the first route that cannot be added, and the routes added before it are
  // not taken back.
  LV_RETURN_IF_ERROR(router.add("POST", "/api/v1/auth/guest", bind(&Handlers::guest)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/auth/me", bind(&Handlers::me)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/raw_csv", bind(&Handlers::rawCsv)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/sector_pools", bind(&Handlers::sectorPools)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/sector_category_map", bind(&Handlers::sectorCategoryMap)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/index_targets", bind(&Handlers::indexTargets)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/default_chart_time_range", bind(&Handlers::defaultTimeRange)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/display_settings", bind(&Handlers::displaySettingsGet)));
  // This path reads the settings from the body, whereas the two /save routes below read them from
  // the query.
  LV_RETURN_IF_ERROR(router.add("POST", "/api/v1/data/display_settings", bind(&Handlers::displaySettingsSave)));
  LV_RETURN_IF_ERROR(router.add("POST", "/api/v1/data/display_settings/save", bind(&Handlers::displaySettingsSaveQuery)));
  LV_RETURN_IF_ERROR(router.add("GET", "/api/v1/data/display_settings/save", bind(&Handlers::displaySettingsSaveQuery)));
  return ok();
}

}  // namespace lv::chart
