// Every path under a site folder (the program's base directory), built in one place.
//
//   data/                     the databases and the installation's own files (0700)
//     <name>.odb              a database: the main one "nimbex", or a module's own
//     <module>/<id>.odb       a per-user module's database of user <id>
//     admin, settings, secret.key
//     logins/<account>        the failed-login count of one account
//   file/                     stored files: file/<Module>/<folder or date>/<number>
//     Nimbex/backup/<name>.odb  the backup copies of the databases
//   modules/<Name>            present when the module is installed
//   page/<name>.html          the page set: pages and the files they include
//
// Database and backup file names are lowercased; module folders under modules/ keep the
// module's own spelling. Every `base` ends with '/'.
#pragma once

#include <string>
#include <string_view>

namespace nimbex {

// "data/": the databases and the installation's files.
std::string SiteDataDirectory(std::string_view base);
// "data/<file>" for one of the installation's files ("admin", "settings", "secret.key").
std::string SiteDataFile(std::string_view base, std::string_view file);
// "data/<lowercased name>.odb"; a name "Module/7" gives "data/module/7.odb".
std::string SiteDatabaseFile(std::string_view base, std::string_view name);
// "data/<lowercased module>/": the folder of a per-user module's databases.
std::string SiteUserDatabaseDirectory(std::string_view base, std::string_view module);
// "data/logins/": one file per account, counting its failed logins.
std::string SiteLoginCountDirectory(std::string_view base);
// "file/": the stored files; `relative` names one below it.
std::string SiteFileDirectory(std::string_view base);
std::string SiteStoredFile(std::string_view base, std::string_view relative);
// "file/Nimbex/backup/" and "file/Nimbex/backup/<lowercased name>.odb".
std::string SiteBackupDirectory(std::string_view base);
std::string SiteBackupFile(std::string_view base, std::string_view name);
// "modules/<name>": present when the module is installed.
std::string SiteModuleMarker(std::string_view base, std::string_view module);
// "page/<file>": a file of the page set ("<name>.html" for a page, or an include's name).
std::string SitePageFile(std::string_view base, std::string_view file);

}  // namespace nimbex
