#pragma once

// Describes one device to its communication interface. The interface recovers its own cookie
// type from it and refuses a null cookie or one of another type with COM_IF_INVALID_COOKIE. The
// device handler that receives a cookie owns it.
class CookieIF {
 public:
  virtual ~CookieIF() = default;
};
