// Errors travel as values. The message is the full text shown to the user;
// context goes in front of the cause.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace lv {

struct Error {
  std::string message;
};

// A value or the error that stopped it. Nodiscard, so a failure is never
// dropped by accident: a caller that really has no use for it casts the call
// to void and says why beside it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};
using Status = Result<void>;


inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// "context: cause"
inline Error wrap(std::string_view context, const Error& cause) {
  return Error{std::string(context) + ": " + cause.message};
}

// "context：cause" — the full-width colon with no blank, used by a few messages.
inline Error wrapWide(std::string_view context, const Error& cause) {
  return Error{std::string(context) + "\xEF\xBC\x9A" + cause.message};
}

inline Status ok() { return {}; }

}  // namespace lv

#define LV_CONCAT_INNER(a, b) a##b
#define LV_CONCAT(a, b) LV_CONCAT_INNER(a, b)

// LV_RETURN_IF_ERROR(status_expr): returns the error of a failed Status/Result.
#define LV_RETURN_IF_ERROR(expr)                                  \
  do {                                                            \
    auto&& lv_status_ = (expr);                                   \
    if (!lv_status_) return std::unexpected(lv_status_.error());  \
  } while (0)

// LV_ASSIGN_OR_RETURN(auto x, result_expr)
#define LV_ASSIGN_OR_RETURN(lhs, expr) LV_ASSIGN_OR_RETURN_IMPL(LV_CONCAT(lv_result_, __LINE__), lhs, expr)
#define LV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)      \
  auto tmp = (expr);                                  \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
