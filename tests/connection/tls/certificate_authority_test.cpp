#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "connection/tls/certificate_authority.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace {

using tls::load_or_create_certificate_authority;

struct ca_files {
  explicit ca_files(const temp_dir& dir)
      : certificate(dir.file(tls::ca_certificate_file_name)),
        key(dir.file(tls::ca_key_file_name)) {}
  std::string certificate;
  std::string key;
};

/// The lines of a PEM body, headers left out: any of them in the log leaks the key.
std::vector<std::string> pem_body_lines(const std::string& pem) {
  std::vector<std::string> lines;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.rfind("-----", 0) != 0) lines.push_back(line);
  }
  return lines;
}

void expect_no_key_material_logged(const log_capture& log, const std::string& key_pem) {
  ASSERT_FALSE(pem_body_lines(key_pem).empty());
  for (const std::string& message : log.messages()) {
    EXPECT_EQ(message.find("PRIVATE KEY"), std::string::npos) << message;
    for (const std::string& line : pem_body_lines(key_pem)) {
      EXPECT_EQ(message.find(line), std::string::npos) << message;
    }
  }
}

TEST(certificate_authority, is_created_once_with_a_key_only_its_owner_can_read) {
  log_capture log;
  temp_dir dir;
  const ca_files files(dir);

  // With no umask to narrow it, the mode the key file is created with is what shows.
  const mode_t saved_umask = ::umask(0);
  const tls::authority_outcome made = load_or_create_certificate_authority(dir.path());
  ::umask(saved_umask);

  ASSERT_TRUE(made.authority) << made.error;
  EXPECT_TRUE(made.created);
  struct stat key_status {};
  ASSERT_EQ(::stat(files.key.c_str(), &key_status), 0);
  EXPECT_EQ(key_status.st_mode & 0777, 0600u);
  EXPECT_EQ(log.count("Created a certificate authority for HTTPS filtering: " + files.certificate +
                      " (its key: " + files.key + "). Browsers that trust " + files.certificate +
                      " get filtered HTTPS pages."),
            1);

  X509* certificate = made.authority->certificate();
  EXPECT_EQ(X509_check_ca(certificate), 1);
  EXPECT_EQ(X509_check_private_key(certificate, made.authority->key()), 1);
  const int constraints = X509_get_ext_by_NID(certificate, NID_basic_constraints, -1);
  ASSERT_GE(constraints, 0);
  EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(certificate, constraints)), 1);
  EXPECT_EQ(X509_get_pathlen(certificate), 0);  // no authority below it
  EXPECT_EQ(X509_get_key_usage(certificate), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_NE(X509_get0_subject_key_id(certificate), nullptr);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_NE(std::string(subject).find("calmpage"), std::string::npos) << subject;
  EXPECT_NE(std::string(subject).find(host), std::string::npos) << subject;
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(certificate)), 1);
  EXPECT_GT(days, 365 * 5);

  // The next start finds the pair and leaves both files as they are.
  const std::string certificate_pem = read_file(files.certificate);
  const std::string key_pem = read_file(files.key);
  const auto certificate_time = std::filesystem::last_write_time(files.certificate);
  const auto key_time = std::filesystem::last_write_time(files.key);
  const tls::authority_outcome loaded = load_or_create_certificate_authority(dir.path());
  ASSERT_TRUE(loaded.authority) << loaded.error;
  EXPECT_FALSE(loaded.created);
  EXPECT_EQ(X509_cmp(loaded.authority->certificate(), certificate), 0);
  EXPECT_EQ(read_file(files.certificate), certificate_pem);
  EXPECT_EQ(read_file(files.key), key_pem);
  EXPECT_EQ(std::filesystem::last_write_time(files.certificate), certificate_time);
  EXPECT_EQ(std::filesystem::last_write_time(files.key), key_time);
  EXPECT_EQ(log.count("Certificate authority for HTTPS filtering: " + files.certificate +
                      " (its key: " + files.key + ")."),
            1);

  expect_no_key_material_logged(log, key_pem);
}

TEST(certificate_authority, every_installation_gets_its_own_key) {
  log_capture log;
  temp_dir first, second;
  const auto a = load_or_create_certificate_authority(first.path());
  const auto b = load_or_create_certificate_authority(second.path());
  ASSERT_TRUE(a.authority && b.authority);
  EXPECT_NE(EVP_PKEY_eq(a.authority->key(), b.authority->key()), 1);
  EXPECT_NE(X509_cmp(a.authority->certificate(), b.authority->certificate()), 0);
}

/// Puts an unusable pair (or half of one) into the folder.
struct unusable_case {
  const char* name;
  std::function<void(const ca_files& files)> arrange;
  std::string error_part;
};

void PrintTo(const unusable_case& c, std::ostream* os) { *os << c.name; }

/// A key file as the proxy makes one: its owner's alone.
void write_key(const std::string& path, const std::string& pem) {
  write_file(path, pem);
  ::chmod(path.c_str(), 0600);
}

/// A usable pair of another installation, in `files`.
void copy_other_pair(const ca_files& files);

std::string other_installation_file(const char* name) {
  log_capture quiet;
  temp_dir other;
  load_or_create_certificate_authority(other.path());
  return read_file(other.file(name));
}

void copy_other_pair(const ca_files& files) {
  log_capture quiet;
  temp_dir other;
  load_or_create_certificate_authority(other.path());
  write_file(files.certificate, read_file(other.file(tls::ca_certificate_file_name)));
  write_key(files.key, read_file(other.file(tls::ca_key_file_name)));
}

