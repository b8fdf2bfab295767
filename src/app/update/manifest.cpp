/*
 * Turns parsed JSON into a CheckReply through small typed readers. Each leaves its output
 * untouched for an absent or null key, so the struct's defaults stand. The first failure ends the
 * decoding, so no half-filled reply gets out.
 */
#include "app/update/manifest.h"

#include <limits>

namespace lv::update {

namespace {

Status readText(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return ok();
  if (!it->is_string()) return fail(std::string("字段类型错误: ") + key);
  out = it->get<std::string>();
  return ok();
}

Status readBool(const json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return ok();
  if (!it->is_boolean()) return fail(std::string("字段类型错误: ") + key);
  out = it->get<bool>();
  return ok();
}

Status readInt(const json& obj, const char* key, std::int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return ok();
  if (it->is_number_unsigned()) {
    // A larger value would turn negative in the cast: 9223372036854775808 would become
    // -9223372036854775808, so it is refused first.
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(std::string("字段超出范围: ") + key);
    out = static_cast<std::int64_t>(it->get<std::uint64_t>());
    return ok();
  }
  // Negative integers pass here; numbers stored as floating point fail, even 1.0.
  if (!it->is_number_integer()) return fail(std::string("字段类型错误: ") + key);
  out = it->get<std::int64_t>();
  return ok();
}

}  // namespace

Result<CheckReply> decodeCheckReply(const json& body) {
  CheckReply reply;
  // A null body decodes as code 0 without a record, so code 0 alone does not prove that Data is
  // set.
  if (body.is_null()) return reply;
  if (!body.is_object()) return fail("更新信息不是 JSON 对象");
  LV_RETURN_IF_ERROR(readInt(body, "code", reply.Code));
  LV_RETURN_IF_ERROR(readText(body, "message", reply.Message));
  auto data = body.find("data");
  if (data != body.end() && !data->is_null()) {
    if (!data->is_object()) return fail("字段类型错误: data");
    UpdateInfo info;
    LV_RETURN_IF_ERROR(readText(*data, "version", info.Version));
    LV_RETURN_IF_ERROR(readText(*data, "url", info.URL));
    LV_RETURN_IF_ERROR(readText(*data, "sha256", info.SHA256));
    LV_RETURN_IF_ERROR(readText(*data, "note", info.Note));
    LV_RETURN_IF_ERROR(readBool(*data, "force", info.Force));
    LV_RETURN_IF_ERROR(readText(*data, "sig", info.Sig));
    // An empty data object still sets Data, with empty texts inside.
    reply.Data = std::move(info);
  }
  return reply;
}

}  // namespace lv::update
