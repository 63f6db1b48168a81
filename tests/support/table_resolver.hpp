#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "connection/upstream/host_resolver.hpp"

/// Answers from a table of names and their addresses (ports included, the request's
/// port is not used); any other name is not found. No name server is ever asked.
class table_resolver : public host_resolver {
 public:
  explicit table_resolver(std::map<std::string, endpoints> table) : table_(std::move(table)) {}

  void resolve(const std::string& host, const std::string&,
               const boost::asio::any_io_executor& executor, handler done) override {
    const auto found = table_.find(host);
    boost::asio::post(executor, [done = std::move(done),
                                 result = found == table_.end() ? endpoints() : found->second] {
      if (result.empty()) {
        done(boost::asio::error::host_not_found, {});
      } else {
        done({}, result);
      }
    });
  }

 private:
  const std::map<std::string, endpoints> table_;
};
