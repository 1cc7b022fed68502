// The database objects of the installation: sql_rpc2.txt and the psql runs.
#ifndef ZEL_TOOLS_SETUP_DB_SCRIPTS_H
#define ZEL_TOOLS_SETUP_DB_SCRIPTS_H

#include <string>

namespace zel::setup {

// The CSV bridge module as the database loads it.
constexpr char kModuleFile[] = "zelRpcCom.so";

// The scripts, in the order they run. sql_rpc2.txt is written by setup.
constexpr const char* kScripts[] = {"sql_rpc2.txt",        "sql_tbl.txt",      "sql_proc.txt",
                                    "sql_data_city.txt",   "sql_data_zip.txt", "sql_data_group.txt",
                                    "sql_data_member.txt", "sql_data_user.txt"};

// The first line of sql_rpc2.txt: the C-language function in the module at
// modulePath, which sql_rpc.txt wraps. A quote in the path is doubled.
std::string moduleDeclaration(const std::string& modulePath);

// Writes sqlDir/sql_rpc2.txt anew: the declaration, then sql_rpc.txt.
[[nodiscard]] bool writeRpcScript(const std::string& sqlDir, const std::string& modulePath);

struct DbLogon {
  std::string connectId;
  std::string user;
  std::string password;
};

// Runs psql once per script, from sqlDir, as the given user. The password
// reaches psql through a private password file (0600, removed afterwards),
// never its command line or environment; the connect identifier and user go
// by environment, so no text of the operator is parsed as connection
// options. Output and errors of the first run replace logPath, later runs
// append. Results are not checked: the operator reads the log.
void runScripts(const std::string& sqlDir, const std::string& logPath, const DbLogon& logon);

}  // namespace zel::setup

#endif
