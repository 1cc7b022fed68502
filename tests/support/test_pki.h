// A CA of a test's own and the certificates it issues, made with the
// openssl tool in a temporary folder (removed with the object).
#ifndef ZEL_TESTS_SUPPORT_TEST_PKI_H
#define ZEL_TESTS_SUPPORT_TEST_PKI_H

#include <string>

namespace zt {

class Pki {
 public:
  Pki();  // the folder and the CA; ok() tells whether both were made
  ~Pki();
  Pki(const Pki&) = delete;
  Pki& operator=(const Pki&) = delete;

  bool ok() const { return ok_; }
  std::string folder() const { return dir_; }
  std::string ca() const { return dir_ + "/ca.crt"; }
  // <name>.crt and <name>.key: a certificate naming the IP address `ip`,
  // issued by this CA or, with selfSigned, by itself.
  [[nodiscard]] bool issue(const std::string& name, const std::string& ip, bool selfSigned = false);
  std::string cert(const std::string& name) const { return dir_ + "/" + name + ".crt"; }
  std::string key(const std::string& name) const { return dir_ + "/" + name + ".key"; }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace zt

#endif
