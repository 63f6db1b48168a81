#pragma once

#include <cstdint>
#include <istream>
#include <set>

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/detail/basic_iserializer.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/extended_type_info.hpp>

/// The XML input archive with a bounds-safe end-tag check. Boost's own check reads
/// the expected element name as far as the length of the name found in the file, so
/// a hand-edited config.xml with a long end tag made it read past the name. And
/// Boost reads the closing root tag in the archive's destructor, where a file cut
/// short threw out of a destructor and ended the process; here `finish` reads it.
/// A list's count is checked against the size of the file before Boost reserves room
/// for that many items (a count of trillions asked for terabytes). A pointer's class
/// id must name a class the archive already knows: Boost indexes its class table with
/// it unchecked, so a class_id of -6 or 60 in the file read outside the table.
/// Files are read exactly as by boost::archive::xml_iarchive otherwise.
class checked_xml_iarchive : public boost::archive::xml_iarchive_impl<checked_xml_iarchive> {
  using base = boost::archive::xml_iarchive_impl<checked_xml_iarchive>;
  friend class boost::archive::detail::interface_iarchive<checked_xml_iarchive>;
  friend class boost::archive::basic_xml_iarchive<checked_xml_iarchive>;
  friend class boost::archive::load_access;

 public:
  /// Reads and checks the archive header from `in`.
  explicit checked_xml_iarchive(std::istream& in);
  ~checked_xml_iarchive() override;

  /// Reads the closing root tag; throws when it is missing or damaged.
  void finish();

  /// Reads the start tag of the element `name` (null: no element).
  void load_start(const char* name);
  /// Reads the end tag of the element `name` and checks that it names it.
  void load_end(const char* name);

  /// Every value as the base archive reads it, except a list's count.
  template <class T>
  void load(T& value) {
    base::load(value);
  }
  /// Refuses a count of more items than the file has bytes left: every item takes
  /// at least one.
  void load(boost::serialization::collection_size_type& count);

  /// Every other value as the base archive reads it.
  using base::load_override;
  /// A pointer's class id, refused unless it is the null tag or a known class.
  void load_override(boost::archive::class_id_type& id);

  // The archive's class table grows exactly here: by each object's class, and by the
  // class a pointer is declared with before the pointer is read. Counted to check ids.
  void load_object(void* object, const boost::archive::detail::basic_iserializer& serializer);
  void register_basic_serializer(const boost::archive::detail::basic_iserializer& serializer);

 private:
  unsigned depth_ = 0;  ///< open elements; the outermost end tag is not checked
  /// Bytes the stream holds from its start position (unbounded when it can't tell).
  std::uint64_t stream_size_ = UINT64_MAX;
  /// The classes in the archive's class table, which the file's class ids index.
  std::set<const boost::serialization::extended_type_info*> known_classes_;
};

// Lets exported classes be read through this archive too.
BOOST_SERIALIZATION_REGISTER_ARCHIVE(checked_xml_iarchive)