/// Moves the file at `path` aside and puts a link to it in its place.
void move_behind_a_link(const std::string& path) {
  std::filesystem::rename(path, path + ".real");
  std::filesystem::create_symlink(path + ".real", path);
}

class unusable_pair_test : public ::testing::TestWithParam<unusable_case> {};

TEST_P(unusable_pair_test, is_reported_and_left_untouched) {
  temp_dir dir;
  const ca_files files(dir);
  GetParam().arrange(files);
  if (IsSkipped()) return;
  std::map<std::string, std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.is_regular_file()) before[entry.path().string()] = read_file(entry.path().string());
  }

  log_capture log;
  const tls::authority_outcome outcome = load_or_create_certificate_authority(dir.path());

  EXPECT_FALSE(outcome.authority);
  EXPECT_FALSE(outcome.created);
  EXPECT_NE(outcome.error.find(GetParam().error_part), std::string::npos) << outcome.error;
  EXPECT_EQ(log.count("Certificate authority unusable: " + outcome.error +
                      ". HTTPS filtering off."),
            1);
  std::map<std::string, std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.is_regular_file()) after[entry.path().string()] = read_file(entry.path().string());
  }
  EXPECT_EQ(after, before);
  if (before.count(files.key)) expect_no_key_material_logged(log, before[files.key]);
}

INSTANTIATE_TEST_SUITE_P(
    cases, unusable_pair_test,
    ::testing::Values(
        unusable_case{"key_only",
                      [](const ca_files& f) {
                        write_key(f.key, other_installation_file(tls::ca_key_file_name));
                      },
                      "calmpage-ca.pem is missing beside"},
        unusable_case{"certificate_only",
                      [](const ca_files& f) {
                        write_file(f.certificate,
                                   other_installation_file(tls::ca_certificate_file_name));
                      },
                      "calmpage-ca-key.pem is missing beside"},
        unusable_case{"mismatched",
                      [](const ca_files& f) {
                        write_file(f.certificate,
                                   other_installation_file(tls::ca_certificate_file_name));
                        write_key(f.key, other_installation_file(tls::ca_key_file_name));
                      },
                      "calmpage-ca-key.pem is not the key of"},
        unusable_case{"garbage_certificate",
                      [](const ca_files& f) {
                        write_file(f.certificate, "not a certificate\n");
                        write_key(f.key, other_installation_file(tls::ca_key_file_name));
                      },
                      "calmpage-ca.pem holds no PEM certificate"},
        unusable_case{"garbage_key",
                      [](const ca_files& f) {
                        write_file(f.certificate,
                                   other_installation_file(tls::ca_certificate_file_name));
                        write_key(f.key, "-----BEGIN PRIVATE KEY-----\nAAAA\n");
                      },
                      "calmpage-ca-key.pem holds no PEM private key"},
        unusable_case{"unreadable_key",
                      [](const ca_files& f) {
                        write_file(f.certificate,
                                   other_installation_file(tls::ca_certificate_file_name));
                        std::filesystem::create_directory(f.key);
                      },
                      "calmpage-ca-key.pem"},
        unusable_case{"key_readable_by_others",
                      [](const ca_files& f) {
                        copy_other_pair(f);
                        ::chmod(f.key.c_str(), 0644);
                      },
                      "calmpage-ca-key.pem can be read or changed by other users (mode 0644)"},
        unusable_case{"key_readable_by_the_group",
                      [](const ca_files& f) {
                        copy_other_pair(f);
                        ::chmod(f.key.c_str(), 0640);
                      },
                      "(mode 0640); make it readable by its owner only (chmod 600 "},
        unusable_case{"key_of_another_user",
                      [](const ca_files& f) {
                        copy_other_pair(f);
                        // Root hands it to nobody; anyone else cannot, and the key is then
                        // already this user's, so the case shows nothing.
                        if (::chown(f.key.c_str(), ::geteuid() == 0 ? 65534 : -1, -1) != 0) {
                          GTEST_SKIP() << "cannot give the key to another user";
                        }
                      },
                      "calmpage-ca-key.pem belongs to another user"},
        unusable_case{"key_is_a_link",
                      [](const ca_files& f) {
                        copy_other_pair(f);
                        move_behind_a_link(f.key);
                      },
                      "calmpage-ca-key.pem is a symbolic link"},
        unusable_case{"certificate_is_a_link",
                      [](const ca_files& f) {
                        copy_other_pair(f);
                        move_behind_a_link(f.certificate);
                      },
                      "calmpage-ca.pem is a symbolic link"},
        unusable_case{"not_an_authority",
                      [](const ca_files& f) {
                        const test_identity site =
                            make_test_certificate({"site", {"site.test"}, {}}, nullptr);
                        write_file(f.certificate, site.certificate_pem());
                        write_key(f.key, site.key_pem());
                      },
                      "is no certificate authority"},
        unusable_case{"expired",
                      [](const ca_files& f) {
                        test_certificate_fields fields{"old"};
                        fields.not_before = std::chrono::hours(-48);
                        fields.not_after = std::chrono::hours(-24);
                        const test_identity old = make_test_authority(fields);
                        write_file(f.certificate, old.certificate_pem());
                        write_key(f.key, old.key_pem());
                      },
                      "has expired"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
