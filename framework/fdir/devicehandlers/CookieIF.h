#pragma once

#include <type_traits>
#include <typeinfo>

// Describes one device to its communication interface. The interface recovers its own cookie
// type from it and refuses a null cookie or one of another type with COM_IF_INVALID_COOKIE. The
// device handler that receives a cookie owns it.
class CookieIF {
 public:
  virtual ~CookieIF() = default;
};

// The cookie as an interface's own cookie type, or nullptr for a null cookie or one of another
// type. The type is final, so one type comparison does what a dynamic_cast would on every call.
template <class Cookie>
Cookie* cookieOfType(CookieIF* cookie) {
  static_assert(std::is_final_v<Cookie>, "a cookie type recovered by comparison must be final");
  return cookie != nullptr && typeid(*cookie) == typeid(Cookie) ? static_cast<Cookie*>(cookie)
                                                                : nullptr;
}
