#include "test_pki.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "test_run.h"
#include "test_support.h"

namespace zt {

namespace {

bool openssl(const std::vector<std::string>& args) { return runProgram("/usr/bin/openssl", args).exitCode == 0; }

}  // namespace

Pki::Pki() {
  char tmpl[] = "/tmp/zel-pki-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  ::chmod(dir_.c_str(), 0755);  // a receiver that runs as another account reads its files here
  ok_ = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                 "-subj", "/CN=zel test CA", "-keyout", dir_ + "/ca.key", "-out", ca()});
}

Pki::~Pki() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool Pki::issue(const std::string& name, const std::string& ip, bool selfSigned) {
  const std::string san = "subjectAltName=IP:" + ip;
  if (selfSigned) {
    return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                    "-subj", "/CN=" + name, "-addext", san, "-keyout", key(name), "-out", cert(name)});
  }
  const std::string csr = dir_ + "/" + name + ".csr";
  const std::string ext = dir_ + "/" + name + ".ext";
  return writeFile(ext, san + "\n") &&
         openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=" + name,
                  "-keyout", key(name), "-out", csr}) &&
         openssl({"x509", "-req", "-in", csr, "-CA", ca(), "-CAkey", dir_ + "/ca.key", "-CAcreateserial", "-days", "2",
                  "-extfile", ext, "-out", cert(name)});
}

}  // namespace zt
