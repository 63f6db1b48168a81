#pragma once

#include <istream>

#include <boost/archive/xml_iarchive.hpp>

/// The XML input archive with a bounds-safe end-tag check. Boost's own check reads
/// the expected element name as far as the length of the name found in the file, so
/// a hand-edited config.xml with a long end tag made it read past the name. And
/// Boost reads the closing root tag in the archive's destructor, where a file cut
/// short threw out of a destructor and ended the process; here `finish` reads it.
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

 private:
  unsigned depth_ = 0;  ///< open elements; the outermost end tag is not checked
};

// Lets exported classes be read through this archive too.
BOOST_SERIALIZATION_REGISTER_ARCHIVE(checked_xml_iarchive)
