/*
 * Finds or creates the certificate authority pair at start-up.
 * load_or_create_certificate_authority resolves both paths, and find_or_make chooses what to do.
 * If both files exist, load_pair reads and checks them. If neither exists, make_authority creates
 * a self-signed P-256 authority and save_pair writes it. If only one exists, that is an error.
 * Files are created with O_EXCL and never overwritten. Reads refuse symbolic links and non-regular
 * files, and the key must be owned by this user and closed to everyone else. Every exception ends
 * up as outcome.error plus a log line, never as a throw.
 */
#include "connection/tls/certificate_authority.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include <boost/format.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <quarn/quarn>

#include "connection/tls/certificate_building.hpp"

namespace tls {
namespace {

namespace fs = std::filesystem;

// Ten years of 365 days, counted in hours.
constexpr std::chrono::hours ca_lifetime{24 * 365 * 10};

std::string machine_name() {
  char name[256] = {};
  // One byte is held back so the buffer stays NUL-terminated even when a long name is cut off. An
  // empty name falls back to the fixed text.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this machine";
  return name;
}

bool present(const fs::path& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link still counts as present. It is then
  // refused rather than created over.
  return fs::exists(fs::symlink_status(path, ignored));
}

std::string system_error_text(int error) { return std::strerror(error); }

authority_outcome make_authority() {
  evp_pkey_ptr key = new_p256_key();
  // Valid from one hour ago, so a client whose clock runs slightly behind still accepts it.
  x509_ptr certificate = new_certificate(key.get(), -std::chrono::hours(1), ca_lifetime);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  add_name_entry(name, "O", "calmpage");
  // A common name holds at most 64 characters.
  add_name_entry(name, "CN", ("calmpage CA on " + machine_name()).substr(0, 64));
  // Self-signed: the issuer is set to the subject name built above.
  if (X509_set_issuer_name(certificate.get(), name) != 1) {
    throw_openssl_error("cannot name the certificate authority");
  }
  // Signs site certificates only: no authority below it is ever valid.
  add_extension(certificate.get(), certificate.get(), NID_basic_constraints,
                "critical,CA:TRUE,pathlen:0");
  add_extension(certificate.get(), certificate.get(), NID_key_usage,
                "critical,keyCertSign,cRLSign");
  add_extension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
  // Signing comes last, because any later change to the certificate would not be covered by the
  // signature.
  sign(certificate.get(), key.get());

  authority_outcome outcome;
  outcome.authority =
      std::make_shared<const certificate_authority>(std::move(certificate), std::move(key));
  outcome.created = true;
  return outcome;
}

/// Creates `path` with `mode` and fills it through `write`. Fails when the file
/// exists: nothing is ever replaced, and the mode holds from the first moment.
void write_new_file(const fs::path& path, mode_t mode, const std::function<bool(BIO*)>& write) {
  // O_EXCL makes open fail on any existing entry, including a link. The mode applies at creation,
  // still reduced by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    throw std::runtime_error("cannot create " + path.string() + ": " + system_error_text(errno));
  }
  bool written = false;
  {
    // BIO_NOCLOSE leaves the descriptor open for the fsync and close below. The inner block frees
    // the BIO before those run.
    bio_ptr out(BIO_new_fd(fd, BIO_NOCLOSE));
    written = out && write(out.get()) && BIO_flush(out.get()) == 1;
  }
  // Drops errors left by a failed write, so they are not blamed on the next OpenSSL failure on
  // this thread.
  ERR_clear_error();
  // fsync and close run even after a failed write, so the descriptor is always closed. Any failure
  // marks the file as not written.
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(path.c_str());
    throw std::runtime_error("cannot write " + path.string());
  }
}

void save_pair(const certificate_authority& authority, const fs::path& certificate_path,
               const fs::path& key_path) {
  // The key is written first. If the certificate then fails, the key is removed again, and neither
  // file is left behind.
  write_new_file(key_path, 0600, [&](BIO* out) {
    return PEM_write_bio_PrivateKey(out, authority.key(), nullptr, nullptr, 0, nullptr,
                                    nullptr) == 1;
  });
  try {
    write_new_file(certificate_path, 0644, [&](BIO* out) {
      return PEM_write_bio_X509(out, authority.certificate()) == 1;
    });
  } catch (...) {
    ::unlink(key_path.c_str());  // made just now; a lone key would block the next start
    throw;
  }
}

/// Refuses to ask for a passphrase on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

/// Whether the key may be used: the file is this user's alone. Anyone else who can read
/// it can impersonate every site to the browsers that trust the authority; anyone who
/// owns it can swap it.
void check_key_file(const fs::path& path, const struct stat& status) {
  // Compares with the effective user id, the one the process runs as.
  if (status.st_uid != ::geteuid()) {
    throw std::runtime_error(path.string() + " belongs to another user (uid " +
                             std::to_string(status.st_uid) + "); the key must be this user's own");
  }
  // 077 covers all group and other permission bits. For mode 0640 the result is 040, so the key is
  // refused and the message shows "0640".
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    throw std::runtime_error(path.string() + " can be read or changed by other users (mode " +
                             mode + "); make it readable by its owner only (chmod 600 " +
                             path.string() + ")");
  }
}

