/*
 * Implements the checked XML input archive by instantiating Boost's archive templates for it and
 * overriding the reads that need bounds. The constructor measures the stream and then reads the
 * header. load_start and load_end track how deeply elements are nested. List counts are checked
 * against the stream size, and class ids against the classes recorded by load_object and
 * register_basic_serializer. The caller reads the closing root tag through finish.
 */
#include "config/checked_xml_iarchive.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

// The archive templates are compiled here for the checked archive, as the library
// does for its own archive types.
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_xml_iarchive.ipp>
#include <boost/archive/impl/xml_iarchive_impl.ipp>

namespace boost::archive {
template class detail::archive_serializer_map<checked_xml_iarchive>;
template class basic_xml_iarchive<checked_xml_iarchive>;
template class xml_iarchive_impl<checked_xml_iarchive>;
}  // namespace boost::archive

// no_header keeps the base destructor from reading the closing tag; the header is
// still read and checked here.
checked_xml_iarchive::checked_xml_iarchive(std::istream& in)
    : base(in, boost::archive::no_header) {
  // Measures the bytes from the current position to the end; for example, start 100 and end 4196
  // give 4096. If either tellg fails, the size stays unbounded.
  const std::istream::pos_type start = in.tellg();
  if (start != std::istream::pos_type(-1) && in.seekg(0, std::ios::end)) {
    const std::istream::pos_type end = in.tellg();
    if (end != std::istream::pos_type(-1) && end >= start) {
      stream_size_ = static_cast<std::uint64_t>(end - start);
    }
  }
  // Clears any flag set by the seek to the end and returns to the start, so init reads the header
  // from wherever the caller left the stream.
  in.clear();
  in.seekg(start);
  init();
}

void checked_xml_iarchive::load(boost::serialization::collection_size_type& count) {
  base::load(count);
  // For example, a count of 1000000 in a 4096-byte file throws, while a count of 4096 or fewer
  // passes.
  if (static_cast<std::uint64_t>(static_cast<std::size_t>(count)) > stream_size_) {
    throw std::runtime_error("list count " + std::to_string(static_cast<std::size_t>(count)) +
                             " exceeds the size of the file");
  }
}

void checked_xml_iarchive::load_override(boost::archive::class_id_type& id) {
  base::load_override(id);
  if (id == BOOST_SERIALIZATION_NULL_POINTER_TAG) return;
  const int value = id;
  // With three classes known, ids 0 to 2 pass, and 3 or any negative id throws.
  if (value < 0 || static_cast<std::size_t>(value) >= known_classes_.size()) {
    throw std::runtime_error("class id " + std::to_string(value) + " names no known class");
  }
}

void checked_xml_iarchive::load_object(void* object,
                                       const boost::archive::detail::basic_iserializer& serializer) {
  // The table is a set, so a class met again adds nothing and the count keeps to distinct classes.
  known_classes_.insert(&serializer.get_eti());
  base::load_object(object, serializer);
}

void checked_xml_iarchive::register_basic_serializer(
    const boost::archive::detail::basic_iserializer& serializer) {
  known_classes_.insert(&serializer.get_eti());
  base::register_basic_serializer(serializer);
}

void checked_xml_iarchive::finish() {
  if (!gimpl->windup(get_is())) {
    boost::serialization::throw_exception(
        boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
  }
}

checked_xml_iarchive::~checked_xml_iarchive() = default;

void checked_xml_iarchive::load_start(const char* name) {
  // A null name reads no tag and leaves depth unchanged, matching the null check in load_end.
  if (name == nullptr) return;
  if (!gimpl->parse_start_tag(get_is())) {
    boost::serialization::throw_exception(
        boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
  }
  ++depth_;
}

void checked_xml_iarchive::load_end(const char* name) {
  if (name == nullptr) return;
  if (!gimpl->parse_end_tag(get_is())) {
    boost::serialization::throw_exception(
        boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
  }
  if (--depth_ == 0) return;
  // Compare lengths first: the name found in the file may be longer than `name`.
  const std::string& found = gimpl->rv.object_name;
  // For example, expecting port and finding portal gives lengths 4 and 6, so the method throws
  // before any characters are compared.
  if (found.size() != std::strlen(name) || found.compare(0, found.size(), name) != 0) {
    boost::serialization::throw_exception(boost::archive::xml_archive_exception(
        boost::archive::xml_archive_exception::xml_archive_tag_mismatch, name));
  }
}
