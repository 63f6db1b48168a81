// Boost.JSON is compiled once, here, for status.json.
#include <boost/json/src.hpp>
