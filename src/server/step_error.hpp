#pragma once

#include <string>

#include <boost/system/system_error.hpp>

/// A system error whose text is "<step>: <message>", e.g. "bind: Address already in use".
/// (boost::system::system_error::what() appends a location suffix since Boost 1.78,
/// which must not reach the log or the console.)
class step_error : public boost::system::system_error {
 public:
  step_error(const boost::system::error_code& ec, const std::string& step)
      : boost::system::system_error(ec, step), text_(step + ": " + ec.message()) {}

  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};
