#pragma once

#include <string>

#include <boost/format.hpp>

#include "record.hpp"

namespace quarn {

/// The interface every sink implements. Destroying the current logger puts a
/// console logger back in its place.
struct logger_base {
  logger_base() = default;
  logger_base(const logger_base&) = delete;
  logger_base& operator=(const logger_base&) = delete;
  virtual ~logger_base();

  virtual void write(const record& rec, const std::string& message) = 0;
  /// Second entry of the interface; every sink implements it exactly like write.
  virtual void write_line(const record& rec, const std::string& message) = 0;

  void log(quarn::level lvl, const std::string& message);
  void log(quarn::level lvl, const boost::format& message);
  void log(quarn::level lvl, const location& where, const std::string& message);
  void log(quarn::level lvl, const location& where, const boost::format& message);
};

/// Forwards both interface entries to the sink T's own non-virtual write.
template <typename T>
struct logger : logger_base {
  void write(const record& rec, const std::string& message) override {
    static_cast<T*>(this)->do_write(rec, message);
  }
  void write_line(const record& rec, const std::string& message) override {
    static_cast<T*>(this)->do_write(rec, message);
  }
};

}  // namespace quarn
