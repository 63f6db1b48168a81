#include "connection/exchange.hpp"

std::shared_ptr<exchange> exchange::next(std::shared_ptr<exchange> previous) {
  auto fresh = std::make_shared<exchange>();
  if (!previous) return fresh;
  // The heads keep their spare nodes and the strings their room when emptied: a kept
  // connection's next request is read into the memory the last one used.
  fresh->request = std::move(previous->request);
  fresh->request.clear();
  fresh->response = std::move(previous->response);
  fresh->response.clear();
  fresh->request_text = std::move(previous->request_text);
  fresh->request_text.clear();
  fresh->response_text = std::move(previous->response_text);
  fresh->response_text.clear();
  return fresh;
}