/// Reads the PEM object in `path` through `read`. The file is opened without following
/// a link in its place and checked as opened, so what is checked is what is read.
template <class T>
T read_pem(const fs::path& path, const char* what, T (*read)(FILE*), bool is_key) {
  // O_NOFOLLOW makes a link in the final component fail with ELOOP. O_NONBLOCK keeps the open from
  // hanging on a FIFO, which is then rejected as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) throw std::runtime_error(path.string() + " is a symbolic link");
    throw std::runtime_error("cannot read " + path.string() + ": " + system_error_text(error));
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throw std::runtime_error(path.string() + " is not a regular file");
  }
  if (is_key) {
    try {
      check_key_file(path, status);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  // After fdopen succeeds, the stream owns the descriptor and fclose closes it.
  FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) {
    ::close(fd);
    throw std::runtime_error("cannot read " + path.string() + ": " + system_error_text(errno));
  }
  T object = read(file);
  std::fclose(file);
  // A failed parse leaves entries in the error queue. They are cleared before the empty result is
  // reported.
  ERR_clear_error();
  if (!object) throw std::runtime_error(path.string() + " holds no " + what);
  return object;
}

x509_ptr read_certificate(FILE* file) {
  return x509_ptr(PEM_read_X509(file, nullptr, nullptr, nullptr));
}

evp_pkey_ptr read_key(FILE* file) {
  // no_passphrase makes an encrypted key fail to load instead of prompting on the terminal.
  return evp_pkey_ptr(PEM_read_PrivateKey(file, nullptr, no_passphrase, nullptr));
}

authority_outcome load_pair(const fs::path& certificate_path, const fs::path& key_path) {
  x509_ptr certificate = read_pem(certificate_path, "PEM certificate", read_certificate, false);
  evp_pkey_ptr key = read_pem(key_path, "PEM private key without a passphrase", read_key, true);
  const bool matches = X509_check_private_key(certificate.get(), key.get()) == 1;
  ERR_clear_error();
  if (!matches) {
    throw std::runtime_error(key_path.string() + " is not the key of " + certificate_path.string());
  }
  // Only the return value 1 is accepted.
  if (X509_check_ca(certificate.get()) != 1) {
    throw std::runtime_error(certificate_path.string() +
                        " is no certificate authority (basicConstraints CA:TRUE is missing)");
  }
  // A result of 0 means the comparison itself failed, and that is treated like an expired
  // certificate.
  if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) <= 0) {
    throw std::runtime_error(certificate_path.string() + " has expired");
  }

  authority_outcome outcome;
  outcome.authority =
      std::make_shared<const certificate_authority>(std::move(certificate), std::move(key));
  return outcome;
}

authority_outcome find_or_make(const fs::path& certificate_path, const fs::path& key_path) {
  const bool have_certificate = present(certificate_path);
  const bool have_key = present(key_path);
  if (have_certificate != have_key) {
    const fs::path& found = have_certificate ? certificate_path : key_path;
    const fs::path& missing = have_certificate ? key_path : certificate_path;
    throw std::runtime_error(missing.string() + " is missing beside " + found.string() +
                        " (neither is replaced)");
  }
  // An existing pair is only ever loaded; the code that creates a pair is reached only when both
  // files are absent.
  if (have_certificate) return load_pair(certificate_path, key_path);

  authority_outcome outcome = make_authority();
  // A failed save throws, so the new authority is discarded and never used.
  save_pair(*outcome.authority, certificate_path, key_path);
  return outcome;
}

}  // namespace

authority_outcome load_or_create_certificate_authority(const std::string& folder) {
  std::error_code ec;
  // If the path cannot be made absolute, the folder is used exactly as given.
  fs::path base = fs::absolute(folder, ec);
  if (ec) base = folder;
  const fs::path certificate_path = (base / ca_certificate_file_name).lexically_normal();
  const fs::path key_path = (base / ca_key_file_name).lexically_normal();

  authority_outcome outcome;
  try {
    outcome = find_or_make(certificate_path, key_path);
  } catch (const std::exception& e) {
    // Resets the outcome so that nothing from a partial attempt is kept beside the error.
    outcome = authority_outcome{};
    outcome.error = e.what();
    quarn::log(quarn::error,
               boost::format("Certificate authority unusable: %1%. HTTPS filtering off.") %
                   outcome.error);
    return outcome;
  }
  if (outcome.created) {
    quarn::log(quarn::info,
               boost::format("Created a certificate authority for HTTPS filtering: %1% (its key: "
                             "%2%). Browsers that trust %1% get filtered HTTPS pages.") %
                   certificate_path.string() % key_path.string());
  } else {
    quarn::log(quarn::info,
               boost::format("Certificate authority for HTTPS filtering: %1% (its key: %2%).") %
                   certificate_path.string() % key_path.string());
  }
  return outcome;
}

}  // namespace tls
